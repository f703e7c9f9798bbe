// The E-AC-3 exponent-strategy search and the runs the encoder writes: the
// search's costs against the exponent coders themselves, its tie and
// strategy rules, the first frame's single runs and the frame strategy
// codes of later frames.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/exponent_strategy.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/ac3/eac3_syntax.hpp"
#include "kestrune/eac3.hpp"

namespace ac3::eac3 {
namespace {

using detail::choose_exponent_strategies;
using detail::ExponentRows;
using detail::ExpStrategyPlan;

// Six rows of 256 bytes, every slot preset to 24; only the first `blocks` rows and first `nbins`
// bins are drawn from the generator, and all other slots keep 24.
struct Rows {
  std::vector<std::uint8_t> data;
  int nbins;
  int blocks;
  Rows(int n, int b, std::uint32_t seed, int spread) : data(static_cast<std::size_t>(6 * 256), 24), nbins(n), blocks(b) {
    std::uint32_t x = seed;
    for (int blk = 0; blk < b; ++blk) {
      for (int k = 0; k < n; ++k) {
        // A linear congruential step, so a given seed always yields the same rows.
        x = x * 1664525u + 1013904223u;
        // The base rises by one every 16 bins and shifts with the block, then 0..spread from the
        // generator's upper bits is added and the sum capped at 24. For block 1, bin 32 and spread
        // 0 the value is 4 + 2 + 5 = 11.
        const int base = 4 + k / 16 + (blk * 5) % 7;
        data[static_cast<std::size_t>(blk * 256 + k)] =
            static_cast<std::uint8_t>(std::min(24, base + static_cast<int>((x >> 16) % static_cast<unsigned>(spread + 1))));
      }
    }
  }
  // The view strides 256 bytes per block, the same layout that row() indexes.
  ExponentRows view() const { return {data, 256, nbins, blocks}; }
  const std::uint8_t* row(int b) const { return data.data() + b * 256; }
};

// The plan's cost recomputed with the exponent coders: each run's minimum
// coded and decoded, its group codes and the steps each block loses.
std::int64_t coded_cost(const Rows& r, const ExpStrategyPlan& p, std::span<const std::uint8_t> w, bool coupling) {
  std::int64_t total = 0;
  for (int run = 0; run < p.run_count; ++run) {
    // The run's shared exponents start at 24 and fall to the minimum over the run's blocks, so no
    // block holds a value below what the run codes.
    std::vector<std::uint8_t> m(static_cast<std::size_t>(r.nbins), 24);
    for (int b = p.first_block[static_cast<std::size_t>(run)]; b < p.first_block[static_cast<std::size_t>(run + 1)]; ++b) {
      for (int k = 0; k < r.nbins; ++k) m[static_cast<std::size_t>(k)] = std::min(m[static_cast<std::size_t>(k)], r.row(b)[k]);
    }
    const ExpStrategy s = p.strategy[static_cast<std::size_t>(run)];
    std::vector<std::uint8_t> decoded(static_cast<std::size_t>(r.nbins), 24);
    // Decoding goes through the coder that matches the slot, so the cost below counts the
    // exponents that would actually be decoded.
    const EncodedExponents e = coupling ? encode_coupling_exponents(m, s) : encode_exponents(m, s);
    if (coupling) {
      decode_coupling_exponents(e.first, e.codes, s, decoded);
    } else {
      decode_exponents(e.first, e.codes, s, decoded);
    }
    // Side information per run: 4 plus 7 for each group code, so a run coded with 84 codes adds
    // 592.
    total += 4 + 7 * static_cast<std::int64_t>(e.codes.size());
    for (int b = p.first_block[static_cast<std::size_t>(run)]; b < p.first_block[static_cast<std::size_t>(run + 1)]; ++b) {
      for (int k = 0; k < r.nbins; ++k) {
        // The decoded value must not exceed the block's own exponent, or the step difference below
        // would be negative.
        EXPECT_LE(decoded[static_cast<std::size_t>(k)], r.row(b)[k]);
        // An empty weight span caps each bin at 24, so every lost step counts. With weight 3, a
        // bin that loses 4 steps adds only 3.
        const int weight = w.empty() ? 24 : w[static_cast<std::size_t>(k)];
        total += std::min(weight, r.row(b)[k] - decoded[static_cast<std::size_t>(k)]);
      }
    }
  }
  return total;
}

TEST(Eac3ExponentStrategy, CostsAreThoseOfTheExponentCoders) {
  std::vector<std::uint8_t> weights(256);
  for (std::size_t k = 0; k < weights.size(); ++k) weights[k] = static_cast<std::uint8_t>((k * 5) % 17);
  for (const bool coupling : {false, true}) {
    for (const bool free : {false, true}) {
      for (const int blocks : {1, 2, 3, 6}) {
        for (const int spread : {0, 3, 12}) {
          // 96 coupling bins divide evenly into the codes of every strategy; full-bandwidth slots
          // use 253.
          const int nbins = coupling ? 96 : 253;
          // The seed varies with spread and block count, so each combination draws different rows.
          const Rows r(nbins, blocks, 77u + static_cast<std::uint32_t>(spread * 7 + blocks), spread);
          for (const bool weighted : {false, true}) {
            const auto w = weighted ? std::span<const std::uint8_t>(weights).first(static_cast<std::size_t>(nbins))
                                    : std::span<const std::uint8_t>();
            // No LFE here. free lets each run take any strategy, while tied mode fixes it from the
            // run's length.
            const ExpStrategyPlan p = choose_exponent_strategies(r.view(), w, coupling, false, free);
            const std::string what = std::to_string(coupling) + std::to_string(free) + " blocks " +
                                     std::to_string(blocks) + " spread " + std::to_string(spread);
            ASSERT_GE(p.run_count, 1) << what;
            EXPECT_EQ(p.first_block[0], 0) << what;
            EXPECT_EQ(p.first_block[static_cast<std::size_t>(p.run_count)], blocks) << what;
            // The search's own cost must equal the one rebuilt from the real coders, with and
            // without weights.
            EXPECT_EQ(p.cost, coded_cost(r, p, w, coupling)) << what;
            for (int run = 0; run < p.run_count; ++run) {
              const int length = p.first_block[static_cast<std::size_t>(run + 1)] - p.first_block[static_cast<std::size_t>(run)];
              // Tied strategies follow run length: one block takes D45, two or three take D25, and
              // four or more take D15.
              if (!free) {
                EXPECT_EQ(p.strategy[static_cast<std::size_t>(run)],
                          length == 1 ? ExpStrategy::kD45 : length <= 3 ? ExpStrategy::kD25 : ExpStrategy::kD15)
                    << what;
              }
            }
          }
        }
      }
    }
  }
}

TEST(Eac3ExponentStrategy, SearchCases) {
  // Side information only: one D15 run (4 + 7 x 84) beats two D25 runs (596)
  // and six D45 runs (906).
  const Rows varied(253, 6, 5u, 12);
  // Zero weights cap every lost step at 0, so side information is the whole cost.
  const std::vector<std::uint8_t> zero(253, 0);
  ExpStrategyPlan p = choose_exponent_strategies(varied.view(), zero, false, false, false);
  EXPECT_EQ(p.run_count, 1);
  EXPECT_EQ(p.strategy[0], ExpStrategy::kD15);
  EXPECT_EQ(p.cost, 592);

  // Strong changes between blocks with full weights split the frame;
  // identical rows keep one run even with free strategies.
  Rows changing(253, 6, 9u, 0);
  for (int b = 0; b < 6; ++b) {
    // Odd blocks hold 20 and even blocks hold 2. A single run would code 2 and lose 18 steps in
    // every bin of each odd block, far more than a second run's side information costs.
    for (int k = 0; k < 253; ++k) changing.data[static_cast<std::size_t>(b * 256 + k)] = static_cast<std::uint8_t>(b % 2 ? 20 : 2);
  }
  EXPECT_GT(choose_exponent_strategies(changing.view(), {}, false, false, false).run_count, 1);
  EXPECT_GT(choose_exponent_strategies(changing.view(), {}, false, false, true).run_count, 1);
  Rows same(253, 6, 11u, 6);
  for (int b = 1; b < 6; ++b) {
    // Rows 1 to 5 copy row 0, so one run loses no steps and any split only adds side information.
    std::copy_n(same.row(0), 253, same.data.begin() + b * 256);
  }
  p = choose_exponent_strategies(same.view(), {}, false, false, true);
  EXPECT_EQ(p.run_count, 1);

  // The LFE only knows D15, tied or free.
  Rows lfe(7, 6, 3u, 0);
  // Seven LFE bins alternate between 1 and 22 from block to block, so splitting pays. With lfe
  // set, every run must still be D15.
  for (int b = 0; b < 6; ++b) std::fill_n(lfe.data.begin() + b * 256, 7, static_cast<std::uint8_t>(b % 2 ? 22 : 1));
  for (const bool free : {false, true}) {
    p = choose_exponent_strategies(lfe.view(), {}, false, true, free);
    EXPECT_GT(p.run_count, 1);
    for (int r = 0; r < p.run_count; ++r) EXPECT_EQ(p.strategy[static_cast<std::size_t>(r)], ExpStrategy::kD15);
  }

  // A coupling slot takes only strategies whose codes divide its bins:
  // with one block and no weights, 36 bins take D45 (3 codes), 30 bins
  // D25 (5 codes), since 30 is no multiple of 12.
  const Rows cpl36(36, 1, 1u, 4);
  p = choose_exponent_strategies(cpl36.view(), std::vector<std::uint8_t>(36, 0), true, false, true);
  EXPECT_EQ(p.strategy[0], ExpStrategy::kD45);
  EXPECT_EQ(p.cost, 4 + 7 * 3);
  const Rows cpl30(30, 1, 1u, 4);
  p = choose_exponent_strategies(cpl30.view(), std::vector<std::uint8_t>(30, 0), true, false, true);
  EXPECT_EQ(p.strategy[0], ExpStrategy::kD25);
  EXPECT_EQ(p.cost, 4 + 7 * 5);

  // One block: one run.
  const Rows one(253, 1, 2u, 5);
  p = choose_exponent_strategies(one.view(), {}, false, false, false);
  EXPECT_EQ(p.run_count, 1);
  EXPECT_EQ(p.first_block[0], 0);
  EXPECT_EQ(p.first_block[1], 1);
  // No blocks: nothing.
  const Rows none(253, 0, 2u, 5);
  // Zero blocks yield zero runs, not a single empty run.
  EXPECT_EQ(choose_exponent_strategies(none.view(), {}, false, false, false).run_count, 0);
}

// The pruned search against its twin that evaluates every candidate run:
// the same runs, strategies and costs in both modes, ties included, over
// random rows (some blocks repeated, so that equal costs occur), weights
// light and heavy, every slot kind and bin counts below and past sixteen.
TEST(Eac3ExponentStrategy, PrunedSearchEqualsItsPlainTwin) {
  std::mt19937 rng(3907);
  // Two plans match when run count, cost, all run_count + 1 boundaries and each run's strategy
  // agree.
  auto same = [](const ExpStrategyPlan& a, const ExpStrategyPlan& b) {
    if (a.run_count != b.run_count || a.cost != b.cost) return false;
    for (int r = 0; r <= a.run_count; ++r) {
      if (a.first_block[static_cast<std::size_t>(r)] != b.first_block[static_cast<std::size_t>(r)]) return false;
    }
    for (int r = 0; r < a.run_count; ++r) {
      if (a.strategy[static_cast<std::size_t>(r)] != b.strategy[static_cast<std::size_t>(r)]) return false;
    }
    return true;
  };
  for (int trial = 0; trial < 3000; ++trial) {
    const int kind = trial % 3;  // full bandwidth, coupling, LFE
    const int blocks = std::array{1, 2, 3, 6}[static_cast<std::size_t>(rng() % 4)];
    // Coupling counts are multiples of 12 from 12 to 216, with 6 added one time in three (up to
    // 222). Full bandwidth draws any count from 1 to 253.
    const int nbins = kind == 2 ? 7 : kind == 1 ? 12 * static_cast<int>(1 + rng() % 18) + (rng() % 3 == 0 ? 6 : 0)
                                               : static_cast<int>(1 + rng() % 253);
    const int spread = static_cast<int>(rng() % 13);
    Rows r(nbins, blocks, static_cast<std::uint32_t>(rng()), spread);
    for (int b = 1; b < blocks; ++b) {
      // One time in three a block copies the whole previous row, making the two identical so that
      // merged and split runs can cost the same.
      if (rng() % 3 == 0) std::copy_n(r.row(b - 1), 256, r.data.begin() + b * 256);
    }
    std::vector<std::uint8_t> w(static_cast<std::size_t>(nbins));
    // Every fifth trial draws weights up to 255, past the cap of 24; the next trial's weights are
    // all 0; the rest range over 0..16.
    const unsigned heaviest = trial % 5 == 0 ? 256 : trial % 5 == 1 ? 1 : 17;
    for (auto& v : w) v = static_cast<std::uint8_t>(rng() % heaviest);
    // Every seventh trial passes no weights at all.
    const auto weights = trial % 7 == 0 ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(w);
    ExpStrategyPlan tied, free, plain_tied, plain_free;
    // This overload fills the tied and free plans from one search; the plain twin fills the same
    // pair.
    detail::choose_exponent_strategies(r.view(), weights, kind == 1, kind == 2, tied, free);
    detail::choose_exponent_strategies_plain(r.view(), weights, kind == 1, kind == 2, plain_tied, plain_free);
    ASSERT_TRUE(same(tied, plain_tied)) << "trial " << trial << ", tied";
    ASSERT_TRUE(same(free, plain_free)) << "trial " << trial << ", free";
  }
}

// A frame whose blocks change strongly: a loud tone in the first half,
// noise in the second.
std::vector<std::vector<float>> changing_frame(int channels, int frame) {
  // Six channels of 1536 samples each.
  std::vector<std::vector<float>> d(static_cast<std::size_t>(channels), std::vector<float>(1536));
  std::uint32_t x = 0xABCDu + static_cast<std::uint32_t>(frame);
  for (int ch = 0; ch < channels; ++ch) {
    for (int n = 0; n < 1536; ++n) {
      x = x * 1664525u + 1013904223u;
      // The generator's upper 24 bits, scaled into [-0.5, 0.5).
      const double noise = static_cast<double>(x >> 8) / 16777216.0 - 0.5;
      // The phase uses frame * 1536 + n, so each tone runs on across frames. Channel ch sits at
      // 500 + 100 * ch Hz at a 48 kHz rate.
      const double tone = std::sin(2.0 * M_PI * (500.0 + 100.0 * ch) * (frame * 1536 + n) / 48000.0);
      // Samples 0 to 511 and 1024 to 1535 carry the tone; samples 512 to 1023 carry the noise.
      d[static_cast<std::size_t>(ch)][static_cast<std::size_t>(n)] =
          static_cast<float>((n / 512) % 2 == 0 ? 0.5 * tone : 0.4 * noise);
    }
  }
  return d;
}

TEST(Eac3ExponentStrategy, FirstFrameSingleRunsThenFrameStrategyCodes) {
  FrameConfig c;
  c.acmod = Acmod::k3_2;
  c.lfe = true;
  c.bitrate_kbps = 640;
  FrameEncoder enc(c);
  bool split = false;
  for (int frame = 0; frame < 6; ++frame) {
    const auto pcm = changing_frame(6, frame);
    const std::vector<std::span<const float>> spans(pcm.begin(), pcm.end());
    const auto f = enc.encode_frame(spans, {});
    ASSERT_TRUE(f.has_value());
    // The state read after encoding holds the syntax the frame was written from, so it can be
    // compared with what the parser reads back.
    const detail::EncoderState& s = detail::EncoderAccess::of(enc);
    BitReader r(*f);
    const auto h = read_substream_header(r, f->size());
    ASSERT_TRUE(h.has_value());
    const auto af = read_audio_frame(r, *h, 6);
    ASSERT_TRUE(af.has_value());
    // Only slots 0 to 4 are checked.
    for (int ch = 0; ch < 5; ++ch) {
      const ChannelSyntax& cs = s.frame.chansyntax[static_cast<std::size_t>(ch)];
      // The first frame must code each checked channel as one run, with frame strategy code 0 and
      // expstre off.
      if (frame == 0) {
        EXPECT_EQ(cs.run_count, 1);
        EXPECT_EQ(cs.frmchexpstr, 0);
        EXPECT_FALSE(s.frame.expstre);
      }
      // split records whether any checked channel in any frame had more than one run.
      split = split || cs.run_count > 1;
      int expected = 0;
      // Bit 5 - b marks a run starting at block b, for b from 1 to 5. Runs starting at blocks 0
      // and 3 give 1 << 2 = 4.
      for (int b = 1; b < 6; ++b) expected |= cs.run_starts(b) ? 1 << (5 - b) : 0;
      EXPECT_EQ(cs.frmchexpstr, expected) << frame << " " << ch;
      for (int b = 0; b < 6; ++b) {
        const auto written = static_cast<ExpStrategy>(af->chexpstr[static_cast<std::size_t>(b)][static_cast<std::size_t>(ch)]);
        // A block that starts a run must carry that run's strategy; every other block must carry
        // reuse.
        const ExpStrategy run = cs.run_starts(b) ? cs.run_of(b).strategy : ExpStrategy::kReuse;
        EXPECT_EQ(written, run) << frame << " " << ch << " " << b;
        // With expstre off, each block's written strategy must also match the table row that
        // frmchexpstr indexes.
        if (!s.frame.expstre) {
          EXPECT_EQ(written, a52_frame_exponent_strategies[static_cast<std::size_t>(cs.frmchexpstr)][static_cast<std::size_t>(b)]);
        }
      }
    }
  }
  EXPECT_TRUE(split) << "blocks that change this much are worth several exponent sets";
}

}  // namespace
}  // namespace ac3::eac3
