// The object behind the Python DecoderConfig: the library's decoder
// configuration and the trace objects it names.
#pragma once

#include <pybind11/pybind11.h>

#include "kestrune/ac3/decoder.hpp"
#include "trace_objects.hpp"

namespace kestrune::python {

namespace py = pybind11;

// The trace objects a configuration names. The strong references keep each
// trace alive for as long as something may write into it: the record's
// pointers point inside these objects. Copied into every decoder built from
// the configuration.
struct TraceReferences {
  py::object frame_owner;  // the Python verify.FrameTrace, or empty
  py::object eac3_owner;   // the Python verify.Eac3AccessUnitTrace, or empty
  FrameTraceObject* frame = nullptr;
  Eac3TraceObject* eac3 = nullptr;
};

struct DecoderConfigObject {
  ac3::DecoderConfig record{};
  TraceReferences traces;
};

}  // namespace kestrune::python
