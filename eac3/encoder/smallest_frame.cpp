// The smallest syncframe a configuration can code: the frame the step-down
// ladder ends at (the narrowest bandwidth, one D45 exponent run per
// full-bandwidth channel, no coupling, extension, hybrid transform, delta
// bit allocation or pre-noise locations, no mantissas), with everything
// the ladder cannot take off at its largest: a dynamic-range word in every
// block, the compression words, block-switch and rematrixing flags that
// change in every block, the configured metadata. Only aux bytes come on top.
#include <algorithm>
#include <array>

#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/syncframe_writer.hpp"
#include "foundations/exponents_internal.hpp"
#include "kestrune/ac3/a52.hpp"

namespace ac3::eac3::detail {

ChannelSyntax quiet_slot(int end, ExpStrategy strategy) {
  static constexpr std::array<std::uint8_t, 256> kQuiet = [] {
    std::array<std::uint8_t, 256> e{};
    e.fill(24);
    return e;
  }();
  ChannelSyntax ch;
  ch.start_bin = 0;
  ch.end_bin = end;
  ch.runs.resize(1);
  RunSyntax& run = ch.runs[0];
  run.first_block = 0;
  run.strategy = strategy;
  encode_exponents(std::span(kQuiet).first(static_cast<std::size_t>(end)), strategy, run.exponents);
  ch.run_count = 1;
  return ch;
}

std::uint64_t smallest_frame_bits(const FrameConfig& c, bool programme_compr) {
  const int nfchans = fullbw_channel_count(c.acmod);
  FrameSyntax f;
  f.chbwcod = 0;
  f.expstre = true;  // a D45 run over six blocks is not what a frame strategy code implies
  for (int ch = 0; ch < nfchans; ++ch) f.chansyntax.push_back(quiet_slot(a52::channel_end_bin(0), ExpStrategy::kD45));
  if (c.lfe) f.chansyntax.push_back(quiet_slot(a52::kLfeEndBin, ExpStrategy::kD15));
  f.chansyntax.front().blksw.fill(1);
  for (int b = 0; b < kMaxBlocks; ++b) {
    const auto word = static_cast<std::uint8_t>(b + 1);
    f.metadata.dynrng[static_cast<std::size_t>(b)] = word;
    f.metadata.dynrng2[static_cast<std::size_t>(b)] = word;
    f.rematflg[static_cast<std::size_t>(b)].fill(static_cast<std::uint8_t>(b % 2));
  }
  // The first frame with pre-noise processing sets transproce whatever the
  // rate, with no channel flagged.
  f.transproce = c.transient_prenoise;
  if (f.transproce) f.chintransproc.assign(static_cast<std::size_t>(nfchans), false);
  if (c.strmtyp != StreamType::kDependent || programme_compr) f.metadata.compr = 0;
  if (c.acmod == Acmod::kDualMono) f.metadata.compr2 = 0;
  if (c.fgaincod >= 0) {
    f.fgaincode = c.fgaincod != 4;
    f.bitalloc.fgaincod = std::min(c.fgaincod, 7);
  }
  BitWriter out;
  write_syncframe(out, c, 1, f, {}, nullptr);
  return out.bit_count();
}

}  // namespace ac3::eac3::detail
