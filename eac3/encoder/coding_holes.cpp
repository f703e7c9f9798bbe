// Holes in an E-AC-3 frame as it stands: loud transforms of a channel that
// would decode without audio (foundations/encoding/holes.hpp has the rule).
// A full-bandwidth channel decodes from its own bins and, in a coupled
// frame, from the coupling channel's scaled by its coordinates (this
// encoder couples every full-bandwidth channel, so chincpl is cplinu); the
// LFE from its own.
//
// Slots under the adaptive hybrid transform need a test of their own: a
// block decodes from all six of a bin's quantised values through the
// inverse transform, and a bin at hebap 0 decodes as zero in every block.
// At low rates a slot's hebaps are often all 0 (a slot with any bin at
// hebap 1..7 leaves the transform, the vector quantiser's codebooks being
// unavailable), and then every block of its channel decodes as zeros, loud
// or not, with no dither to fill them: such a slot leaves the transform
// (drop_silent_aht).
//
// Loudness is found only for blocks whose own mantissas carry no audio (a
// coupled channel's share of the coupling channel is weighed against it),
// and once a frame: a frame whose every block carries audio in its own bins
// costs one pass over its pointers.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "eac3/encoder/encoder_state.hpp"
#include "foundations/encoding/dither_flags.hpp"
#include "eac3/encoder/tools.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/eac3/aht.hpp"
#include "kestrune/eac3/ecpl.hpp"

namespace ac3::eac3::detail {
namespace {

using ac3::encoding::Bins;
using ac3::encoding::BlockLoudness;
using ac3::encoding::CodedBins;

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

constexpr unsigned kAllBlocks = (1u << kMaxBlocks) - 1;

bool in_coupling(const EncoderState& s, int ch) noexcept { return s.frame.cplinu && s.cpl_slot >= 0 && ch < s.nfchans; }

BlockLoudness loudness(EncoderState& s, int ch, int b) {
  if (!s.loudness_known[u(ch)][u(b)]) {
    const bool switched = ch < s.nfchans && s.blksw[u(ch)][u(b)];
    if (s.config.acmod != Acmod::k2_0 || ch >= 2) {
      // The analysis's coefficients are the input's transform, bit for bit
      // (the coding tools read them; only 2/0 rematrixing writes them).
      s.loudness[u(ch)][u(b)] =
          ac3::encoding::transform_loudness(s.coefficients_of(ch, b), 0, s.loudness_end[u(ch)], switched);
    } else {
      const std::span<const float> pcm = u(ch) < s.input.size() ? s.input[u(ch)] : std::span<const float>();
      s.loudness[u(ch)][u(b)] = ac3::encoding::input_loudness(s.frame_start.history[u(ch)], pcm, b, switched,
                                                              s.config.fast_mdct, s.loudness_end[u(ch)]);
    }
    s.loudness_known[u(ch)][u(b)] = true;
  }
  return s.loudness[u(ch)][u(b)];
}

CodedBins coded_bins(EncoderState& s, int slot, int b) noexcept {
  const ChannelSyntax& c = s.frame.chansyntax[u(slot)];
  const RunSyntax& run = c.run_of(b);
  return CodedBins{s.coefficients_of(slot, b), s.fixed_of(slot, b), run.decoded, run.baps, c.start_bin, c.end_bin};
}

// Bin k's six values as an AHT slot decodes them at hebap h (above 7):
// quantised as the mantissa writer quantises them, then transformed back.
std::array<double, 6> aht_decoded_bin(const ChannelSyntax& ch, int k, int h) {
  const int m = aht_bin_bits(h) / 6;
  const int gain = ch.aht_gains[u(k)];
  std::array<double, 6> q{};
  for (int j = 0; j < 6; ++j) q[u(j)] = aht_quantize_mantissa(ch.aht_values[u(k)][u(j)], m, gain).value;
  std::array<double, 6> y{};
  aht_inverse(q, y);
  return y;
}

// The blocks (bit b) in which an AHT slot decodes a nonzero value in some
// bin.
unsigned aht_blocks_with_audio(const ChannelSyntax& ch) {
  const RunSyntax& run = ch.runs[0];
  unsigned blocks = 0;
  for (int k = ch.start_bin; k < ch.end_bin && blocks != kAllBlocks; ++k) {
    const int h = run.baps[u(k)];
    if (h == 0) continue;
    if (h <= 7) return kAllBlocks;  // vector-quantised: such a slot leaves the transform first
    const std::array<double, 6> y = aht_decoded_bin(ch, k, h);
    for (int j = 0; j < 6; ++j) blocks |= y[u(j)] != 0.0 ? 1u << j : 0u;
  }
  return blocks;
}

// What an AHT slot's bins decode to in block `b` of a coupled channel whose
// gains are `gains`: each bin's six values quantised and transformed back,
// as aht_blocks_with_audio finds them, at its exponent. A vector-quantised
// bin counts as audio without measure, as there.
double aht_coupled_energy(const ChannelSyntax& ch, int b, std::span<const double> gains) {
  const RunSyntax& run = ch.runs[0];
  double sum = 0.0;
  const int end = std::min(ch.end_bin, static_cast<int>(gains.size()));
  for (int k = ch.start_bin; k < end; ++k) {
    const int h = run.baps[u(k)];
    if (h == 0) continue;
    if (h <= 7) return std::numeric_limits<double>::infinity();
    const std::array<double, 6> y = aht_decoded_bin(ch, k, h);
    const double v = std::ldexp(y[u(b)], -static_cast<int>(run.decoded[u(k)])) * gains[u(k)];
    sum += v * v;
  }
  return sum;
}

// What a hole test reads of one slot in one block: its bins, and for an
// AHT slot the blocks it decodes audio in (found once per slot).
class SlotView {
 public:
  SlotView(EncoderState& s, int slot) : s_(s), slot_(slot), aht_(s.frame.chansyntax[u(slot)].chahtinu) {}

  bool aht() const noexcept { return aht_; }
  CodedBins bins(int b) const noexcept { return coded_bins(s_, slot_, b); }
  // The energy the slot's mantissas decode to in block `b`'s bins `which`
  // of a coupled channel whose gains are `gains`.
  double coupled_energy(int b, Bins which, std::span<const double> gains) const {
    if (!aht_) return ac3::encoding::coupled_energy(bins(b), gains, which);
    return aht_coupled_energy(s_.frame.chansyntax[u(slot_)], b, gains);
  }
  bool carries_audio(int b, Bins which) {
    if (!aht_) return ac3::encoding::carries_audio(bins(b), which);
    if (!found_) {
      audio_ = aht_blocks_with_audio(s_.frame.chansyntax[u(slot_)]);
      found_ = true;
    }
    return (audio_ >> b & 1u) != 0;
  }

 private:
  EncoderState& s_;
  int slot_;
  bool aht_;
  bool found_ = false;
  unsigned audio_ = 0;
};

// Adds the input's and the decoders' dither's energy in the zero-pointer
// bins of `slot` in block `b`, summed as the dither flags sum them.
void add_zero_bin_energy(EncoderState& s, int slot, int b, double& signal, double& dither) {
  const ChannelSyntax& c = s.frame.chansyntax[u(slot)];
  const RunSyntax& run = c.run_of(b);
  ac3::encoding::UnallocatedBins bins;
  ac3::encoding::find_unallocated_bins(run.baps, c.start_bin, c.end_bin, bins);
  ac3::encoding::add_dither_energy(run.decoded, bins, dither);
  ac3::encoding::add_signal_energy(s.coefficients_of(slot, b), run.baps, c.start_bin, c.end_bin, bins, signal);
}

// The holes of channel `ch` in block `b` by its mantissas, dither aside,
// its own slot and the coupling slot (or null) seen through `own` and
// `coupling`.
int mantissa_holes(EncoderState& s, int ch, int b, SlotView& own, SlotView* coupling) {
  const bool switched = ch < s.nfchans && s.blksw[u(ch)][u(b)];
  // In the bands a 2/0 block rematrixes, each channel decodes from both
  // slots: a slot without a mantissa there (a channel the same as the other)
  // still decodes the other's audio.
  const auto partner_carries = [&](Bins which) {
    const FrameSyntax& f = s.frame;
    if (s.config.acmod != Acmod::k2_0 || ch > 1 || f.chansyntax[u(1 - ch)].chahtinu) return false;
    CodedBins other = coded_bins(s, 1 - ch, b);
    const int top = fullbw_end_bin(f) - 1;
    for (int band = 0; band < remat_band_count(f); ++band) {
      if (f.rematflg[u(b)][u(band)] == 0) continue;
      other.start = ac3::a52::kRematrixBands[u(band)][0];
      other.end = std::min(ac3::a52::kRematrixBands[u(band)][1], top) + 1;
      if (ac3::encoding::carries_audio(other, which)) return true;
    }
    return false;
  };
  const auto loud = [&] { return loudness(s, ch, b); };
  // A coupled channel decodes the coupling channel's mantissas through its
  // gains: they carry its audio only where that is not silence against its
  // input.
  std::array<double, 256> gains;
  const auto coupling_carries = [&](Bins which) {
    if (coupling == nullptr || !coupling->carries_audio(b, which)) return false;
    coupling_gains(s, ch, b, gains);
    return ac3::encoding::not_silent(coupling->coupled_energy(b, which, gains), loud().energy_in(which));
  };
  const auto carries = [&](Bins which) {
    return own.carries_audio(b, which) || coupling_carries(which) || partner_carries(which);
  };
  const auto holds = [&](Bins which) {
    return ac3::encoding::holds_energy(own.bins(b), which) ||
           (coupling != nullptr && ac3::encoding::holds_energy(coupling->bins(b), which));
  };
  // A hybrid-transform slot is never switched (a transient keeps its
  // channel off the transform, and a frame with one out of coupling): the
  // block is one transform.
  const bool aht = own.aht() || (coupling != nullptr && coupling->aht());
  return ac3::encoding::block_hole_count(switched && !aht, carries, holds, loud);
}

// The holes of channel `ch` in block `b`, its own slot and the coupling
// slot (or null) seen through `own` and `coupling`.
int tested_block_holes(EncoderState& s, int ch, int b, SlotView& own, SlotView* coupling) {
  const int holes = mantissa_holes(s, ch, b, own, coupling);
  if (own.aht() || (coupling != nullptr && coupling->aht())) return holes;
  // A long full-bandwidth block whose dither, as the channel hears it, the
  // energy rule would give it at about its input's level is heard as that
  // input (the dither flags dither such a block where their own rule does
  // not; the rule does not run in frames with spectral extension).
  const bool switched = ch < s.nfchans && s.blksw[u(ch)][u(b)];
  if (holes == 0 || switched || ch >= s.nfchans || !s.config.dither || s.frame.spxinu) return holes;
  double signal = 0.0;
  double dither = 0.0;
  add_zero_bin_energy(s, ch, b, signal, dither);
  if (coupling != nullptr) add_coupled_zero_energy(s, ch, b, signal, dither);
  return ac3::encoding::dither_flag(signal, dither) && ac3::encoding::dither_stands_in(signal, dither) ? 0 : holes;
}

// The bytes of a hole test of channel `ch` in block `b` that can change
// within a coding: the pointers and decoded exponents of the block's run in
// each slot the test reads (its own, the coupling slot, and in 2/0 the
// other channel, whose rematrixed bands it decodes too), from the slot's
// first bin (the partner's from bin 0, where the rematrixing bands start)
// to the end of its arrays.
struct ReadBytes {
  std::array<std::span<const std::uint8_t>, EncoderState::HoleMemo::kMostParts> parts;
  int count = 0;

  void add_run(const EncoderState& s, int slot, int b, int from) {
    const RunSyntax& run = s.frame.chansyntax[u(slot)].run_of(b);
    for (const auto* bytes : {&run.baps, &run.decoded}) {
      const std::size_t first = std::min(u(std::max(from, 0)), bytes->size());
      parts[u(count++)] = std::span<const std::uint8_t>(*bytes).subspan(first);
    }
  }
  // Whether each part fits an entry's share (a slot's arrays end by bin 256).
  bool fits() const noexcept {
    return std::ranges::all_of(std::span(parts).first(u(count)), [](auto part) { return part.size() <= u(kBins); });
  }
};

bool same_bytes(const EncoderState::HoleMemo::Entry& e, const ReadBytes& read) noexcept {
  if (e.parts != read.count) return false;
  std::size_t at = 0;
  for (int i = 0; i < read.count; ++i) {
    const auto part = read.parts[u(i)];
    if (e.sizes[u(i)] != part.size() || std::memcmp(e.bytes.data() + at, part.data(), part.size()) != 0) return false;
    at += part.size();
  }
  return true;
}

// tested_block_holes, taken from the memo while one is open and the bytes
// the test reads are those its result was found from. Tests that read an
// AHT slot (their values are the transform's, found otherwise) are not
// memoised.
int block_holes(EncoderState& s, int ch, int b, SlotView& own, SlotView* coupling) {
  if (!s.hole_memo.on || own.aht() || (coupling != nullptr && coupling->aht())) {
    return tested_block_holes(s, ch, b, own, coupling);
  }
  ReadBytes read;
  read.add_run(s, ch, b, s.frame.chansyntax[u(ch)].start_bin);
  if (coupling != nullptr) read.add_run(s, s.cpl_slot, b, s.frame.chansyntax[u(s.cpl_slot)].start_bin);
  if (s.config.acmod == Acmod::k2_0 && ch < 2 && !s.frame.chansyntax[u(1 - ch)].chahtinu) read.add_run(s, 1 - ch, b, 0);
  if (!read.fits()) return tested_block_holes(s, ch, b, own, coupling);
  EncoderState::HoleMemo::Entry& e = s.hole_memo.entries[u(ch)][u(b)];
  if (e.known && same_bytes(e, read)) return e.holes;
  const int holes = tested_block_holes(s, ch, b, own, coupling);
  std::size_t at = 0;
  for (int i = 0; i < read.count; ++i) {
    const auto part = read.parts[u(i)];
    std::memcpy(e.bytes.data() + at, part.data(), part.size());
    e.sizes[u(i)] = static_cast<std::uint16_t>(part.size());
    at += part.size();
  }
  e.parts = read.count;
  e.holes = holes;
  e.known = true;
  return holes;
}

}  // namespace

HoleMemoScope::HoleMemoScope(EncoderState& s) noexcept : s_(s) {
  for (auto& channel : s.hole_memo.entries) {
    for (auto& e : channel) e.known = false;
  }
  s.hole_memo.on = true;
}

HoleMemoScope::~HoleMemoScope() { s_.hole_memo.on = false; }

void coupling_gains(const EncoderState& s, int ch, int b, std::span<double> gains) {
  const FrameSyntax& f = s.frame;
  const std::size_t at = u(b * s.nfchans + ch);
  if (!f.cplinu) {
    std::fill(gains.begin(), gains.end(), 0.0);
    return;
  }
  if (!f.ecplinu) {
    const auto stride = u(std::max(1, f.cplbands.count));
    const std::span<const coupling::Coordinate> coords(f.cplco.data() + at * stride, u(f.cplbands.count));
    ac3::encoding::coupling_gains(f.cplbands, coords, f.mstrcplco[at], gains);
    return;
  }
  // Enhanced coupling rebuilds a band at the coupling channel's energy
  // times the square of its amplitude (the first channel's without chaos).
  std::fill(gains.begin(), gains.end(), 0.0);
  const auto stride = u(std::max(1, f.ecplbands.count));
  const auto bands = u(f.ecplbands.count);
  const int first = f.cplstrtmant;
  const int end = std::min(f.cplendmant, static_cast<int>(gains.size()));
  if (end <= first) return;
  std::array<bool, 22> structure{};
  std::ranges::copy(f.ecplbndstrc, structure.begin());
  ecpl_amplitudes(std::span<const int>(f.ecplamp.data() + at * stride, bands),
                  std::span<const int>(f.ecplchaos.data() + at * stride, bands), false, ch == 0, f.ecplbegsubbnd,
                  f.ecplendsubbnd, structure, gains.subspan(u(first), u(end - first)));
}

void add_coupled_zero_energy(EncoderState& s, int ch, int b, double& signal, double& dither) {
  const ChannelSyntax& c = s.frame.chansyntax[u(s.cpl_slot)];
  const RunSyntax& run = c.run_of(b);
  ac3::encoding::UnallocatedBins bins;
  ac3::encoding::find_unallocated_bins(run.baps, c.start_bin, c.end_bin, bins);
  std::array<double, 256> gains;
  coupling_gains(s, ch, b, gains);
  ac3::encoding::add_coupled_zero_energy(run.decoded, s.coefficients_of(s.cpl_slot, b), bins, gains, dither, signal);
}

void set_frame_input(EncoderState& s, Channels channels) noexcept {
  s.input = channels;
  for (auto& known : s.loudness_known) known.fill(false);
}

void fix_loudness_ranges(EncoderState& s) {
  const FrameSyntax& f = s.frame;
  for (int ch = 0; ch < s.channels; ++ch) {
    const int own = f.chansyntax[u(ch)].end_bin;
    s.loudness_end[u(ch)] = in_coupling(s, ch) ? std::max(own, f.cplendmant) : own;
    s.loudness_known[u(ch)].fill(false);
  }
}

int holes_in_block(EncoderState& s, int ch, int b) {
  SlotView own(s, ch);
  if (!in_coupling(s, ch)) return block_holes(s, ch, b, own, nullptr);
  SlotView coupling(s, s.cpl_slot);
  return block_holes(s, ch, b, own, &coupling);
}

int mantissa_holes_in_block(EncoderState& s, int ch, int b) {
  SlotView own(s, ch);
  if (!in_coupling(s, ch)) return mantissa_holes(s, ch, b, own, nullptr);
  SlotView coupling(s, s.cpl_slot);
  return mantissa_holes(s, ch, b, own, &coupling);
}

int count_holes(EncoderState& s, HoleScope scope, int limit) {
  int holes = 0;
  std::optional<SlotView> coupling;
  if (s.frame.cplinu && s.cpl_slot >= 0) coupling.emplace(s, s.cpl_slot);
  const int first = scope == HoleScope::kLfe ? s.nfchans : 0;
  const int last = scope == HoleScope::kFullBandwidth || s.lfe_slot < 0 ? s.nfchans : s.nfchans + 1;
  for (int ch = first; ch < last; ++ch) {
    SlotView own(s, ch);
    SlotView* shared = in_coupling(s, ch) ? &*coupling : nullptr;
    for (int b = 0; b < s.blocks; ++b) {
      holes += block_holes(s, ch, b, own, shared);
      if (holes >= limit) return limit;
    }
  }
  return holes;
}

bool drop_silent_aht(EncoderState& s) {
  FrameSyntax& f = s.frame;
  if (!f.ahte) return false;
  std::optional<SlotView> coupling;
  if (f.cplinu && s.cpl_slot >= 0) coupling.emplace(s, s.cpl_slot);
  const bool coupling_aht = coupling && coupling->aht();
  bool changed = false;
  for (int ch = 0; ch < s.channels; ++ch) {
    SlotView own(s, ch);
    SlotView* shared = in_coupling(s, ch) ? &*coupling : nullptr;
    const bool with_coupling = shared != nullptr && coupling_aht;
    if (!own.aht() && !with_coupling) continue;
    for (int b = 0; b < s.blocks; ++b) {
      if (block_holes(s, ch, b, own, shared) == 0) continue;
      // Every hybrid-transform slot the block decodes from leaves it.
      f.chansyntax[u(ch)].chahtinu = false;
      if (with_coupling) f.chansyntax[u(s.cpl_slot)].chahtinu = false;
      changed = true;
      break;
    }
  }
  if (!changed) return false;
  f.ahte = false;
  for (int slot = 0; slot < s.slots; ++slot) {
    ChannelSyntax& ch = f.chansyntax[u(slot)];
    if (!ch.chahtinu) ch.chgaqmod = 0;
    f.ahte = f.ahte || ch.chahtinu;
  }
  return true;
}

}  // namespace ac3::eac3::detail
