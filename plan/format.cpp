/*
 * Turns chanmap words, tool switches and VBR settings into text: locations joined by commas, tool
 * tokens by '+', VBR items by commas. format_tools writes a token for each switch that is on or
 * number that is set. It writes numblkscod, fast MDCT and dither only when they are not 3, on and
 * on. An empty result becomes "none".
 */
#include "kestrune/plan/text.hpp"
#include "plan/decimal.hpp"
#include "plan/locations.hpp"

namespace ac3::plan {
namespace {

void append_token(std::string& text, std::string_view token) {
  // The '+' goes only between tokens, never before the first.
  if (!text.empty()) text += '+';
  text += token;
}

void append_numbered(std::string& text, std::string_view prefix, std::int32_t value) {
  append_token(text, prefix);
  detail::append_decimal(text, value);
}

}  // namespace

std::string format_channels(std::uint16_t chanmap) {
  std::string out;
  for (const eac3::chanmap::Location location : detail::word_locations(chanmap)) {
    if (!out.empty()) out += ',';
    out += eac3::chanmap::location_name(location);
  }
  return out;
}

std::string format_tools(const Tools& tools) {
  std::string out;
  if (tools.auto_tools) {
    out = "auto";
    // In auto mode only the set begin frequencies and gaqmod are written; the coupling, spx and
    // aht switches themselves are not.
    if (tools.cplbegf >= 0) append_numbered(out, "cpl:", tools.cplbegf);
    if (tools.spxbegf >= 0) append_numbered(out, "spx:", tools.spxbegf);
    if (tools.gaqmod >= 0) append_numbered(out, "aht:", tools.gaqmod);
  } else {
    if (tools.coupling) {
      if (tools.cplbegf < 0) append_token(out, "cpl");
      else append_numbered(out, "cpl:", tools.cplbegf);
      if (tools.enhanced) append_token(out, "ecpl");
    }
    if (tools.spx) {
      if (tools.spxbegf < 0) append_token(out, "spx");
      else append_numbered(out, "spx:", tools.spxbegf);
      // With attenuation off, "noatten" replaces any atten code; a code is written only when
      // attenuation is on and the code is not negative.
      if (!tools.spx_atten) append_token(out, "noatten");
      else if (tools.spxattencod >= 0) append_numbered(out, "atten:", tools.spxattencod);
    }
    if (tools.aht) {
      if (tools.gaqmod < 0) append_token(out, "aht");
      else append_numbered(out, "aht:", tools.gaqmod);
    }
    if (tools.transient_prenoise) append_token(out, "tpn");
  }
  if (tools.numblkscod != 3) append_numbered(out, "numblkscod:", tools.numblkscod);
  if (!tools.fast_mdct) append_token(out, "nofastmdct");
  if (!tools.dither) append_token(out, "nodither");
  return out.empty() ? "none" : out;
}

std::string format_vbr(const std::optional<eac3::VbrConfig>& vbr) {
  if (!vbr) return "off";
  std::string out;
  // An average of 320 with window 32 and a min of 192 gives "avg:320,win:32,min:192"; the quality
  // form never writes a window.
  if (vbr->average) {
    out = "avg:";
    detail::append_decimal(out, vbr->average->kbps);
    out += ",win:";
    detail::append_decimal(out, vbr->average->window);
  } else {
    out = "q:";
    detail::append_fixed6(out, vbr->quality);
  }
  if (vbr->min_kbps) {
    out += ",min:";
    detail::append_decimal(out, *vbr->min_kbps);
  }
  if (vbr->max_kbps) {
    out += ",max:";
    detail::append_decimal(out, *vbr->max_kbps);
  }
  return out;
}

}  // namespace ac3::plan
