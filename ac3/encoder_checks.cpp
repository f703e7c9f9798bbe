// What encode_frame checks before it touches the PCM: the configuration, in
// a fixed order, whether its smallest frame holds its side information, and
// the caller's channel spans. The first two also serve callers that check a
// configuration before they build an encoder (validate_encoder_config).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ac3/encoder_stages.hpp"
#include "kestrune/meta/bsi.hpp"

namespace ac3::detail {
namespace {

bool nominal_rate(std::int32_t kbps) noexcept {
  return std::find(a52_nominal_bitrates.begin(), a52_nominal_bitrates.end(), kbps) != a52_nominal_bitrates.end();
}

bool ac3_rate(SampleRate rate) noexcept {
  return rate == SampleRate::k48000 || rate == SampleRate::k44100 || rate == SampleRate::k32000;
}

bool valid_dialnorm(std::int32_t d) noexcept { return d >= 1 && d <= 31; }

// The decisions of the configuration's smallest frame, with every word whose
// presence depends on the signal sent wherever it may be: dynamic-range
// words and rematrixing flags that change in every block. (The later
// blocks' own SNR offset is left out: the rate control sends it only when
// it fits.)
void smallest_frame(const EncoderConfig& c, FrameDecisions& f) {
  f.acmod = c.acmod;
  f.lfe = c.lfe;
  f.nfchans = fullbw_channel_count(c.acmod);
  f.channels = f.nfchans + (c.lfe ? 1 : 0);
  f.slots = f.channels;
  f.lfe_slot = c.lfe ? f.nfchans : -1;
  f.cpl_slot = -1;
  f.dynrng_on = c.drc.has_value();
  f.dual_mono = c.acmod == Acmod::kDualMono;
  for (int b = 0; b < kBlocks; ++b) {
    const auto ub = static_cast<std::size_t>(b);
    f.dynrng[ub] = static_cast<std::uint8_t>(b);
    f.dynrng2[ub] = static_cast<std::uint8_t>(b);
    f.remat.flags[ub].fill(b % 2 == 0);
  }
  f.remat.active = c.acmod == Acmod::k2_0;
  f.remat.bands = f.remat.active ? 4 : 0;
  f.chbwcod = c.chbwcod >= 0 ? c.chbwcod : 0;
  f.endmant = 3 * f.chbwcod + 73;
  f.codes = first_code_set(c);

  // One exponent set per slot, D45 (the LFE's D15), sent in block 0; its
  // coded size does not depend on the exponents' values.
  std::array<std::uint8_t, kBins> silent;
  silent.fill(24);
  for (int slot = 0; slot < f.slots; ++slot) {
    const auto us = static_cast<std::size_t>(slot);
    const bool lfe = f.is_lfe(slot);
    f.start[us] = 0;
    f.end[us] = lfe ? 7 : f.endmant;
    ChannelRuns& cr = f.runs[us];
    cr.count = 1;
    cr.run_of_block.fill(0);
    ExponentRun& run = cr.runs[0];
    run.first_block = 0;
    run.block_count = kBlocks;
    run.strategy = lfe ? ExpStrategy::kD15 : ExpStrategy::kD45;
    encode_exponents(std::span<const std::uint8_t>(silent).first(static_cast<std::size_t>(f.end[us])), run.strategy,
                     run.coded);
    run.delta = DeltaBitAllocation{};
  }
}

}  // namespace

std::expected<void, FrameError> check_config(const EncoderConfig& c) noexcept {
  // An acmod outside Table 5.8 has no channel layout to code; like a rate
  // outside AC-3 it leaves no frmsizecod row to write.
  if (!nominal_rate(c.bitrate_kbps) || !ac3_rate(c.sample_rate) || static_cast<unsigned>(c.acmod) > 7) {
    return std::unexpected(FrameError::kInvalidBitrate);
  }
  if (!valid_dialnorm(c.dialnorm)) return std::unexpected(FrameError::kInvalidDialnorm);
  if (c.acmod == Acmod::kDualMono && !(c.dialnorm2 && valid_dialnorm(*c.dialnorm2))) {
    return std::unexpected(FrameError::kInvalidDialnorm);
  }
  // cmixlev and surmixlev are 2-bit codes whose code 3 is reserved: a
  // decoder reads it as no level at all.
  if (static_cast<unsigned>(c.cmixlev) > 2 || static_cast<unsigned>(c.surmixlev) > 2) {
    return std::unexpected(FrameError::kInvalidMixLevel);
  }
  if (!meta::valid_bsi_info(c.bsi)) return std::unexpected(FrameError::kInvalidBsi);
  if (c.alternate_bsi) {
    if (!meta::valid_alternate_bsi(*c.alternate_bsi)) return std::unexpected(FrameError::kInvalidBsi);
    if (c.bsi.timecod1 || c.bsi.timecod2) return std::unexpected(FrameError::kInvalidBsi);
  }
  // A chbwcod above 60 would reach past the 253 coded bins and a fgaincod
  // above 7 past its table and its 3-bit field: neither fits the syntax.
  if (c.chbwcod > 60 || c.fgaincod > 7) return std::unexpected(FrameError::kInvalidBsi);
  return {};
}

std::expected<void, FrameError> check_smallest_frame(const EncoderConfig& c) {
  FrameDecisions f;
  smallest_frame(c, f);
  // The smaller of the sizes the rate takes (at 44.1 kHz, frames alternate
  // between it and one word more).
  const auto row = static_cast<std::size_t>(
      std::find(a52_nominal_bitrates.begin(), a52_nominal_bitrates.end(), c.bitrate_kbps) - a52_nominal_bitrates.begin());
  const std::int64_t words = a52_frame_size_table[row][static_cast<std::size_t>(c.sample_rate)];
  f.words = static_cast<int>(words);
  f.frmsizecod = static_cast<int>(2 * row);
  BitWriter scratch;
  // All of the side information with auxdatae, crcrsv and crc2; and that of
  // blocks 0 and 1 within the first five-eighths.
  const bool fits = frame_overhead_bits(f, c, scratch) + 18 <= 16 * words &&
                    frame_overhead_bits(f, c, scratch, 2) <= 16 * (words / 2 + words / 8);
  if (!fits) return std::unexpected(FrameError::kInvalidBitrate);
  return {};
}

std::expected<void, FrameError> check_channels(Channels channels, int count) noexcept {
  if (count < 0 || channels.size() < static_cast<std::size_t>(count)) return std::unexpected(FrameError::kInvalidChannelMap);
  for (int ch = 0; ch < count; ++ch) {
    if (channels[static_cast<std::size_t>(ch)].size() < static_cast<std::size_t>(kFrameSamples)) {
      return std::unexpected(FrameError::kInvalidChannelMap);
    }
  }
  return {};
}

}  // namespace ac3::detail

namespace ac3 {

// The two checks in the order encode_frame meets them: the configuration on
// every call, then the room its smallest frame needs.
std::expected<void, FrameError> validate_encoder_config(const EncoderConfig& config) {
  if (auto checked = detail::check_config(config); !checked) return checked;
  return detail::check_smallest_frame(config);
}

}  // namespace ac3
