// Annex E transient pre-noise processing: the stretch before a transient is
// replaced by earlier audio, entering and leaving over raised-cosine fades.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "foundations/transient_prenoise_reach_internal.hpp"
#include "kestrune/ac3/output.hpp"

namespace ac3 {

namespace {

// A rising raised-cosine window of N points and its complement.
template <int N>
struct FadePair {
  std::array<float, N> rise{};
  std::array<float, N> fall{};

  FadePair() {
    for (int i = 0; i < N; ++i) {
      const double r = (1.0 - std::cos(static_cast<double>(i) * std::numbers::pi / (N - 1))) / 2.0;
      rise[i] = static_cast<float>(r);
      fall[i] = static_cast<float>(1.0 - r);
    }
  }
};

const FadePair<256>& fades256() {
  static const FadePair<256> table;
  return table;
}

const FadePair<128>& fades128() {
  static const FadePair<128> table;
  return table;
}

// Position of the transient inside its 256-sample block.
int block_phase(int t) noexcept { return t % 256; }

}  // namespace

std::pair<int, int> transient_prenoise_range(int t, int n) noexcept {
  return foundations_detail::prenoise_range(t, n);
}

void apply_transient_prenoise(std::span<float> x, int t, int n) {
  const auto& f256 = fades256();
  const auto& f128 = fades128();
  const int c = block_phase(t);
  const int a0 = t - 2 * c - 1024;  // source start
  const int s = t - n - c - 512;    // target start
  // The source overlaps the target, so it is copied before anything changes.
  const std::vector<float> y(x.begin() + a0, x.begin() + a0 + c + 768);

  for (int i = 0; i < 256; ++i) {
    const float kept = x[s + i] * f256.fall[i];
    const float taken = y[i] * f256.rise[i];
    x[s + i] = kept + taken;
  }
  if (n + c + 256 > 128) {
    for (int j = 0; j <= n + c + 127; ++j) x[s + 256 + j] = y[256 + j];
  }
  for (int i = 0; i < 128; ++i) {
    const float taken = y[n + c + 384 + i] * f128.fall[i];
    const float kept = x[t - 128 + i] * f128.rise[i];
    x[t - 128 + i] = taken + kept;
  }
}

}  // namespace ac3
