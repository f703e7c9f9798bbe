// The module's docstring and integer constants.
#include "registration.hpp"

namespace kestrune::python {

void set_module_docstring(py::module_& m) {
  m.doc() = "pybind11 bindings for kestrune - AC-3/E-AC-3 encode/decode plus object audio";
}

void add_constants(py::module_& m) {
  m.attr("SAMPLES_PER_FRAME") = 1536;       // six audio blocks of 256
  m.attr("BLOCKS_PER_FRAME") = 6;
  m.attr("TRANSFORM_DELAY_SAMPLES") = 256;  // the MDCT/IMDCT overlap of a latency budget
  m.attr("MAX_AC3_CHANNELS") = 6;           // 5.1, and the least number of decode_frame_into buffers
}

void add_eac3_constants(py::module_& eac3) {
  // Rendered channels of one E-AC-3 programme at most, and the least number
  // of decode_access_unit_into buffers.
  eac3.attr("MAX_RENDER_CHANNELS") = 16;
}

}  // namespace kestrune::python
