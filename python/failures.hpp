// Native failures that carry a library error value out of a binding body. The
// module's exception translator raises each as its own Python exception type
// with the error as the attribute `error`.
//
// Building one touches no Python object, so a binding may throw it while the
// interpreter lock is released; the translator runs once the lock is back.
#pragma once

#include <stdexcept>

#include "kestrune/ac3/types.hpp"
#include "kestrune/io/frame_header.hpp"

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

// Raised in Python as Ac3ScanError: "kestrune scan failed: " + ac3::io::describe(code).
class ScanFailure : public std::runtime_error {
 public:
  explicit ScanFailure(ac3::io::ScanError error);
  ac3::io::ScanError code;
};

}  // namespace kestrune::python
