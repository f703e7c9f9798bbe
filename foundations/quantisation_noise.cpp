/*
 * Measures what AC-3 mantissa quantisation loses. reconstruction_error quantises one 25-bit
 * fixed-point coefficient (2^24 = 1.0) the way its exponent and bap would, and returns the error.
 * accumulate_block adds each bin's signal and error energy into the record's band totals, so a
 * BandNoise can gather many blocks until clear(). snr_db, band_snr_db and noise_to_mask then
 * reduce the record to ratios in dB.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "foundations/a52_bit_allocation_tables.hpp"
#include "kestrune/quality.hpp"

namespace ac3::quality {
namespace {

constexpr double kUnit = 16777216.0;  // 2^24: 1.0 in 25-bit fixed point
// accumulate_block stops at bin 253 whatever end it is given.
constexpr int kBins = 253;
// ratio_db returns the cap when either energy is not positive, and caps any larger ratio.
constexpr double kSnrCap = 200.0;

// Levels of the symmetric quantisers (baps 1..5) and bits of the
// two's-complement ones (baps 6..15).
constexpr int kLevels[6] = {0, 3, 5, 7, 11, 15};
// bap 14 codes 14 bits and bap 15 codes 16.
constexpr int kBits[16] = {0, 0, 0, 0, 0, 0, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

double ratio_db(double signal, double noise) noexcept {
  if (signal <= 0.0 || noise <= 0.0) return kSnrCap;
  return std::min(kSnrCap, 10.0 * std::log10(signal / noise));
}

}  // namespace

void BandNoise::clear() noexcept {
  signal.fill(0.0);
  noise.fill(0.0);
}

double BandNoise::signal_energy() const noexcept {
  double s = 0.0;
  for (const double v : signal) s += v;
  return s;
}

double BandNoise::noise_energy() const noexcept {
  double s = 0.0;
  for (const double v : noise) s += v;
  return s;
}

// The coefficient scaled by 2^e is the normalised mantissa m; the error of m is scaled back by
// 2^−e. Out-of-range exponents and baps are clamped.
double reconstruction_error(std::int32_t coefficient, int exponent, int bap) noexcept {
  const int e = std::clamp(exponent, 0, 24);
  const int b = std::clamp(bap, 0, 15);
  // |coefficient| < 2^31 and e <= 24: the product and everything below fit in 64 bits.
  const std::int64_t scaled = static_cast<std::int64_t>(coefficient) * (std::int64_t{1} << e);
  const double m = static_cast<double>(scaled) / kUnit;
  double error = 0.0;
  if (b == 0) {
    // bap 0 codes no mantissa, so the whole value is lost.
    error = m;
  } else if (b <= 5) {
    // code = floor(levels·(m + 1)/2), reconstructed as (2·code − (levels − 1))/levels. Example:
    // levels 3 and m = 0.5 give floor(2.25) = 2, reconstruct to 2/3, and leave an error of −1/6.
    const std::int64_t levels = kLevels[b];
    // Arithmetic right shift rounds toward minus infinity: the floor.
    const std::int64_t code = std::clamp<std::int64_t>((levels * (scaled + (std::int64_t{1} << 24))) >> 25, 0,
                                                       levels - 1);
    error = m - static_cast<double>(2 * code - (levels - 1)) / static_cast<double>(levels);
  } else {
    const int q = kBits[b];
    const std::int64_t half = std::int64_t{1} << (q - 1);
    // Rounds m to the nearest multiple of 2^(1−q), clamped to the q-bit range; with q = 5 a value
    // near 1 reconstructs as 15/16.
    const std::int64_t k = std::clamp<std::int64_t>((scaled + (std::int64_t{1} << (24 - q))) >> (25 - q), -half,
                                                    half - 1);
    error = static_cast<double>(scaled - k * (std::int64_t{1} << (25 - q))) / kUnit;
  }
  return std::ldexp(error, -e);
}

void accumulate_block(std::span<const std::int32_t> coefficients, std::span<const std::uint8_t> exponents,
                      std::span<const std::uint8_t> baps, int start, int end, BandNoise& record) noexcept {
  // coefficients[0] is bin start, while exponents and baps are indexed by absolute bin. The range
  // ends at the least of end, 253, both of their sizes and start plus the coefficient count.
  if (start < 0) return;
  const std::size_t first = static_cast<std::size_t>(start);
  std::size_t last = std::min<std::size_t>({static_cast<std::size_t>(std::max(end, 0)), kBins,
                                            exponents.size(), baps.size()});
  last = std::min(last, first + coefficients.size());
  if (first >= last) return;

  // Each band's bins are summed on their own, then added to the record.
  double signal = 0.0;
  double noise = 0.0;
  // Sums run per band and are flushed at the band's last bin or at the range end, so partial bands
  // at either end still count.
  int band = foundations_detail::kMaskTab[first];
  for (std::size_t i = first; i < last; ++i) {
    const std::int32_t v = coefficients[i - first];
    const double c = static_cast<double>(v) / kUnit;
    const double err = reconstruction_error(v, exponents[i], baps[i]);
    signal += c * c;
    noise += err * err;
    const auto b = static_cast<std::size_t>(band);
    if (i + 1 == static_cast<std::size_t>(foundations_detail::kBandStart[b] + foundations_detail::kBandSize[b]) || i + 1 == last) {
      record.signal[b] += signal;
      record.noise[b] += noise;
      signal = 0.0;
      noise = 0.0;
      if (i + 1 < last) band = foundations_detail::kMaskTab[i + 1];
    }
  }
}

double snr_db(const BandNoise& record) noexcept {
  return ratio_db(record.signal_energy(), record.noise_energy());
}

void band_snr_db(const BandNoise& record, std::span<double, 50> out) noexcept {
  for (std::size_t b = 0; b < 50; ++b) out[b] = ratio_db(record.signal[b], record.noise[b]);
}

// Bands with no signal, or whose threshold is not positive (NaN included), are skipped. Example:
// nmr 1 adds the band size times 1 to weighted_log2_sum and counts as 0 dB.
NoiseToMask noise_to_mask(const BandNoise& record, std::span<const double, 50> thresholds) noexcept {
  NoiseToMask r;
  double sum = 0.0;
  double worst = 0.0;
  for (std::size_t b = 0; b < 50; ++b) {
    const double t = thresholds[b];
    if (!(record.signal[b] > 0.0) || !(t > 0.0)) continue;
    const double nmr = record.noise[b] / t;
    r.bands += 1;
    r.weighted_log2_sum += static_cast<double>(foundations_detail::kBandSize[b]) * std::log2(1.0 + nmr);
    sum += nmr;
    if (r.worst_band < 0 || nmr > worst) {
      worst = nmr;
      r.worst_band = static_cast<std::int32_t>(b);
    }
  }
  if (r.bands > 0) {
    // The 1e-30 floor keeps the logarithms finite, at −300 dB at worst.
    r.mean_nmr_db = 10.0 * std::log10(std::max(1e-30, sum / r.bands));
    r.worst_nmr_db = 10.0 * std::log10(std::max(1e-30, worst));
  }
  return r;
}

}  // namespace ac3::quality
