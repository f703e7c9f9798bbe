// Linear downmix gains of the coded mix levels, shared by the encoders' peak
// guards and the decoders' output stage.
#include <array>

#include "foundations/mix_gains_internal.hpp"
#include "kestrune/ac3/a52.hpp"

namespace ac3::foundations_detail {
namespace {

constexpr std::array<double, 8> kLevelGains = {
    1.4142135623730951, 1.189207115002721, 1.0, 0.8408964152537145,
    0.7071067811865476, 0.5946035575013605, 0.5, 0.0,
};

}  // namespace

double centre_mix_gain(meta::CentreMixLevel level) noexcept {
  switch (level) {
    case meta::CentreMixLevel::kMinus3dB: return a52::kMinus3dB;
    case meta::CentreMixLevel::kMinus6dB: return 0.5;
    default: return 0.5946035575013605;
  }
}

double surround_mix_gain(meta::SurroundMixLevel level) noexcept {
  switch (level) {
    case meta::SurroundMixLevel::kMinus3dB: return a52::kMinus3dB;
    case meta::SurroundMixLevel::kSilent: return 0.0;
    default: return 0.5;
  }
}

double mix_level_gain(unsigned code) noexcept { return code < kLevelGains.size() ? kLevelGains[code] : a52::kMinus3dB; }

}  // namespace ac3::foundations_detail
