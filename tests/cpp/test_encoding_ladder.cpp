// What both encoders' step-down ladders share: the rule that picks the
// coding a frame keeps, and the perceptual score it judges rungs by.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "foundations/encoding/coding_score.hpp"
#include "foundations/encoding/ladder_choice.hpp"
#include "kestrune/quality.hpp"

namespace ac3 {
namespace {

// Which coding the ladder keeps, offered the codings in order: the frame
// as decided (when it fits, with its holes and score), then rungs that fit
// or not, reach the least SNR offset or not, with their holes and scores
// (lower is better). Holes are judged by ear unless the case says the
// reference's holes spare no channel. Rungs after the choice is made are
// not offered, and no score is asked of a reference without a hole.
TEST(EncodingLadderChoice, KeepsARungOnlyWithFewerHolesAndABetterScore) {
  struct Rung {
    int rung;
    bool fits;
    bool reaches_least;
    int holes;
    double score;
  };
  struct Case {
    const char* what;
    int decided;  // holes of the frame as decided; -1: it does not fit
    double decided_score;
    std::vector<Rung> rungs;
    std::optional<int> kept;
    int offered;  // rungs offered before the choice was made
    bool judged = true;
  };
  const Case cases[] = {
      {"as decided without a hole", 0, 50.0, {{1, true, true, 0, 1.0}}, 0, 0},
      {"the first rung without a hole, scoring better", 2, 10.0,
       {{1, true, true, 1, 12.0}, {2, true, true, 0, 8.0}, {3, true, true, 0, 5.0}}, 2, 2},
      {"a rung without a hole that scores worse than the decided coding is not kept", 2, 10.0,
       {{1, true, true, 0, 11.0}, {2, true, true, 0, 5.0}}, 0, 1},
      {"it scores worse: the best-scoring rung with fewer holes", 3, 10.0,
       {{1, true, true, 2, 9.0}, {2, true, true, 1, 7.0}, {3, true, true, 0, 12.0}}, 2, 3},
      {"fewer holes, no better score: as decided", 3, 10.0, {{1, true, true, 2, 11.0}, {2, true, true, 1, 10.0}}, 0, 2},
      {"never more holes than the reference, however it scores", 1, 10.0,
       {{1, true, true, 2, 1.0}, {2, true, true, 1, 2.0}}, 0, 2},
      {"equal scores: the earliest", 3, 10.0, {{1, true, true, 2, 5.0}, {2, true, true, 1, 5.0}}, 1, 2},
      {"rungs that do not fit count for nothing", 1, 10.0, {{1, false, false, 0, 0.0}, {2, false, false, 0, 0.0}}, 0, 2},
      // Holes that spare no channel: by holes alone.
      {"no channel spared: the first rung without a hole, however it scores", 2, 10.0,
       {{1, true, true, 1, 12.0}, {2, true, true, 0, 13.0}}, 2, 2, false},
      {"no channel spared, no rung without a hole: the fewest, the earliest", 3, 10.0,
       {{1, true, true, 2, 12.0}, {2, true, true, 1, 13.0}, {3, true, true, 1, 1.0}, {4, true, true, 4, 1.0}}, 2, 4, false},
      {"no channel spared, no rung with fewer: as decided", 1, 10.0, {{1, true, true, 1, 1.0}, {2, true, true, 3, 1.0}}, 0, 2,
       false},
      // As decided, the frame does not fit: the reference is the first rung
      // that reaches the least offset, else the last.
      {"the reference without a hole", -1, 0.0, {{1, true, false, 0, 9.0}, {2, true, true, 0, 20.0}, {3, true, true, 0, 1.0}},
       2, 2},
      {"an earlier rung without a hole, scoring better than the reference", -1, 0.0,
       {{1, false, false, 0, 0.0}, {2, true, false, 0, 5.0}, {3, true, true, 1, 9.0}}, 2, 3},
      {"an earlier rung without a hole, scoring worse: the reference", -1, 0.0,
       {{2, true, false, 0, 12.0}, {3, true, true, 1, 9.0}, {4, true, true, 0, 1.0}}, 3, 2},
      {"a later rung without a hole", -1, 0.0, {{1, true, true, 2, 10.0}, {2, true, false, 1, 9.0}, {3, true, false, 0, 8.0}},
       3, 3},
      {"no rung reaches the least offset: the last", -1, 0.0, {{1, true, false, 0, 1.0}, {4, true, false, 0, 6.0}}, 4, 2},
      {"no rung reaches it, the last has holes: the best-scoring with fewer", -1, 0.0,
       {{1, true, false, 3, 5.0}, {4, true, false, 1, 6.0}, {6, true, false, 2, 7.0}}, 4, 3},
      {"the last does not fit", -1, 0.0, {{1, true, false, 1, 1.0}, {4, false, false, 0, 0.0}}, std::nullopt, 2},
      {"before the reference, a rung without a hole scoring worse, then one scoring better", -1, 0.0,
       {{1, true, false, 0, 12.0}, {2, true, false, 0, 5.0}, {3, true, false, 1, 9.0}}, 2, 3},
      {"before the reference, as many holes as it and a better score: the reference", -1, 0.0,
       {{1, true, false, 2, 1.0}, {2, true, true, 2, 9.0}, {3, true, true, 0, 20.0}}, 2, 3},
      // Not judged, the frame not fitting as decided.
      {"no channel spared, no rung reaches the least offset: a tie with the last, the earlier", -1, 0.0,
       {{1, true, false, 3, 1.0}, {2, true, false, 2, 1.0}, {4, true, false, 2, 1.0}}, 2, 3, false},
      {"no channel spared: the first rung without a hole before the reference", -1, 0.0,
       {{1, true, false, 4, 1.0}, {2, true, false, 0, 30.0}, {3, true, false, 0, 1.0}, {5, true, true, 1, 1.0}}, 2, 4,
       false},
      {"no channel spared: more holes than the reference count for nothing", -1, 0.0,
       {{1, true, false, 4, 1.0}, {2, true, true, 3, 1.0}}, 2, 2, false},
  };
  // Each case as an encoder offers it; where the frame does not fit as
  // decided and its reference has a hole, again with that reference
  // foreseen (and offered from what was foreseen), which must keep the same
  // rung with no more rungs offered and no more scores asked.
  struct Run {
    std::optional<int> kept;
    int offered = 0;
    int scores = 0;
    int wasted = 0;  // scores asked of a reference without a hole
  };
  const auto run = [](const Case& k, const std::optional<encoding::ForeseenReference>& foreseen) {
    Run out;
    encoding::LadderChoice choice;
    if (foreseen) choice.foresee(*foreseen);
    const auto judged = [&] { return k.judged; };
    bool made = choice.offer_decided(k.decided >= 0, std::max(k.decided, 0), judged, [&] {
      ++out.scores;
      out.wasted += k.decided == 0 ? 1 : 0;
      return k.decided_score;
    });
    int last = 0;
    bool last_fits = k.decided >= 0;
    double last_score = k.decided_score;
    for (const Rung& r : k.rungs) {
      if (made) break;
      if (foreseen && r.rung == foreseen->rung) {
        made = choice.offer_foreseen();
        ++out.offered;
        continue;
      }
      made = choice.offer_rung(r.rung, r.fits, r.reaches_least, r.holes, judged, [&] {
        ++out.scores;
        return r.score;
      });
      last = r.rung;
      last_fits = r.fits;
      last_score = r.score;
      ++out.offered;
    }
    out.kept = choice.finish(last, last_fits, judged, [&] {
      ++out.scores;
      return last_score;
    });
    return out;
  };
  int foreseen_cases = 0;
  for (const Case& k : cases) {
    const Run plain = run(k, std::nullopt);
    EXPECT_EQ(plain.kept, k.kept) << k.what;
    EXPECT_EQ(plain.offered, k.offered) << k.what;
    EXPECT_EQ(plain.wasted, 0) << k.what;
    if (k.decided >= 0 || k.rungs.empty()) continue;
    // The reference: the first rung that fits and reaches the least
    // offset, else the last when it fits.
    const auto first = std::find_if(k.rungs.begin(), k.rungs.end(), [](const Rung& r) { return r.fits && r.reaches_least; });
    const bool last = first == k.rungs.end();
    const Rung& ref = last ? k.rungs.back() : *first;
    if (!ref.fits || ref.holes == 0) continue;
    ++foreseen_cases;
    const Run ahead = run(k, encoding::ForeseenReference{ref.rung, ref.holes, k.judged, ref.score, last});
    EXPECT_EQ(ahead.kept, plain.kept) << k.what << " (reference foreseen)";
    EXPECT_LE(ahead.offered, plain.offered) << k.what << " (reference foreseen)";
    EXPECT_LE(ahead.scores, plain.scores) << k.what << " (reference foreseen)";
  }
  EXPECT_GE(foreseen_cases, 6);
}

// Whether a coding's holes are judged by ear, from a frame of two
// full-bandwidth channels and the LFE (channel 2) over three blocks: per
// channel its holes per block, which of its blocks are dithered, whether its
// input is audible. Each case holds a hole, and the channel that decides it
// is asked about what decides it.
TEST(EncodingLadderChoice, HolesAreJudgedByEarWhenAnAudibleChannelIsSparedAndEveryHoleIsDithered) {
  struct Channel {
    std::array<int, 3> holes;
    std::array<bool, 3> dithered;
    bool audible;
  };
  struct Case {
    const char* what;
    std::array<Channel, 3> channels;
    bool judged;
  };
  const Channel clean{{0, 0, 0}, {false, false, false}, true};
  const Channel quiet{{0, 0, 0}, {false, false, false}, false};
  const Channel dithered_hole{{0, 1, 0}, {false, true, false}, true};
  const Channel silent_hole{{0, 1, 0}, {true, false, true}, true};
  const Channel lfe_hole{{2, 0, 0}, {true, true, true}, true};
  const Case cases[] = {
      {"a dithered hole, the other channel spared", {dithered_hole, clean, clean}, true},
      {"a dithered hole, the spared channel inaudible", {dithered_hole, quiet, clean}, false},
      {"a dithered hole, only the LFE without one", {dithered_hole, dithered_hole, clean}, false},
      {"a hole left silent, the other channel spared", {silent_hole, clean, clean}, false},
      {"a hole in the LFE, a channel spared", {clean, clean, lfe_hole}, false},
      {"a hole left silent after the spared channel", {clean, silent_hole, clean}, false},
  };
  for (const Case& k : cases) {
    int holes = 0;
    for (const Channel& c : k.channels) holes += c.holes[0] + c.holes[1] + c.holes[2];
    ASSERT_GT(holes, 0) << k.what;
    std::array<bool, 3> asked_audible{};
    bool asked_lfe_dither = false;
    const bool judged = encoding::judged_by_ear(
        3, 3, [](int ch) { return ch == 2; },
        [&](int ch, int b) { return k.channels[static_cast<std::size_t>(ch)].holes[static_cast<std::size_t>(b)]; },
        [&](int ch, int b) {
          asked_lfe_dither = asked_lfe_dither || ch == 2;
          return k.channels[static_cast<std::size_t>(ch)].dithered[static_cast<std::size_t>(b)];
        },
        [&](int ch) {
          asked_audible[static_cast<std::size_t>(ch)] = true;
          return k.channels[static_cast<std::size_t>(ch)].audible;
        });
    EXPECT_EQ(judged, k.judged) << k.what;
    // The LFE has no dither, and neither it nor a channel with a hole is
    // spared: neither question is asked of them.
    EXPECT_FALSE(asked_lfe_dither) << k.what;
    EXPECT_FALSE(asked_audible[2]) << k.what;
    for (std::size_t ch = 0; ch < 2; ++ch) {
      const auto& h = k.channels[ch].holes;
      if (h[0] + h[1] + h[2] > 0) {
        EXPECT_FALSE(asked_audible[ch]) << k.what << ", channel " << ch;
      }
    }
  }
}

// The score of one block against a flat threshold: a bin with a mantissa
// counts its waveform error, a bin rebuilt by level the difference of the
// band's amplitudes, a bin left empty the whole input.
TEST(EncodingCodingScore, WaveformWhereMantissasAreLevelWhereTheDecoderFillsIn) {
  std::array<double, 256> x{};
  for (int k = 0; k < 253; ++k) x[static_cast<std::size_t>(k)] = 0.01 * std::sin(0.7 * k + 1.0);
  std::array<double, 50> threshold{};
  threshold.fill(1e-7);
  const auto score = [&](auto&& build) {
    encoding::RebuiltBlock r;
    r.clear(253);
    build(r);
    return encoding::block_score(x, r, 253, threshold);
  };
  const double exact = score([&](encoding::RebuiltBlock& r) {
    for (int k = 0; k < 253; ++k) r.set_wave(k, x[static_cast<std::size_t>(k)]);
  });
  const double lost = score([](encoding::RebuiltBlock&) {});
  const double dithered_at_level = score([&](encoding::RebuiltBlock& r) {
    // From bin 109 the bands are an even number of bins wide: each bin's energy moved
    // to its neighbour in the band keeps the band's level.
    for (int k = 0; k < 253; ++k) r.set_wave(k, x[static_cast<std::size_t>(k)]);
    for (int k = 109; k < 253; k += 2) {
      r.set_level(k, x[static_cast<std::size_t>(k + 1)] * x[static_cast<std::size_t>(k + 1)]);
      r.set_level(k + 1, x[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(k)]);
    }
  });
  const double dithered_loud = score([&](encoding::RebuiltBlock& r) {
    for (int k = 0; k < 253; ++k) r.set_level(k, 100.0 * x[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(k)]);
  });
  const double upper_half_lost = score([&](encoding::RebuiltBlock& r) {
    for (int k = 0; k < 126; ++k) r.set_wave(k, x[static_cast<std::size_t>(k)]);
  });
  EXPECT_EQ(exact, 0.0);
  EXPECT_LT(dithered_at_level, 0.05 * lost);
  EXPECT_GT(dithered_loud, lost);  // noise 20 dB above the input is worse than the gap
  EXPECT_GT(upper_half_lost, exact);
  EXPECT_LT(upper_half_lost, lost);
}

// A frame's masking thresholds are found once, at its first score, and
// from the frame alone: a frame analysed after another gets the thresholds
// it gets after any other.
TEST(EncodingCodingScore, MaskingIsFoundOnceAFrameFromTheFrameAlone) {
  // Two channels, three blocks: a tone whose pitch differs per frame, so
  // that the model's prediction from earlier blocks changes its tonality.
  const auto frame = [](double step) {
    std::array<std::array<std::array<double, 256>, 3>, 2> x{};
    for (std::size_t ch = 0; ch < 2; ++ch) {
      for (std::size_t b = 0; b < 3; ++b) {
        for (std::size_t k = 0; k < 256; ++k) {
          x[ch][b][k] = 0.1 * std::cos(step * static_cast<double>(k + 40 * b) + static_cast<double>(ch)) /
                        (1.0 + 0.05 * static_cast<double>(k));
        }
      }
    }
    return x;
  };
  const auto a = frame(0.3);
  const auto b = frame(1.9);
  encoding::FrameMasking masking(SampleRate::k48000, 2);
  int asked = 0;
  const auto find = [&](const auto& x) {
    masking.find(
        2, 3,
        [&](int ch, int blk) {
          ++asked;
          return std::span<const double>(x[static_cast<std::size_t>(ch)][static_cast<std::size_t>(blk)]);
        },
        [](int) { return encoding::kCodedBins; });
  };
  const auto thresholds = [&] {
    std::vector<double> t;
    for (int ch = 0; ch < 2; ++ch) {
      for (int blk = 0; blk < 3; ++blk) {
        const auto band = masking.threshold(ch, blk);
        t.insert(t.end(), band.begin(), band.end());
      }
    }
    return t;
  };
  find(a);
  EXPECT_EQ(asked, 6);
  const std::vector<double> first = thresholds();
  find(b);  // the same frame: nothing is found again
  EXPECT_EQ(asked, 6);
  EXPECT_EQ(thresholds(), first);
  // The next frame, with other input, then the first frame's input again.
  masking.forget();
  find(b);
  EXPECT_EQ(asked, 12);
  const std::vector<double> other = thresholds();
  ASSERT_NE(other, first);
  masking.forget();
  find(a);
  EXPECT_EQ(thresholds(), first);
  // A model carried over from the other frame would judge the first
  // frame's blocks otherwise: the case needs the model to start afresh.
  quality::PerceptualModel carried(SampleRate::k48000, 2, encoding::kPerceptualConfig);
  const auto analyse = [&](const auto& x) {
    std::vector<double> t;
    std::array<std::array<std::array<double, 50>, 3>, 2> per{};
    for (std::size_t blk = 0; blk < 3; ++blk) {
      for (std::size_t ch = 0; ch < 2; ++ch) {
        encoding::masking_threshold(carried, static_cast<int>(ch), x[ch][blk], encoding::kCodedBins, per[ch][blk]);
      }
    }
    for (const auto& channel : per) {
      for (const auto& band : channel) t.insert(t.end(), band.begin(), band.end());
    }
    return t;
  };
  analyse(b);
  EXPECT_NE(analyse(a), first);
}

}  // namespace
}  // namespace ac3
