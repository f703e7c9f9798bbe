// The exponent-strategy search: every split of a slot's blocks into runs,
// each run's exponent set coded in simulation under each allowed strategy,
// the cheapest total kept by dynamic programming over block boundaries.
#include "eac3/encoder/exponent_strategy.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ac3::eac3::detail {
namespace {

constexpr std::int64_t kUnreached = std::int64_t{1} << 60;
constexpr int kMaxBins = 256;

int group_size(ExpStrategy s) noexcept { return s == ExpStrategy::kD15 ? 1 : s == ExpStrategy::kD25 ? 2 : 4; }

// The strategy a run of `length` blocks takes when strategies are tied to
// run lengths.
ExpStrategy tied_strategy(int length) noexcept {
  return length == 1 ? ExpStrategy::kD45 : length <= 3 ? ExpStrategy::kD25 : ExpStrategy::kD15;
}

// Lowers values only, so that neighbours of w[0..last] differ by at most 2:
// first upwards, then downwards. Upwards each value becomes the minimum
// over j <= k of w[j] + 2 (k - j), that is 2k less a running maximum of
// 2j - w[j]; downwards the minimum over j >= k of w[j] + 2 (j - k), a
// running maximum from the end. `w` has room for 16 values past `last`.
#if defined(__SSE2__)
// Eight values at a time: a running maximum within a register in three
// shifted steps, carried from register to register. The biases keep
// every real value above the zeros that shifts and padding bring in.
void limit_steps(std::uint8_t* w, int last) noexcept {
  const int count = last + 1;
  const int padded = (count + 7) & ~7;
  alignas(16) std::array<std::int16_t, kMaxBins + 16> v;
  const __m128i zero = _mm_setzero_si128();
  const __m128i lanes = _mm_setr_epi16(0, 2, 4, 6, 8, 10, 12, 14);
  const __m128i step = _mm_set1_epi16(16);
  const __m128i up_bias = _mm_set1_epi16(64);
  const __m128i down_bias = _mm_set1_epi16(600);

  __m128i carry = zero;
  __m128i twice = lanes;  // 2k of each lane
  for (int i = 0; i < padded; i += 8) {
    const __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + i)), zero);
    __m128i b = _mm_sub_epi16(_mm_add_epi16(twice, up_bias), x);  // 2k - w + 64 >= 40
    b = _mm_max_epi16(b, _mm_slli_si128(b, 2));
    b = _mm_max_epi16(b, _mm_slli_si128(b, 4));
    b = _mm_max_epi16(b, _mm_slli_si128(b, 8));
    b = _mm_max_epi16(b, carry);
    carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(b, 0xFF), 0xFF);
    _mm_store_si128(reinterpret_cast<__m128i*>(v.data() + i), _mm_sub_epi16(_mm_add_epi16(twice, up_bias), b));
    twice = _mm_add_epi16(twice, step);
  }

  carry = zero;
  const __m128i index = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  for (int i = padded - 8; i >= 0; i -= 8) {
    twice = _mm_add_epi16(lanes, _mm_set1_epi16(static_cast<std::int16_t>(2 * i)));
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(v.data() + i));
    __m128i d = _mm_sub_epi16(_mm_sub_epi16(down_bias, x), twice);  // 600 - w - 2k >= 64
    d = _mm_and_si128(d, _mm_cmplt_epi16(index, _mm_set1_epi16(static_cast<std::int16_t>(count - i))));
    d = _mm_max_epi16(d, _mm_srli_si128(d, 2));
    d = _mm_max_epi16(d, _mm_srli_si128(d, 4));
    d = _mm_max_epi16(d, _mm_srli_si128(d, 8));
    d = _mm_max_epi16(d, carry);
    carry = _mm_shuffle_epi32(_mm_shufflelo_epi16(d, 0), 0);
    const __m128i r = _mm_sub_epi16(_mm_sub_epi16(down_bias, twice), d);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w + i), _mm_packus_epi16(r, r));
  }
}
#else
void limit_steps(std::uint8_t* w, int last) noexcept {
  int run = w[0];
  for (int i = 1; i <= last; ++i) {
    run = std::min<int>(w[i], run + 2);
    w[i] = static_cast<std::uint8_t>(run);
  }
  for (int i = last - 1; i >= 0; --i) {
    run = std::min<int>(w[i], run + 2);
    w[i] = static_cast<std::uint8_t>(run);
  }
}

#endif

// The smallest value of each group of G bins of m[first..n-1] into w[1..]
// (at most 24; the values are exponents, 24 at most already).
template <int G>
void group_minima(const std::uint8_t* m, int first, int n, std::uint8_t* w) noexcept {
  int i = 1;
  int k = first;
  if constexpr (G == 1) {
    std::copy(m + first, m + n, w + 1);
    return;
  }
#if defined(__SSE2__)
  // Sixteen bins at a time: pairs by a byte shift, fours by another.
  const __m128i low_byte = G == 2 ? _mm_set1_epi16(0x00FF) : _mm_set1_epi32(0x000000FF);
  for (; k + 16 <= n; k += 16, i += 16 / G) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + k));
    x = _mm_min_epu8(x, _mm_srli_si128(x, 1));
    if constexpr (G == 4) x = _mm_min_epu8(x, _mm_srli_si128(x, 2));
    x = _mm_and_si128(x, low_byte);
    if constexpr (G == 4) x = _mm_packs_epi32(x, x);
    x = _mm_packus_epi16(x, x);
    if constexpr (G == 2) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(w + i), x);
    } else {
      const int four = _mm_cvtsi128_si32(x);
      std::memcpy(w + i, &four, 4);
    }
  }
#endif
  for (; k + G <= n; k += G, ++i) {
    std::uint8_t v = m[k];
    for (int j = 1; j < G; ++j) v = std::min(v, m[k + j]);
    w[i] = v;
  }
  if (k < n) {
    std::uint8_t v = 24;
    for (; k < n; ++k) v = std::min(v, m[k]);
    w[i] = v;
  }
}

// Writes each of w[1..] G times into c from c[first] up to c[n - 1] (and
// up to 31 values past it).
template <int G>
void expand(const std::uint8_t* w, int first, int n, std::uint8_t* c) noexcept {
  int k = first;
  int i = 1;
#if defined(__SSE2__)
  for (; k < n; k += 8 * G, i += 8) {
    __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + i));
    x = _mm_unpacklo_epi8(x, x);
    if constexpr (G == 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c + k), x);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c + k), _mm_unpacklo_epi8(x, x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c + k + 16), _mm_unpackhi_epi8(x, x));
    }
  }
#else
  for (; k < n; ++i) {
    for (int j = 0; j < G && k < n; ++j, ++k) c[k] = w[i];
  }
#endif
}

// The 7-bit group codes of n exponents under group size g.
int code_count(int n, int g, bool coupling) noexcept {
  if (coupling) return n / (3 * g);
  return g == 1 ? (n - 1) / 3 : g == 2 ? (n + 2) / 6 : (n + 8) / 12;
}

// Scratch of one simulated coding.
struct Simulation {
  std::array<std::uint8_t, kMaxBins + 64> w;
  std::array<std::uint8_t, kMaxBins + 64> c;
};

// The exponents a decoder rebuilds when `m` (n values) is coded under group
// size g, and the number of 7-bit group codes. The grouping and limiting
// are those of the exponent coders. Returns the n coded exponents.
const std::uint8_t* simulate(const std::uint8_t* m, int n, int g, bool coupling, Simulation& sim, int& codes) noexcept {
  std::uint8_t* w = sim.w.data();
  auto minima = [&](int first) {
    if (g == 1) {
      group_minima<1>(m, first, n, w);
    } else if (g == 2) {
      group_minima<2>(m, first, n, w);
    } else {
      group_minima<4>(m, first, n, w);
    }
  };
  auto expand_to = [&](int first) {
    if (g == 2) {
      expand<2>(w, first, n, sim.c.data());
    } else {
      expand<4>(w, first, n, sim.c.data());
    }
  };
  if (coupling) {
    const int groups = (n + g - 1) / g;
    minima(0);
    w[0] = static_cast<std::uint8_t>(w[1] & ~1u);
    limit_steps(w, groups);
    w[0] = static_cast<std::uint8_t>(w[0] & ~1u);
    codes = code_count(n, g, true);
    if (g == 1) return w + 1;  // bin k takes group k
    expand_to(0);
    return sim.c.data();
  }
  const int groups = (n + g - 2) / g;  // bins 1..n-1
  w[0] = std::min<std::uint8_t>(m[0], 15);
  minima(1);
  limit_steps(w, groups);
  codes = code_count(n, g, false);
  if (g == 1) return w;  // bin k takes group k (bin 0 the absolute exponent)
  sim.c[0] = w[0];
  expand_to(1);
  return sim.c.data();
}

// The precision lost by one block: the steps between its exponents and the
// coded ones (never negative: coded values lie at or below every block's),
// each at most its bin's weight.
std::uint32_t block_loss(const std::uint8_t* row, const std::uint8_t* c, const std::uint8_t* w, int n) noexcept {
  std::uint32_t sum = 0;
  int k = 0;
#if defined(__SSE2__)
  __m128i sums = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  for (; k + 16 <= n; k += 16) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_min_epu8(_mm_subs_epu8(r, e), x), zero));
  }
  sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
#endif
  for (; k < n; ++k) {
    const auto d = static_cast<std::uint8_t>(row[k] - c[k]);
    sum += std::min(d, w[k]);
  }
  return sum;
}

// The dynamic programme of one mode over block boundaries.
struct Programme {
  std::array<std::int64_t, 7> cost;
  std::array<int, 7> prev{};
  std::array<ExpStrategy, 7> strat{};

  Programme() {
    cost.fill(kUnreached);
    cost[0] = 0;
  }
  bool reached(int j) const noexcept { return cost[static_cast<std::size_t>(j)] < kUnreached; }
  // Whether a run [j, i) costing at least `floor` could still lower cost[i].
  bool below(int j, int i, std::int64_t floor) const noexcept {
    return cost[static_cast<std::size_t>(j)] + floor < cost[static_cast<std::size_t>(i)];
  }
  void offer(int j, int i, ExpStrategy s, std::int64_t part) noexcept {
    const std::int64_t total = cost[static_cast<std::size_t>(j)] + part;
    if (total < cost[static_cast<std::size_t>(i)]) {
      cost[static_cast<std::size_t>(i)] = total;
      prev[static_cast<std::size_t>(i)] = j;
      strat[static_cast<std::size_t>(i)] = s;
    }
  }
  ExpStrategyPlan plan(int blocks) const noexcept {
    ExpStrategyPlan p;
    if (cost[static_cast<std::size_t>(blocks)] >= kUnreached) {
      // No strategy fits the slot's bins: one D15 run, as a first frame codes it.
      p.run_count = 1;
      p.first_block[1] = blocks;
      p.strategy[0] = ExpStrategy::kD15;
      p.cost = kUnreached;
      return p;
    }
    std::array<int, 7> ends{};
    int count = 0;
    for (int i = blocks; i > 0; i = prev[static_cast<std::size_t>(i)]) ends[static_cast<std::size_t>(count++)] = i;
    p.run_count = count;
    for (int r = 0; r < count; ++r) {
      const int end = ends[static_cast<std::size_t>(count - 1 - r)];
      p.first_block[static_cast<std::size_t>(r)] = prev[static_cast<std::size_t>(end)];
      p.strategy[static_cast<std::size_t>(r)] = strat[static_cast<std::size_t>(end)];
    }
    p.first_block[static_cast<std::size_t>(count)] = blocks;
    p.cost = cost[static_cast<std::size_t>(blocks)];
    return p;
  }
};

}  // namespace

void lower_exponents(std::uint8_t* m, const std::uint8_t* row, int n) noexcept {
  int k = 0;
#if defined(__SSE2__)
  for (; k + 16 <= n; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m + k), _mm_min_epu8(a, b));
  }
#endif
  for (; k < n; ++k) m[k] = std::min(m[k], row[k]);
}

void choose_exponent_strategies(const ExponentRows& in, std::span<const std::uint8_t> weights, bool coupling, bool lfe,
                                ExpStrategyPlan& tied, ExpStrategyPlan& free) noexcept {
  tied = ExpStrategyPlan{};
  free = ExpStrategyPlan{};
  const int blocks = std::min(in.blocks, 6);
  const int n = std::clamp(in.nbins, 0, kMaxBins);
  if (blocks < 1) return;

  std::array<std::uint8_t, kMaxBins> w;
  if (weights.size() >= static_cast<std::size_t>(n)) {
    std::copy_n(weights.begin(), n, w.begin());
  } else {
    w.fill(24);
  }
  auto row = [&](int b) { return in.rows.data() + static_cast<std::ptrdiff_t>(b) * in.stride; };

  // Both modes share every evaluation: a run's cost under a strategy does
  // not depend on the mode, only which strategies a mode may use.
  Programme t;
  Programme f;
  std::array<std::uint8_t, kMaxBins> m;
  Simulation sim;
  for (int j = 0; j < blocks; ++j) {
    if (!t.reached(j) && !f.reached(j)) continue;
    m.fill(24);
    for (int i = j + 1; i <= blocks; ++i) {
      const std::uint8_t* r = row(i - 1);
      lower_exponents(m.data(), r, n);
      const ExpStrategy implied = tied_strategy(i - j);
      for (ExpStrategy s : {ExpStrategy::kD15, ExpStrategy::kD25, ExpStrategy::kD45}) {
        const bool for_tied = t.reached(j) && (lfe ? s == ExpStrategy::kD15 : s == implied);
        const bool for_free = f.reached(j) && (!lfe || s == ExpStrategy::kD15);
        if (!for_tied && !for_free) continue;
        const int g = group_size(s);
        if (coupling && n % (3 * g) != 0) continue;
        // The side information alone bounds the run's cost from below: a
        // candidate that cannot come in under the best so far in either
        // mode is not simulated (it could not win, ties included).
        const std::int64_t floor = 7 * code_count(n, g, coupling) + 4;
        const bool tied_may = for_tied && t.below(j, i, floor);
        const bool free_may = for_free && f.below(j, i, floor);
        if (!tied_may && !free_may) continue;
        int codes = 0;
        const std::uint8_t* c = simulate(m.data(), n, g, coupling, sim, codes);
        std::int64_t part = 7 * codes + 4;
        for (int b = j; b < i; ++b) part += block_loss(row(b), c, w.data(), n);
        if (tied_may) t.offer(j, i, s, part);
        if (free_may) f.offer(j, i, s, part);
      }
    }
  }
  tied = t.plan(blocks);
  free = f.plan(blocks);
}

ExpStrategyPlan choose_exponent_strategies(const ExponentRows& in, std::span<const std::uint8_t> weights,
                                           bool coupling, bool lfe, bool free) noexcept {
  ExpStrategyPlan tied;
  ExpStrategyPlan any;
  choose_exponent_strategies(in, weights, coupling, lfe, tied, any);
  return free ? any : tied;
}

}  // namespace ac3::eac3::detail
