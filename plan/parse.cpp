#include <cstddef>
#include <vector>

#include "foundations/chanmap_internal.hpp"
#include "kestrune/plan/text.hpp"
#include "plan/decimal.hpp"
#include "plan/locations.hpp"

namespace ac3::plan {
namespace {

using eac3::chanmap::Location;
constexpr std::uint32_t kAllOnes = 0xFFFFFFFFu;

bool parse_positive_decimal(std::string_view text, std::uint32_t& out) noexcept {
  const std::optional<std::uint32_t> value = detail::parse_decimal(text);
  if (!value || *value == 0) return false;
  out = *value;
  return true;
}

// The value when it is a whole decimal not above `bound`, else all ones
// (-1 once stored in an int32 field).
std::uint32_t parse_bounded_decimal(std::string_view text, std::uint32_t bound) noexcept {
  const std::optional<std::uint32_t> value = detail::parse_decimal(text);
  return value && *value <= bound ? *value : kAllOnes;
}

// A token with a number sets its switch first and stores its number before
// testing it, so a bad number leaves the switch on and the field at -1.
bool apply_numbered_tool(std::string_view token, Tools& tools) noexcept {
  struct Numbered {
    std::string_view prefix;
    std::uint32_t bound;
    bool Tools::*flag;  // null: no switch
    std::int32_t Tools::*field;
  };
  static constexpr Numbered kNumbered[] = {
      {"cpl:", 15, &Tools::coupling, &Tools::cplbegf},
      {"spx:", 7, &Tools::spx, &Tools::spxbegf},
      {"atten:", 31, nullptr, &Tools::spxattencod},
      {"aht:", 3, &Tools::aht, &Tools::gaqmod},
      {"numblkscod:", 3, nullptr, &Tools::numblkscod},
  };
  for (const Numbered& n : kNumbered) {
    if (!token.starts_with(n.prefix)) continue;
    if (n.flag != nullptr) tools.*n.flag = true;
    const std::uint32_t value = parse_bounded_decimal(token.substr(n.prefix.size()), n.bound);
    tools.*n.field = static_cast<std::int32_t>(value);
    return value != kAllOnes;
  }
  return false;
}

bool apply_tool(std::string_view token, Tools& tools) noexcept {
  if (token == "auto") tools.auto_tools = true;
  else if (token == "cpl") tools.coupling = true;
  else if (token == "ecpl") tools.enhanced = true;
  else if (token == "spx") tools.spx = true;
  else if (token == "noatten") tools.spx_atten = false;
  else if (token == "aht") tools.aht = true;
  else if (token == "tpn") tools.transient_prenoise = true;
  else if (token == "all") tools.coupling = tools.spx = tools.aht = true;
  else if (token == "fastmdct") tools.fast_mdct = true;
  else if (token == "nofastmdct") tools.fast_mdct = false;
  else if (token == "nodither") tools.dither = false;
  else return apply_numbered_tool(token, tools);
  return true;
}

// One "name:N" item of a VBR text (at least four characters).
bool apply_vbr_item(std::string_view item, eac3::VbrConfig& vbr, bool average_form) {
  if (item.size() < 4) return false;
  const std::string_view name = item.substr(0, 4);
  std::uint32_t value = 0;
  if (!parse_positive_decimal(item.substr(4), value)) return false;
  if (name == "avg:") {
    if (!average_form || vbr.average) return false;
    vbr.average = eac3::VbrAverage{value, 32};
  } else if (name == "win:") {
    if (!vbr.average) return false;
    vbr.average->window = value;
  } else if (name == "min:") {
    vbr.min_kbps = value;
  } else if (name == "max:") {
    vbr.max_kbps = value;
  } else {
    return false;
  }
  return true;
}

// Calls `take` on each comma-separated item of `text` in order. False, from
// the first item `take` refuses on, or at once when a comma ends the text.
template <typename Take>
bool each_item(std::string_view text, Take take) {
  if (text.ends_with(',')) return false;
  while (true) {
    const std::size_t comma = text.find(',');
    if (!take(text.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// Comma-separated items, none empty, no comma at the end.
bool apply_vbr_items(std::string_view text, eac3::VbrConfig& vbr, bool average_form) {
  return each_item(text, [&](std::string_view item) { return apply_vbr_item(item, vbr, average_form); });
}

bool consistent(const eac3::VbrConfig& vbr) noexcept {
  if (vbr.min_kbps && vbr.max_kbps && *vbr.max_kbps < *vbr.min_kbps) return false;
  if (vbr.average) {
    if (vbr.min_kbps && vbr.average->kbps < *vbr.min_kbps) return false;
    if (vbr.max_kbps && vbr.average->kbps > *vbr.max_kbps) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint16_t> parse_channels(std::string_view text) {
  std::vector<Location> names;
  const auto take = [&](std::string_view name) {
    const std::optional<Location> location = eac3::chanmap::parse_location(name);
    if (!location) return false;  // also an empty name
    names.push_back(*location);
    return true;
  };
  if (text.empty() || !each_item(text, take)) return std::nullopt;
  std::uint32_t present = 0;  // one bit per Location
  for (const Location location : names) present |= 1u << static_cast<unsigned>(location);
  std::uint16_t word = 0;
  for (unsigned bit = 0x8000; bit != 0; bit >>= 1) {
    std::size_t named = 0;
    std::size_t found = 0;
    for (const Location location : detail::word_locations(static_cast<std::uint16_t>(bit))) {
      ++named;
      if (present & (1u << static_cast<unsigned>(location))) ++found;
    }
    if (found == 0) continue;
    if (found != named) return std::nullopt;  // half a pair
    word = static_cast<std::uint16_t>(word | bit);
  }
  if (static_cast<std::size_t>(foundations_detail::channel_count(word)) != names.size()) return std::nullopt;
  return word;
}

bool parse_tools(std::string_view text, Tools& tools) {
  if (text.empty() || text == "none") return true;
  while (true) {
    const std::size_t plus = text.find('+');
    const std::string_view token = text.substr(0, plus);
    if (token.empty()) return false;
    if (plus != std::string_view::npos && plus + 1 == text.size()) return false;  // "+" ends the text
    if (!apply_tool(token, tools)) return false;
    if (plus == std::string_view::npos) return true;
    text.remove_prefix(plus + 1);
  }
}

bool parse_vbr(std::string_view text, std::optional<eac3::VbrConfig>& vbr) {
  if (text.empty() || text == "off") {
    vbr.reset();
    return true;
  }
  eac3::VbrConfig parsed;  // quality 0.5, no rates
  if (text.starts_with("avg:")) {
    if (!apply_vbr_items(text, parsed, true)) return false;
  } else if (text.starts_with("q:")) {
    text.remove_prefix(2);
    const std::size_t comma = text.find(',');
    const std::optional<double> quality = detail::parse_real(text.substr(0, comma));
    // A NaN fails both comparisons.
    if (!quality || !(*quality >= 0.0 && *quality <= 1.0)) return false;
    parsed.quality = *quality;
    if (comma != std::string_view::npos && comma + 1 < text.size() &&
        !apply_vbr_items(text.substr(comma + 1), parsed, false))
      return false;
  } else {
    return false;
  }
  if (!consistent(parsed)) return false;
  vbr = parsed;
  return true;
}

}  // namespace ac3::plan
