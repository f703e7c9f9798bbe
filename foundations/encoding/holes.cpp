/*
 * Judges whether the coded bins of one channel's block decode to audio, and how loud that block's
 * input was. Loudness is coefficient energy split by bin parity, because a switched block
 * interleaves two short transforms in the even and odd bins; input_loudness transforms the raw
 * input first and then measures it the same way. The coded-bin checks walk from first_bin to
 * last_bin, stepping 1 or 2 by parity, and decode each mantissa as a decoder would. A bin with a
 * pointer above 0 whose mantissa quantises to the zero level therefore counts as silent.
 * coupling_gains builds the per-bin gains that coupled_energy and zeroed_mantissa_energy weight
 * bins by.
 */
#include "foundations/encoding/holes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "foundations/encoding/analysis.hpp"
#include "kestrune/ac3/mantissa.hpp"

namespace ac3::encoding {
namespace {

constexpr std::size_t u(int i) noexcept { return static_cast<std::size_t>(i); }

// The end of the bins of `c`, clamped to its arrays.
int last_bin(const CodedBins& c) noexcept {
  // The smallest of `end` and the four array sizes wins, so a shorter array stops every loop
  // before it is read past its end.
  return std::min({c.end, static_cast<int>(c.coefficients.size()), static_cast<int>(c.fixed.size()),
                   static_cast<int>(c.exponents.size()), static_cast<int>(c.baps.size())});
}

// The first bin of `c` in `which`, and the step between such bins.
int first_bin(const CodedBins& c, Bins which) noexcept {
  const int start = std::max(c.start, 0);
  if (which == Bins::kAll) return start;
  const int parity = which == Bins::kEven ? 0 : 1;
  // Moves to the next bin when `start` has the wrong parity: start 3 with kEven gives 4, and start
  // 3 with kOdd stays 3.
  return start + ((start & 1) != parity ? 1 : 0);
}

int step_of(Bins which) noexcept { return which == Bins::kAll ? 1 : 2; }

}  // namespace

bool audible(std::span<const float> samples) noexcept {
  if (samples.empty()) return false;
  double sum = 0.0;
  for (const float v : samples) sum += static_cast<double>(v) * static_cast<double>(v);
  // Summed in double and divided by the count, so the test is on mean square power, not total
  // energy.
  return sum / static_cast<double>(samples.size()) >= kAudiblePower;
}

BlockLoudness transform_loudness(std::span<const double> coefficients, int start, int end, bool switched) noexcept {
  const int first = std::max(start, 0);
  const int last = std::min(end, static_cast<int>(coefficients.size()));
  // The energy of each parity of bins: a switched block's two transforms.
  std::array<double, 2> energy{};
  // k & 1 sends even bins to energy[0] and odd bins to energy[1].
  for (int k = first; k < last; ++k) energy[u(k & 1)] += coefficients[u(k)] * coefficients[u(k)];
  if (!switched) {
    // A long block is one transform, so both flags take the combined verdict.
    const bool loud = energy[0] + energy[1] >= kAudibleEnergy;
    return {loud, loud, energy};
  }
  return {energy[0] >= kAudibleEnergy, energy[1] >= kAudibleEnergy, energy};
}

BlockLoudness input_loudness(std::span<const double> history, std::span<const float> pcm, int block, bool switched,
                             bool fast, int end) noexcept {
  AnalysisScratch scratch;
  std::array<double, 256> coefficients;
  transform_block(history, pcm, block, switched, fast, scratch, coefficients);
  // Start is 0 here, and `end` is clamped to the 256 coefficients.
  return transform_loudness(coefficients, 0, end, switched);
}

namespace {

// Bin k of `c` as a decoder reads its mantissa: the value the mantissa
// writer quantises (the coefficient scaled up by its exponent) decoded at
// its level, before the exponent scales it down; 0 without a mantissa.
double decoded_mantissa(const CodedBins& c, int k) noexcept {
  const int bap = c.baps[u(k)];
  if (bap == 0) return 0.0;
  // The exponent is capped at 24, and the shift is done unsigned so that negative fixed-point
  // values shift too.
  const int e = std::min<int>(c.exponents[u(k)], 24);
  const auto mantissa = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.fixed[u(k)]) << e);
  return dequantize_mantissa(quantize_mantissa(mantissa, bap), bap);
}

}  // namespace

bool carries_audio(const CodedBins& c, Bins which) noexcept {
  for (int k = first_bin(c, which), last = last_bin(c), step = step_of(which); k < last; k += step) {
    if (decoded_mantissa(c, k) != 0.0) return true;
  }
  return false;
}

double zeroed_mantissa_energy(const CodedBins& c, std::span<const double> gains) noexcept {
  double sum = 0.0;
  for (int k = std::max(c.start, 0), last = last_bin(c); k < last; ++k) {
    if (c.baps[u(k)] == 0 || decoded_mantissa(c, k) != 0.0) continue;
    // With no gains every bin weighs 1; a bin past a non-empty gains span weighs 0 and adds
    // nothing.
    const double g = gains.empty() ? 1.0 : u(k) < gains.size() ? gains[u(k)] : 0.0;
    const double v = c.coefficients[u(k)] * g;
    sum += v * v;
  }
  return sum;
}

double coupled_energy(const CodedBins& c, std::span<const double> gains, Bins which) noexcept {
  double sum = 0.0;
  // Stopping at the gains size keeps gains[k] in range below.
  const int last = std::min(last_bin(c), static_cast<int>(gains.size()));
  for (int k = first_bin(c, which), step = step_of(which); k < last; k += step) {
    const double m = decoded_mantissa(c, k);
    if (m == 0.0) continue;
    // ldexp undoes the exponent scaling, so m = 0.5 with exponent 3 gives 0.0625, which is then
    // multiplied by the bin's gain.
    const double v = std::ldexp(m, -std::min<int>(c.exponents[u(k)], 24)) * gains[u(k)];
    sum += v * v;
  }
  return sum;
}

void coupling_gains(const coupling::BandLayout& layout, std::span<const coupling::Coordinate> coords, int master,
                    std::span<double> gains) noexcept {
  // Zeroing first leaves every bin outside the coded bands at gain 0.
  std::fill(gains.begin(), gains.end(), 0.0);
  const int bands = std::min(layout.count, static_cast<int>(coords.size()));
  for (int j = 0; j < bands; ++j) {
    const double g = 8.0 * coupling::decode_coordinate(coords[u(j)], master, 4);
    const int first = std::max(layout.start[u(j)], 0);
    // A band reaching past the gains span is cut off at its end.
    const int end = std::min(layout.start[u(j)] + layout.width[u(j)], static_cast<int>(gains.size()));
    for (int k = first; k < end; ++k) gains[u(k)] = g;
  }
}

bool carries_coupled_audio(const CodedBins& c, std::span<const double> gains, Bins which, double input) noexcept {
  return not_silent(coupled_energy(c, gains, which), input);
}

bool holds_energy(const CodedBins& c, Bins which) noexcept {
  for (int k = first_bin(c, which), last = last_bin(c), step = step_of(which); k < last; k += step) {
    if (c.coefficients[u(k)] != 0.0) return true;
  }
  return false;
}

}  // namespace ac3::encoding
