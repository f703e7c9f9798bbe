// The exponent-strategy search: every split of a slot's blocks into runs,
// each run's exponent set coded in simulation under each allowed strategy,
// the cheapest total kept by dynamic programming over block boundaries.
#include "eac3/encoder/exponent_strategy.hpp"

#include <algorithm>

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

// Lowers values only, so that neighbours of w[0..last] differ by at most 2.
void limit_steps(std::uint8_t* w, int last) noexcept {
  for (int i = 1; i <= last; ++i) w[i] = static_cast<std::uint8_t>(std::min<int>(w[i], w[i - 1] + 2));
  for (int i = last - 1; i >= 0; --i) w[i] = static_cast<std::uint8_t>(std::min<int>(w[i], w[i + 1] + 2));
}

// The exponents a decoder rebuilds when `m` (n values) is coded under group
// size g, into c; returns the number of 7-bit group codes. The grouping and
// limiting are those of the exponent coders.
int simulate(const std::uint8_t* m, int n, int g, bool coupling, std::uint8_t* c) noexcept {
  std::array<std::uint8_t, kMaxBins + 1> w;
  if (coupling) {
    const int groups = (n + g - 1) / g;
    for (int i = 0; i < groups; ++i) {
      const int last = std::min(i * g + g, n);
      std::uint8_t v = 24;
      for (int k = i * g; k < last; ++k) v = std::min(v, m[k]);
      w[static_cast<std::size_t>(i + 1)] = v;
    }
    w[0] = static_cast<std::uint8_t>(w[1] & ~1u);
    limit_steps(w.data(), groups);
    w[0] = static_cast<std::uint8_t>(w[0] & ~1u);
    for (int k = 0; k < n; ++k) c[k] = w[static_cast<std::size_t>(1 + k / g)];
    return n / (3 * g);
  }
  const int groups = (n + g - 2) / g;  // bins 1..n-1
  w[0] = std::min<std::uint8_t>(m[0], 15);
  for (int i = 0; i < groups; ++i) {
    const int first = 1 + i * g;
    const int last = std::min(first + g, n);
    std::uint8_t v = 24;
    for (int k = first; k < last; ++k) v = std::min(v, m[k]);
    w[static_cast<std::size_t>(i + 1)] = v;
  }
  limit_steps(w.data(), groups);
  c[0] = w[0];
  for (int k = 1; k < n; ++k) c[k] = w[static_cast<std::size_t>(1 + (k - 1) / g)];
  return g == 1 ? (n - 1) / 3 : g == 2 ? (n + 2) / 6 : (n + 8) / 12;
}

// The precision lost by one block: the steps between its exponents and the
// coded ones (never negative: coded values lie at or below every block's),
// each at most its bin's weight.
std::uint32_t block_loss(const std::uint8_t* row, const std::uint8_t* c, const std::uint8_t* w, int n) noexcept {
  std::uint32_t sum = 0;
  for (int k = 0; k < n; ++k) {
    const auto d = static_cast<std::uint8_t>(row[k] - c[k]);
    sum += std::min(d, w[k]);
  }
  return sum;
}

}  // namespace

ExpStrategyPlan choose_exponent_strategies(const ExponentRows& in, std::span<const std::uint8_t> weights,
                                           bool coupling, bool lfe, bool free) noexcept {
  ExpStrategyPlan plan;
  const int blocks = std::min(in.blocks, 6);
  const int n = std::clamp(in.nbins, 0, kMaxBins);
  if (blocks < 1) return plan;

  std::array<std::uint8_t, kMaxBins> w;
  if (weights.size() >= static_cast<std::size_t>(n)) {
    std::copy_n(weights.begin(), n, w.begin());
  } else {
    w.fill(24);
  }
  auto row = [&](int b) { return in.rows.data() + static_cast<std::ptrdiff_t>(b) * in.stride; };

  std::array<std::int64_t, 7> cost;
  std::array<int, 7> prev{};
  std::array<ExpStrategy, 7> strat{};
  cost.fill(kUnreached);
  cost[0] = 0;
  std::array<std::uint8_t, kMaxBins> m;
  std::array<std::uint8_t, kMaxBins> c;
  for (int j = 0; j < blocks; ++j) {
    if (cost[static_cast<std::size_t>(j)] >= kUnreached) continue;
    m.fill(24);
    for (int i = j + 1; i <= blocks; ++i) {
      const std::uint8_t* r = row(i - 1);
      for (int k = 0; k < n; ++k) m[static_cast<std::size_t>(k)] = std::min(m[static_cast<std::size_t>(k)], r[k]);
      for (ExpStrategy s : {ExpStrategy::kD15, ExpStrategy::kD25, ExpStrategy::kD45}) {
        if (lfe) {
          if (s != ExpStrategy::kD15) continue;
        } else if (!free && s != tied_strategy(i - j)) {
          continue;
        }
        const int g = group_size(s);
        if (coupling && n % (3 * g) != 0) continue;
        const int codes = simulate(m.data(), n, g, coupling, c.data());
        std::int64_t total = cost[static_cast<std::size_t>(j)] + 7 * codes + 4;
        for (int b = j; b < i; ++b) total += block_loss(row(b), c.data(), w.data(), n);
        if (total < cost[static_cast<std::size_t>(i)]) {
          cost[static_cast<std::size_t>(i)] = total;
          prev[static_cast<std::size_t>(i)] = j;
          strat[static_cast<std::size_t>(i)] = s;
        }
      }
    }
  }

  if (cost[static_cast<std::size_t>(blocks)] >= kUnreached) {
    // No strategy fits the slot's bins: one D15 run, as the first frame codes it.
    plan.run_count = 1;
    plan.first_block[1] = blocks;
    plan.strategy[0] = ExpStrategy::kD15;
    plan.cost = kUnreached;
    return plan;
  }
  std::array<int, 7> ends;
  int count = 0;
  for (int i = blocks; i > 0; i = prev[static_cast<std::size_t>(i)]) ends[static_cast<std::size_t>(count++)] = i;
  plan.run_count = count;
  for (int r = 0; r < count; ++r) {
    const int end = ends[static_cast<std::size_t>(count - 1 - r)];
    plan.first_block[static_cast<std::size_t>(r)] = prev[static_cast<std::size_t>(end)];
    plan.strategy[static_cast<std::size_t>(r)] = strat[static_cast<std::size_t>(end)];
  }
  plan.first_block[static_cast<std::size_t>(count)] = blocks;
  plan.cost = cost[static_cast<std::size_t>(blocks)];
  return plan;
}

}  // namespace ac3::eac3::detail
