/*
 * Implements the scoring helpers. Bins are rebuilt as a decoder would from their fixed-point
 * mantissas, their dither energy or nothing, and rematrixed slots are combined into channels. A
 * block's masking thresholds are taken from the perceptual model. A block is first rebuilt into a
 * RebuiltBlock, and block_score then turns its kWave bins into waveform noise and its kLevel bins
 * into per-band amplitude-difference noise before the noise-to-mask sum.
 */
#include "foundations/encoding/coding_score.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "foundations/a52_bit_allocation_tables.hpp"
#include "foundations/encoding/dither_flags.hpp"

namespace ac3::encoding {
namespace {

constexpr double kUnit = 16777216.0;  // 2^24: 1.0 in 25-bit fixed point

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

}  // namespace

void RebuiltBlock::clear(int count) noexcept {
  // The count is clamped to the block's 256 bins, so a negative count clears nothing and a larger
  // one stops at the arrays' end.
  const auto n = u(std::clamp(count, 0, 256));
  std::fill_n(value.begin(), n, 0.0);
  std::fill_n(how.begin(), n, Rebuilt::kWave);
}

void rebuild_bins(std::span<const std::int32_t> fixed, std::span<const std::uint8_t> exponents,
                  std::span<const std::uint8_t> baps, bool dither, int first, int last, RebuiltBlock& out) noexcept {
  for (int k = first; k < last; ++k) {
    const int bap = baps[u(k)];
    if (bap > 0) {
      const std::int32_t v = fixed[u(k)];
      out.set_wave(k, static_cast<double>(v) / kUnit - quality::reconstruction_error(v, exponents[u(k)], bap));
    } else if (dither) {
      out.set_level(k, dither_energy(exponents[u(k)]));
    } else {
      out.set_wave(k, 0.0);
    }
  }
}

void rebuild_rematrixed(RebuiltBlock& out, const RebuiltBlock& other, bool left, int first, int last) noexcept {
  // Unlike rebuild_bins, `last` is inclusive here.
  for (int k = first; k <= last; ++k) {
    if (out.how[u(k)] == Rebuilt::kWave && other.how[u(k)] == Rebuilt::kWave) {
      // `out` holds this channel's own slot, so the right channel is the other slot minus this
      // one.
      out.set_wave(k, left ? out.value[u(k)] + other.value[u(k)] : other.value[u(k)] - out.value[u(k)]);
    } else {
      // A kLevel bin carries energy, so the slots' energies add; a kWave partner contributes its
      // value squared through energy().
      out.set_level(k, out.energy(k) + other.energy(k));
    }
  }
}

void masking_threshold(quality::PerceptualModel& model, int channel, std::span<const double> input, int count,
                       std::span<double, 50> threshold) noexcept {
  quality::BlockAnalysis analysis;
  model.analyse(channel, input, std::min(count, kCodedBins), analysis);
  std::copy(analysis.threshold.begin(), analysis.threshold.end(), threshold.begin());
}

double block_score(std::span<const double> input, const RebuiltBlock& rebuilt, int count,
                   std::span<const double, 50> threshold) noexcept {
  quality::BandNoise record;
  std::array<double, 50> level_input{};
  std::array<double, 50> level_rebuilt{};
  // Bins beyond the input's size or kCodedBins are never counted, whatever `count` asks.
  const int last = std::min({count, kCodedBins, static_cast<int>(input.size())});
  for (int k = 0; k < last; ++k) {
    const std::size_t band = foundations_detail::kMaskTab[u(k)];
    const double x = input[u(k)];
    record.signal[band] += x * x;
    if (rebuilt.how[u(k)] == Rebuilt::kWave) {
      const double d = x - rebuilt.value[u(k)];
      record.noise[band] += d * d;
    } else {
      level_input[band] += x * x;
      level_rebuilt[band] += rebuilt.value[u(k)];
    }
  }
  for (std::size_t band = 0; band < 50; ++band) {
    // A band with no energy on either side would add (0 - 0)^2 anyway. Example: input energy 4 and
    // rebuilt energy 9 add (3 - 2)^2 = 1.
    if (level_input[band] == 0.0 && level_rebuilt[band] == 0.0) continue;
    const double d = std::sqrt(level_rebuilt[band]) - std::sqrt(level_input[band]);
    record.noise[band] += d * d;
  }
  return quality::noise_to_mask(record, threshold).weighted_log2_sum;
}

}  // namespace ac3::encoding
