// EncoderConfig: the AC-3 encoder's settings, built by keyword.
#include <cstdint>
#include <optional>

#include "kestrune/ac3/encoder.hpp"
#include "record_properties.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

using ac3::EncoderConfig;
using ac3::meta::HeavyConfig;
using ac3::meta::Profile;

// Starts from EncoderConfig's defaults, and each known key the caller gives overwrites one field,
// in the order listed here; keys left out keep their defaults.
EncoderConfig encoder_config_from_kwargs(const py::kwargs& kwargs) {
  EncoderConfig c;
  TakenKeys taken;
  take_member(kwargs, "sample_rate", c.sample_rate, taken);
  // Python sees the rate as unsigned 32 bits; the record keeps the same bits.
  std::uint32_t bitrate = 0;
  // Python supplies an unsigned 32-bit value, and its bits are stored unchanged in the signed
  // field, so 448 stays 448; the getter below casts back, so the value round-trips.
  if (take_keyword_field(kwargs, "bitrate_kbps", bitrate, taken)) c.bitrate_kbps = static_cast<std::int32_t>(bitrate);
  take_keyword_field(kwargs, "dialnorm", c.dialnorm, taken);
  take_keyword_field(kwargs, "dialnorm2", c.dialnorm2, taken);
  take_keyword_field(kwargs, "chbwcod", c.chbwcod, taken);
  take_member(kwargs, "acmod", c.acmod, taken);
  take_keyword_field(kwargs, "lfe", c.lfe, taken);
  take_keyword_field(kwargs, "coupling", c.coupling, taken);
  take_keyword_field(kwargs, "cplbegf", c.cplbegf, taken);
  take_keyword_field(kwargs, "cplendf", c.cplendf, taken);
  take_keyword_field(kwargs, "fast_mdct", c.fast_mdct, taken);
  take_keyword_field(kwargs, "drc", c.drc, taken);
  take_keyword_field(kwargs, "heavy", c.heavy, taken);
  take_keyword_field(kwargs, "drc2", c.drc2, taken);
  take_keyword_field(kwargs, "heavy2", c.heavy2, taken);
  take_member(kwargs, "cmixlev", c.cmixlev, taken);
  take_member(kwargs, "surmixlev", c.surmixlev, taken);
  // Runs only after every known key has been taken, so a bad value for a known key is reported
  // ahead of an unknown key, and the unknown key named is the first one in the caller's order.
  refuse_unexpected_keys(kwargs, taken);
  return c;
}

}  // namespace

void add_encoder_config(py::module_& m) {
  py::class_<EncoderConfig> cls(m, "EncoderConfig");
  // The only constructor is keyword-driven, so EncoderConfig() gives all defaults and positional
  // arguments are not accepted.
  cls.def(py::init(&encoder_config_from_kwargs));
  def_member_property(cls, "sample_rate", &EncoderConfig::sample_rate);
  // The getter and setter repeat the constructor's casts between the unsigned Python view and the
  // signed field, so setting 640 reads back as 640.
  cls.def_property(
      "bitrate_kbps", [](const EncoderConfig& c) { return static_cast<std::uint32_t>(c.bitrate_kbps); },
      [](EncoderConfig& c, std::uint32_t value) { c.bitrate_kbps = static_cast<std::int32_t>(value); });
  cls.def_readwrite("dialnorm", &EncoderConfig::dialnorm);
  cls.def_readwrite("dialnorm2", &EncoderConfig::dialnorm2);
  cls.def_readwrite("chbwcod", &EncoderConfig::chbwcod);
  def_member_property(cls, "acmod", &EncoderConfig::acmod);
  cls.def_readwrite("lfe", &EncoderConfig::lfe);
  cls.def_readwrite("coupling", &EncoderConfig::coupling);
  cls.def_readwrite("cplbegf", &EncoderConfig::cplbegf);
  cls.def_readwrite("cplendf", &EncoderConfig::cplendf);
  cls.def_readwrite("fast_mdct", &EncoderConfig::fast_mdct);
  // The dynamic-range records are exposed through def_optional_record rather than def_readwrite,
  // unlike the plain fields above.
  def_optional_record(cls, "drc", &EncoderConfig::drc);
  def_optional_record(cls, "heavy", &EncoderConfig::heavy);
  def_optional_record(cls, "drc2", &EncoderConfig::drc2);
  def_optional_record(cls, "heavy2", &EncoderConfig::heavy2);
  def_member_property(cls, "cmixlev", &EncoderConfig::cmixlev);
  def_member_property(cls, "surmixlev", &EncoderConfig::surmixlev);
}

}  // namespace kestrune::python
