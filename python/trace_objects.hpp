// The objects behind verify.FrameTrace and verify.Eac3AccessUnitTrace: the
// caller-owned trace record, and the lock that keeps a decode call writing
// the record and an export reading it from running at the same time.
#pragma once

#include <mutex>

#include "kestrune/verify/trace.hpp"

namespace kestrune::python {

template <class Record>
struct TraceObject {
  Record record{};
  // Taken by a decode call that may write `record` and by an export, each
  // with the interpreter lock released. Nobody waits for the interpreter
  // lock while holding this one, so the two cannot deadlock.
  std::mutex lock;
};

using FrameTraceObject = TraceObject<ac3::verify::FrameTrace>;
using Eac3TraceObject = TraceObject<ac3::verify::Eac3AccessUnitTrace>;

}  // namespace kestrune::python
