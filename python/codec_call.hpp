// How a codec binding runs its library call: with the interpreter lock
// released, so other Python threads run meanwhile, and with the codec
// object's own lock held, so that a second thread calling the same object
// waits for the first call to finish instead of running alongside it.
#pragma once

#include <pybind11/pybind11.h>

#include <mutex>
#include <utility>

#include "decoder_config.hpp"

namespace kestrune::python {

namespace py = pybind11;

// Holds the locks of the trace objects a decoder writes, so that no export
// reads a trace while the call fills it.
class TraceWriteGuard {
 public:
  explicit TraceWriteGuard(const TraceReferences& traces) {
    std::mutex* a = traces.frame != nullptr ? &traces.frame->lock : nullptr;
    std::mutex* b = traces.eac3 != nullptr ? &traces.eac3->lock : nullptr;
    if (a != nullptr && b != nullptr) {
      std::lock(*a, *b);
      first_ = std::unique_lock(*a, std::adopt_lock);
      second_ = std::unique_lock(*b, std::adopt_lock);
    } else if (a != nullptr) {
      first_ = std::unique_lock(*a);
    } else if (b != nullptr) {
      second_ = std::unique_lock(*b);
    }
  }

 private:
  std::unique_lock<std::mutex> first_;
  std::unique_lock<std::mutex> second_;
};

// Runs `call` without the interpreter lock and under `object_lock`. Nothing
// in `call` may touch a Python object. The interpreter lock is taken back
// after `object_lock` is released, also when `call` throws.
template <class Call>
decltype(auto) call_released(std::mutex& object_lock, Call&& call) {
  py::gil_scoped_release release;
  std::lock_guard guard(object_lock);
  return std::forward<Call>(call)();
}

}  // namespace kestrune::python
