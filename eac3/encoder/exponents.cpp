// Exponents of an E-AC-3 frame: the fixed-point coefficients, their
// exponents, one run per slot coded and decoded as a decoder will see it,
// and the delta bit allocation of each run.
#include <algorithm>
#include <cmath>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/tools.hpp"

namespace ac3::eac3::detail {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

}  // namespace

void code_channel_exponents(int start_bin, int end_bin, RunSyntax& run, std::span<const std::uint8_t> target,
                            bool coupling) {
  run.decoded.assign(u(end_bin), 24);
  if (coupling) {
    run.exponents.first = 0;
    run.exponents.codes.clear();
    encode_coupling_exponents(target, run.strategy, run.coupling_exponents);
    decode_coupling_exponents(run.coupling_exponents.first, run.coupling_exponents.codes, run.strategy,
                              std::span(run.decoded).subspan(u(start_bin)));
  } else {
    run.coupling_exponents.first = 0;
    run.coupling_exponents.codes.clear();
    encode_exponents(target, run.strategy, run.exponents);
    decode_exponents(run.exponents.first, run.exponents.codes, run.strategy, run.decoded);
  }
  run.baps.assign(u(end_bin), 0);
}

void code_exponents(EncoderState& s) {
  FrameSyntax& f = s.frame;
  for (int slot = 0; slot < s.slots; ++slot) {
    ChannelSyntax& ch = f.chansyntax[u(slot)];
    const int start = ch.start_bin;
    const int end = ch.end_bin;
    const auto count = u(end - start);
    std::fill(s.minimum.begin(), s.minimum.end(), std::uint8_t{24});
    if (ch.chahtinu) {
      aht_transform_slot(s, slot, s.minimum);
    } else {
      for (int b = 0; b < s.blocks; ++b) {
        const auto fixed = s.fixed_of(slot, b).subspan(u(start), count);
        const auto exps = s.exponents_of(slot, b).subspan(u(start), count);
        to_fixed25_block(std::span<const double>(s.coefficients_of(slot, b)).subspan(u(start), count), fixed);
        extract_exponents(fixed, exps);
        for (std::size_t k = 0; k < count; ++k) s.minimum[k] = std::min(s.minimum[k], exps[k]);
      }
    }

    // One run over the whole frame: block 0 sends the exponents, later
    // blocks reuse them. The strategy search splits frames into more runs
    // once it is in place.
    if (ch.runs.empty()) ch.runs.resize(1);
    RunSyntax& run = ch.runs[0];
    run.first_block = 0;
    run.strategy = ExpStrategy::kD15;
    ch.run_count = 1;
    ch.block_run = {};
    ch.frmchexpstr = 0;
    code_channel_exponents(start, end, run, std::span(s.minimum).first(count), slot == s.cpl_slot);

    run.delta = DeltaBitAllocation{};
    if (slot != s.lfe_slot && !ch.chahtinu) {
      std::fill(s.targets.begin(), s.targets.begin() + end, 0.0);
      for (int b = 0; b < s.blocks; ++b) {
        const auto coefs = s.coefficients_of(slot, b);
        for (int k = start; k < end; ++k) s.targets[u(k)] = std::max(s.targets[u(k)], std::fabs(coefs[u(k)]));
      }
      run.delta = choose_delta_segments(std::span(s.targets).first(u(end)), run.decoded, start);
    }
  }

  set_coupling_leaks(f, s.cpl_slot);
  set_aht_values(s);

  // Fewer than six blocks always send per-block strategies; an independent
  // substream then marks the first syncframe of every 1536 samples.
  f.expstre = s.blocks < 6;
  if (s.blocks < 6 && s.config.strmtyp == StreamType::kIndependent) {
    f.convsync = s.sync_position == 0;
    s.sync_position = (s.sync_position + 1) % (6 / s.blocks);
  }
}

}  // namespace ac3::eac3::detail
