#include "foundations/encoding/holes.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "kestrune/ac3/mantissa.hpp"

namespace ac3::encoding {
namespace {

constexpr std::size_t u(int i) noexcept { return static_cast<std::size_t>(i); }

template <typename Sample>
double mean_square(std::span<const Sample> samples) noexcept {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (const Sample v : samples) sum += static_cast<double>(v) * static_cast<double>(v);
  return sum / static_cast<double>(samples.size());
}

// Block b's 256 samples of `pcm`, as many as it holds.
std::span<const float> samples_of(std::span<const float> pcm, int b) noexcept {
  const std::size_t from = std::min(pcm.size(), u(256 * b));
  return pcm.subspan(from, std::min<std::size_t>(256, pcm.size() - from));
}

// The mean squares of the two halves a block's transform reads.
std::array<double, 2> half_powers(std::span<const double> history, std::span<const float> pcm, int block) noexcept {
  const double before = block == 0 ? mean_square(history.first(std::min<std::size_t>(history.size(), 256)))
                                   : mean_square(samples_of(pcm, block - 1));
  return {before, mean_square(samples_of(pcm, block))};
}

// The end of the bins of `c`, clamped to its arrays.
int last_bin(const CodedBins& c) noexcept {
  return std::min({c.end, static_cast<int>(c.coefficients.size()), static_cast<int>(c.fixed.size()),
                   static_cast<int>(c.exponents.size()), static_cast<int>(c.baps.size())});
}

// The first bin of `c` in `which`, and the step between such bins.
int first_bin(const CodedBins& c, Bins which) noexcept {
  const int start = std::max(c.start, 0);
  if (which == Bins::kAll) return start;
  const int parity = which == Bins::kEven ? 0 : 1;
  return start + ((start & 1) != parity ? 1 : 0);
}

int step_of(Bins which) noexcept { return which == Bins::kAll ? 1 : 2; }

bool carries_audio_or_null(const CodedBins* c, Bins which) noexcept { return c != nullptr && carries_audio(*c, which); }
bool holds_energy_or_null(const CodedBins* c, Bins which) noexcept { return c != nullptr && holds_energy(*c, which); }

bool transform_leaves_hole(const CodedBins& own, const CodedBins* coupling, Bins which, bool loud) noexcept {
  if (!loud) return false;
  if (!holds_energy(own, which) && !holds_energy_or_null(coupling, which)) return false;
  return !carries_audio(own, which) && !carries_audio_or_null(coupling, which);
}

}  // namespace

bool audible(std::span<const float> samples) noexcept { return !samples.empty() && mean_square(samples) >= kAudiblePower; }
bool audible(std::span<const double> samples) noexcept { return !samples.empty() && mean_square(samples) >= kAudiblePower; }

BlockLoudness block_loudness(std::span<const double> history, std::span<const float> pcm, int block) noexcept {
  const std::array<double, 2> power = half_powers(history, pcm, block);
  return {power[0] >= kAudiblePower, power[1] >= kAudiblePower};
}

BlockLoudness band_loudness(std::span<const double> history, std::span<const float> pcm, int block,
                            std::span<const double> coefficients, int end_bin) noexcept {
  double in_band = 0.0;
  double all = 0.0;
  for (std::size_t k = 0; k < coefficients.size(); ++k) {
    const double energy = coefficients[k] * coefficients[k];
    all += energy;
    if (k < u(std::max(end_bin, 0))) in_band += energy;
  }
  if (!(all > 0.0)) return {};
  const double share = in_band / all;
  const std::array<double, 2> power = half_powers(history, pcm, block);
  return {power[0] * share >= kAudiblePower, power[1] * share >= kAudiblePower};
}

bool carries_audio(const CodedBins& c, Bins which) noexcept {
  for (int k = first_bin(c, which), last = last_bin(c), step = step_of(which); k < last; k += step) {
    const int bap = c.baps[u(k)];
    if (bap == 0) continue;
    // As the mantissa writer quantises it: the value scaled up by its
    // exponent, whose level decodes to 0 or not.
    const int e = std::min<int>(c.exponents[u(k)], 24);
    const auto mantissa = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.fixed[u(k)]) << e);
    if (dequantize_mantissa(quantize_mantissa(mantissa, bap), bap) != 0.0) return true;
  }
  return false;
}

bool holds_energy(const CodedBins& c, Bins which) noexcept {
  for (int k = first_bin(c, which), last = last_bin(c), step = step_of(which); k < last; k += step) {
    if (c.coefficients[u(k)] != 0.0) return true;
  }
  return false;
}

bool leaves_hole(const CodedBins& own, const CodedBins* coupling, bool switched, BlockLoudness loud) noexcept {
  if (!switched) return transform_leaves_hole(own, coupling, Bins::kAll, loud.any());
  return transform_leaves_hole(own, coupling, Bins::kEven, loud.before) ||
         transform_leaves_hole(own, coupling, Bins::kOdd, loud.own);
}

}  // namespace ac3::encoding
