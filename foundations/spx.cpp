/*
 * Spectral-extension helpers for E-AC-3. group_bands merges sub-bands into bands by their flags.
 * spx_apply_notch attenuates, with spx_attenuation's gains, the bins around the region's start and
 * around flagged band starts, with x indexed from bin first. spx_noise_ratio gives a band's noise
 * blend in 0..1.
 */
#include "kestrune/eac3/spx.hpp"

#include <algorithm>
#include <cmath>


namespace ac3::eac3 {
namespace {

// Notch weight of position k: 1, 2, 3, 2, 1 for k = 0..4.
int notch_weight(int k) noexcept { return k <= 2 ? k + 1 : 5 - k; }

// Bins outside x are ignored, so notches at the edges are clipped.
void scale_bin(std::span<double> x, std::int64_t bin, double gain) noexcept {
  if (bin >= 0 && bin < static_cast<std::int64_t>(x.size())) x[static_cast<std::size_t>(bin)] *= gain;
}

}  // namespace

// flags[0] is unused; a set flag widens the previous band. Example: first 25, width 12 and flags
// {–, 1, 0, 1} give bands at 25 and 49, each 24 wide. Too many sub-bands, or too few flags, return
// the default layout.
BandLayout group_bands(int first, int subbands, int subband_width,
                       std::span<const bool> flags) noexcept {
  BandLayout layout;
  const int n = std::max(subbands, 1);
  if (n > kMaxBands) return layout;
  if (n > 1 && flags.size() < static_cast<std::size_t>(n)) return layout;
  layout.start[0] = first;
  layout.width[0] = subband_width;
  layout.count = 1;
  for (int s = 1; s < n; ++s) {
    if (flags[static_cast<std::size_t>(s)]) {
      layout.width[static_cast<std::size_t>(layout.count - 1)] += subband_width;
    } else {
      layout.start[static_cast<std::size_t>(layout.count)] = first + s * subband_width;
      layout.width[static_cast<std::size_t>(layout.count)] = subband_width;
      ++layout.count;
    }
  }
  return layout;
}

double spx_attenuation(int code, int k) noexcept {
  // Example: code 0 at the centre (weight 3) gives 2^−0.2 ≈ 0.871; code 7 there gives 2^−1.6 ≈
  // 0.33.
  return std::exp2(-static_cast<double>((code + 1) * notch_weight(k)) / 15.0);
}

void spx_apply_notch(std::span<double> x, int first, const BandLayout& layout,
                     std::span<const bool> band_flags, int code) noexcept {
  // A negative code leaves x untouched.
  if (code < 0) return;
  std::array<double, 5> gain{};
  for (int k = 0; k < 5; ++k) gain[static_cast<std::size_t>(k)] = spx_attenuation(code, k);
  // Region start: centre and upper half of a notch on the first bin.
  for (int k = 2; k < 5; ++k) scale_bin(x, k - 2, gain[static_cast<std::size_t>(k)]);
  // Band 0 is skipped because the region-start notch covers it; each flagged later band is notched
  // over the five bins centred on its start.
  const std::size_t bands = std::min({static_cast<std::size_t>(std::clamp(layout.count, 0, kMaxBands)),
                                      band_flags.size()});
  for (std::size_t i = 1; i < bands; ++i) {
    if (!band_flags[i]) continue;
    const std::int64_t centre = static_cast<std::int64_t>(layout.start[i]) - first;
    for (int k = 0; k < 5; ++k) scale_bin(x, centre + k - 2, gain[static_cast<std::size_t>(k)]);
  }
}

double spx_noise_ratio(int start, int width, int end, int blend) noexcept {
  // Example: start 40, width 8, end 80 and blend 8 give 44/80 − 0.25 = 0.3.
  const double ratio = (start + 0.5 * width) / end - blend / 32.0;
  if (!(ratio > 0.0)) return 0.0;  // also a NaN from an empty region
  return ratio > 1.0 ? 1.0 : ratio;
}

}  // namespace ac3::eac3
