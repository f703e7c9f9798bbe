#include <algorithm>
#include <cmath>

#include "kestrune/ac3/a52.hpp"
#include "kestrune/meta/downmix.hpp"
#include "kestrune/meta/dynamic_range.hpp"

namespace ac3::meta {
namespace {

using a52::kMinus3dB;
constexpr double kSqrt2 = 1.4142135623730951;

using Positions = a52::ChannelPositions;

// Scale a row so that its coefficients add to at most 1.
void normalise(std::array<double, 5>& row) noexcept {
  double sum = 0.0;
  for (double v : row) sum += v;
  if (sum <= 1.0) return;  // a NaN sum is divided through too
  for (double& v : row) v /= sum;
}

// The front part shared by the Lo/Ro and Lt/Rt matrices: L to the left, R to
// the right, C to both. A lone centre goes to both sides at -3 dB.
void place_front(const Positions& p, double centre, std::array<double, 5>& left, std::array<double, 5>& right) noexcept {
  if (p.l >= 0) {
    left[p.l] = 1.0;
    right[p.l] = 0.0;
  }
  if (p.r >= 0) {
    left[p.r] = 0.0;
    right[p.r] = 1.0;
  }
  if (p.l < 0) centre = kMinus3dB;
  if (p.c >= 0) {
    left[p.c] = centre;
    right[p.c] = centre;
  }
}

}  // namespace

std::array<std::array<double, 5>, 2> stereo_downmix(Acmod acmod, double centre, double surround) noexcept {
  const Positions p = a52::channel_positions(acmod);
  std::array<std::array<double, 5>, 2> m{};
  place_front(p, centre, m[0], m[1]);
  if (p.s >= 0) {
    m[0][p.s] = kMinus3dB * surround;
    m[1][p.s] = kMinus3dB * surround;
  }
  if (p.ls >= 0) {
    m[0][p.ls] = surround;
    m[1][p.ls] = 0.0;
  }
  if (p.rs >= 0) {
    m[0][p.rs] = 0.0;
    m[1][p.rs] = surround;
  }
  normalise(m[0]);
  normalise(m[1]);
  return m;
}

std::array<std::array<double, 5>, 3> ltrt_downmix(Acmod acmod, double centre, double surround) noexcept {
  const Positions p = a52::channel_positions(acmod);
  std::array<std::array<double, 5>, 3> m{};
  place_front(p, centre, m[0], m[1]);
  for (int pos : {p.s, p.ls, p.rs})
    if (pos >= 0) m[2][pos] = surround;
  // Lt and Rt each carry their direct part and the whole surround sum; the
  // louder of the two sets the common divisor.
  double left = 0.0;
  double right = 0.0;
  for (int j = 0; j < 5; ++j) {
    left += m[0][j] + m[2][j];
    right += m[1][j] + m[2][j];
  }
  const double t = std::max(left, right);
  if (t > 1.0)
    for (auto& row : m)
      for (double& v : row) v /= t;
  return m;
}

std::array<double, 5> mono_downmix(Acmod acmod, double centre, double surround) noexcept {
  const Positions p = a52::channel_positions(acmod);
  std::array<double, 5> v{};
  if (p.l >= 0) {
    v[p.l] = kMinus3dB;
    centre *= kSqrt2;
  } else {
    centre = 1.0;
  }
  if (p.r >= 0) v[p.r] = kMinus3dB;
  if (p.c >= 0) v[p.c] = centre;
  surround *= kMinus3dB;
  for (int pos : {p.s, p.ls, p.rs})
    if (pos >= 0) v[pos] = surround;
  normalise(v);
  return v;
}

double mono_downmix_peak_dbfs(std::span<const std::array<double, 256>> history,
                              std::span<const std::span<const float>> channels, Acmod acmod, double centre,
                              double surround) noexcept {
  const std::array<double, 5> m = mono_downmix(acmod, centre, surround);
  // fullbw_channel_count is 0 outside 0..7, so an unknown mode reads nothing.
  const std::size_t n =
      std::min(static_cast<std::size_t>(fullbw_channel_count(acmod)), channels.size());
  double peak = 0.0;
  if (!history.empty() && n > 0) {
    const std::size_t h = std::min(n, history.size());
    for (std::size_t i = 0; i < 256; ++i) {
      double x = 0.0;
      for (std::size_t j = 0; j < h; ++j) x += history[j][i] * m[j];
      peak = std::max(peak, std::fabs(x));
    }
  }
  if (n > 0) {
    std::size_t length = 0;
    for (std::size_t j = 0; j < n; ++j) length = std::max(length, channels[j].size());
    for (std::size_t i = 0; i < length; ++i) {
      double x = 0.0;
      for (std::size_t j = 0; j < n; ++j)
        if (i < channels[j].size()) x += static_cast<double>(channels[j][i]) * m[j];
      peak = std::max(peak, std::fabs(x));
    }
  }
  return to_db(peak);
}

double mono_downmix_peak_dbfs(std::span<const std::span<const float>> channels, Acmod acmod, double centre,
                              double surround) noexcept {
  return mono_downmix_peak_dbfs({}, channels, acmod, centre, surround);
}

double dialnorm_gain(int dialnorm) noexcept {
  if (dialnorm < 1 || dialnorm > 31) return 1.0;
  return std::pow(10.0, static_cast<double>(dialnorm - 31) / 20.0);
}

double lfe_mix_gain(double level_db) noexcept { return std::pow(10.0, level_db / 20.0); }

}  // namespace ac3::meta
