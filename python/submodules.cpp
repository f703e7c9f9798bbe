// The submodules verify and eac3. Each is entered in sys.modules under its
// full name, takes the parent's __file__ and is set as the parent's attribute.
#include "registration.hpp"

namespace kestrune::python {

py::module_ add_verify_submodule(py::module_& m) {
  return m.def_submodule(
      "verify", "ac3::verify - the encoder/decoder mirror trace and its research export (roadmap AP12).");
}

py::module_ add_eac3_submodule(py::module_& m) {
  return m.def_submodule("eac3",
                         "ac3::eac3::FrameEncoder/AccessUnitEncoder - E-AC-3 encoding, including wide "
                         "layouts past 5.1 via dependent substreams.");
}

}  // namespace kestrune::python
