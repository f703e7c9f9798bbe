// Profile and HeavyConfig, the dynamic-range records the encoders measure
// dynrng and compr words with, and profile_for, the conventional presets.
#include "enum_check.hpp"
#include "keywords.hpp"
#include "kestrune/meta/dynamic_range.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

using ac3::meta::HeavyConfig;
using ac3::meta::Profile;
using ac3::meta::ProfileId;

// Film standard: a null band from -31 to -26 dB, boost at 2:1 up to 6 dB, an
// early cut at 2:1 up to -16 dB and 20:1 beyond.
constexpr Profile kFilmStandard{-31.0, -26.0, 2.0, 6.0, 2.0, -16.0, 20.0, 10.0, 1000.0};

// The light profiles widen the null band and start the steep cut earlier; the
// music profiles allow 12 dB of boost; speech boosts more steeply, up to 15 dB.
Profile preset(ProfileId id) {
  Profile p = kFilmStandard;
  const bool light = id == ProfileId::kFilmLight || id == ProfileId::kMusicLight;
  const bool music = id == ProfileId::kMusicStandard || id == ProfileId::kMusicLight;
  if (light) {
    p.null_low_db = -41.0;
    p.null_high_db = -21.0;
    p.early_cut_end_db = -11.0;
  }
  if (music) p.max_boost_db = 12.0;
  if (id == ProfileId::kSpeech) {
    p.boost_ratio = 5.0;
    p.max_boost_db = 15.0;
  }
  return p;
}

Profile profile_from_kwargs(const py::kwargs& kwargs) {
  Profile p = kFilmStandard;
  TakenKeys taken;
  take_keyword_field(kwargs, "null_low_db", p.null_low_db, taken);
  take_keyword_field(kwargs, "null_high_db", p.null_high_db, taken);
  take_keyword_field(kwargs, "boost_ratio", p.boost_ratio, taken);
  take_keyword_field(kwargs, "max_boost_db", p.max_boost_db, taken);
  take_keyword_field(kwargs, "early_cut_ratio", p.early_cut_ratio, taken);
  take_keyword_field(kwargs, "early_cut_end_db", p.early_cut_end_db, taken);
  take_keyword_field(kwargs, "cut_ratio", p.cut_ratio, taken);
  take_keyword_field(kwargs, "attack_ms", p.attack_ms, taken);
  take_keyword_field(kwargs, "release_ms", p.release_ms, taken);
  refuse_unexpected_keys(kwargs, taken);
  return p;
}

HeavyConfig heavy_config_from_kwargs(const py::kwargs& kwargs) {
  HeavyConfig h{-20.0, -0.5, 20.0};
  TakenKeys taken;
  take_keyword_field(kwargs, "dialogue_target_dbfs", h.dialogue_target_dbfs, taken);
  take_keyword_field(kwargs, "peak_ceiling_dbfs", h.peak_ceiling_dbfs, taken);
  take_keyword_field(kwargs, "release_db_per_second", h.release_db_per_second, taken);
  refuse_unexpected_keys(kwargs, taken);
  return h;
}

}  // namespace

void add_drc_records(py::module_& m) {
  py::class_<Profile>(m, "Profile", "A/52 \u00a77.7 DRC compression characteristic")
      .def(py::init(&profile_from_kwargs))
      .def_readwrite("null_low_db", &Profile::null_low_db)
      .def_readwrite("null_high_db", &Profile::null_high_db)
      .def_readwrite("boost_ratio", &Profile::boost_ratio)
      .def_readwrite("max_boost_db", &Profile::max_boost_db)
      .def_readwrite("early_cut_ratio", &Profile::early_cut_ratio)
      .def_readwrite("early_cut_end_db", &Profile::early_cut_end_db)
      .def_readwrite("cut_ratio", &Profile::cut_ratio)
      .def_readwrite("attack_ms", &Profile::attack_ms)
      .def_readwrite("release_ms", &Profile::release_ms);

  py::class_<HeavyConfig>(m, "HeavyConfig", "A/52 \u00a77.7.2 heavy compression (RF mode)")
      .def(py::init(&heavy_config_from_kwargs))
      .def_readwrite("dialogue_target_dbfs", &HeavyConfig::dialogue_target_dbfs)
      .def_readwrite("peak_ceiling_dbfs", &HeavyConfig::peak_ceiling_dbfs)
      .def_readwrite("release_db_per_second", &HeavyConfig::release_db_per_second);
}

void add_profile_for(py::module_& m) {
  m.def(
      "profile_for", [](ProfileId id) { return preset(require_member(id)); }, py::arg("id"),
      "The ac3.Profile for one of the conventional ac3.ProfileId presets");
}

}  // namespace kestrune::python
