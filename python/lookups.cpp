// Small module functions over the library's lookups and error texts.
#include <string_view>

#include "enum_check.hpp"
#include "kestrune/ac3/types.hpp"
#include "kestrune/io/frame_header.hpp"
#include "kestrune/meta/dynamic_range.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

std::string_view profile_name(ac3::meta::ProfileId id) {
  switch (id) {
    case ac3::meta::ProfileId::kFilmStandard: return "film-standard";
    case ac3::meta::ProfileId::kFilmLight: return "film-light";
    case ac3::meta::ProfileId::kMusicStandard: return "music-standard";
    case ac3::meta::ProfileId::kMusicLight: return "music-light";
    case ac3::meta::ProfileId::kSpeech: return "speech";
  }
  return {};  // not reached: require_member let only members through
}

}  // namespace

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
  m.def(
      "describe",
      [](ac3::io::ScanError error) -> std::string_view { return ac3::io::describe(require_member(error)); },
      py::arg("error"), "Text for a ScanError value");

  // profile_for returns a Profile, so it is registered after that class
  // rather than here.
  m.def(
      "profile_name", [](ac3::meta::ProfileId id) { return profile_name(require_member(id)); },
      py::arg("id"));
}

}  // namespace kestrune::python
