// Exponents of one AC-3 frame: fixed-point conversion, runs of blocks that
// share one exponent set, their strategies, coding and decoding, and the
// delta bit allocation of each run.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "ac3/encoder_stages.hpp"
#include "foundations/exponent_kernels_internal.hpp"
#include "foundations/syntax/exponent_groups.hpp"

namespace ac3::detail {
namespace {

constexpr std::size_t u(int i) noexcept { return static_cast<std::size_t>(i); }

ExpStrategy run_strategy(bool fullbw, int blocks) noexcept {
  return fullbw ? syntax::run_length_strategy(blocks) : ExpStrategy::kD15;
}

// A strategy no finer than `finest` (D15 < D25 < D45 in coded value).
ExpStrategy no_finer(ExpStrategy strategy, ExpStrategy finest) noexcept {
  return static_cast<std::uint8_t>(strategy) < static_cast<std::uint8_t>(finest) ? finest : strategy;
}

}  // namespace

void code_exponents(Ac3EncoderState& s) {
  FrameDecisions& f = s.frame;
  const FrameRelief& relief = s.relief;
  std::array<std::uint8_t, kBins> set{};
  std::array<double, kBins> targets{};
  const auto& kernels = foundations_detail::exponent_kernels();

  for (int slot = 0; slot < f.slots; ++slot) {
    const int start = f.start[u(slot)];
    const int end = f.end[u(slot)];
    const int count = end - start;
    const bool fullbw = slot < f.nfchans;
    const bool lfe = f.is_lfe(slot);
    const bool cpl = f.is_coupling(slot);

    auto raw = [&](int b) {
      return std::span<std::uint8_t>(s.raw_exponents).subspan(u((slot * kBlocks + b) * kBins), kBins);
    };
    for (int b = 0; b < kBlocks; ++b) {
      const auto coefs = s.coefficients_of(slot, b);
      const auto fixed = std::span<std::int32_t>(f.fixed).subspan(u((slot * kBlocks + b) * kBins), kBins);
      to_fixed25_block(std::span<const double>(coefs).subspan(u(start), u(count)), fixed.subspan(u(start), u(count)));
      extract_exponents(fixed.subspan(u(start), u(count)), raw(b).subspan(u(start), u(count)));
    }

    // Runs: a block starts a new run when its exponents stray too far from
    // those of the run's first block, or around a switched block.
    ChannelRuns& cr = f.runs[u(slot)];
    const int threshold = lfe ? 0 : 2 * count;
    std::array<int, kBlocks> run_start{};
    int runs = 0;
    run_start[0] = 0;
    runs = 1;
    // Exponents may be reused by any block after block 0, switched or not.
    for (int b = 1; b < kBlocks && !relief.single_run; ++b) {
      bool split = fullbw && (f.blksw[u(slot)][u(b)] || f.blksw[u(slot)][u(b - 1)]);
      if (!split) {
        const auto first = raw(run_start[u(runs - 1)]);
        const auto here = raw(b);
        split = kernels.distance(here.data() + start, first.data() + start, count) > threshold;
      }
      if (split) run_start[u(runs++)] = b;
    }
    cr.count = runs;

    for (int r = 0; r < runs; ++r) {
      ExponentRun& run = cr.runs[u(r)];
      run.first_block = run_start[u(r)];
      const int last_block = r + 1 < runs ? run_start[u(r + 1)] : kBlocks;
      run.block_count = last_block - run.first_block;
      run.strategy = run_strategy(fullbw, run.block_count);
      if (!lfe) run.strategy = no_finer(run.strategy, relief.finest);  // the LFE has only D15
      for (int b = run.first_block; b < last_block; ++b) cr.run_of_block[u(b)] = r;

      // The run's exponent set: the smallest exponent of each bin, so that
      // every block's coefficients fit their mantissas.
      std::fill(set.begin(), set.end(), std::uint8_t{24});
      for (int b = run.first_block; b < last_block; ++b) {
        const auto e = raw(b);
        kernels.lower(set.data() + start, set.data() + start, e.data() + start, count);
      }
      run.exponents.assign(u(end), 24);
      if (cpl) {
        encode_coupling_exponents(std::span<const std::uint8_t>(set).subspan(u(start), u(count)), run.strategy, run.coded);
        decode_coupling_exponents(run.coded.first, run.coded.codes, run.strategy,
                                  std::span<std::uint8_t>(run.exponents).subspan(u(start)));
      } else {
        encode_exponents(std::span<const std::uint8_t>(set).first(u(end)), run.strategy, run.coded);
        decode_exponents(run.coded.first, run.coded.codes, run.strategy, run.exponents);
      }

      foundations_detail::exponent_bands(run.exponents, start, run.bands);
      run.delta = DeltaBitAllocation{};
      if (!lfe && !relief.no_delta) {
        std::fill(targets.begin(), targets.end(), 0.0);
        for (int b = run.first_block; b < last_block; ++b) {
          const auto coefs = s.coefficients_of(slot, b);
          kernels.raise_magnitudes(targets.data() + start, coefs.data() + start, count);
        }
        run.delta = foundations_detail::choose_delta_segments(targets, run.exponents, start, run.bands);
      }
    }
  }
}

}  // namespace ac3::detail
