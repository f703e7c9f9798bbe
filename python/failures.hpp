// Native failures that carry a library error value out of a binding body. The
// module's exception translator raises each as its own Python exception type
// with the error as the attribute `error`.
//
// Building one touches no Python object, so a binding may throw it while the
// interpreter lock is released; the translator runs once the lock is back.
#pragma once

#include <stdexcept>

#include "kestrune/ac3/types.hpp"

namespace kestrune::python {

// Raised in Python as Ac3EncodeError: "kestrune encode failed: " + describe(code).
class EncodeFailure : public std::runtime_error {
 public:
  explicit EncodeFailure(ac3::FrameError error);
  ac3::FrameError code;
};

// Raised in Python as Ac3DecodeError: "kestrune decode failed: " + describe(code).
class DecodeFailure : public std::runtime_error {
 public:
  explicit DecodeFailure(ac3::DecodeError error);
  ac3::DecodeError code;
};

// ScanFailure (ac3::io::ScanError, "kestrune scan failed: ", raised as
// Ac3ScanError) joins these with the stream-scanning bindings.

}  // namespace kestrune::python
