// The exponent-strategy search: every split of a slot's blocks into runs,
// each run's exponent set coded in simulation under each allowed strategy,
// the cheapest total kept by dynamic programming over block boundaries.
#include "eac3/encoder/exponent_strategy.hpp"

#include "foundations/exponent_kernels_internal.hpp"
#include "foundations/syntax/exponent_groups.hpp"

#include <algorithm>

namespace ac3::eac3::detail {
namespace {

using foundations_detail::ExponentKernels;

constexpr std::int64_t kUnreached = std::int64_t{1} << 60;
constexpr int kMaxBins = 256;

using syntax::exponent_group_size;

// The 7-bit group codes of n exponents under strategy s.
int code_count(int n, ExpStrategy s, bool coupling) noexcept {
  return coupling ? syntax::coupling_exponent_groups(s, 0, n) : syntax::exponent_groups(s, n);
}

// Scratch of one simulated coding.
struct Simulation {
  std::array<std::uint8_t, kMaxBins + 64> w;
  std::array<std::uint8_t, kMaxBins + 64> c;
};

// The exponents a decoder rebuilds when `m` (n values) is coded under
// strategy s. The grouping and limiting are those of the exponent coders.
// Returns the n coded exponents.
const std::uint8_t* simulate(const ExponentKernels& kernels, const std::uint8_t* m, int n, ExpStrategy s,
                             bool coupling, Simulation& sim) noexcept {
  const int g = exponent_group_size(s);
  std::uint8_t* w = sim.w.data();
  if (coupling) {
    const int groups = (n + g - 1) / g;
    kernels.group_minima(m, 0, n, g, w);
    w[0] = static_cast<std::uint8_t>(w[1] & ~1u);
    kernels.limit_steps(w, groups);
    w[0] = static_cast<std::uint8_t>(w[0] & ~1u);
    if (g == 1) return w + 1;  // bin k takes group k
    kernels.expand(w, 0, n, g, sim.c.data());
    return sim.c.data();
  }
  const int groups = (n + g - 2) / g;  // bins 1..n-1
  w[0] = std::min<std::uint8_t>(m[0], 15);
  kernels.group_minima(m, 1, n, g, w);
  kernels.limit_steps(w, groups);
  if (g == 1) return w;  // bin k takes group k (bin 0 the absolute exponent)
  sim.c[0] = w[0];
  kernels.expand(w, 1, n, g, sim.c.data());
  return sim.c.data();
}

// The loss of a run's blocks to its coded exponents: the sum of the
// blocks' losses, taken over all the blocks at once where the weights let
// the per-bin sums stay in a byte.
class RunLoss {
 public:
  RunLoss(const ExponentKernels& kernels, std::span<const std::uint8_t> weights, int n) noexcept
      : kernels_(kernels), n_(n) {
    w_.fill(0);
    if (weights.size() >= static_cast<std::size_t>(n)) {
      std::copy_n(weights.begin(), n, w_.begin());
    } else {
      std::fill_n(w_.begin(), n, std::uint8_t{24});
    }
    const std::uint8_t heaviest = n > 0 ? *std::max_element(w_.begin(), w_.begin() + n) : 0;
    bytewise_ = heaviest <= 255 / 6;
  }

  std::uint32_t of(const std::uint8_t* const* rows, int count, const std::uint8_t* c) const noexcept {
    if (bytewise_ && count >= 1 && count <= 6) return kernels_.run_loss(rows, count, c, w_.data(), n_);
    std::uint32_t sum = 0;
    for (int b = 0; b < count; ++b) sum += kernels_.block_loss(rows[b], c, w_.data(), n_);
    return sum;
  }

 private:
  const ExponentKernels& kernels_;
  int n_;
  bool bytewise_ = false;
  std::array<std::uint8_t, kMaxBins> w_;
};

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

void choose_exponent_strategies(const ExponentRows& in, std::span<const std::uint8_t> weights, bool coupling, bool lfe,
                                ExpStrategyPlan& tied, ExpStrategyPlan& free) noexcept {
  tied = ExpStrategyPlan{};
  free = ExpStrategyPlan{};
  const int blocks = std::min(in.blocks, 6);
  const int n = std::clamp(in.nbins, 0, kMaxBins);
  if (blocks < 1) return;

  const ExponentKernels& kernels = foundations_detail::exponent_kernels();
  RunLoss loss(kernels, weights, n);
  std::array<const std::uint8_t*, 6> rows{};
  for (int b = 0; b < blocks; ++b) rows[static_cast<std::size_t>(b)] = in.rows.data() + static_cast<std::ptrdiff_t>(b) * in.stride;

  constexpr std::array<ExpStrategy, 3> kStrategies = {ExpStrategy::kD15, ExpStrategy::kD25, ExpStrategy::kD45};
  std::array<std::int64_t, 3> side{};  // the side information of one run
  std::array<bool, 3> usable{};
  std::int64_t least_side = kUnreached;
  for (std::size_t k = 0; k < 3; ++k) {
    const int g = exponent_group_size(kStrategies[k]);
    side[k] = 7 * code_count(n, kStrategies[k], coupling) + 4;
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
      alone[k][b] = simulate(kernels, rows[b], n, kStrategies[k], coupling, coding[k][b]);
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
    const ExpStrategy implied = syntax::run_length_strategy(i - j);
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
      kernels.lower(into, c.at[k], alone[k][static_cast<std::size_t>(b)], n);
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
  const ExponentKernels& kernels = foundations_detail::kPortableExponentKernels;
  std::array<std::uint8_t, kMaxBins> m;
  Simulation sim;
  for (int j = 0; j < blocks; ++j) {
    if (!t.reached(j) && !f.reached(j)) continue;
    m.fill(24);
    for (int i = j + 1; i <= blocks; ++i) {
      const std::uint8_t* r = row(i - 1);
      kernels.lower(m.data(), m.data(), r, n);
      const ExpStrategy implied = syntax::run_length_strategy(i - j);
      for (ExpStrategy s : {ExpStrategy::kD15, ExpStrategy::kD25, ExpStrategy::kD45}) {
        const bool for_tied = t.reached(j) && (lfe ? s == ExpStrategy::kD15 : s == implied);
        const bool for_free = f.reached(j) && (!lfe || s == ExpStrategy::kD15);
        if (!for_tied && !for_free) continue;
        const int g = exponent_group_size(s);
        if (coupling && n % (3 * g) != 0) continue;
        // The side information alone bounds the run's cost from below: a
        // candidate that cannot come in under the best so far in either
        // mode is not simulated (it could not win, ties included).
        const std::int64_t floor = 7 * code_count(n, s, coupling) + 4;
        const bool tied_may = for_tied && t.below(j, i, floor);
        const bool free_may = for_free && f.below(j, i, floor);
        if (!tied_may && !free_may) continue;
        const std::uint8_t* c = simulate(kernels, m.data(), n, s, coupling, sim);
        std::int64_t part = floor;  // the side information
        for (int b = j; b < i; ++b) part += kernels.block_loss(row(b), c, w.data(), n);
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
