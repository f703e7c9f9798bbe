// The E-AC-3 rate control knows a frame's side information by writing the
// frame, and after a change of one slot's runs or own allocation by what
// the change changes: the slot's side bits, where the frame-wide signalling
// stays as it was. Each change below is made on a frame as the encoder left
// it, and the count compared with the frame written before and after; then
// whole encodes run with every count the rate control answers without
// writing checked against the frame written.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/syncframe_writer.hpp"
#include "hole_material.hpp"
#include "kestrune/eac3.hpp"

namespace ac3::eac3 {
namespace {

// Converts an int index or length to std::size_t for indexing vectors and arrays.
auto u(int i) noexcept { return static_cast<std::size_t>(i); }

using test::HoleMaterial;

// Starts from a default FrameConfig and sets only the channel mode, LFE and bitrate.
FrameConfig layout(Acmod acmod, bool lfe, std::uint32_t kbps) {
  FrameConfig c;
  c.acmod = acmod;
  c.lfe = lfe;
  c.bitrate_kbps = kbps;
  return c;
}

// Encodes `frames` frames of `material`; the encoder's state then holds the
// last of them as coded.
void encode(FrameEncoder& enc, HoleMaterial material, int frames) {
  // Reads the encoder's internal state to get its LFE flag; `s` refers to the live state, not a
  // copy.
  const detail::EncoderState& s = detail::EncoderAccess::of(enc);
  const int spf = enc.samples_per_frame();
  // One buffer per channel of spf * frames samples, cut into frames below, so the material runs on
  // without a break between frames.
  const auto pcm = test::hole_material(material, enc.channel_count(), s.config.lfe, spf * frames);
  for (int f = 0; f < frames; ++f) {
    std::vector<std::span<const float>> spans;
    // Frame f covers samples f * spf up to (f + 1) * spf of each channel.
    for (const auto& x : pcm) spans.push_back(std::span<const float>(x).subspan(u(f * spf), u(spf)));
    // An assertion failure here only leaves this helper, so callers check HasFatalFailure before
    // they go on.
    ASSERT_TRUE(enc.encode_frame(spans, {}).has_value()) << "frame " << f;
  }
}

// Writes the current frame from scratch and returns its length in bits. This is the reference
// every counted difference is checked against; the 1 and the null pointer are passed as given.
std::int64_t written_bits(const detail::EncoderState& s) {
  BitWriter w;
  write_syncframe(w, s.config, 1, s.frame, {}, nullptr);
  return static_cast<std::int64_t>(w.bit_count());
}

// Returns the run that covers block b in `slot`, whether b starts that run or lies inside it.
const RunSyntax& run_at(const detail::EncoderState& s, int slot, int b) {
  return s.frame.chansyntax[u(slot)].run_of(b);
}

bool any_segments(const detail::EncoderState& s) {
  for (int slot = 0; slot < s.slots; ++slot) {
    const ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
    for (int r = 0; r < ch.run_count; ++r) {
      if (ch.runs[u(r)].delta.nseg > 0) return true;
    }
  }
  return false;
}

// Whether the slot's coding differs between two states of the frame: its
// runs, strategies, delta segments or own allocation.
bool slot_changed(const FrameSyntax& a, const FrameSyntax& b, int slot, int blocks) {
  const ChannelSyntax& x = a.chansyntax[u(slot)];
  const ChannelSyntax& y = b.chansyntax[u(slot)];
  if (x.run_count != y.run_count || a.chfsnroffst[u(slot)] != b.chfsnroffst[u(slot)] ||
      a.chfgaincod[u(slot)] != b.chfgaincod[u(slot)]) {
    return true;
  }
  for (int k = 0; k < blocks; ++k) {
    if (x.run_starts(k) != y.run_starts(k) || x.run_of(k).strategy != y.run_of(k).strategy ||
        x.run_of(k).delta.nseg != y.run_of(k).delta.nseg) {
      return true;
    }
  }
  return false;
}

// The slot's run holding block b split there, the new run at `e`.
void split(detail::EncoderState& s, int slot, int b, ExpStrategy e) { detail::split_exponent_run(s, slot, b, e); }

// Each case encodes a few frames, checks that the frame has the property it names, then counts the
// slot's side bits and writes the frame before and after one change. The change is then undone and
// counted the other way.
TEST(Eac3OverheadCount, AChangeOfOneSlotMovesTheFrameByTheSlotsOwnSideBits) {
  struct Case {
    std::string what;
    FrameConfig config;
    HoleMaterial material;
    int frames;
    int slot;
    // What the frame must hold for the case to test what it names.
    std::function<bool(const detail::EncoderState&)> holds;
    std::function<void(detail::EncoderState&)> change;
    bool frame_wide;  // the change alters frame-wide signalling: the frame is written again
    // New runs take delta allocations of their own; else none, as in a
    // frame stepped down without them.
    bool delta = false;
  };
  // In this layout slots 0 to 4 are full-bandwidth and slot 5 is the LFE, as the cases' checks of
  // lfe_slot require; with coupling on, slot 6 is the coupling channel.
  const FrameConfig surround = layout(Acmod::k3_2, true, 96);
  FrameConfig coupled = surround;
  coupled.coupling = true;
  FrameConfig two_blocks = layout(Acmod::k2_0, false, 64);
  two_blocks.numblkscod = 1;
  FrameConfig hybrid = layout(Acmod::k2_0, false, 512);
  hybrid.aht = true;
  FrameConfig extended = layout(Acmod::k2_0, false, 64);
  extended.spx = true;
  const auto strategy_of = [](const detail::EncoderState& s, int slot, int b) { return run_at(s, slot, b).strategy; };
  const auto one_run = [](const detail::EncoderState& s, int slot) {
    return s.frame.chansyntax[u(slot)].run_count == 1;
  };

  const Case cases[] = {
      {"a full-bandwidth block's own exponents at its run's strategy, strategies per block", surround,
       HoleMaterial::kFilm, 4, 0, [&](const auto& s) { return s.frame.expstre && one_run(s, 0); },
       [&](auto& s) { split(s, 0, 2, strategy_of(s, 0, 2)); }, false},
      {"a full-bandwidth run coded finer in place", surround, HoleMaterial::kFilm, 4, 4,
       [&](const auto& s) { return strategy_of(s, 4, 0) == ExpStrategy::kD45 && one_run(s, 4); },
       [&](auto& s) { split(s, 4, 0, ExpStrategy::kD15); }, false},
      {"frame strategy codes kept: the new run at the strategy its length implies", surround, HoleMaterial::kFilm, 1,
       0, [&](const auto& s) { return !s.frame.expstre && one_run(s, 0); },
       [&](auto& s) { split(s, 0, 4, ExpStrategy::kD25); }, false},
      {"strategies per block switched on by a split", surround, HoleMaterial::kFilm, 1, 0,
       [&](const auto& s) { return !s.frame.expstre && one_run(s, 0); },
       [&](auto& s) {
         // A split at block 3 of a single run under frame strategy codes must switch per-block
         // strategies on, which is why this case is marked frame-wide.
         split(s, 0, 3, ExpStrategy::kD15);
         EXPECT_TRUE(s.frame.expstre);
       },
       true},
      {"a split that brings the frame's first delta segments", surround, HoleMaterial::kFilm, 4, 0,
       [&](const auto& s) { return s.frame.expstre && one_run(s, 0) && !any_segments(s); },
       [&](auto& s) {
         split(s, 0, 2, strategy_of(s, 0, 2));
         EXPECT_TRUE(any_segments(s));
       },
       true, true},
      {"the coupling channel split", coupled, HoleMaterial::kFilm, 2, 6,
       [&](const auto& s) { return s.frame.cplinu && s.cpl_slot == 6 && one_run(s, 6); },
       [&](auto& s) { split(s, 6, 3, ExpStrategy::kD15); }, false},
      {"a coupled channel split (no bandwidth code)", coupled, HoleMaterial::kFilm, 2, 1,
       [&](const auto& s) { return s.frame.cplinu && s.frame.expstre; },
       [&](auto& s) { split(s, 1, 3, ExpStrategy::kD25); }, false},
      {"a channel under spectral extension split (no bandwidth code)", extended, HoleMaterial::kFilm, 2, 0,
       [&](const auto& s) { return s.frame.spxinu && !s.frame.cplinu && one_run(s, 0); },
       [&](auto& s) { split(s, 0, 4, ExpStrategy::kD25); }, false},
      {"the LFE split", surround, HoleMaterial::kFilm, 4, 5,
       [&](const auto& s) { return s.lfe_slot == 5 && one_run(s, 5); },
       [&](auto& s) { split(s, 5, 2, ExpStrategy::kD15); }, false},
      {"two blocks: a split of 2/0", two_blocks, HoleMaterial::kQuietBlock, 3, 0,
       [&](const auto& s) { return s.blocks == 2 && one_run(s, 0); },
       [&](auto& s) { split(s, 0, 1, ExpStrategy::kD15); }, false},
      {"a run with delta segments split, the other channel's segments in every block", layout(Acmod::k2_0, false, 64),
       HoleMaterial::kQuietBlock, 2, 0,
       [&](const auto& s) { return run_at(s, 0, 3).delta.nseg > 0 && run_at(s, 1, 3).delta.nseg > 0 && one_run(s, 1); },
       [&](auto& s) { split(s, 0, 3, ExpStrategy::kD45); }, false, true},
      {"a split that takes the frame's only delta segments away", layout(Acmod::k2_0, false, 64),
       HoleMaterial::kQuietBlock, 3, 0,
       [&](const auto& s) { return run_at(s, 0, 0).delta.nseg > 0 && run_at(s, 1, 0).delta.nseg == 0 && one_run(s, 1); },
       [&](auto& s) {
         // The split is made first and the delta allocations are then cleared from every run of
         // slot 0, leaving no segments anywhere in the frame.
         split(s, 0, 1, strategy_of(s, 0, 1));
         // As the rate control's split leaves a frame that goes without them.
         ChannelSyntax& ch = s.frame.chansyntax[0];
         for (int r = 0; r < ch.run_count; ++r) ch.runs[u(r)].delta = DeltaBitAllocation{};
         EXPECT_FALSE(any_segments(s));
       },
       true, true},
      {"a split whose new run has no delta segments, where no other channel has any", layout(Acmod::k2_0, false, 64),
       HoleMaterial::kQuietBlock, 3, 0,
       [&](const auto& s) { return run_at(s, 0, 0).delta.nseg > 0 && run_at(s, 1, 0).delta.nseg == 0 && one_run(s, 1); },
       [&](auto& s) {
         split(s, 0, 3, ExpStrategy::kD45);
         ChannelSyntax& ch = s.frame.chansyntax[0];
         // Only the new run's delta allocation is cleared; the run before it keeps its segments.
         ch.runs[u(ch.block_run[3])].delta = DeltaBitAllocation{};
         EXPECT_GT(run_at(s, 0, 0).delta.nseg, 0);  // the frame still sends delta information, in fewer blocks
       },
       true, true},
      {"a one-run slot split beside an AHT slot (its AHT flag no longer sent)", hybrid, HoleMaterial::kSpeech, 2, 1,
       [&](const auto& s) {
         return s.frame.ahte && s.frame.chansyntax[0].chahtinu && !s.frame.chansyntax[1].chahtinu && one_run(s, 1) &&
                !s.frame.expstre;
       },
       [&](auto& s) { split(s, 1, 4, ExpStrategy::kD25); }, false},
      {"a channel's own SNR offset where none had one (offsets per channel)", surround, HoleMaterial::kFilm, 4, 2,
       [&](const auto& s) { return !s.frame.own_offsets(); }, [&](auto& s) { s.frame.chfsnroffst[2] = 9; }, false},
      {"a channel's own SNR offset beside another's", layout(Acmod::k3_2, true, 24), HoleMaterial::kPluckedBass, 2, 3,
       [&](const auto& s) { return s.frame.own_offsets() && s.frame.chfsnroffst[3] < 0; },
       [&](auto& s) { s.frame.chfsnroffst[3] = 12; }, false},
      {"a channel's own fast-gain code where none had one (codes in every block)", surround, HoleMaterial::kFilm, 4,
       2, [&](const auto& s) { return !s.frame.fgaincodes_sent(); }, [&](auto& s) { s.frame.chfgaincod[2] = 6; },
       false},
      {"a coupling channel's own offset and fast-gain code where none had either", coupled, HoleMaterial::kFilm, 2, 6,
       [&](const auto& s) { return s.frame.cplinu && !s.frame.own_offsets() && !s.frame.fgaincodes_sent(); },
       [&](auto& s) {
         s.frame.chfsnroffst[6] = 15;
         s.frame.chfgaincod[6] = 5;
       },
       false},
  };
  // The cases share nothing, so each builds its own encoder and state.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FrameEncoder enc(k.config);
    encode(enc, k.material, k.frames);
    // Returning here ends the whole test, so the remaining cases are skipped after a failed
    // encode.
    if (HasFatalFailure()) return;
    detail::EncoderState& s = detail::EncoderAccess::of(enc);
    // If the encoder's own choices drift so that a case no longer has the property it names, it
    // fails here rather than passing without testing what it is for.
    ASSERT_TRUE(k.holds(s));
    // The change counted from one state to the other, both ways: made,
    // and put back.
    const auto expect_counted = [&](std::int64_t written_from, const detail::SlotSideBits& from,
                                    std::int64_t written_to, const detail::SlotSideBits& to) {
      // A frame-wide case confirms that the slot count alone misses something: the signalling must
      // differ and the written difference must disagree with the counted one.
      if (k.frame_wide) {
        // The count must not stand: the slot's bits alone miss what changed.
        EXPECT_NE(to.signalling, from.signalling);
        EXPECT_NE(written_to - written_from, to.bits - from.bits);
      } else {
        EXPECT_EQ(to.signalling, from.signalling);
        EXPECT_EQ(written_to - written_from, to.bits - from.bits);
      }
    };
    const std::int64_t written_before = written_bits(s);
    const detail::SlotSideBits before = detail::slot_side_bits(s.config, s.frame, k.slot);
    // A full copy of the frame syntax, so the change can be undone exactly and counted in reverse.
    const FrameSyntax kept = s.frame;
    // Decides whether new runs get delta allocations of their own; it must be set before the
    // change, which reads it.
    s.step.no_delta = !k.delta;
    k.change(s);
    ASSERT_TRUE(slot_changed(kept, s.frame, k.slot, s.blocks));
    const std::int64_t written_after = written_bits(s);
    const detail::SlotSideBits after = detail::slot_side_bits(s.config, s.frame, k.slot);
    expect_counted(written_before, before, written_after, after);
    // After the restore the same check runs from the changed state back to the kept one, so the
    // count must agree in both directions.
    s.frame = kept;
    expect_counted(written_after, after, written_bits(s), detail::slot_side_bits(s.config, s.frame, k.slot));
  }
}

// The encoder checks itself: with overhead_check on, every side-bit count the rate control makes
// without writing is compared against a written frame.
TEST(Eac3OverheadCount, EveryCountTheRateControlAnswersWithoutWritingIsTheWrittenOne) {
  struct Case {
    std::string what;
    FrameConfig config;
    HoleMaterial material;
    int frames;
  };
  FrameConfig coupled = layout(Acmod::k3_2, true, 48);
  coupled.coupling = true;
  FrameConfig two_blocks = layout(Acmod::k2_0, false, 32);
  two_blocks.numblkscod = 1;
  FrameConfig variable = layout(Acmod::k3_2, true, 48);
  // Variable frame size up to 96 kbit/s with a 48 kbit/s average target.
  variable.vbr = VbrConfig{};
  variable.vbr->max_kbps = 96;
  variable.vbr->average = VbrAverage{};
  variable.vbr->average->kbps = 48;
  FrameConfig tools = layout(Acmod::k2_0, false, 24);
  tools.auto_tools = true;
  const Case cases[] = {
      {"3/2+LFE 24 kbit/s, a plucked bass", layout(Acmod::k3_2, true, 24), HoleMaterial::kPluckedBass, 12},
      {"3/2+LFE 24 kbit/s, a loud LFE", layout(Acmod::k3_2, true, 24), HoleMaterial::kLoudLfe, 12},
      {"3/2+LFE 48 kbit/s with coupling, film", coupled, HoleMaterial::kFilm, 12},
      {"2/0 32 kbit/s, clicks", layout(Acmod::k2_0, false, 32), HoleMaterial::kClick, 20},
      {"2/0 32 kbit/s two blocks, clicks", two_blocks, HoleMaterial::kClick, 40},
      {"2/0 24 kbit/s with tools chosen, speech", tools, HoleMaterial::kSpeech, 20},
      {"3/2+LFE variable frame size about 48 kbit/s, a plucked bass", variable, HoleMaterial::kPluckedBass, 12},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FrameEncoder enc(k.config);
    // The check lives in the encoder's state and must be on before the first frame is encoded.
    detail::EncoderState::OverheadCheck& check = detail::EncoderAccess::of(enc).overhead_check;
    check.on = true;
    encode(enc, k.material, k.frames);
    if (HasFatalFailure()) return;
    // A case with no counts would check nothing, so at least one count is required.
    EXPECT_GT(check.counted, 0);  // the mend changed slots' runs and was counted
    // `checked` is printed so a failure shows how many counts were compared in all.
    EXPECT_EQ(check.wrong, 0) << check.checked << " checked";
  }
}

}  // namespace
}  // namespace ac3::eac3
