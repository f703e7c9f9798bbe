// Entry point of the extension module _kestrune and the order in which its
// body registers the Python interface.
//
// The order is part of the interface: overloads are tried in registration
// order, and the type names pybind11 writes into signatures and docstrings are
// those of the classes registered by then, so every enumeration, record and
// result class comes before the first function, method or property that takes
// or returns it. Each class is registered whole before the next step begins.
#include <pybind11/pybind11.h>

#include "registration.hpp"

namespace py = pybind11;

namespace {

void register_module(py::module_& m) {
  using namespace kestrune::python;

  set_module_docstring(m);      // 1: __doc__
  add_constants(m);             // 2: SAMPLES_PER_FRAME ... MAX_AC3_CHANNELS
  add_exception_types(m);       // 3: Ac3Error, Ac3EncodeError, Ac3DecodeError, Ac3ScanError
  add_exception_translator();   // 4: process-wide, before anything that can throw
  add_enumerations(m);          // 5: Acmod, SampleRate, DecodeError, FrameError, StreamType,
                                //    StreamKind, ScanError, ProfileId, CentreMixLevel, SurroundMixLevel
  add_lookup_functions(m);      // 6: fullbw_channel_count, sample_rate_hz, describe (DecodeError,
                                //    FrameError, ScanError), profile_name; profile_for in 11a
  add_framing_functions(m);     // 7: split_frames, split_access_units, stream_bsid
  add_stream_records(m);        // 8: SubstreamService, FrameHeader, AccessUnitTiming,
                                //    ScannedProgramme, ScannedStream
  add_stream_functions(m);      // 9: read_frame_header, scan, access_unit_timing,
                                //    stream_duration_samples, stream_duration_seconds,
                                //    access_unit_at_sample, access_unit_at_seconds,
                                //    uniform_access_unit_samples
  add_latency_budget(m);        // 10: LatencyBudget
  add_drc_records(m);           // 11: Profile, HeavyConfig
  add_profile_for(m);           // 11a: profile_for, which returns a Profile and so follows them
  add_object_records(m);        // 12: Position, ObjectPlacement, DynamicObject, Program,
                                //     DecodedProgram
  add_encoder_config(m);        // 13: EncoderConfig
  add_frame_encoder(m);         // 14: FrameEncoder

  py::module_ verify = add_verify_submodule(m);  // 15
  add_verify_classes(verify);                     // 16: FrameTrace, Eac3AccessUnitTrace
  add_verify_functions(verify);                   // 17: trace_csv_header, trace_to_csv, trace_to_json_lines

  add_decoder_config(m);        // 18: DecoderConfig
  add_decoded_results(m);       // 19: DecodedFrame, DecodedSubstream, DecodedAccessUnit
  add_decoder_classes(m);       // 20: FrameDecoder,
  add_eac3_decoder(m);          //     Eac3Decoder
  add_object_config(m);         // 21: ObjectConfig
  add_object_encoder(m);        // 22: ObjectEncoder

  py::module_ eac3 = add_eac3_submodule(m);  // 23
  add_eac3_constants(eac3);                  // 24: eac3.MAX_RENDER_CHANNELS
  add_eac3_enumerations(eac3);               // 25: eac3.LayoutId
  add_eac3_config_records(eac3);             // 26: eac3.FrameConfig, eac3.FrameMetadata
  add_eac3_frame_encoder(eac3);              // 27: eac3.FrameEncoder
  add_eac3_access_unit_config(eac3);         // 28: eac3.AccessUnitConfig
  add_eac3_access_unit_encoder(eac3);        // 29: eac3.AccessUnit, eac3.AccessUnitEncoder
  add_layout_config_function(eac3);          // 30: eac3.access_unit_config_for_layout

#ifdef KESTRUNE_PYTHON_PROBES
  add_probe_submodule(m);
#endif
}

}  // namespace

// Multi-phase initialisation: pybind11 checks the interpreter's version
// against the one compiled for, serves a second import from its module cache
// without running the body again, and declares that sub-interpreters are not
// supported. No GIL slot: the module needs the interpreter lock.
#if PY_VERSION_HEX >= 0x030C0000

PYBIND11_MODULE(_kestrune, m, py::multiple_interpreters::not_supported()) { register_module(m); }

#else

// Before CPython 3.12 the definition has no slot for refusing
// sub-interpreters, and pybind11 would wait forever for the main
// interpreter's lock while setting up its internals in one. The entry point
// therefore refuses a sub-interpreter itself, before touching pybind11, and
// is otherwise the one pybind11 generates.
static int pybind11_exec__kestrune(PyObject*);
PYBIND11_PLUGIN_IMPL(_kestrune) {
  PYBIND11_CHECK_PYTHON_VERSION
  if (!kestrune::python::in_main_interpreter()) {
    PyErr_SetString(PyExc_ImportError, "module _kestrune does not support loading in subinterpreters");
    return nullptr;
  }
  try {
    pybind11::detail::ensure_internals();
    static ::pybind11::detail::slots_array slots = ::pybind11::detail::init_slots(&pybind11_exec__kestrune);
    static PyModuleDef def{PyModuleDef_HEAD_INIT, "_kestrune", nullptr, 0, nullptr, slots.data(),
                           nullptr, nullptr, nullptr};
    return PyModuleDef_Init(&def);
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
  return nullptr;
}
PYBIND11_MODULE_EXEC(_kestrune, m) { register_module(m); }

#endif
