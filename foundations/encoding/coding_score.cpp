#include "foundations/encoding/coding_score.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "foundations/a52_bit_allocation_tables.hpp"

namespace ac3::encoding {
namespace {

constexpr int kCodedBins = 253;

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

}  // namespace

void RebuiltBlock::clear(int count) noexcept {
  const auto n = u(std::clamp(count, 0, 256));
  std::fill_n(value.begin(), n, 0.0);
  std::fill_n(how.begin(), n, Rebuilt::kWave);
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
    if (level_input[band] == 0.0 && level_rebuilt[band] == 0.0) continue;
    const double d = std::sqrt(level_rebuilt[band]) - std::sqrt(level_input[band]);
    record.noise[band] += d * d;
  }
  return quality::noise_to_mask(record, threshold).weighted_log2_sum;
}

}  // namespace ac3::encoding
