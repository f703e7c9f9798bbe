// The rate control memoises each (channel, block)'s hole test within a
// coding (detail::HoleMemoScope): a test that reads the same pointers and
// decoded exponents as a result was found from takes that result. Each case
// codes frames to their offset and finds a block whose test changes when
// one run it reads changes: the channel's own, the coupling channel's, or
// in 2/0 the other channel's (the bands a block rematrixes decode from
// both). With the memo open, the test follows the change and its undo as
// the test without the memo does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3_holes.hpp"
#include "hole_material.hpp"
#include "kestrune/eac3.hpp"

namespace ac3::eac3 {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

// The frame coded as decided up to its offset, from the carried state
// `before`: every pointer computed, no hole mended.
void code_to_offset(detail::EncoderState& s, std::span<const std::span<const float>> spans,
                    const detail::KeptState& before) {
  ASSERT_TRUE(test::code_as_decided(s, spans, before, detail::RateDepth::kOffset));
}

enum class Part { kOwn, kCoupling, kPartner };
enum class Change { kPointers, kExponents };

// The run of block b that `part` names for channel `ch`, or null where the
// channel does not read such a run.
RunSyntax* run_read(detail::EncoderState& s, Part part, int ch, int b) {
  FrameSyntax& f = s.frame;
  int slot = ch;
  if (part == Part::kCoupling) {
    if (!f.cplinu || s.cpl_slot < 0 || ch >= s.nfchans) return nullptr;
    slot = s.cpl_slot;
  } else if (part == Part::kPartner) {
    if (s.config.acmod != Acmod::k2_0 || ch > 1) return nullptr;
    slot = 1 - ch;
    const bool rematrixed = std::ranges::any_of(f.rematflg[u(b)], [](auto flag) { return flag != 0; });
    if (!rematrixed) return nullptr;
  }
  ChannelSyntax& c = f.chansyntax[u(slot)];
  if (c.chahtinu) return nullptr;
  return &c.runs[u(c.block_run[u(b)])];
}

// Every pointer of the run 0, or every decoded exponent 0 (a mantissa that
// the exponent no longer scales up quantises to its zero level).
void apply(RunSyntax& run, Change change) {
  auto& bytes = change == Change::kPointers ? run.baps : run.decoded;
  std::ranges::fill(bytes, std::uint8_t{0});
}

TEST(Eac3HoleMemo, AMemoisedHoleTestFollowsEveryRunItReads) {
  struct Case {
    const char* what;
    Acmod acmod;
    bool lfe;
    bool coupling;
    std::uint32_t kbps;
    test::HoleMaterial material;
    Part part;
    Change change;
  };
  const Case cases[] = {
      {"own pointers", Acmod::k3_2, true, false, 96, test::HoleMaterial::kQuietBlock, Part::kOwn, Change::kPointers},
      {"own exponents", Acmod::k3_2, true, false, 96, test::HoleMaterial::kQuietBlock, Part::kOwn,
       Change::kExponents},
      {"coupling pointers", Acmod::k3_2, true, true, 192, test::HoleMaterial::kQuietBlock, Part::kCoupling,
       Change::kPointers},
      {"coupling exponents", Acmod::k3_2, true, true, 192, test::HoleMaterial::kQuietBlock, Part::kCoupling,
       Change::kExponents},
      {"2/0 partner pointers", Acmod::k2_0, false, false, 96, test::HoleMaterial::kSpeech, Part::kPartner,
       Change::kPointers},
      {"2/0 partner exponents", Acmod::k2_0, false, false, 96, test::HoleMaterial::kSpeech, Part::kPartner,
       Change::kExponents},
  };
  constexpr int kFrames = 40;
  for (const Case& k : cases) {
    FrameConfig c;
    c.acmod = k.acmod;
    c.lfe = k.lfe;
    c.coupling = k.coupling;
    c.bitrate_kbps = k.kbps;
    FrameEncoder enc(c);
    detail::EncoderState& s = detail::EncoderAccess::of(enc);
    const int samples = enc.samples_per_frame();
    const auto pcm = test::hole_material(k.material, enc.channel_count(), k.lfe, samples * kFrames);
    detail::KeptState before = s.saved;  // sized as the encoder's own copy
    bool found = false;
    for (int frame = 0; frame < kFrames && !found; ++frame) {
      std::vector<std::span<const float>> spans;
      for (const auto& x : pcm) spans.push_back(std::span(x).subspan(u(frame * samples), u(samples)));
      s.save_kept(before);
      code_to_offset(s, spans, before);
      for (int ch = 0; ch < s.channels && !found; ++ch) {
        for (int b = 0; b < s.blocks && !found; ++b) {
          RunSyntax* run = run_read(s, k.part, ch, b);
          if (run == nullptr) continue;
          // Another slot's run counts only where the channel's own carries
          // nothing: its own pointers are 0 throughout.
          RunSyntax* own = run_read(s, Part::kOwn, ch, b);
          if (own == nullptr) continue;
          const RunSyntax own_was = *own;
          if (k.part != Part::kOwn) apply(*own, Change::kPointers);
          const RunSyntax was = *run;
          const int unchanged = detail::holes_in_block(s, ch, b);
          apply(*run, k.change);
          const int changed = detail::holes_in_block(s, ch, b);
          *run = was;
          if (changed != unchanged) {
            found = true;
            const std::string at = std::string(k.what) + ", frame " + std::to_string(frame) + ", channel " +
                                   std::to_string(ch) + ", block " + std::to_string(b);
            const detail::HoleMemoScope memo(s);
            EXPECT_EQ(detail::holes_in_block(s, ch, b), unchanged) << at;
            apply(*run, k.change);
            EXPECT_EQ(detail::holes_in_block(s, ch, b), changed) << at;
            *run = was;
            EXPECT_EQ(detail::holes_in_block(s, ch, b), unchanged) << at;
          }
          *own = own_was;
        }
      }
      s.restore_kept(before);
      ASSERT_TRUE(enc.encode_frame(spans, FrameMetadata{}, {}).has_value()) << k.what;
    }
    EXPECT_TRUE(found) << k.what << ": no block whose hole test the change moves";
  }
}

// What a test reads besides the runs holds through one coding, not from
// one coding to the next (a rung of the ladder codes the coupling channel
// anew): a result found in one coding is not taken in the next. The block's
// input is silenced between them, which the memo does not look at.
TEST(Eac3HoleMemo, ANewCodingForgetsTheLastOnesResults) {
  FrameConfig c;
  c.acmod = Acmod::k3_2;
  c.lfe = true;
  c.bitrate_kbps = 96;
  FrameEncoder enc(c);
  detail::EncoderState& s = detail::EncoderAccess::of(enc);
  const int samples = enc.samples_per_frame();
  const auto pcm = test::hole_material(test::HoleMaterial::kQuietBlock, enc.channel_count(), true, samples);
  std::vector<std::span<const float>> spans;
  for (const auto& x : pcm) spans.push_back(std::span(x));
  detail::KeptState before = s.saved;
  s.save_kept(before);
  code_to_offset(s, spans, before);
  // A loud block whose pointers are all 0: a hole while its bins hold its
  // input, none once they are silent.
  constexpr int kCh = 0;
  constexpr int kBlock = 0;
  RunSyntax& run = s.frame.chansyntax[u(kCh)].runs[u(s.frame.chansyntax[u(kCh)].block_run[kBlock])];
  std::ranges::fill(run.baps, std::uint8_t{0});
  const int loud = detail::holes_in_block(s, kCh, kBlock);
  ASSERT_GT(loud, 0);
  {
    const detail::HoleMemoScope memo(s);
    EXPECT_EQ(detail::holes_in_block(s, kCh, kBlock), loud);
  }
  std::ranges::fill(s.coefficients_of(kCh, kBlock), 0.0);
  ASSERT_EQ(detail::holes_in_block(s, kCh, kBlock), 0);
  const detail::HoleMemoScope memo(s);
  EXPECT_EQ(detail::holes_in_block(s, kCh, kBlock), 0);
}

}  // namespace
}  // namespace ac3::eac3
