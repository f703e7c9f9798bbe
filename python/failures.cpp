// Messages of the native failures.
#include "failures.hpp"

#include <string>

namespace kestrune::python {

namespace {

// Builds the prefix followed by the library's description text, for example "kestrune decode
// failed: " with describe(error) appended after it.
std::string message(std::string_view prefix, std::string_view text) {
  std::string m(prefix);
  m += text;
  return m;
}

}  // namespace

// The error value is stored in code as well as in the message, because the translator sets it as
// the error attribute of the Python exception.
EncodeFailure::EncodeFailure(ac3::FrameError error)
    : std::runtime_error(message("kestrune encode failed: ", ac3::describe(error))), code(error) {}

DecodeFailure::DecodeFailure(ac3::DecodeError error)
    : std::runtime_error(message("kestrune decode failed: ", ac3::describe(error))), code(error) {}

ScanFailure::ScanFailure(ac3::io::ScanError error)
    : std::runtime_error(message("kestrune scan failed: ", ac3::io::describe(error))), code(error) {}

}  // namespace kestrune::python
