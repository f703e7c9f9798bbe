// The module body registers the Python interface in a fixed order (see
// module.cpp); each function here adds one step of it.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace kestrune::python {

namespace py = pybind11;

// Whether the calling thread runs in the main interpreter.
bool in_main_interpreter();

void set_module_docstring(py::module_& m);
void add_constants(py::module_& m);
void add_exception_types(py::module_& m);
void add_exception_translator();
void add_enumerations(py::module_& m);
void add_lookup_functions(py::module_& m);
void add_framing_functions(py::module_& m);
void add_stream_records(py::module_& m);
void add_stream_functions(py::module_& m);
void add_latency_budget(py::module_& m);
void add_drc_records(py::module_& m);
void add_profile_for(py::module_& m);
void add_object_records(py::module_& m);
void add_encoder_config(py::module_& m);
void add_frame_encoder(py::module_& m);
py::module_ add_verify_submodule(py::module_& m);
void add_verify_classes(py::module_& verify);
void add_verify_functions(py::module_& verify);
void add_decoder_config(py::module_& m);
void add_decoded_results(py::module_& m);
void add_decoder_classes(py::module_& m);
void add_eac3_decoder(py::module_& m);
void add_object_config(py::module_& m);
void add_object_encoder(py::module_& m);
py::module_ add_eac3_submodule(py::module_& m);
void add_eac3_constants(py::module_& eac3);
void add_eac3_enumerations(py::module_& eac3);
void add_eac3_config_records(py::module_& eac3);
void add_eac3_frame_encoder(py::module_& eac3);
void add_eac3_access_unit_config(py::module_& eac3);
void add_eac3_access_unit_encoder(py::module_& eac3);
void add_layout_config_function(py::module_& eac3);

#ifdef KESTRUNE_PYTHON_PROBES
// Entry points for the Python tests of the argument converters; only in test builds.
void add_probe_submodule(py::module_& m);
void add_probe_codec_functions(py::module_& probe);
#endif

}  // namespace kestrune::python
