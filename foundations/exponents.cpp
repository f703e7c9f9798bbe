// Exponent extraction and the A/52 differential exponent code (D15, D25, D45).
#include "kestrune/ac3/exponents.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "foundations/exponent_kernels_internal.hpp"
#include "foundations/exponents_internal.hpp"
#include "foundations/fixed_point_kernels_internal.hpp"
#include "foundations/syntax/exponent_groups.hpp"

namespace ac3 {
namespace {

using syntax::exponent_group_size;

// The work array of the coders: the first exponent and one value per
// differential. Every A/52 channel fits the fixed buffer; only an oversized
// input falls back to the heap.
// Each holds 16 bytes past its size, which the step limit may overwrite.
class WorkArray {
 public:
  explicit WorkArray(std::size_t size) : size_(size + 16) {
    if (size_ > fixed_.size()) heap_.resize(size_);
  }
  std::uint8_t* data() noexcept { return size_ > fixed_.size() ? heap_.data() : fixed_.data(); }

 private:
  std::size_t size_;
  std::array<std::uint8_t, 256 + 16> fixed_{};
  std::vector<std::uint8_t> heap_;
};

// Grouped codes of w[0..3 * ngrps], each step already within -2..+2, into
// `codes` (its capacity is reused).
void group_codes(const std::uint8_t* w, int ngrps, std::vector<std::uint8_t>& codes) {
  codes.resize(static_cast<std::size_t>(ngrps));
  for (int j = 0; j < ngrps; ++j) {
    const int a = w[3 * j], b = w[3 * j + 1], c = w[3 * j + 2], d = w[3 * j + 3];
    codes[static_cast<std::size_t>(j)] =
        static_cast<std::uint8_t>(25 * (b - a + 2) + 5 * (c - b + 2) + (d - c + 2));
  }
}

}  // namespace

void to_fixed25_block(std::span<const double> in, std::span<std::int32_t> out) noexcept {
  foundations_detail::fixed_point_kernels().to_fixed25(in.data(), out.data(), std::min(in.size(), out.size()));
}

void extract_exponents(std::span<const std::int32_t> in, std::span<std::uint8_t> out) noexcept {
  foundations_detail::fixed_point_kernels().extract_exponents(in.data(), out.data(), std::min(in.size(), out.size()));
}

EncodedExponents encode_exponents(std::span<const std::uint8_t> exponents, ExpStrategy strategy) {
  EncodedExponents result;
  encode_exponents(exponents, strategy, result);
  return result;
}

void encode_exponents(std::span<const std::uint8_t> exponents, ExpStrategy strategy, EncodedExponents& out) {
  out.first = 0;
  out.codes.clear();
  const int g = exponent_group_size(strategy);
  const int n = static_cast<int>(exponents.size());
  if (g == 0 || n < 1) return;

  int ngrps = 0;
  switch (strategy) {
    case ExpStrategy::kD15: ngrps = (n - 1) / 3; break;
    case ExpStrategy::kD25: ngrps = (n + 2) / 6; break;
    default: ngrps = (n + 8) / 12; break;
  }
  const int d = 3 * ngrps;
  const int groups = (n + g - 2) / g;  // exponent groups covering bins 1..n-1
  // A count whose n - 1 is not a multiple of 3 can give more groups than
  // differentials; the array covers both so that no write leaves it.
  WorkArray work(static_cast<std::size_t>(std::max(d, groups) + 1));
  std::uint8_t* w = work.data();

  w[0] = std::min<std::uint8_t>(exponents[0], 15);
  const auto& kernels = foundations_detail::exponent_kernels();
  kernels.group_minima(exponents.data(), 1, n, g, w);
  kernels.limit_steps(w, groups);
  for (int i = groups + 1; i <= d; ++i) w[i] = w[groups];

  out.first = w[0];
  group_codes(w, ngrps, out.codes);
}

EncodedExponents encode_coupling_exponents(std::span<const std::uint8_t> exponents, ExpStrategy strategy) {
  EncodedExponents result;
  encode_coupling_exponents(exponents, strategy, result);
  return result;
}

void encode_coupling_exponents(std::span<const std::uint8_t> exponents, ExpStrategy strategy, EncodedExponents& out) {
  out.first = 0;
  out.codes.clear();
  const int g = exponent_group_size(strategy);
  if (g == 0) return;
  const int n = static_cast<int>(exponents.size());
  const int ngrps = n / (3 * g);
  if (ngrps <= 0) return;
  const int d = 3 * ngrps;
  WorkArray work(static_cast<std::size_t>(d + 1));
  std::uint8_t* w = work.data();

  const auto& kernels = foundations_detail::exponent_kernels();
  kernels.group_minima(exponents.data(), 0, d * g, g, w);
  // The reference is sent halved, so it must be even.
  w[0] = static_cast<std::uint8_t>(w[1] & ~1u);
  kernels.limit_steps(w, d);
  w[0] = static_cast<std::uint8_t>(w[0] & ~1u);

  out.first = static_cast<std::uint8_t>(w[0] / 2);
  group_codes(w, ngrps, out.codes);
}

namespace {

// Expands grouped codes from the running exponent `value`, writing each
// exponent `g` times from out[pos] on; writes past the span are dropped.
// The three steps of every 7-bit group code (and of the codes past 127 that
// only an out-of-contract caller passes), less 2: code / 25, code % 25 / 5,
// code % 5.
struct GroupSteps {
  std::array<std::array<std::int8_t, 3>, 256> steps{};
};
constexpr GroupSteps kGroupSteps = [] {
  GroupSteps t;
  for (int code = 0; code < 256; ++code) {
    t.steps[static_cast<std::size_t>(code)] = {static_cast<std::int8_t>(code / 25 - 2),
                                               static_cast<std::int8_t>(code % 25 / 5 - 2),
                                               static_cast<std::int8_t>(code % 5 - 2)};
  }
  return t;
}();

// The group size is a constant of each instance, and codes whose writes all
// fall inside the span skip the per-write test.
template <int g>
void expand_codes_of(int value, std::span<const std::uint8_t> codes, std::span<std::uint8_t> out,
                     std::size_t pos) noexcept {
  const std::size_t size = out.size();
  std::uint8_t* o = out.data();
  for (const std::uint8_t code : codes) {
    if (pos >= size) return;  // the rest would fall outside the span
    const auto& steps = kGroupSteps.steps[code];
    if (pos + 3 * g <= size) {
      for (const int step : steps) {
        value += step;
        for (int k = 0; k < g; ++k) o[pos + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value);
        pos += g;
      }
      continue;
    }
    for (const int step : steps) {
      value += step;
      const auto e = static_cast<std::uint8_t>(value);
      for (int k = 0; k < g; ++k, ++pos) {
        if (pos < size) o[pos] = e;
      }
    }
  }
}

void expand_codes(int value, std::span<const std::uint8_t> codes, int g, std::span<std::uint8_t> out,
                  std::size_t pos) noexcept {
  switch (g) {
    case 1: expand_codes_of<1>(value, codes, out, pos); return;
    case 2: expand_codes_of<2>(value, codes, out, pos); return;
    default: expand_codes_of<4>(value, codes, out, pos); return;
  }
}

}  // namespace

void decode_exponents(std::uint8_t absexp, std::span<const std::uint8_t> codes, ExpStrategy strategy,
                      std::span<std::uint8_t> out) noexcept {
  if (!out.empty()) out[0] = absexp;
  const int g = exponent_group_size(strategy);
  if (g == 0) return;
  expand_codes(absexp, codes, g, out, 1);
}

void decode_coupling_exponents(std::uint8_t cplabsexp, std::span<const std::uint8_t> codes, ExpStrategy strategy,
                               std::span<std::uint8_t> out) noexcept {
  const int g = exponent_group_size(strategy);
  if (g == 0) return;
  expand_codes(2 * cplabsexp, codes, g, out, 0);
}

}  // namespace ac3
