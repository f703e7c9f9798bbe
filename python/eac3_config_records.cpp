// eac3.FrameConfig and eac3.FrameMetadata: one E-AC-3 substream's settings
// and one frame's dynamic-range words, built by keyword. Fields without a key
// (variable bit rate, fast-gain override, mixing and informational metadata,
// the bit-allocation search, the trace) keep the record's own values.
#include <array>
#include <cstdint>

#include "kestrune/eac3/encoder.hpp"
#include "record_properties.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

using ac3::eac3::FrameConfig;
using ac3::eac3::FrameMetadata;

// Starts from a default-constructed FrameConfig, and each recognised keyword overwrites exactly
// one field. A keyword that is never passed leaves that field at the record's default.
FrameConfig frame_config_from_kwargs(const py::kwargs& kwargs) {
  FrameConfig c;
  // Each take call fills taken, and refuse_unexpected_keys reads it at the end. That check must
  // therefore stay after every take, or a valid key would be reported as unexpected.
  TakenKeys taken;
  // sample_rate, acmod and strmtyp go through take_member rather than take_keyword_field, matching
  // the def_member_property registrations below.
  take_member(kwargs, "sample_rate", c.sample_rate, taken);
  take_keyword_field(kwargs, "bitrate_kbps", c.bitrate_kbps, taken);
  take_keyword_field(kwargs, "numblkscod", c.numblkscod, taken);
  take_keyword_field(kwargs, "dialnorm", c.dialnorm, taken);
  take_keyword_field(kwargs, "dialnorm2", c.dialnorm2, taken);
  take_keyword_field(kwargs, "chbwcod", c.chbwcod, taken);
  // acmod and lfe are taken independently, so nothing here checks that the two agree.
  take_member(kwargs, "acmod", c.acmod, taken);
  take_keyword_field(kwargs, "lfe", c.lfe, taken);
  take_member(kwargs, "strmtyp", c.strmtyp, taken);
  take_keyword_field(kwargs, "substreamid", c.substreamid, taken);
  take_keyword_field(kwargs, "chanmap", c.chanmap, taken);
  take_keyword_field(kwargs, "last_dependent", c.last_dependent, taken);
  // drc, heavy, drc2 and heavy2 are the optional dynamic-range records, registered below through
  // def_optional_record.
  take_keyword_field(kwargs, "drc", c.drc, taken);
  take_keyword_field(kwargs, "heavy", c.heavy, taken);
  take_keyword_field(kwargs, "drc2", c.drc2, taken);
  take_keyword_field(kwargs, "heavy2", c.heavy2, taken);
  take_keyword_field(kwargs, "auto_tools", c.auto_tools, taken);
  take_keyword_field(kwargs, "coupling", c.coupling, taken);
  take_keyword_field(kwargs, "cplbegf", c.cplbegf, taken);
  take_keyword_field(kwargs, "enhanced", c.enhanced, taken);
  take_keyword_field(kwargs, "spx", c.spx, taken);
  take_keyword_field(kwargs, "spxbegf", c.spxbegf, taken);
  take_keyword_field(kwargs, "spx_atten", c.spx_atten, taken);
  take_keyword_field(kwargs, "spxattencod", c.spxattencod, taken);
  take_keyword_field(kwargs, "aht", c.aht, taken);
  take_keyword_field(kwargs, "gaqmod", c.gaqmod, taken);
  take_keyword_field(kwargs, "transient_prenoise", c.transient_prenoise, taken);
  take_keyword_field(kwargs, "fast_mdct", c.fast_mdct, taken);
  take_keyword_field(kwargs, "dither", c.dither, taken);
  take_keyword_field(kwargs, "oba_complexity_index", c.oba_complexity_index, taken);
  // Runs only after all thirty keys have been taken, so any key left in kwargs is one this
  // constructor does not know.
  refuse_unexpected_keys(kwargs, taken);
  return c;
}

// Same take-then-refuse order as frame_config_from_kwargs; keys not passed keep FrameMetadata's
// defaults.
FrameMetadata frame_metadata_from_kwargs(const py::kwargs& kwargs) {
  FrameMetadata md;
  TakenKeys taken;
  take_keyword_field(kwargs, "dynrng", md.dynrng, taken);
  take_keyword_field(kwargs, "compr", md.compr, taken);
  take_keyword_field(kwargs, "dynrng2", md.dynrng2, taken);
  take_keyword_field(kwargs, "compr2", md.compr2, taken);
  refuse_unexpected_keys(kwargs, taken);
  return md;
}

}  // namespace

void add_eac3_config_records(py::module_& eac3) {
  // The class object is kept in a variable because def_member_property and def_optional_record
  // take it as an argument, which rules out a single chained expression.
  py::class_<FrameConfig> config(eac3, "FrameConfig",
                                 "One substream's config (ac3::eac3::FrameConfig) - sample rate (including "
                                 "the fscod2 reduced rates), bitrate, acmod/lfe, the Annex E tools, and "
                                 "substream identity.");
  config.def(py::init(&frame_config_from_kwargs));
  // The three fields that are taken with take_member are also exposed through def_member_property,
  // so construction and later assignment use the same member-based route.
  def_member_property(config, "sample_rate", &FrameConfig::sample_rate);
  config.def_readwrite("bitrate_kbps", &FrameConfig::bitrate_kbps);
  config.def_readwrite("numblkscod", &FrameConfig::numblkscod);
  config.def_readwrite("dialnorm", &FrameConfig::dialnorm);
  config.def_readwrite("dialnorm2", &FrameConfig::dialnorm2);
  config.def_readwrite("chbwcod", &FrameConfig::chbwcod);
  def_member_property(config, "acmod", &FrameConfig::acmod);
  config.def_readwrite("lfe", &FrameConfig::lfe);
  def_member_property(config, "strmtyp", &FrameConfig::strmtyp);
  config.def_readwrite("substreamid", &FrameConfig::substreamid);
  config.def_readwrite("chanmap", &FrameConfig::chanmap);
  config.def_readwrite("last_dependent", &FrameConfig::last_dependent);
  // The four dynamic-range records use def_optional_record rather than def_readwrite, because the
  // fields hold optional records.
  def_optional_record(config, "drc", &FrameConfig::drc);
  def_optional_record(config, "heavy", &FrameConfig::heavy);
  def_optional_record(config, "drc2", &FrameConfig::drc2);
  def_optional_record(config, "heavy2", &FrameConfig::heavy2);
  config.def_readwrite("auto_tools", &FrameConfig::auto_tools);
  config.def_readwrite("coupling", &FrameConfig::coupling);
  config.def_readwrite("cplbegf", &FrameConfig::cplbegf);
  config.def_readwrite("enhanced", &FrameConfig::enhanced);
  config.def_readwrite("spx", &FrameConfig::spx);
  config.def_readwrite("spxbegf", &FrameConfig::spxbegf);
  config.def_readwrite("spx_atten", &FrameConfig::spx_atten);
  config.def_readwrite("spxattencod", &FrameConfig::spxattencod);
  config.def_readwrite("aht", &FrameConfig::aht);
  config.def_readwrite("gaqmod", &FrameConfig::gaqmod);
  config.def_readwrite("transient_prenoise", &FrameConfig::transient_prenoise);
  config.def_readwrite("fast_mdct", &FrameConfig::fast_mdct);
  config.def_readwrite("dither", &FrameConfig::dither);
  config.def_readwrite("oba_complexity_index", &FrameConfig::oba_complexity_index);

  // dynrng and dynrng2 read as a new list of six ints; changing that list
  // changes nothing in the record.
  py::class_<FrameMetadata>(eac3, "FrameMetadata", "The \u00a77.7 words for one frame")
      .def(py::init(&frame_metadata_from_kwargs))
      .def_readwrite("dynrng", &FrameMetadata::dynrng)
      .def_readwrite("compr", &FrameMetadata::compr)
      .def_readwrite("dynrng2", &FrameMetadata::dynrng2)
      .def_readwrite("compr2", &FrameMetadata::compr2);
}

}  // namespace kestrune::python
