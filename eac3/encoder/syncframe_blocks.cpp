// The audio frame element and the audio blocks of an E-AC-3 syncframe, and
// the trace the final write fills.
#include <algorithm>

#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/syncframe_writer.hpp"
#include "foundations/syntax/coupling_fields.hpp"
#include "foundations/syntax/delta_segments.hpp"
#include "foundations/syntax/exponent_groups.hpp"

namespace ac3::eac3 {
namespace {

void put_flag(BitWriter& out, bool flag) { out.put(flag ? 1u : 0u, 1); }

template <class T>
void put(BitWriter& out, T value, int bits) {
  out.put(static_cast<std::uint32_t>(value), bits);
}

// The frame's layout as the writer needs it.
struct Shape {
  int nfchans = 0;
  int blocks = 0;
  int lfe_slot = -1;
  int cpl_slot = -1;
  bool independent = true;
  bool expstre = true;  // per-block strategies (always with fewer than six blocks)
};

// Slots in chansyntax run full-bandwidth channels first, then the LFE, then the coupling channel.
// For example, five full channels with LFE and coupling give lfe_slot 5 and cpl_slot 6; two
// channels with coupling but no LFE give cpl_slot 2. expstre is forced true unless numblkscod is
// 3, where it follows the frame's choice.
Shape shape_of(const FrameConfig& c, const FrameSyntax& f) noexcept {
  Shape s;
  s.nfchans = fullbw_channel_count(c.acmod);
  s.blocks = detail::blocks_of(c.numblkscod);
  s.lfe_slot = c.lfe ? s.nfchans : -1;
  s.cpl_slot = f.cplinu ? s.nfchans + (c.lfe ? 1 : 0) : -1;
  s.independent = c.strmtyp == StreamType::kIndependent;
  s.expstre = c.numblkscod != 3 || f.expstre;
  return s;
}

// Callers must pass a real slot index. lfe_slot and cpl_slot are -1 when absent, so every use of
// them here is guarded by c.lfe or f.cplinu.
const ChannelSyntax& slot(const FrameSyntax& f, int index) noexcept {
  return f.chansyntax[static_cast<std::size_t>(index)];
}

// A run's strategy is sent only in the block where the run begins. Later blocks of the run send
// code 0, the AC-3 reuse code, so the decoder keeps the earlier exponents.
std::uint32_t strategy_code(const ChannelSyntax& ch, int block) noexcept {
  return ch.run_starts(block) ? static_cast<std::uint32_t>(ch.run_of(block).strategy) : 0u;
}

// Only full-bandwidth channels count. The result sets the audfrm flag and also gates the per-block
// blksw bits in write_audblk, so both calls must see the same frame.
bool block_switching(const FrameSyntax& f, const Shape& s) noexcept {
  for (int ch = 0; ch < s.nfchans; ++ch) {
    for (int b = 0; b < s.blocks; ++b) {
      if (slot(f, ch).blksw[static_cast<std::size_t>(b)] != 0) return true;
    }
  }
  return false;
}

// Scans every slot, the LFE included, and every run. The result sets the frame's delta flag in
// audfrm and decides whether write_audblk calls write_delta_information at all.
bool any_delta(const FrameSyntax& f) noexcept {
  for (const ChannelSyntax& ch : f.chansyntax) {
    for (int r = 0; r < ch.run_count; ++r) {
      if (ch.runs[static_cast<std::size_t>(r)].delta.nseg > 0) return true;
    }
  }
  return false;
}

bool has_segments(const ChannelSyntax& ch, int block) noexcept { return ch.run_of(block).delta.nseg > 0; }

// Rematrixing bands below the coupling or extension region.
int remat_bands(const FrameSyntax& f) noexcept {
  if (f.cplinu && f.ecplinu) {
    constexpr int kByBegf[5] = {0, 1, 2, 3, 3};
    return f.cplbegf < 5 ? kByBegf[std::max(0, f.cplbegf)] : 4;
  }
  if (f.cplinu) return f.cplbegf == 0 ? 2 : f.cplbegf <= 2 ? 3 : 4;
  if (f.spxinu && f.spxbegf < 2) return 3;
  return 4;
}

// Per-block, per-channel arrays are block-major. Block 2 of a five-channel frame, channel 1, is
// index 2*5+1 = 11.
std::size_t per_block(int block, int nfchans, int ch) noexcept {
  return static_cast<std::size_t>(block * nfchans + ch);
}

// Sent in block 0 only. Every full-bandwidth channel is marked as using extension; mono sends no
// chinspx bits. Band structure bits cover subbands spxbegsubbnd+1 up to spxendsubbnd-1, so
// begsubbnd 2 and endsubbnd 6 give three bits, for subbands 3, 4 and 5.
void write_spx_strategy(BitWriter& out, const FrameSyntax& f, const FrameConfig& c, const Shape& s) {
  put_flag(out, f.spxinu);
  if (!f.spxinu) return;
  if (c.acmod != Acmod::k1_0) {
    for (int ch = 0; ch < s.nfchans; ++ch) put_flag(out, true);  // chinspx
  }
  put(out, f.spxstrtf, 2);
  put(out, f.spxbegf, 3);
  put(out, f.spxendf, 3);
  put_flag(out, true);  // spxbndstrce
  for (int bnd = f.spxbegsubbnd + 1; bnd < f.spxendsubbnd; ++bnd) put(out, f.spxbndstrc[static_cast<std::size_t>(bnd)], 1);
}

void write_spx_coordinates(BitWriter& out, const FrameSyntax& f, const Shape& s, int b) {
  // The stride is at least 1, so a zero band count still yields a valid base index while the inner
  // loop writes nothing.
  const int bands = std::max(1, f.spxbands.count);
  // One freshness decision covers all channels of the block. Block 0 always sends coordinates
  // without a spxcoe bit; later blocks send spxcoe per channel and skip the coordinates when it is
  // 0.
  const bool fresh = b == 0 || f.spxcoe[static_cast<std::size_t>(b)] != 0;
  for (int ch = 0; ch < s.nfchans; ++ch) {
    if (b > 0) put_flag(out, fresh);  // spxcoe
    if (!fresh) continue;
    const std::size_t at = per_block(b, s.nfchans, ch);
    put(out, f.spxblnd[at], 5);
    put(out, f.mstrspxco[at], 2);
    for (int j = 0; j < f.spxbands.count; ++j) {
      const coupling::Coordinate& co = f.spxco[at * static_cast<std::size_t>(bands) + static_cast<std::size_t>(j)];
      put(out, co.exponent, 4);
      put(out, co.mantissa, 2);
    }
  }
}

// Called for block 0 only; later blocks inherit the strategy. In 2/0 the chincpl bits are not sent
// and phsflginu 0 is sent instead. cplendf is omitted while extension is on.
void write_coupling_strategy(BitWriter& out, const FrameSyntax& f, const FrameConfig& c, const Shape& s) {
  put_flag(out, f.ecplinu);
  if (c.acmod != Acmod::k2_0) {
    for (int ch = 0; ch < s.nfchans; ++ch) put_flag(out, true);  // chincpl
  }
  if (!f.ecplinu) {
    if (c.acmod == Acmod::k2_0) put_flag(out, false);  // phsflginu
    put(out, f.cplbegf, 4);
    if (!f.spxinu) put(out, f.cplendf, 4);
    put_flag(out, true);  // cplbndstrce
    for (int k = 1; k < f.cplsubbands; ++k) put(out, f.cplbndstrc[static_cast<std::size_t>(k)], 1);
    return;
  }
  put(out, f.cplbegf, 4);
  if (!f.spxinu) put(out, f.cplendf, 4);
  put_flag(out, true);  // ecplbndstrce
  // Enhanced coupling band structure bits never start below subband 9. With ecplbegsubbnd 3 the
  // loop still begins at 9.
  for (int sb = std::max(9, f.ecplbegsubbnd + 1); sb < f.ecplendsubbnd; ++sb) {
    put(out, f.ecplbndstrc[static_cast<std::size_t>(sb)], 1);
  }
}

// Standard coupling sends cplcoe per channel from block 1 on and master plus per-band coordinates
// when fresh. Enhanced coupling sends ecplangleintrp every block, then amplitudes per channel.
// Channels after the first also send angle, chaos and an ecpltrans of 0.
void write_coupling_coordinates(BitWriter& out, const FrameSyntax& f, const Shape& s, int b) {
  const bool fresh = b == 0 || f.cplcoe[static_cast<std::size_t>(b)] != 0;
  if (!f.ecplinu) {
    const int bands = std::max(1, f.cplbands.count);
    for (int ch = 0; ch < s.nfchans; ++ch) {
      if (b > 0) put_flag(out, fresh);  // cplcoe
      if (!fresh) continue;
      const std::size_t at = per_block(b, s.nfchans, ch);
      syntax::write_coupling_coordinates(out, f.mstrcplco[at],
                                         std::span(f.cplco).subspan(at * static_cast<std::size_t>(bands),
                                                                    static_cast<std::size_t>(f.cplbands.count)));
    }
    return;
  }
  const int bands = std::max(1, f.ecplbands.count);
  put_flag(out, f.ecplangleintrp);
  for (int ch = 0; ch < s.nfchans; ++ch) {
    if (b > 0) {
      put_flag(out, fresh);              // ecplparam1e
      if (ch > 0) put_flag(out, fresh);  // ecplparam2e
    }
    // Unlike the standard path, the band stride is folded into the base index here, so the inner
    // loops add only j.
    const std::size_t at = per_block(b, s.nfchans, ch) * static_cast<std::size_t>(bands);
    if (fresh) {
      for (int j = 0; j < f.ecplbands.count; ++j) put(out, f.ecplamp[at + static_cast<std::size_t>(j)], 5);
      if (ch > 0) {
        for (int j = 0; j < f.ecplbands.count; ++j) {
          put(out, f.ecplangle[at + static_cast<std::size_t>(j)], 6);
          put(out, f.ecplchaos[at + static_cast<std::size_t>(j)], 3);
        }
      }
    }
    if (ch > 0) put_flag(out, false);  // ecpltrans
  }
}

// Whether block b sends delta information: some stream other than the LFE
// has segments in b, or had them in b - 1 and must switch them off.
bool sends_delta(const FrameSyntax& f, const Shape& s, int b) noexcept {
  // Example: a channel with segments only in block 1 makes blocks 1 and 2 send deltbaie. Block 2
  // sends state none to switch them off, and block 3 sends nothing.
  for (int i = 0; i < static_cast<int>(f.chansyntax.size()); ++i) {
    if (i == s.lfe_slot) continue;
    const ChannelSyntax& ch = slot(f, i);
    if (has_segments(ch, b) || (b > 0 && has_segments(ch, b - 1))) return true;
  }
  return false;
}

// Order follows the bitstream: the coupling state, then each full-bandwidth channel's state, then
// the segments in that same order. A channel whose segments ended in b-1 gets kNone, which clears
// them at the decoder.
void write_delta_information(BitWriter& out, const FrameSyntax& f, const Shape& s, int b,
                             verify::Eac3BlockTrace* trace) {
  const bool deltbaie = sends_delta(f, s, b);
  put_flag(out, deltbaie);
  if (trace != nullptr) trace->deltbaie = deltbaie ? 1 : 0;
  if (!deltbaie) return;
  using syntax::DeltaState;
  auto state = [&](int i) { return has_segments(slot(f, i), b) ? DeltaState::kNew : DeltaState::kNone; };
  if (f.cplinu) syntax::write_delta_state(out, state(s.cpl_slot));
  for (int ch = 0; ch < s.nfchans; ++ch) syntax::write_delta_state(out, state(ch));
  if (f.cplinu && state(s.cpl_slot) == DeltaState::kNew) {
    syntax::write_delta_segments(out, slot(f, s.cpl_slot).run_of(b).delta);
  }
  for (int ch = 0; ch < s.nfchans; ++ch) {
    if (state(ch) == DeltaState::kNew) syntax::write_delta_segments(out, slot(f, ch).run_of(b).delta);
  }
}

// The block's record in the trace, from the frame's decisions.
void trace_block(verify::Eac3BlockTrace& t, const FrameSyntax& f, const Shape& s, int b, std::uint64_t offset) {
  // Called before any of the block's bits are written, so bit_offset is the block's start relative
  // to the syncframe's first bit.
  t.reached = true;
  t.bit_offset = offset;
  t.cplinu = f.cplinu ? 1 : 0;
  t.ecplinu = f.cplinu && f.ecplinu ? 1 : 0;
  t.cplstrtmant = f.cplinu ? f.cplstrtmant : 0;
  t.cplendmant = f.cplinu ? f.cplendmant : 0;
  t.spxinu = f.spxinu ? 1 : 0;
  t.spx_start_bin = f.spxinu ? f.spxbegbin : 0;
  t.spx_end_bin = f.spxinu ? f.spxendbin : 0;
  t.spx_copy_start_bin = f.spxinu ? f.spxcopybin : 0;

  t.streams.resize(f.chansyntax.size());
  for (std::size_t i = 0; i < f.chansyntax.size(); ++i) {
    const ChannelSyntax& ch = f.chansyntax[i];
    const RunSyntax& run = ch.run_of(b);
    verify::Eac3StreamTrace& st = t.streams[i];
    // The stream's coded bins only: the coupling channel's from its first
    // coupled bin.
    const auto coded = [&](const std::vector<std::uint8_t>& bins) {
      // The start bin is clamped into [0, size]. For example, start_bin 37 over 256 decoded bins
      // records 219 exponents and baps.
      const std::size_t first = std::min(static_cast<std::size_t>(std::max(ch.start_bin, 0)), bins.size());
      return bins.begin() + static_cast<std::ptrdiff_t>(first);
    };
    st.exponents.assign(coded(run.decoded), run.decoded.end());
    st.baps.assign(coded(run.baps), run.baps.end());
    st.delta = run.delta;
    st.start_bin = ch.start_bin;
    st.endmant = ch.end_bin;
    st.ahtinu = ch.chahtinu ? 1 : 0;
    // AHT gain mode and gains belong to the frame, so they are recorded only on block 0 and
    // cleared for the others.
    st.chgaqmod = b == 0 && ch.chahtinu ? ch.chgaqmod : 0;
    if (b == 0 && ch.chahtinu) {
      st.aht_gains.assign(ch.aht_gains.begin(), ch.aht_gains.end());
    } else {
      st.aht_gains.clear();
    }
  }

  t.channel_records.resize(static_cast<std::size_t>(s.nfchans));
  for (int ch = 0; ch < s.nfchans; ++ch) {
    verify::Eac3ChannelTrace& ct = t.channel_records[static_cast<std::size_t>(ch)];
    // Each record is reset first, because a resized vector keeps whatever an earlier frame left in
    // existing entries.
    ct = verify::Eac3ChannelTrace{};
    ct.blksw = slot(f, ch).blksw[static_cast<std::size_t>(b)];
    ct.chincpl = f.cplinu ? 1 : 0;
    const std::size_t at = per_block(b, s.nfchans, ch);
    if (f.cplinu && !f.ecplinu) {
      const int bands = std::max(1, f.cplbands.count);
      // One coordinate per 12-bin subband. Subband i starts at bin cplstrtmant+12*i and takes the
      // coordinate of the band holding that bin, or the last band if none matches. For example,
      // cplstrtmant 37 and i 2 give bin 61.
      for (int i = 0; i < f.cplsubbands; ++i) {
        const int bin = f.cplstrtmant + 12 * i;
        int band = f.cplbands.count - 1;
        for (int j = 0; j < f.cplbands.count; ++j) {
          const auto jj = static_cast<std::size_t>(j);
          if (bin >= f.cplbands.start[jj] && bin < f.cplbands.start[jj] + f.cplbands.width[jj]) {
            band = j;
            break;
          }
        }
        // Reached only when cplbands.count is 0, since the default band is then -1.
        if (band < 0) break;
        const coupling::Coordinate co = f.cplco[at * static_cast<std::size_t>(bands) + static_cast<std::size_t>(band)];
        ct.cplco.push_back(coupling::decode_coordinate(co, f.mstrcplco[at], 4));
      }
    } else if (f.cplinu) {
      const auto bands = static_cast<std::size_t>(std::max(1, f.ecplbands.count));
      const auto first = f.ecplamp.begin() + static_cast<std::ptrdiff_t>(at * bands);
      const auto count = static_cast<std::ptrdiff_t>(f.ecplbands.count);
      ct.ecplamp.assign(first, first + count);
      // The first channel is the reference: it sends no angles or chaos.
      if (ch > 0) {
        const auto angle = f.ecplangle.begin() + static_cast<std::ptrdiff_t>(at * bands);
        ct.ecplangle.assign(angle, angle + count);
        const auto chaos = f.ecplchaos.begin() + static_cast<std::ptrdiff_t>(at * bands);
        ct.ecplchaos.assign(chaos, chaos + count);
      }
    }
    ct.chinspx = f.spxinu ? 1 : 0;
    if (f.spxinu) {
      const auto bands = static_cast<std::size_t>(std::max(1, f.spxbands.count));
      ct.spxblnd = f.spxblnd[at];
      for (int j = 0; j < f.spxbands.count; ++j) {
        ct.spxco.push_back(coupling::decode_coordinate(f.spxco[at * bands + static_cast<std::size_t>(j)], f.mstrspxco[at], 2));
      }
    }
  }
  // Marks the record complete for whoever reads the trace.
  t.bit_allocation_computed = true;
}

}  // namespace

namespace detail {

// Field order must match the decoder's audfrm parse exactly; a single misplaced bit shifts
// everything after it. expstre and ahte are present only for six-block frames (numblkscod 3).
void write_audfrm(BitWriter& out, const FrameConfig& c, const FrameSyntax& f, bool aux) {
  const Shape s = shape_of(c, f);
  if (c.numblkscod == 3) {
    put_flag(out, f.expstre);
    put_flag(out, f.ahte);
  }
  put(out, f.snroffststr(), 2);
  put_flag(out, f.transproce);
  put_flag(out, block_switching(f, s));
  put_flag(out, true);  // dithflage
  put_flag(out, true);  // bamode
  put_flag(out, f.fgaincodes_sent());
  put_flag(out, any_delta(f));
  put_flag(out, aux);
  put_flag(out, f.spxattene);
  if (static_cast<unsigned>(c.acmod) > 1) {
    put_flag(out, f.cplinu);
    // Coupling is decided once per frame: block 0 carries cplinu and blocks 1 onward send cplstre
    // 0.
    for (int b = 1; b < s.blocks; ++b) put_flag(out, false);  // cplstre: coupling use is constant over the frame
  }
  if (s.expstre) {
    for (int b = 0; b < s.blocks; ++b) {
      if (f.cplinu) put(out, strategy_code(slot(f, s.cpl_slot), b), 2);
      for (int ch = 0; ch < s.nfchans; ++ch) put(out, strategy_code(slot(f, ch), b), 2);
    }
  } else {
    // Without per-block strategies, each stream's exponent pattern for the whole frame is one
    // 5-bit frmchexpstr code.
    if (f.cplinu) put(out, slot(f, s.cpl_slot).frmchexpstr, 5);
    for (int ch = 0; ch < s.nfchans; ++ch) put(out, slot(f, ch).frmchexpstr, 5);
  }
  if (c.lfe) {
    // LFE exponent strategy is one bit per block, 1 where a new run begins.
    for (int b = 0; b < s.blocks; ++b) put_flag(out, slot(f, s.lfe_slot).run_starts(b));
  }
  // Independent streams only. Shorter frames send convexpstre 0; six-block frames always carry a
  // 5-bit convexpstr of 0 per channel.
  if (s.independent) {
    if (c.numblkscod != 3) {
      put_flag(out, false);  // convexpstre
    } else {
      for (int ch = 0; ch < s.nfchans; ++ch) put(out, 0, 5);  // convexpstr
    }
  }
  if (f.ahte) {
    // chahtinu is sent only for streams whose exponents form a single run over the frame. The cost
    // is counted the same way in slot_side_bits.
    if (f.cplinu && slot(f, s.cpl_slot).run_count == 1) put_flag(out, slot(f, s.cpl_slot).chahtinu);
    for (int ch = 0; ch < s.nfchans; ++ch) {
      if (slot(f, ch).run_count == 1) put_flag(out, slot(f, ch).chahtinu);
    }
    if (c.lfe && slot(f, s.lfe_slot).run_count == 1) put_flag(out, slot(f, s.lfe_slot).chahtinu);
  }
  // Strategy 0 carries one frame-wide offset pair here; any other strategy sends its offsets in
  // block 0's audblk instead.
  if (f.snroffststr() == 0) {
    put(out, f.csnroffst, 6);
    put(out, f.fsnroffst, 4);
  }
  if (f.transproce) {
    for (int ch = 0; ch < s.nfchans; ++ch) {
      const auto i = static_cast<std::size_t>(ch);
      put_flag(out, f.chintransproc[i]);
      if (!f.chintransproc[i]) continue;
      // The location is stored in bins and sent in units of 4 within 10 bits, so values not
      // divisible by 4 are rounded down.
      put(out, f.transprocloc[i] / 4, 10);
      put(out, f.transproclen[i], 8);
    }
  }
  if (f.spxattene) {
    for (int ch = 0; ch < s.nfchans; ++ch) {
      const std::int32_t code = f.spxattencod[static_cast<std::size_t>(ch)];
      // A negative code means no attenuation for that channel; only the presence bit is sent.
      put_flag(out, code >= 0);
      if (code >= 0) put(out, code, 5);
    }
  }
  if (c.numblkscod != 0) put_flag(out, false);  // blkstrtinfoe
}

// Writes one audio block in bitstream order, reading per-block values from f at index b. The trace
// record, when present, is filled before the first bit so its offset marks the block start.
void write_audblk(BitWriter& out, const FrameConfig& c, const FrameSyntax& f, int b, std::span<const std::uint8_t> aux,
                  std::uint64_t frame_start, verify::Eac3SubstreamTrace* trace) {
  const Shape s = shape_of(c, f);
  const auto bi = static_cast<std::size_t>(b);
  verify::Eac3BlockTrace* bt = trace != nullptr ? &trace->blocks[bi] : nullptr;
  if (bt != nullptr) trace_block(*bt, f, s, b, out.bit_count() - frame_start);

  if (block_switching(f, s)) {
    for (int ch = 0; ch < s.nfchans; ++ch) put(out, slot(f, ch).blksw[bi], 1);
  }
  for (int ch = 0; ch < s.nfchans; ++ch) put(out, f.dithflag[static_cast<std::size_t>(ch)][bi], 1);

  // A word is sent in block 0 and whenever it changes. dynrng2 is gated by
  // its own profile: it is sent whenever it was measured.
  const FrameMetadata& m = f.metadata;
  // dynrng is sent in block 0 and in any block whose word differs from the previous one. Words 10,
  // 10, 12 are sent in blocks 0 and 2 only.
  const bool dynrnge = c.drc.has_value() && (b == 0 || m.dynrng[bi] != m.dynrng[bi - 1]);
  put_flag(out, dynrnge);
  if (dynrnge) put(out, m.dynrng[bi], 8);
  if (c.acmod == Acmod::kDualMono) {
    const bool dynrng2e = c.drc2.has_value() && (b == 0 || m.dynrng2[bi] != m.dynrng2[bi - 1]);
    put_flag(out, dynrng2e);
    if (dynrng2e) put(out, m.dynrng2[bi], 8);
  }

  // The extension strategy is written once, in block 0; coordinates follow in every block while it
  // is on.
  if (b > 0) {
    put_flag(out, false);  // spxstre: block 0's strategy holds
  } else {
    write_spx_strategy(out, f, c, s);
  }
  if (f.spxinu) write_spx_coordinates(out, f, s, b);
  if (f.cplinu && b == 0) write_coupling_strategy(out, f, c, s);
  if (f.cplinu) write_coupling_coordinates(out, f, s, b);

  if (c.acmod == Acmod::k2_0) {
    // The whole flag array is compared, so a change in any band resends every band's flag.
    const bool rematstr = b == 0 || f.rematflg[bi] != f.rematflg[bi - 1];
    if (b > 0) put_flag(out, rematstr);
    if (rematstr) {
      for (int bnd = 0; bnd < remat_bands(f); ++bnd) put(out, f.rematflg[bi][static_cast<std::size_t>(bnd)], 1);
    }
  }

  // chbwcod only exists when neither coupling nor extension sets the channel's upper bound. It is
  // sent with each new exponent run.
  if (!f.cplinu && !f.spxinu) {
    for (int ch = 0; ch < s.nfchans; ++ch) {
      if (slot(f, ch).run_starts(b)) put(out, f.chbwcod, 6);
    }
  }
  if (f.cplinu && slot(f, s.cpl_slot).run_starts(b)) {
    syntax::write_exponent_groups(out, slot(f, s.cpl_slot).run_of(b).coupling_exponents);
  }
  for (int ch = 0; ch < s.nfchans; ++ch) {
    if (!slot(f, ch).run_starts(b)) continue;
    syntax::write_exponent_groups(out, slot(f, ch).run_of(b).exponents);
    put(out, 0, 2);  // gainrng
  }
  if (c.lfe && slot(f, s.lfe_slot).run_starts(b)) {
    syntax::write_exponent_groups(out, slot(f, s.lfe_slot).run_of(b).exponents);
  }

  // The bit-allocation parameters are sent only in block 0 and reused by every later block.
  put_flag(out, b == 0);  // baie: the frame's one code set, in block 0
  if (b == 0) {
    put(out, f.bitalloc.sdcycod, 2);
    put(out, f.bitalloc.fdcycod, 2);
    put(out, f.bitalloc.sgaincod, 2);
    put(out, f.bitalloc.dbpbcod, 2);
    put(out, f.bitalloc.floorcod, 3);
  }
  if (f.snroffststr() != 0) {
    // Offsets per block and channel: block 0's (snroffste implied) hold
    // for the frame, snroffste 0 in the later blocks.
    if (b > 0) {
      put_flag(out, false);
    } else {
      put(out, f.csnroffst, 6);
      if (f.cplinu) put(out, f.fsnroffst_of(s.cpl_slot), 4);  // cplfsnroffst
      for (int ch = 0; ch < s.nfchans; ++ch) put(out, f.fsnroffst_of(ch), 4);
      if (c.lfe) put(out, f.fsnroffst_of(s.lfe_slot), 4);
    }
  }
  // When fast-gain codes are sent, every block repeats fgaincode 1 and one 3-bit code per stream.
  if (f.fgaincodes_sent()) {
    put_flag(out, true);  // fgaincode
    if (f.cplinu) put(out, f.fgaincod_of(s.cpl_slot), 3);
    for (int ch = 0; ch < s.nfchans; ++ch) put(out, f.fgaincod_of(ch), 3);
    if (c.lfe) put(out, f.fgaincod_of(s.lfe_slot), 3);
  }
  if (s.independent) put_flag(out, false);  // convsnroffste
  if (f.cplinu) {
    if (b > 0) {
      // Leak values from block 0 stay in force for the rest of the frame.
      put_flag(out, false);  // cplleake: block 0's leak codes hold
    } else {
      put(out, f.cplfleak, 3);
      put(out, f.cplsleak, 3);
    }
  }
  if (any_delta(f)) write_delta_information(out, f, s, b, bt);
  // aux is sent whole in block 0's skip field, behind a 9-bit byte count; assemble_syncframe
  // rejects sizes over kMaxAuxBytes first. Later blocks send skiple 0.
  if (!aux.empty()) {
    put_flag(out, b == 0);  // skiple
    if (b == 0) {
      put(out, aux.size(), 9);
      for (std::uint8_t byte : aux) put(out, byte, 8);
    }
  }
  // Mantissas arrive already packed into words per block and are appended last.
  out.put_fields(std::span<const MantissaBlockWriter::Word>(f.mantissas[bi]));
}

// Predicts side-information cost without writing. signalling packs bit 0 for expstre, bit 1 for
// any delta, and bit 2+b for each block sending deltbaie. Deltas in blocks 0 and 1 give 1|2|4|8 =
// 15.
SlotSideBits slot_side_bits(const FrameConfig& c, const FrameSyntax& f, int index) noexcept {
  const Shape s = shape_of(c, f);
  SlotSideBits r;
  r.signalling = s.expstre ? 1u : 0u;
  if (any_delta(f)) {
    r.signalling |= 2u;
    for (int b = 0; b < s.blocks; ++b) {
      if (sends_delta(f, s, b)) r.signalling |= 4u << b;
    }
  }
  // The SNR offsets: the frame's in audfrm, or block 0's per channel and
  // snroffste in the later blocks. The fast-gain codes: fgaincode and a
  // code per channel in every block, or none.
  const int streams = (f.cplinu ? 1 : 0) + s.nfchans + (c.lfe ? 1 : 0);
  // Own offsets cost csnroffst, a fine offset per stream and snroffste in each later block. Two
  // channels plus coupling over six blocks give 6+12+5 = 23 bits; otherwise the frame pair costs
  // 6+4 = 10.
  r.bits = f.own_offsets() ? 6 + 4 * streams + (s.blocks - 1) : 10;
  if (f.fgaincodes_sent()) r.bits += s.blocks * (1 + 3 * streams);
  const bool fullbw = index >= 0 && index < s.nfchans;
  const bool lfe = index >= 0 && index == s.lfe_slot;
  const bool cpl = index >= 0 && index == s.cpl_slot;
  // An index outside every slot returns only the frame-level cost.
  if (!fullbw && !lfe && !cpl) return r;
  const ChannelSyntax& ch = slot(f, index);
  const bool chbwcod = fullbw && !f.cplinu && !f.spxinu;
  for (int b = 0; b < s.blocks; ++b) {
    const RunSyntax& run = ch.run_of(b);
    if (ch.run_starts(b)) {
      const EncodedExponents& e = cpl ? run.coupling_exponents : run.exponents;
      // Each new run costs a 4-bit absolute exponent and 7 bits per group code. Full-bandwidth
      // channels add gainrng, plus chbwcod when it is sent.
      r.bits += 4 + 7 * static_cast<std::int64_t>(e.codes.size());
      if (fullbw) r.bits += 2 + (chbwcod ? 6 : 0);  // gainrng, chbwcod
    }
    // nseg - 1, then offset, length and ba of each segment.
    if (!lfe && run.delta.nseg > 0) r.bits += 3 + 12 * static_cast<std::int64_t>(run.delta.nseg);
  }
  if (f.ahte && ch.run_count == 1) r.bits += 1;  // chahtinu
  return r;
}

}  // namespace detail

// Writes bsi, audfrm and then each block. start is taken before bsi so block offsets count from
// the syncframe's first bit. The trace header is filled after audfrm and before the blocks, whose
// records it holds.
void write_syncframe(BitWriter& out, const FrameConfig& c, int words, const FrameSyntax& f,
                     std::span<const std::uint8_t> aux, verify::Eac3SubstreamTrace* trace) {
  const std::uint64_t start = out.bit_count();
  detail::write_bsi(out, c, words, f);
  detail::write_audfrm(out, c, f, !aux.empty());
  const Shape s = shape_of(c, f);
  if (trace != nullptr) {
    trace->clear();
    trace->strmtyp = static_cast<std::uint8_t>(c.strmtyp);
    trace->substreamid = c.substreamid;
    trace->blocks_per_syncframe = s.blocks;
    trace->fullbw_channels = s.nfchans;
    trace->channels = s.nfchans + (c.lfe ? 1 : 0);
    trace->transproce = f.transproce;
    if (f.transproce) {
      trace->chintransproc = f.chintransproc;
      trace->transprocloc = f.transprocloc;
      trace->transproclen = f.transproclen;
    }
  }
  for (int b = 0; b < s.blocks; ++b) detail::write_audblk(out, c, f, b, aux, start, trace);
}

}  // namespace ac3::eac3
