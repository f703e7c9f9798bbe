// Small module functions over the library's lookups and error texts.
#include <string_view>

#include "enum_check.hpp"
#include "kestrune/ac3/types.hpp"
#include "registration.hpp"

namespace kestrune::python {

void add_lookup_functions(py::module_& m) {
  m.def(
      "fullbw_channel_count",
      [](ac3::Acmod acmod) { return ac3::fullbw_channel_count(require_member(acmod)); },
      py::arg("acmod"));
  m.def(
      "sample_rate_hz",
      [](ac3::SampleRate sample_rate) { return ac3::sample_rate_hz(require_member(sample_rate)); },
      py::arg("sample_rate"));

  // One function, overloads tried in this order; the argument's class picks one.
  m.def(
      "describe",
      [](ac3::DecodeError error) -> std::string_view { return ac3::describe(require_member(error)); },
      py::arg("error"), "Text for a DecodeError value");
  m.def(
      "describe",
      [](ac3::FrameError error) -> std::string_view { return ac3::describe(require_member(error)); },
      py::arg("error"), "Text for a FrameError value");
  // The ScanError overload ("Text for a ScanError value", ac3::io::describe)
  // follows here with stream inspection.

  // profile_name(id: ProfileId) follows here with the metadata records;
  // profile_for returns a Profile and is registered after that class.
}

}  // namespace kestrune::python
