// Text forms of three parts of an encoding plan, for command lines and
// configuration files: a channel selection ("L,C,R,Ls,Rs,LFE"), the coding
// tool switches ("cpl:5+ecpl+spx") and the variable-bit-rate settings
// ("q:0.7,max:640", "avg:300,win:16"). The formatters write what the parsers
// read. Numbers are read and written independently of the process locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrune/eac3/encoder.hpp"

namespace ac3::plan {

// Coding-tool switches, mirroring the tool fields of eac3::FrameConfig.
// Every default is what format_tools leaves unwritten: a default record
// formats as "none".
struct Tools {
  bool auto_tools = false;  // the E-AC-3 encoder chooses the tools itself
  bool coupling = false;
  std::int32_t cplbegf = -1;  // negative: the encoder chooses
  bool enhanced = false;      // enhanced coupling (E-AC-3)
  bool spx = false;           // spectral extension (E-AC-3)
  std::int32_t spxbegf = -1;  // negative: the encoder chooses
  bool spx_atten = true;
  std::int32_t spxattencod = -1;  // negative: the encoder chooses
  bool aht = false;               // adaptive hybrid transform (E-AC-3)
  std::int32_t gaqmod = -1;       // negative: the encoder chooses
  bool transient_prenoise = false;  // E-AC-3
  bool fast_mdct = true;
  std::uint8_t perceptual_search = 0;  // no text sets or shows it
  std::int32_t fgaincod = -1;          // no text sets or shows it
  bool dither = true;
  std::int32_t numblkscod = 3;  // E-AC-3: 0..3 for 1, 2, 3 or 6 blocks

  friend bool operator==(const Tools&, const Tools&) = default;
};

// Comma-separated location names ("L", "C", ..., "LFE2", "LFE"), exact and
// case-sensitive, in any order, each once, pairs complete (Lrs with Rrs):
// the chanmap word naming them. Nothing for any other text.
[[nodiscard]] std::optional<std::uint16_t> parse_channels(std::string_view text);

// Tokens joined by "+" ("cpl", "cpl:N", "ecpl", "spx", "spx:N", "noatten",
// "atten:N", "aht", "aht:N", "tpn", "all", "auto", "fastmdct", "nofastmdct",
// "nodither", "numblkscod:N"), applied to `tools` left to right. The empty
// text and the whole text "none" change nothing. On false the tokens before
// the failing one stay applied (a failing "cpl:N" also leaves coupling on
// and cplbegf at -1); callers discard the record.
[[nodiscard]] bool parse_tools(std::string_view text, Tools& tools);

// "" or "off": no VBR. "avg:N[,win:N][,min:N][,max:N]" (window 32 unless
// given) or "q:Q[,min:N][,max:N]" with Q in 0..1 (quality 0.5 in the
// average form). Rates and the window are positive decimals; the maximum
// may not be below the minimum nor the average outside them. `vbr` is
// assigned only on true.
[[nodiscard]] bool parse_vbr(std::string_view text, std::optional<eac3::VbrConfig>& vbr);

// The word's location names in chanmap order, joined by ","; "" for 0.
std::string format_channels(std::uint16_t chanmap);

// "auto" with its codes and switches, or the switched-on tools; "none"
// when nothing is written.
std::string format_tools(const Tools& tools);

// "off"; "avg:N,win:N" (the quality is not written); or "q:" and the quality
// with six decimals; then ",min:N" and ",max:N" when present. The nominal
// rate is never written.
std::string format_vbr(const std::optional<eac3::VbrConfig>& vbr);

}  // namespace ac3::plan
