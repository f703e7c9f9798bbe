#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "kestrune/meta.hpp"

namespace ac3::meta {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Gain in dB that a word stands for: 2^X (1 + Y/steps) with X in the top bits.
double word_gain_db(std::uint8_t word, int steps) {
  const int y_bits = steps == 32 ? 5 : 4;
  int x = word >> y_bits;
  if (x >= (1 << (7 - y_bits))) x -= 1 << (8 - y_bits);  // two's complement
  const int y = word & (steps - 1);
  return 20.0 * std::log10(std::ldexp(1.0 + static_cast<double>(y) / steps, x));
}

TEST(DynamicRangeWords, DynrngValues) {
  struct Case { double gain_db; std::uint8_t word; };
  const Case cases[] = {
      {0.0, 0x00},    {-6.0206, 0xE0}, {6.0, 0x20},   {3.0, 0x0D},  {-3.0, 0xED},
      {30.0, 0x7F},   {23.95, 0x7F},   {-24.0, 0x80}, {-80.0, 0x80},
      // Gains whose linear value under- or overflows a double still saturate.
      {-7000.0, 0x80}, {-kInf, 0x80},  {7000.0, 0x7F}, {kInf, 0x7F},
      // No usable gain: unity rather than an undefined conversion.
      {std::numeric_limits<double>::quiet_NaN(), 0x00},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_dynrng(c.gain_db), c.word) << c.gain_db;
}

TEST(DynamicRangeWords, ComprNearestAndAtMost) {
  struct Case { double gain_db; std::uint8_t nearest; std::uint8_t at_most; };
  const Case cases[] = {
      {-20.0, 0xCA, 0xC9},
      {47.0, 0x7C, 0x7B},
      {48.0, 0x7F, 0x7F},
      {60.0, 0x7F, 0x7F},
      {-48.2, 0x80, 0x80},
      {-90.0, 0x80, 0x80},
      {0.0, 0x00, 0x00},
      // Exactly on a step (-6.02 dB = 2^-1): rounding down keeps that step.
      {20.0 * std::log10(0.5), 0xF0, 0xF0},
      {-7000.0, 0x80, 0x80},
      {kInf, 0x7F, 0x7F},
      {std::numeric_limits<double>::quiet_NaN(), 0x00, 0x00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_compr(c.gain_db), c.nearest) << c.gain_db;
    EXPECT_EQ(encode_compr_at_most(c.gain_db), c.at_most) << c.gain_db;
  }
}

TEST(DynamicRangeWords, SweepStaysWithinOneStep) {
  // Across the coded range every word decodes to within half a mantissa step
  // of the gain; the at-most word never exceeds it and is less than one step below.
  for (double g = -24.0; g <= 23.9; g += 0.01) {
    const double d = word_gain_db(encode_dynrng(g), 32);
    EXPECT_LE(std::fabs(d - g), 20.0 * std::log10(1.0 + 0.5 / 32.0) + 1e-9) << g;
  }
  for (double g = -48.0; g <= 47.8; g += 0.01) {
    const double nearest = word_gain_db(encode_compr(g), 16);
    EXPECT_LE(std::fabs(nearest - g), 20.0 * std::log10(1.0 + 0.5 / 16.0) + 1e-9) << g;
    const double at_most = word_gain_db(encode_compr_at_most(g), 16);
    EXPECT_LE(at_most, g + 1e-7) << g;
    EXPECT_GT(at_most, g - 20.0 * std::log10(1.0 + 1.0 / 16.0) - 1e-9) << g;
  }
}

TEST(DynamicRangeLevels, ToDb) {
  struct Case { double linear; double db; };
  for (const Case c : {Case{1e-10, -200.0}, {0.0, -200.0}, {-1.0, -200.0}, {1.0, 0.0}, {10.0, 20.0}, {0.1, -20.0}})
    EXPECT_DOUBLE_EQ(to_db(c.linear), c.db) << c.linear;
}

TEST(DynamicRangeLevels, PowerLevelAddsChannels) {
  const std::vector<float> square = {1.0f, -1.0f, 1.0f, -1.0f};
  const std::vector<float> half = {0.5f, 0.5f};
  const std::vector<float> silence(64, 0.0f);
  const std::vector<float> empty;
  struct Case { std::vector<std::span<const float>> channels; double db; };
  const Case cases[] = {
      {{square, square}, 10.0 * std::log10(2.0)},  // a sum over channels, not an average
      {{square, empty}, 0.0},                      // an empty channel adds nothing
      {{half}, 20.0 * std::log10(0.5)},
      {{silence, silence}, -200.0},
      {{}, -200.0},
      {{empty}, -200.0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_NEAR(level_dbfs(cases[i].channels), cases[i].db, 1e-12) << i;
}

TEST(DynamicRangeLevels, PeakOverHistoryAndSamples) {
  const std::vector<double> history = {0.1, -0.5, 0.2};
  const std::vector<float> quiet = {0.25f, -0.125f};
  const std::vector<float> loud = {0.25f, -1.0f};
  EXPECT_DOUBLE_EQ(channel_peak_dbfs(history, quiet), 20.0 * std::log10(0.5));
  EXPECT_DOUBLE_EQ(channel_peak_dbfs(history, loud), 0.0);
  EXPECT_DOUBLE_EQ(channel_peak_dbfs({}, quiet), 20.0 * std::log10(0.25));
  EXPECT_EQ(channel_peak_dbfs({}, {}), -200.0);
}

// Null band -31..-26, boost 2:1 up to 6 dB, early cut 2:1 to -16, then 20:1.
Profile test_profile(double attack_ms, double release_ms) {
  return Profile{-31.0, -26.0, 2.0, 6.0, 2.0, -16.0, 20.0, attack_ms, release_ms};
}

TEST(RangeController, TargetsOfTheCharacteristic) {
  // Immediate attack and release: each block's gain is its target.
  struct Case { double level; int dialnorm; double gain_db; };
  const Case cases[] = {
      {-28.0, 31, 0.0},    // inside the null band
      {-28.0, 27, 0.5},    // L = -32: one dB below the band at 2:1
      {-31.0, 31, 0.0},    // lower edge
      {-26.0, 31, 0.0},    // upper edge
      {-60.0, 31, 6.0},    // boost held to its maximum
      {-20.0, 31, -3.0},   // early cut
      {-16.0, 31, -5.0},   // end of the early cut
      {-10.0, 31, -5.3},   // 6 dB into the cut range at 20:1
      {-10.0, 21, -3.0},   // the same block where dialogue sits 10 dB lower
  };
  RangeController rc(test_profile(0.0, 0.0), SampleRate::k48000);
  for (const Case& c : cases) {
    const std::uint8_t word = rc.next(c.level, c.dialnorm);
    EXPECT_NEAR(rc.gain_db(), c.gain_db, 1e-12) << c.level << " " << c.dialnorm;
    EXPECT_EQ(word, encode_dynrng(c.gain_db)) << c.level << " " << c.dialnorm;
  }
}

TEST(RangeController, AttackOnFallingReleaseOnRising) {
  // At 48 kHz a block lasts 16/3 ms.
  const double block_ms = 256000.0 / 48000.0;
  const double attack = 1.0 - std::exp(-block_ms / 10.0);
  const double release = 1.0 - std::exp(-block_ms / 1000.0);
  RangeController rc(test_profile(10.0, 1000.0), SampleRate::k48000);
  EXPECT_EQ(rc.gain_db(), 0.0);
  rc.next(-20.0, 31);  // target -3: falling
  const double after_cut = -3.0 * attack;
  EXPECT_NEAR(rc.gain_db(), after_cut, 1e-12);
  rc.next(-28.0, 31);  // target 0: rising, slowly
  EXPECT_NEAR(rc.gain_db(), after_cut - after_cut * release, 1e-12);
  EXPECT_GT(rc.gain_db(), after_cut);
  EXPECT_LT(rc.gain_db(), 0.0);
}

TEST(RangeController, ZeroTimesJumpAndUnknownRateStaysFinite) {
  struct Case { double attack_ms, release_ms; SampleRate rate; bool jumps_down, jumps_up; };
  const Case cases[] = {
      {0.0, 500.0, SampleRate::k48000, true, false},
      {50.0, 0.0, SampleRate::k44100, false, true},
      {50.0, 500.0, static_cast<SampleRate>(6), true, true},  // infinite block length
  };
  for (const Case& c : cases) {
    RangeController rc(test_profile(c.attack_ms, c.release_ms), c.rate);
    rc.next(-20.0, 31);
    EXPECT_EQ(rc.gain_db() == -3.0, c.jumps_down) << c.attack_ms;
    rc.next(-28.0, 31);
    EXPECT_EQ(rc.gain_db() == 0.0, c.jumps_up) << c.release_ms;
    EXPECT_TRUE(std::isfinite(rc.gain_db()));
  }
}

TEST(HeavyCompressor, CutsAtOnceAndReleasesAtTheRate) {
  // Ceiling -1 dBFS; dialogue at -31 dBFS may be lifted by at most 11 dB.
  const HeavyConfig config{-20.0, -1.0, 20.0};
  HeavyCompressor hc(config, SampleRate::k48000);
  struct Step { double peak; double gain_db; };
  const Step steps[] = {
      {-30.0, 11.0},   // first call takes its target at once, boost or not
      {-3.0, 2.0},     // a louder peak takes the whole cut at once
      {-30.0, 2.64},   // rising: 1536 / 48000 * 20 = 0.64 dB per frame
      {-30.0, 3.28},
      {-4.0, 3.0},     // the target falls below the gain: straight to it
      {-30.0, 3.64},
  };
  for (const Step& s : steps) {
    const std::uint8_t word = hc.next(s.peak, 31);
    EXPECT_NEAR(hc.gain_db(), s.gain_db, 1e-9) << s.peak;
    EXPECT_EQ(word, encode_compr_at_most(hc.gain_db()));
    EXPECT_LE(word_gain_db(word, 16), hc.gain_db() + 1e-7);
  }
}

TEST(HeavyCompressor, LevelsReferredToDialogueAfterTheDialogueNormalisation) {
  // A decoder applying compr also brings dialogue from -dialnorm dBFS to -31
  // dBFS: dialogue reaches -20 dBFS at +11 dB whatever the dialnorm, and a
  // peak of -3 dBFS as coded plays at -3 + dialnorm - 31 before compr.
  const HeavyConfig config{-20.0, -1.0, 20.0};
  struct Case {
    int dialnorm;
    double quiet_gain_db;  // a frame far under the ceiling
    double loud_gain_db;   // a frame peaking at -3 dBFS
  };
  const Case cases[] = {
      {31, 11.0, 2.0}, {24, 11.0, 9.0}, {11, 11.0, 11.0}, {1, 11.0, 11.0},
      {0, 11.0, 2.0},  // outside 1..31 a decoder plays at unity, as at 31
  };
  for (const Case& c : cases) {
    HeavyCompressor quiet(config, SampleRate::k48000);
    quiet.next(-60.0, c.dialnorm);
    EXPECT_EQ(quiet.gain_db(), c.quiet_gain_db) << c.dialnorm;
    HeavyCompressor loud(config, SampleRate::k48000);
    loud.next(-3.0, c.dialnorm);
    EXPECT_NEAR(loud.gain_db(), c.loud_gain_db, 1e-12) << c.dialnorm;
  }
}

TEST(HeavyCompressor, UnknownRateNeverYieldsNaN) {
  struct Case { double release; double gain_after_rise; };
  // A rate code above 5 makes the per-frame step infinite; with no release at
  // all the gain must simply hold rather than become inf * 0.
  for (const Case c : {Case{0.0, 2.0}, {20.0, 11.0}}) {
    HeavyCompressor hc(HeavyConfig{-20.0, -1.0, c.release}, static_cast<SampleRate>(7));
    hc.next(-3.0, 31);
    const std::uint8_t word = hc.next(-30.0, 31);
    EXPECT_FALSE(std::isnan(hc.gain_db())) << c.release;
    EXPECT_EQ(hc.gain_db(), c.gain_after_rise) << c.release;
    EXPECT_EQ(word, encode_compr_at_most(c.gain_after_rise)) << c.release;
  }
}

TEST(DynamicRangeControllers, MoveOnlyAndStateMoves) {
  static_assert(!std::is_copy_constructible_v<RangeController>);
  static_assert(!std::is_copy_assignable_v<HeavyCompressor>);
  static_assert(std::is_nothrow_move_constructible_v<RangeController>);
  static_assert(std::is_nothrow_move_assignable_v<HeavyCompressor>);

  HeavyCompressor a(HeavyConfig{-20.0, -1.0, 20.0}, SampleRate::k48000);
  a.next(-3.0, 31);
  HeavyCompressor b(std::move(a));
  EXPECT_EQ(b.gain_db(), 2.0);
  b.next(-30.0, 31);  // started: rises by one step rather than jumping
  EXPECT_NEAR(b.gain_db(), 2.64, 1e-9);
  HeavyCompressor c(HeavyConfig{0.0, 0.0, 0.0}, SampleRate::k32000);
  c = std::move(b);
  EXPECT_NEAR(c.gain_db(), 2.64, 1e-9);

  RangeController r(test_profile(0.0, 0.0), SampleRate::k48000);
  r.next(-20.0, 31);
  RangeController s(test_profile(100.0, 100.0), SampleRate::k48000);
  s = std::move(r);
  EXPECT_EQ(s.gain_db(), -3.0);
  s.next(-16.0, 31);  // the moved profile with its immediate attack
  EXPECT_EQ(s.gain_db(), -5.0);
}

}  // namespace
}  // namespace ac3::meta
