/*
 * Maps between AC-3 coded channel order and WAV channel order. wav_channel_order sorts the coded
 * channel indices by their WAVE_FORMAT_EXTENSIBLE speaker bit, so entry k names the coded channel
 * for WAV slot k; ac3_layout_for picks a coding mode, an LFE flag and an index list for a WAV
 * channel count.
 */
#include "kestrune/io/channel_order.hpp"

#include <algorithm>
#include <array>
#include <numeric>

namespace ac3::io {
namespace {

// WAVE_FORMAT_EXTENSIBLE speaker bits of each coding mode's full-bandwidth
// channels in AC-3 order.
constexpr std::uint32_t kL = 0x1, kR = 0x2, kC = 0x4, kLfe = 0x8, kLs = 0x10, kRs = 0x20, kS = 0x100;
constexpr std::array<std::array<std::uint32_t, 5>, 8> kSpeakerBits = {{
    {0, 0},                 // 1+1: kept in coded order
    {kC},                   // 1/0
    {kL, kR},               // 2/0
    {kL, kC, kR},           // 3/0
    {kL, kR, kS},           // 2/1
    {kL, kC, kR, kS},       // 3/1
    {kL, kR, kLs, kRs},     // 2/2
    {kL, kC, kR, kLs, kRs}, // 3/2
}};

}  // namespace

// The mode is masked to three bits to index kSpeakerBits. For 3/0 with LFE, indices 0 to 3 carry
// the bits L 1, C 4, R 2 and LFE 8, and sorting gives {0, 2, 1, 3}.
std::vector<std::size_t> wav_channel_order(Acmod acmod, bool lfe) {
  const auto mode = static_cast<std::size_t>(acmod) & 7;
  const auto full = static_cast<std::size_t>(fullbw_channel_count(static_cast<Acmod>(mode)));
  std::vector<std::size_t> order(full + (lfe ? 1 : 0));
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (acmod == Acmod::kDualMono) return order;
  const auto bit = [&](std::size_t channel) { return channel < full ? kSpeakerBits[mode][channel] : kLfe; };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return bit(a) < bit(b); });
  return order;
}

// Counts outside 1 to 6 give no layout; four channels are taken as 2/2.
std::optional<Ac3Layout> ac3_layout_for(std::size_t channels) {
  switch (channels) {
    case 1: return Ac3Layout{Acmod::k1_0, false, {0}};
    case 2: return Ac3Layout{Acmod::k2_0, false, {0, 1}};
    case 3: return Ac3Layout{Acmod::k3_0, false, {0, 2, 1}};
    case 4: return Ac3Layout{Acmod::k2_2, false, {0, 1, 2, 3}};
    case 5: return Ac3Layout{Acmod::k3_2, false, {0, 2, 1, 3, 4}};
    case 6: return Ac3Layout{Acmod::k3_2, true, {0, 2, 1, 4, 5, 3}};
    default: return std::nullopt;
  }
}

}  // namespace ac3::io
