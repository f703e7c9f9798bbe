#include "kestrune/eac3/aht.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>

#include "foundations/aht_basis.hpp"

namespace ac3::eac3 {
namespace {

using foundations_detail::kAhtBasis;

// hebap 1..7: vector index bits; hebap 8..19: scalar mantissa bits.
constexpr std::array<int, 7> kVqIndexBits{2, 3, 4, 5, 7, 8, 9};
constexpr std::array<int, 12> kMantissaBits{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

constexpr std::array<int, 1> kGains0{1};
constexpr std::array<int, 2> kGains1{1, 2};
constexpr std::array<int, 2> kGains2{1, 4};
constexpr std::array<int, 3> kGains3{1, 2, 4};

std::uint32_t field(std::int64_t v, int bits) noexcept {
  if (bits <= 0) return 0;
  const std::uint64_t mask = bits >= 32 ? 0xFFFFFFFFu : ((std::uint64_t{1} << bits) - 1);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) & mask);
}

std::int64_t sign_extend(std::uint32_t v, int bits) noexcept {
  if (bits <= 0) return 0;
  if (bits >= 32) return static_cast<std::int32_t>(v);
  const std::uint32_t masked = v & ((std::uint32_t{1} << bits) - 1);
  const std::uint32_t sign = std::uint32_t{1} << (bits - 1);
  return static_cast<std::int64_t>(masked ^ sign) - static_cast<std::int64_t>(sign);
}

// 2^k, as ldexp(1.0, k) gives it: built from its exponent field where that
// is a normal number.
double pow2(int k) noexcept {
  return k >= -1022 && k <= 1023 ? std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52)
                                 : std::ldexp(1.0, k);
}

// Geometry of a GAQ gain of 2 or 4 for m-bit mantissas.
struct GaqShape {
  int small_bits;      // g: first mantissa width
  int large_bits;      // a: second mantissa width
  double offset;       // 1 / gain
  double step;         // s
};

GaqShape gaq_shape(int m, int gain) noexcept {
  if (gain == 2) return {m - 1, m - 1, 0.5, 1.0 / (pow2(m - 1) - 1.0)};
  return {m - 2, m, 0.25, 3.0 / (pow2(m + 1) - 2.0)};
}

// Reconstructions, shared by the quantiser's report and the decoder so that
// the two agree bit for bit.
double unit_gain_value(std::int64_t q, int m) noexcept {
  return 2.0 * static_cast<double>(q) / (pow2(m) - 1.0);
}
double small_value(std::int64_t q, int m) noexcept {
  // An integer times a normal power of two is exact, as ldexp is.
  return m >= 1 && m <= 1023 ? static_cast<double>(q) * pow2(1 - m) : std::ldexp(static_cast<double>(q), 1 - m);
}
double large_value(std::int64_t h, bool negative, const GaqShape& s) noexcept {
  const double magnitude = static_cast<double>(h) * s.step + s.offset;
  return negative ? -magnitude : magnitude;
}

}  // namespace

void aht_forward(std::span<const double, 6> x, std::span<double, 6> out) noexcept {
  for (std::size_t k = 0; k < 6; ++k) {
    double sum = 0.0;
    for (std::size_t n = 0; n < 6; ++n) sum += x[n] * kAhtBasis[k][n];
    out[k] = k == 0 ? sum / 6.0 : sum / 4.242640687119286;
  }
}

void aht_inverse(std::span<const double, 6> coefficients, std::span<double, 6> out) noexcept {
  for (std::size_t n = 0; n < 6; ++n) {
    double sum = coefficients[0] * kAhtBasis[0][n];
    for (std::size_t k = 1; k < 6; ++k) sum += (coefficients[k] * 1.4142135623730951) * kAhtBasis[k][n];
    out[n] = sum;
  }
}

int aht_bin_bits(int hebap) noexcept {
  if (hebap >= 1 && hebap <= 7) return kVqIndexBits[static_cast<std::size_t>(hebap - 1)];
  if (hebap >= 8 && hebap <= 19) return 6 * kMantissaBits[static_cast<std::size_t>(hebap - 8)];
  return 0;
}

std::span<const int> aht_gaq_gains(int gaqmod) noexcept {
  switch (gaqmod) {
    case 1: return kGains1;
    case 2: return kGains2;
    case 3: return kGains3;
    default: return kGains0;
  }
}

AhtMantissaCode aht_quantize_mantissa(double x, int m, int gain) noexcept {
  AhtMantissaCode r;
  if (gain == 1) {
    const double limit = pow2(m - 1) - 1.0;
    const double q = std::clamp(std::round(x * (pow2(m) - 1.0) / 2.0), -limit, limit);
    const auto qi = static_cast<std::int64_t>(q);
    r.code = field(qi, m);
    r.bits = m;
    r.value = unit_gain_value(qi, m);
    return r;
  }
  const GaqShape s = gaq_shape(m, gain);
  r.bits = s.small_bits;
  // Scaling by a power of two above 1 is exact, as ldexp is.
  const double q = std::round(m >= 1 ? x * pow2(m - 1) : std::ldexp(x, m - 1));
  const double small_limit = pow2(s.small_bits - 1);
  if (std::fabs(q) < small_limit) {
    const auto qi = static_cast<std::int64_t>(q);
    r.code = field(qi, s.small_bits);
    r.value = small_value(qi, m);
    return r;
  }
  r.code = field(-static_cast<std::int64_t>(small_limit), s.small_bits);
  r.escape_bits = s.large_bits;
  const double h_max = pow2(s.large_bits - 1) - 1.0;
  const double h = std::clamp(std::round((std::fabs(x) - s.offset) / s.step), 0.0, h_max);
  const auto hi = static_cast<std::int64_t>(h);
  const bool negative = x < 0.0;
  r.escape = field(negative ? -hi - 1 : hi, s.large_bits);
  r.value = large_value(hi, negative, s);
  return r;
}

double aht_dequantize_mantissa(std::uint32_t code, std::uint32_t escape, bool large, int m,
                               int gain) noexcept {
  if (gain == 1) return unit_gain_value(sign_extend(code, m), m);
  const GaqShape s = gaq_shape(m, gain);
  if (!large) return small_value(sign_extend(code, s.small_bits), m);
  const std::int64_t e = sign_extend(escape, s.large_bits);
  return large_value(e >= 0 ? e : -e - 1, e < 0, s);
}

int aht_bin_gaq_bits(std::span<const double, 6> x, int m, int gain) noexcept {
  if (gain == 1) return 6 * m;
  // A value needs the escape when round(|v| 2^(m-1)) >= 2^(g-1), which,
  // the scaling being exact, holds exactly when |v| >= (2^(g-1) - 1/2) 2^-(m-1):
  // 1/2 - 2^-m for gain 2 (g = m - 1), 1/4 - 2^-m for gain 4 (g = m - 2).
  const bool two = gain == 2;
  const double threshold = (two ? 0.5 : 0.25) - pow2(-m);
  int large = 0;
  for (double v : x) large += std::fabs(v) >= threshold ? 1 : 0;
  return two ? (6 + large) * (m - 1) : 6 * (m - 2) + large * m;
}

int aht_choose_gain(std::span<const double, 6> x, int m, int gaqmod) noexcept {
  int best_gain = 1;
  int best_bits = INT_MAX;
  for (int gain : aht_gaq_gains(gaqmod)) {
    if (gain == 4 && m < 3) continue;
    const int bits = aht_bin_gaq_bits(x, m, gain);
    if (bits <= best_bits) {
      best_bits = bits;
      best_gain = gain;
    }
  }
  return best_gain;
}

}  // namespace ac3::eac3
