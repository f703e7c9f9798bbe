// The exponent-strategy search: every split of a slot's blocks into runs,
// each run's exponent set coded in simulation under each allowed strategy,
// the cheapest total kept by dynamic programming over block boundaries.
#include "eac3/encoder/exponent_strategy.hpp"

#include "foundations/exponent_steps.hpp"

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
    foundations_detail::limit_exponent_steps(w, groups);
    w[0] = static_cast<std::uint8_t>(w[0] & ~1u);
    codes = code_count(n, g, true);
    if (g == 1) return w + 1;  // bin k takes group k
    expand_to(0);
    return sim.c.data();
  }
  const int groups = (n + g - 2) / g;  // bins 1..n-1
  w[0] = std::min<std::uint8_t>(m[0], 15);
  minima(1);
  foundations_detail::limit_exponent_steps(w, groups);
  codes = code_count(n, g, false);
  if (g == 1) return w;  // bin k takes group k (bin 0 the absolute exponent)
  sim.c[0] = w[0];
  expand_to(1);
  return sim.c.data();
}

// The loss of a run's blocks to its coded exponents: the sum of
// exponent_block_loss over the blocks, taken sixteen bins at a time over
// all the blocks at once where the weights let the per-bin sums stay in a
// byte.
class RunLoss {
 public:
  RunLoss(std::span<const std::uint8_t> weights, int n) noexcept : n_(n) {
    w_.fill(0);
    if (weights.size() >= static_cast<std::size_t>(n)) {
      std::copy_n(weights.begin(), n, w_.begin());
    } else {
      std::fill_n(w_.begin(), n, std::uint8_t{24});
    }
    const std::uint8_t heaviest = n > 0 ? *std::max_element(w_.begin(), w_.begin() + n) : 0;
    bytewise_ = heaviest <= 255 / 6;
#if defined(__SSE2__)
    if (n >= 16 && n % 16 != 0) {
      // The last sixteen bins, with those the whole chunks count weighed 0.
      const int counted = 16 - n % 16;
      std::copy_n(w_.begin() + (n - 16), 16, tail_.begin());
      std::fill_n(tail_.begin(), counted, std::uint8_t{0});
    }
#endif
  }

  std::uint32_t of(const std::uint8_t* const* rows, int count, const std::uint8_t* c) const noexcept {
#if defined(__SSE2__)
    if (bytewise_ && n_ >= 16) {
      switch (count) {
        case 1: return sum_of<1>(rows, c);
        case 2: return sum_of<2>(rows, c);
        case 3: return sum_of<3>(rows, c);
        case 4: return sum_of<4>(rows, c);
        case 5: return sum_of<5>(rows, c);
        case 6: return sum_of<6>(rows, c);
        default: break;
      }
    }
#endif
    std::uint32_t sum = 0;
    for (int b = 0; b < count; ++b) sum += exponent_block_loss(rows[b], c, w_.data(), n_);
    return sum;
  }

 private:
#if defined(__SSE2__)
  // The blocks' sum for a fixed block count, so that the block loop unrolls.
  template <int kCount>
  std::uint32_t sum_of(const std::uint8_t* const* rows, const std::uint8_t* c) const noexcept {
    auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    std::array<const std::uint8_t*, kCount> r;
    for (int b = 0; b < kCount; ++b) r[static_cast<std::size_t>(b)] = rows[b];
    auto chunk = [&](int at, __m128i w) {
      const __m128i coded = load(c + at);
      __m128i acc = _mm_min_epu8(_mm_subs_epu8(load(r[0] + at), coded), w);
      for (int b = 1; b < kCount; ++b) {
        acc = _mm_add_epi8(acc, _mm_min_epu8(_mm_subs_epu8(load(r[static_cast<std::size_t>(b)] + at), coded), w));
      }
      sums = _mm_add_epi64(sums, _mm_sad_epu8(acc, zero));
    };
    int k = 0;
    for (; k + 16 <= n_; k += 16) chunk(k, load(w_.data() + k));
    if (k < n_) chunk(n_ - 16, load(tail_.data()));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif

  int n_;
  bool bytewise_ = false;
  std::array<std::uint8_t, kMaxBins> w_;
  std::array<std::uint8_t, 16> tail_{};
};

// into[k] = min(a[k], b[k]) for k < n; `into` may be `a`.
void lower_into(std::uint8_t* into, const std::uint8_t* a, const std::uint8_t* b, int n) noexcept {
  int k = 0;
#if defined(__SSE2__)
  auto lower16 = [&](int at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(into + at), _mm_min_epu8(x, y));
  };
  for (; k + 16 <= n; k += 16) lower16(k);
  if (k < n && n >= 16) {
    // The last sixteen again: the smaller of the two is the same twice over.
    lower16(n - 16);
    return;
  }
#endif
  for (; k < n; ++k) into[k] = std::min(a[k], b[k]);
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
  // Whether a run [j, i) costing at least `floor` could still lower cost[i],
  // and, with the least `rest` the blocks after it cost, come in at or under
  // the best total found so far.
  bool may_lower(int j, int i, int blocks, std::int64_t floor, std::int64_t rest) const noexcept {
    const std::int64_t least = cost[static_cast<std::size_t>(j)] + floor;
    return least < cost[static_cast<std::size_t>(i)] && least + rest <= cost[static_cast<std::size_t>(blocks)];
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

void limit_exponent_steps_plain(std::uint8_t* w, int last) noexcept {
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

void limit_exponent_steps(std::uint8_t* w, int last) noexcept { foundations_detail::limit_exponent_steps(w, last); }

std::uint32_t exponent_block_loss_plain(const std::uint8_t* row, const std::uint8_t* c, const std::uint8_t* w,
                                        int n) noexcept {
  std::uint32_t sum = 0;
  for (int k = 0; k < n; ++k) {
    const int d = row[k] > c[k] ? row[k] - c[k] : 0;
    sum += static_cast<std::uint32_t>(std::min<int>(d, w[k]));
  }
  return sum;
}

std::uint32_t exponent_block_loss(const std::uint8_t* row, const std::uint8_t* c, const std::uint8_t* w,
                                  int n) noexcept {
#if defined(__SSE2__)
  if (n < 16) return exponent_block_loss_plain(row, c, w, n);
  auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_min_epu8(_mm_subs_epu8(load(row + k), load(c + k)), load(w + k)), zero));
  }
  if (k < n) {
    // The last sixteen bins, with those already counted masked out.
    const int counted = 16 - (n - k);
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i fresh = _mm_cmpgt_epi8(index, _mm_set1_epi8(static_cast<char>(counted - 1)));
    const int at = n - 16;
    const __m128i loss = _mm_min_epu8(_mm_subs_epu8(load(row + at), load(c + at)), load(w + at));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(loss, fresh), zero));
  }
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
#else
  return exponent_block_loss_plain(row, c, w, n);
#endif
}

void lower_exponents(std::uint8_t* m, const std::uint8_t* row, int n) noexcept {
  int k = 0;
#if defined(__SSE2__)
  auto lower16 = [&](int at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m + at), _mm_min_epu8(a, b));
  };
  for (; k + 16 <= n; k += 16) lower16(k);
  if (k < n && n >= 16) {
    // The last sixteen again: lowering a value twice leaves it as once.
    lower16(n - 16);
    return;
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

  RunLoss loss(weights, n);
  std::array<const std::uint8_t*, 6> rows{};
  for (int b = 0; b < blocks; ++b) rows[static_cast<std::size_t>(b)] = in.rows.data() + static_cast<std::ptrdiff_t>(b) * in.stride;

  constexpr std::array<ExpStrategy, 3> kStrategies = {ExpStrategy::kD15, ExpStrategy::kD25, ExpStrategy::kD45};
  std::array<std::int64_t, 3> side{};  // the side information of one run
  std::array<bool, 3> usable{};
  std::int64_t least_side = kUnreached;
  for (std::size_t k = 0; k < 3; ++k) {
    const int g = group_size(kStrategies[k]);
    side[k] = 7 * code_count(n, g, coupling) + 4;
    usable[k] = (!coupling || n % (3 * g) == 0) && (!lfe || kStrategies[k] == ExpStrategy::kD15);
    if (usable[k]) least_side = std::min(least_side, side[k]);
  }

  // The side information any further run costs at least.
  const std::int64_t next_run = least_side < kUnreached ? least_side : 0;

  // A run's coded exponents are those of its blocks coded alone, lowered to
  // the smallest: the group minima and the step limit (each value the
  // smallest of w[j] + 2 |k - j|) both take the smaller of two inputs bin by
  // bin, and so does the coupling reference (an even floor of the first
  // group's minimum). Each block is coded once per strategy.
  std::array<std::array<Simulation, 6>, 3> coding;
  std::array<std::array<const std::uint8_t*, 6>, 3> alone{};
  for (std::size_t k = 0; k < 3; ++k) {
    if (!usable[k]) continue;
    for (std::size_t b = 0; b < static_cast<std::size_t>(blocks); ++b) {
      int codes = 0;
      alone[k][b] = simulate(rows[b], n, group_size(kStrategies[k]), coupling, coding[k][b], codes);
    }
  }

  // Both modes share every evaluation: a run's cost under a strategy does
  // not depend on the mode, only which strategies a mode may use.
  Programme t;
  Programme f;
  // The run [j, i) with its coded exponents c[k] under each strategy.
  // known[k] is a lower bound of the run's loss under strategy k, or the
  // loss itself: coarser groups code every exponent at or below the finer
  // ones (a group's minimum is at or below each of its values, and the step
  // limit lowers alike), so they lose at least as much as a finer strategy;
  // and a run one block longer codes every exponent at or below and has one
  // more block, so it loses at least as much as the run without that block.
  // A candidate's loss is not counted when its side information and that
  // bound cannot lower cost[i], nor, with the one run that any later blocks
  // still need, come in under the best total found so far: strictly, so
  // that ties come out as an evaluation of every candidate decides them.
  struct Coded {
    std::array<const std::uint8_t*, 3> at{};  // a block's own, or buffer
    std::array<std::array<std::uint8_t, kMaxBins>, 3> buffer;
  };
  auto consider = [&](int j, int i, const Coded& c, std::array<std::int64_t, 3>& known) {
    const ExpStrategy implied = tied_strategy(i - j);
    const std::int64_t rest = i < blocks ? next_run : 0;
    for (std::size_t k = 0; k < 3; ++k) {
      if (!usable[k]) continue;
      const ExpStrategy s = kStrategies[k];
      const std::int64_t bound = side[k] + known[k];
      const bool tied_may = t.reached(j) && (lfe || s == implied) && t.may_lower(j, i, blocks, bound, rest);
      const bool free_may = f.reached(j) && f.may_lower(j, i, blocks, bound, rest);
      if (!tied_may && !free_may) continue;
      const std::int64_t lost = loss.of(rows.data() + j, i - j, c.at[k]);
      known[k] = lost;
      for (std::size_t coarser = k + 1; coarser < 3; ++coarser) known[coarser] = std::max(known[coarser], lost);
      const std::int64_t part = side[k] + lost;
      if (tied_may) t.offer(j, i, s, part);
      if (free_may) f.offer(j, i, s, part);
    }
  };
  auto start_run = [&](Coded& c, int b) {
    for (std::size_t k = 0; k < 3; ++k) c.at[k] = alone[k][static_cast<std::size_t>(b)];
  };
  auto lower_run = [&](Coded& c, int b) {
    for (std::size_t k = 0; k < 3; ++k) {
      if (!usable[k]) continue;
      std::uint8_t* into = c.buffer[k].data();
      lower_into(into, c.at[k], alone[k][static_cast<std::size_t>(b)], n);
      c.at[k] = into;
    }
  };

  // The whole frame as one run first, so that its cost bounds every other
  // candidate from the start; it is also the first offer to cost[blocks] in
  // the order of run starts, so the ties come out the same.
  Coded c;
  start_run(c, 0);
  for (int b = 1; b < blocks; ++b) lower_run(c, b);
  std::array<std::int64_t, 3> known{};
  consider(0, blocks, c, known);
  for (int j = 0; j < blocks; ++j) {
    if (!t.reached(j) && !f.reached(j)) continue;
    known = {};
    for (int i = j + 1; i <= blocks; ++i) {
      if (i == j + 1) {
        start_run(c, j);
      } else {
        lower_run(c, i - 1);
      }
      if (j == 0 && i == blocks) break;  // considered first
      consider(j, i, c, known);
    }
  }
  tied = t.plan(blocks);
  free = f.plan(blocks);
}

void choose_exponent_strategies_plain(const ExponentRows& in, std::span<const std::uint8_t> weights, bool coupling,
                                      bool lfe, ExpStrategyPlan& tied, ExpStrategyPlan& free) noexcept {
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
        for (int b = j; b < i; ++b) part += exponent_block_loss(row(b), c, w.data(), n);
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
