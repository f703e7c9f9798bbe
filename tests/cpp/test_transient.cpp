#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "foundations/transient_internal.hpp"
#include "kestrune/ac3.hpp"

namespace ac3 {
namespace {

using Block = std::array<float, 256>;

// A detector whose sections pass samples through unchanged, so blocks can be
// written with exact segment peaks.
TransientDetector pass_through_detector() {
  TransientDetector d(SampleRate::k48000);
  for (auto* q : {&d.hp1, &d.hp2}) *q = TransientDetector::Biquad{1.0, 0.0, 0.0, 0.0, 0.0};
  d.first_call = false;
  return d;
}

Block quarters(float q0, float q1, float q2, float q3) {
  Block b{};
  b[10] = q0;
  b[64 + 20] = -q1;
  b[128 + 30] = q2;
  b[192 + 63] = -q3;
  return b;
}

// Samples n0 .. n0+255 of a sine, with an optional click.
Block tone_block(double hz, double fs, double amp, int block, int click_at = -1) {
  Block b{};
  for (int i = 0; i < 256; ++i) {
    const double n = 256.0 * block + i;
    b[static_cast<std::size_t>(i)] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * hz * n / fs));
  }
  if (click_at >= 0) b[static_cast<std::size_t>(click_at)] = 1.0f;
  return b;
}

TEST(TransientDetector, BiquadStepOrderAndHistory) {
  TransientDetector::Biquad q{1.0, 2.0, 3.0, 0.5, 0.25};
  const double expected[] = {1.0, 1.5, 2.0, -1.375, 0.1875};
  for (std::size_t n = 0; n < std::size(expected); ++n)
    EXPECT_DOUBLE_EQ(q.process(n == 0 ? 1.0 : 0.0), expected[n]) << "sample " << n;
  EXPECT_EQ(q.x1, 0.0);
  EXPECT_EQ(q.x2, 0.0);
  EXPECT_DOUBLE_EQ(q.y1, 0.1875);
  EXPECT_DOUBLE_EQ(q.y2, -1.375);
}

// Each section is a second-order high-pass at 8 kHz: silent at DC, -3 dB at
// the corner, unity at the Nyquist frequency.
TEST(TransientDetector, SectionResponseAtDcCornerAndNyquist) {
  const struct {
    SampleRate rate;
    double fs;
  } cases[] = {{SampleRate::k48000, 48000}, {SampleRate::k44100, 44100}, {SampleRate::k32000, 32000},
               {SampleRate::k24000, 24000}, {SampleRate::k22050, 22050}};
  for (const auto& c : cases) {
    const TransientDetector d(c.rate);
    const auto& q = d.hp1;
    auto gain = [&](double hz) {
      const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / c.fs);
      return std::abs((q.b0 + q.b1 * z1 + q.b2 * z1 * z1) / (1.0 + q.a1 * z1 + q.a2 * z1 * z1));
    };
    EXPECT_NEAR(gain(0.0), 0.0, 1e-12) << c.fs;
    EXPECT_NEAR(gain(8000.0), std::numbers::sqrt2 / 2.0, 1e-9) << c.fs;
    EXPECT_NEAR(gain(c.fs / 2.0), 1.0, 1e-9) << c.fs;
    EXPECT_EQ(q.b0, q.b2);
    EXPECT_EQ(d.hp2.b0, q.b0);
    EXPECT_EQ(d.hp2.b1, q.b1);
    EXPECT_EQ(d.hp2.a1, q.a1);
    EXPECT_EQ(d.hp2.a2, q.a2);
    EXPECT_TRUE(d.first_call);
    EXPECT_EQ(d.prev_peak, 0.0);
  }
}

TEST(TransientDetector, FirstCallNeverFlagsButUpdatesState) {
  const SampleRate rates[] = {SampleRate::k48000, SampleRate::k44100, SampleRate::k32000};
  for (const auto rate : rates) {
    TransientDetector d(rate);
    Block b{};
    for (int i = 128; i < 256; i += 2) b[static_cast<std::size_t>(i)] = (i & 2) ? 1.0f : -1.0f;
    TransientDetector same = d;
    EXPECT_TRUE(same.run_pass(b));  // the analysis alone does see it
    EXPECT_FALSE(d.detect(b));
    EXPECT_FALSE(d.first_call);
    EXPECT_GT(d.prev_peak, 0.5);
    EXPECT_EQ(d.prev_peak, same.prev_peak);
    EXPECT_EQ(d.prev_quarter_peak, same.prev_quarter_peak);
  }
}

// The seven comparisons, each brought exactly to its threshold (no
// transient: the tests are strict) and then just past it.
TEST(TransientDetector, ThresholdComparisonsAreStrict) {
  const struct {
    const char* name;
    float q[4];
    double prev_peak, prev_half, prev_quarter;
    bool expected;
    int onset;  // the segment a flagged block names: its first quarter that jumps, else its half's or block's start
    unsigned segments;  // a flagged block's segments: every quarter that jumps, else the onset's
  } cases[] = {
      {"nothing rises", {1, 1, 1, 1}, 1, 1, 1, false, -1, 0u},
      {"q0 at 20x previous quarter", {1, 1, 1, 1}, 1, 1, 0.05, false, -1, 0u},
      {"q0 past 20x previous quarter", {1, 1, 1, 1}, 1, 1, 0.04, true, 0, 1u},
      {"q1 at 20x q0", {1, 20, 20, 20}, 20, 20, 20, false, -1, 0u},
      {"q1 past 20x q0", {0.5f, 20, 20, 20}, 20, 20, 20, true, 1, 2u},
      {"q2 at 20x q1", {20, 1, 20, 20}, 20, 20, 20, false, -1, 0u},
      {"q2 past 20x q1", {20, 0.5f, 20, 20}, 20, 20, 20, true, 2, 4u},
      {"q3 at 20x q2", {20, 20, 1, 20}, 20, 20, 20, false, -1, 0u},
      {"q3 past 20x q2", {20, 20, 0.5f, 20}, 20, 20, 20, true, 3, 8u},
      {"first half at threshold of previous half", {1, 1, 1, 1}, 1, 0.075, 1, false, -1, 0u},
      {"first half past threshold of previous half", {1, 1, 1, 1}, 1, 0.07, 1, true, 0, 1u},
      {"second half at threshold of first", {3, 3, 40, 40}, 40, 40, 40, false, -1, 0u},
      {"second half past threshold of first", {2.5f, 2.5f, 40, 40}, 40, 40, 40, true, 2, 4u},
      {"block at 10x previous block", {1, 1, 1, 1}, 0.1, 1, 1, false, -1, 0u},
      {"block past 10x previous block", {1, 1, 1, 1}, 0.09, 1, 1, true, 0, 1u},
      {"just below silence", {0.0030517f, 0, 0, 0}, 0, 0, 0, false, -1, 0u},
      {"at the silence level", {0.0030517578125f, 0, 0, 0}, 0, 0, 0, true, 0, 1u},
      {"q1 and q3 past the quarters before", {0.5f, 20, 0.5f, 20}, 20, 20, 20, true, 1, 0b1010u},
      {"every quarter past the one before", {0.0001f, 0.003f, 0.07f, 2}, 0, 0, 0, true, 0, 0b1111u},
  };
  for (const auto& c : cases) {
    TransientDetector d = pass_through_detector();
    d.prev_peak = c.prev_peak;
    d.prev_half_peak = c.prev_half;
    d.prev_quarter_peak = c.prev_quarter;
    EXPECT_EQ(d.detect(quarters(c.q[0], c.q[1], c.q[2], c.q[3])), c.expected) << c.name;
    EXPECT_EQ(d.prev_peak, std::max(std::max(c.q[0], c.q[1]), std::max(c.q[2], c.q[3]))) << c.name;
    EXPECT_EQ(d.prev_half_peak, std::max(c.q[2], c.q[3])) << c.name;
    EXPECT_EQ(d.prev_quarter_peak, c.q[3]) << c.name;
    if (c.expected) {
      EXPECT_EQ(d.onset, c.onset) << c.name;
      EXPECT_EQ(d.segments, c.segments) << c.name;
    }
  }
}

TEST(TransientDetector, SilentAndNanBlocksStillSetThePeaks) {
  TransientDetector d = pass_through_detector();
  d.prev_peak = d.prev_half_peak = d.prev_quarter_peak = 0.5;
  EXPECT_FALSE(d.detect(quarters(0.001f, 0.002f, 0.0f, 0.0005f)));
  EXPECT_EQ(d.prev_peak, 0.002f);
  EXPECT_EQ(d.prev_half_peak, 0.0005f);
  EXPECT_EQ(d.prev_quarter_peak, 0.0005f);

  Block nan{};
  nan.fill(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FALSE(d.detect(nan));
  EXPECT_EQ(d.prev_peak, 0.0);
  EXPECT_EQ(d.prev_quarter_peak, 0.0);
}

// A click in a quiet tone is flagged in its own block and in no other.
TEST(TransientDetector, ClickInQuietToneFlagsItsBlockOnly) {
  const struct {
    SampleRate rate;
    double fs, hz, amp;
    int click_block, click_sample;
  } cases[] = {
      {SampleRate::k48000, 48000, 1000, 0.05, 5, 0},     {SampleRate::k48000, 48000, 10000, 0.005, 5, 255},
      {SampleRate::k48000, 48000, 440, 0.2, 3, 100},     {SampleRate::k44100, 44100, 12000, 0.004, 7, 70},
      {SampleRate::k32000, 32000, 9000, 0.004, 4, 200},  {SampleRate::k24000, 24000, 1000, 0.1, 2, 150},
      {SampleRate::k22050, 22050, 2000, 0.05, 6, 30},
  };
  for (const auto& c : cases) {
    TransientDetector d(c.rate);
    for (int blk = 0; blk < 12; ++blk) {
      const Block b = tone_block(c.hz, c.fs, c.amp, blk, blk == c.click_block ? c.click_sample : -1);
      EXPECT_EQ(d.detect(b), blk == c.click_block)
          << c.fs << " Hz, tone " << c.hz << ", click " << c.click_block << "/" << c.click_sample << ", block "
          << blk;
    }
  }
}

// Steady signals never flag: tones of constant amplitude, low or high, and DC.
TEST(TransientDetector, SteadySignalsNeverFlag) {
  const struct {
    SampleRate rate;
    double fs, hz, amp;
  } cases[] = {
      {SampleRate::k48000, 48000, 1000, 0.9},   {SampleRate::k48000, 48000, 10000, 0.5},
      {SampleRate::k48000, 48000, 15000, 1.0},  {SampleRate::k44100, 44100, 12000, 0.3},
      {SampleRate::k32000, 32000, 11000, 0.7},  {SampleRate::k24000, 24000, 9000, 0.5},
      {SampleRate::k22050, 22050, 10000, 0.25}, {SampleRate::k48000, 48000, 0, 0.0},
  };
  for (const auto& c : cases) {
    TransientDetector d(c.rate);
    for (int blk = 0; blk < 40; ++blk) {
      Block b = tone_block(c.hz, c.fs, c.amp, blk);
      EXPECT_FALSE(d.detect(b)) << c.fs << " Hz, tone " << c.hz << ", block " << blk;
    }
  }
  TransientDetector dc(SampleRate::k48000);
  Block ones;
  ones.fill(0.8f);
  for (int blk = 0; blk < 10; ++blk) EXPECT_FALSE(dc.detect(ones)) << blk;
  EXPECT_LT(dc.prev_peak, 1e-6);
}

TEST(TransientDetector, BurstAfterSilenceFlags) {
  TransientDetector d(SampleRate::k48000);
  const Block silence{};
  for (int blk = 0; blk < 4; ++blk) EXPECT_FALSE(d.detect(silence));
  Block burst{};
  for (int i = 128; i < 256; ++i) burst[static_cast<std::size_t>(i)] = (i & 1) ? 1.0f : -1.0f;
  EXPECT_TRUE(d.detect(burst));
}

// At 16 kHz the corner is the Nyquist frequency and the filters output zeros;
// an unknown rate gives coefficients that are not numbers. Neither flags.
TEST(TransientDetector, DegenerateRatesNeverFlag) {
  for (const auto rate : {SampleRate::k16000, static_cast<SampleRate>(9)}) {
    TransientDetector d(rate);
    for (int blk = 0; blk < 8; ++blk) {
      Block b{};
      if (blk >= 2) {
        for (int i = 0; i < 256; ++i) b[static_cast<std::size_t>(i)] = (i & 1) ? 1.0f : -1.0f;
      }
      if (blk == 5) b[200] = 1.0f;
      EXPECT_FALSE(d.detect(b)) << static_cast<int>(rate) << " block " << blk;
      EXPECT_EQ(d.prev_peak, 0.0);
    }
  }
  const TransientDetector d16(SampleRate::k16000);
  EXPECT_EQ(d16.hp1.b0, 0.0);
  EXPECT_EQ(d16.hp1.b1, 0.0);
}

}  // namespace
}  // namespace ac3

namespace ac3 {
namespace {

// One sample at a time through Biquad::process, the quarter peaks and the
// decision: the detector as its rules read, for comparison with the
// detectors that run two channels side by side.
bool reference_detect(TransientDetector& d, const float* x) {
  const bool first = d.first_call;
  d.first_call = false;
  double q[4] = {};
  for (int i = 0; i < 256; ++i) {
    const double a = std::fabs(d.hp2.process(d.hp1.process(static_cast<double>(x[i]))));
    if (a > q[i / 64]) q[i / 64] = a;
  }
  const double h1 = q[0] > q[1] ? q[0] : q[1];
  const double h2 = q[2] > q[3] ? q[2] : q[3];
  const double p = h1 > h2 ? h1 : h2;
  bool t = false;
  if (p >= 100.0 / 32768.0) {
    t = q[0] * 0.05 > d.prev_quarter_peak || q[1] * 0.05 > q[0] || q[2] * 0.05 > q[1] || q[3] * 0.05 > q[2] ||
        h1 * 0.075 > d.prev_half_peak || h2 * 0.075 > h1 || p * 0.1 > d.prev_peak;
  }
  d.prev_peak = p;
  d.prev_half_peak = h2;
  d.prev_quarter_peak = q[3];
  return t && !first;
}

void expect_same_state(const TransientDetector& a, const TransientDetector& b, const std::string& where) {
  const auto same = [](double x, double y) { return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y); };
  for (const auto& [p, q] : {std::pair{&a.hp1, &b.hp1}, std::pair{&a.hp2, &b.hp2}}) {
    EXPECT_TRUE(same(p->x1, q->x1) && same(p->x2, q->x2) && same(p->y1, q->y1) && same(p->y2, q->y2)) << where;
  }
  EXPECT_TRUE(same(a.prev_peak, b.prev_peak) && same(a.prev_half_peak, b.prev_half_peak) &&
              same(a.prev_quarter_peak, b.prev_quarter_peak))
      << where;
  EXPECT_EQ(a.first_call, b.first_call) << where;
}

// Channels of different character side by side, over several blocks: the
// results and every state bit match one detector at a time, for every
// channel count, also for a detector whose second section's history does
// not follow the first (set by hand) and for a channel that turns NaN.
TEST(TransientDetector, DetectorsSideBySideMatchOneAtATime) {
  constexpr int kBlocks = 6;
  const auto signal = [](int channel, int n) -> float {
    switch (channel) {
      case 0: return static_cast<float>(0.3 * std::sin(0.9 * n) + ((n % 700) == 300 ? 0.9 : 0.0));
      case 1: return n >= 512 && n < 520 ? 0.8f : 0.0f;
      case 2: return static_cast<float>(0.01 * std::sin(2.7 * n) * (n > 900 ? 40.0 : 1.0));
      case 3: return n == 1000 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(0.2 * std::cos(2.9 * n));
      default: return static_cast<float>(((n * 7919) % 1013) / 1013.0 - 0.5);
    }
  };
  std::vector<std::vector<float>> pcm(5, std::vector<float>(256 * kBlocks));
  for (int ch = 0; ch < 5; ++ch) {
    for (int n = 0; n < 256 * kBlocks; ++n) pcm[ch][n] = signal(ch, n);
  }
  for (int channels = 1; channels <= 5; ++channels) {
    std::vector<TransientDetector> together(channels, TransientDetector(SampleRate::k44100));
    std::vector<TransientDetector> alone = together;
    // A hand-set history on the last channel, second section out of step.
    together.back().hp2.x1 = alone.back().hp2.x1 = 0.25;
    together.back().hp1.y2 = alone.back().hp1.y2 = -0.125;
    together.back().first_call = alone.back().first_call = false;
    for (int b = 0; b < kBlocks; ++b) {
      std::vector<const float*> blocks(channels);
      for (int ch = 0; ch < channels; ++ch) blocks[ch] = pcm[ch].data() + 256 * b;
      bool found[5] = {};
      detect_transients(together, blocks, std::span<bool>(found, channels));
      for (int ch = 0; ch < channels; ++ch) {
        const std::string where = std::to_string(channels) + " channels, channel " + std::to_string(ch) + ", block " +
                                  std::to_string(b);
        EXPECT_EQ(found[ch], reference_detect(alone[ch], blocks[ch])) << where;
        expect_same_state(together[ch], alone[ch], where);
      }
    }
  }
  // run_pass on its own takes the same path.
  TransientDetector one(SampleRate::k32000);
  TransientDetector ref(SampleRate::k32000);
  for (int b = 0; b < kBlocks; ++b) {
    const bool got = one.detect(std::span<const float, 256>(pcm[0].data() + 256 * b, 256));
    EXPECT_EQ(got, reference_detect(ref, pcm[0].data() + 256 * b)) << "block " << b;
    expect_same_state(one, ref, "single detector, block " + std::to_string(b));
  }
}

// Random channels side by side (four lanes at a time on processors with
// AVX2, two otherwise) against one detector at a time: noise at random
// levels, clicks, NaN, infinities and subnormal samples, random filter
// histories, every channel count up to eight and three rates.
TEST(TransientDetector, RandomChannelsSideBySideMatchOneAtATime) {
  std::mt19937 rng(606);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e-40f, -0.0f, 3.0e38f};
  const SampleRate rates[] = {SampleRate::k48000, SampleRate::k44100, SampleRate::k32000};
  for (int trial = 0; trial < 60; ++trial) {
    const int channels = 1 + trial % 8;
    std::vector<TransientDetector> together(channels, TransientDetector(rates[trial % 3]));
    for (TransientDetector& d : together) {
      d.hp1.x1 = uniform(rng);
      d.hp1.y2 = uniform(rng);
      d.hp2.x2 = uniform(rng);
      d.hp2.y1 = uniform(rng);
      d.first_call = rng() % 2 == 0;
    }
    std::vector<TransientDetector> alone = together;
    std::vector<std::vector<float>> pcm(channels, std::vector<float>(256));
    for (int b = 0; b < 4; ++b) {
      for (auto& x : pcm) {
        const float level = std::ldexp(1.0f, -static_cast<int>(rng() % 16));
        for (float& v : x) v = level * uniform(rng);
        if (rng() % 3 == 0) x[rng() % 256] = 0.9f;
        if (rng() % 8 == 0) x[rng() % 256] = specials[rng() % 6];
      }
      std::vector<const float*> blocks(channels);
      for (int ch = 0; ch < channels; ++ch) blocks[ch] = pcm[ch].data();
      bool found[8] = {};
      detect_transients(together, blocks, std::span<bool>(found, channels));
      for (int ch = 0; ch < channels; ++ch) {
        const std::string where = "trial " + std::to_string(trial) + ", channel " + std::to_string(ch) + ", block " +
                                  std::to_string(b);
        EXPECT_EQ(found[ch], reference_detect(alone[ch], blocks[ch])) << where;
        expect_same_state(together[ch], alone[ch], where);
      }
    }
  }
}

}  // namespace
}  // namespace ac3
