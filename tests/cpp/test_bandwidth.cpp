/*
 * Tests the encoder's bandwidth choice, stage by stage. Coefficient blocks fold into peak
 * exponents per bin, 253 of them. The peaks and a hearing threshold chosen by sample rate give the
 * audible end mantissa, which is mapped to a chbwcod, capped by a ceiling set by bit rate per
 * channel, and smoothed against the previous frame in choose_chbwcod. Peaks start at 24, the
 * exponent of a zero coefficient, and folding only lowers them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "foundations/bandwidth_internal.hpp"
#include "kestrune/encoder.hpp"

namespace ac3::encoder {
namespace {

using Peaks = std::array<std::uint8_t, 253>;

// 24 is the exponent a zero coefficient gives, so this is the peak array of a frame with nothing
// in it.
Peaks silent_peaks() {
  Peaks p;
  p.fill(24);
  return p;
}

// Exponent 0 by default is the loudest a bin can be.
Peaks loud_bin(int bin, std::uint8_t exponent = 0) {
  Peaks p = silent_peaks();
  p[static_cast<std::size_t>(bin)] = exponent;
  return p;
}

TEST(BandwidthChoice, PeakExponentOfOneCoefficient) {
  // lsb is 2^-24. The exponent counts leading zeros of the rounded 24-bit magnitude: 1.5 lsb
  // rounds to 2, giving 22, and 0.49 lsb rounds to 0, giving 24. Magnitudes of 0.5 and above clamp
  // to 0, and so does NaN.
  const double lsb = 1.0 / 16777216.0;
  const struct {
    double coefficient;
    int exponent;
  } cases[] = {
      {0.25, 1},          {-0.25, 1},         {0.5, 0},       {1.0, 0},
      {2.0, 0},           {-1.0, 0},          {0.0, 24},      {0.125, 2},
      {0.1249999, 3},     {lsb, 23},          {0.5 * lsb, 23}, {-0.5 * lsb, 23},
      {0.49 * lsb, 24},   {-0.49 * lsb, 24},  {1.5 * lsb, 22}, {4096 * lsb, 11},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    Peaks p = silent_peaks();
    const double block[1] = {c.coefficient};
    accumulate_peak_exponents(block, p);
    EXPECT_EQ(p[0], c.exponent) << c.coefficient;
    // The neighbouring bin must stay at 24, so one coefficient touches only its own bin.
    EXPECT_EQ(p[1], 24);
  }
}

TEST(BandwidthChoice, PeaksKeepTheSmallestExponentWithinBothSpans) {
  Peaks p = silent_peaks();
  const std::vector<double> a = {0.25, 0.0, 0.01};
  const std::vector<double> b = {0.001, 0.7, 0.0, 0.5};
  accumulate_peak_exponents(a, p);
  accumulate_peak_exponents(b, p);
  // Each bin keeps the smaller exponent of the two spans: bin 0 takes 1 from 0.25 over 0.001, and
  // bin 3 exists only in b.
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 6);  // 0.01 * 2^24 = 167772: 14 leading zeros
  EXPECT_EQ(p[3], 0);
  EXPECT_EQ(p[4], 24);

  // Coefficients beyond the peaks' length are ignored.
  std::array<std::uint8_t, 4> guarded = {24, 24, 24, 24};
  const std::vector<double> many(8, 1.0);
  // Only the first two peaks are in the span, so coefficients 2..7 must leave the guard entries at
  // 24.
  accumulate_peak_exponents(many, std::span<std::uint8_t>(guarded).first(2));
  EXPECT_EQ(guarded, (std::array<std::uint8_t, 4>{0, 0, 24, 24}));
}

// Peaks fold several coefficients at a time with a padded tail: each bin
// must take the smaller of its peak and its coefficient's exponent, whatever
// its place, and bins past the shorter span stay as they were.
TEST(BandwidthChoice, PeaksAgreeWithOneCoefficientAtATimeAtEveryPosition) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> values = {0.0,  0.25, 0.5,   1.0,        -1.0,    nan,     3e-8, -3e-8,
                                      1e-3, 0.75, -0.01, 0.00048828, 6.1e-05, 1.5e-07, 2.0,  1e-12};
  for (std::size_t length = 1; length <= values.size(); ++length) {
    std::vector<double> coefficients(length);
    // Index (3i + length) mod 16 reorders the values for each length, so every value is tried at
    // many positions, including the padded tail.
    for (std::size_t i = 0; i < length; ++i) coefficients[i] = values[(3 * i + length) % values.size()];
    std::vector<std::uint8_t> peaks(length + 2);
    // Starting peaks cycle through 0..24, so some bins keep their own peak over a quieter
    // coefficient; the two extra entries check that bins past the span are left alone.
    for (std::size_t i = 0; i < peaks.size(); ++i) peaks[i] = static_cast<std::uint8_t>((5 * i + 7) % 25);
    std::vector<std::uint8_t> want = peaks;
    for (std::size_t i = 0; i < length; ++i) {
      std::uint8_t one = 24;
      accumulate_peak_exponents(std::span<const double>(&coefficients[i], 1), std::span<std::uint8_t>(&one, 1));
      want[i] = std::min(want[i], one);
    }
    accumulate_peak_exponents(coefficients, peaks);
    EXPECT_EQ(peaks, want) << "length " << length;
  }
}

// Peaks from the loudest magnitude of each bin equal peaks folded block by
// block: blocks of magnitudes around every exponent edge (halves of the
// last place, the clamp near 1, both signs), infinities and values that
// are not numbers, spans of odd lengths.
TEST(BandwidthChoice, LoudestMagnitudesGiveTheFoldedPeaks) {
  const double lsb = 1.0 / 16777216.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> values = {0.0,       -0.0,       0.49 * lsb, 0.5 * lsb, -0.5 * lsb,  1.5 * lsb, 0.1249999,
                                      0.125,     -0.125,     0.5,        -1.0,      1.0 - lsb,  1.0,       2.0,
                                      nan,       -nan,       inf,        -inf,      4096 * lsb, -0.01,     3e-8};
  for (std::size_t length = 1; length <= 23; length += 2) {
    Peaks folded = silent_peaks();
    // One slot beyond the span stays 0.0 only if accumulate_magnitudes writes no further than its
    // span.
    std::vector<double> loudest(length + 1, 0.0);
    for (int block = 0; block < 6; ++block) {
      std::vector<double> x(length);
      for (std::size_t i = 0; i < length; ++i) x[i] = values[(7 * i + 5 * block + length) % values.size()];
      accumulate_peak_exponents(x, folded);
      // Folding the loudest magnitude of six blocks once must equal folding each block, including
      // NaN, infinities and values at the rounding edges.
      accumulate_magnitudes(x, std::span<double>(loudest).first(length));
    }
    EXPECT_EQ(loudest[length], 0.0) << "past the span";
    Peaks once = silent_peaks();
    accumulate_peak_exponents(std::span<const double>(loudest).first(length), once);
    EXPECT_EQ(once, folded) << "length " << length;
  }
}

TEST(BandwidthChoice, ChbwcodForEndmant) {
  const struct {
    int endmant, chbwcod;
  } cases[] = {{-5, 0}, {0, 0}, {73, 0}, {74, 1}, {76, 1}, {77, 2}, {121, 16},
               {250, 59}, {251, 60}, {252, 60}, {253, 60}, {1000, 60}};
  // The code is (endmant - 73) / 3 rounded up and clamped to 0..60: 74 and 76 give 1, 77 gives 2,
  // 121 gives 16, and 251 gives 60.
  for (const auto& c : cases) EXPECT_EQ(chbwcod_for_endmant(c.endmant), c.chbwcod) << c.endmant;
  // Every exact end 3*code + 73 maps back to its code.
  for (int code = 0; code <= 60; ++code) EXPECT_EQ(chbwcod_for_endmant(3 * code + 73), code);
}

TEST(BandwidthChoice, RateCeiling) {
  const struct {
    unsigned kbps;
    int channels, ceiling;
  } cases[] = {{70, 2, 24},  {72, 2, 24},  {96, 2, 32},  {128, 2, 42}, {180, 2, 60}, {35, 1, 24},
               {36, 1, 24},  {48, 1, 32},  {64, 1, 42},  {89, 1, 59},  {90, 1, 60},  {640, 5, 60},
               {48, 0, 32},  {48, -3, 32}, {0, 1, 24},   {4294967295u, 1, 60}};
  // The ceiling follows kbps per channel: 35 or 36 give 24, 48 gives 32, 64 gives 42, and 90 or
  // more give 60. Zero or negative channels count as one, and the largest unsigned rate still
  // gives 60.
  for (const auto& c : cases) {
    EXPECT_EQ(rate_ceiling_chbwcod(c.kbps, c.channels), c.ceiling) << c.kbps << "/" << c.channels;
  }
}

TEST(BandwidthChoice, AudibleEndmant) {
  Peaks all_loud;
  all_loud.fill(0);
  const struct {
    const char* name;
    Peaks peaks;
    std::size_t length;
    int endmant;
  } cases[] = {
      {"silent", silent_peaks(), 253, 73},
      {"bin 120 loud: band 43 ends at 121", loud_bin(120), 253, 121},
      {"bin 109 loud: band 43 ends at 121", loud_bin(109), 253, 121},
      {"bin 133 loud: band 45 ends at 157", loud_bin(133), 253, 157},
      {"bin 252 loud", loud_bin(252), 253, 253},
      {"band 47 level equal to its threshold is inaudible", loud_bin(181, 8), 253, 73},
      {"band 47 level above its threshold", loud_bin(181, 7), 253, 205},
      {"loud low bin: at least 73", loud_bin(5), 253, 73},
      {"end limited to the span", loud_bin(140), 150, 150},
      {"span of 73", all_loud, 73, 73},
      {"span of 74, all loud", all_loud, 74, 74},
      {"all loud", all_loud, 253, 253},
  };
  for (const auto& c : cases) {
    // A loud bin ends the audible range at the end of its band, so bins 109 and 120 both give 121.
    // The result is at least 73 and no more than the span or 253. At bin 181 an exponent equal to
    // the threshold is inaudible while one lower is heard.
    EXPECT_EQ(audible_endmant(std::span(c.peaks).first(c.length), SampleRate::k48000), c.endmant) << c.name;
  }
  // An empty peak span still gives the floor of 73.
  EXPECT_EQ(audible_endmant({}, SampleRate::k48000), 73);
  // Entries past 253 are ignored.
  std::vector<std::uint8_t> longer(300, 0);
  EXPECT_EQ(audible_endmant(longer, SampleRate::k48000), 253);
}

// The reduced rates share the hearing threshold of their double rate; an
// unknown rate uses the 48 kHz one.
TEST(BandwidthChoice, HearingThresholdRowFollowsTheRate) {
  const struct {
    SampleRate rate, same_as;
  } cases[] = {{SampleRate::k24000, SampleRate::k48000},
               {SampleRate::k22050, SampleRate::k44100},
               {SampleRate::k16000, SampleRate::k32000},
               {static_cast<SampleRate>(7), SampleRate::k48000}};
  bool rows_differ = false;
  for (int bin : {60, 150, 200, 240, 252}) {
    for (std::uint8_t e = 0; e <= 24; ++e) {
      Peaks p = silent_peaks();
      p[static_cast<std::size_t>(bin)] = e;
      for (const auto& c : cases) {
        EXPECT_EQ(audible_endmant(p, c.rate), audible_endmant(p, c.same_as))
            << static_cast<int>(c.rate) << " bin " << bin << " exponent " << int(e);
      }
      rows_differ |= audible_endmant(p, SampleRate::k48000) != audible_endmant(p, SampleRate::k32000);
      rows_differ |= audible_endmant(p, SampleRate::k44100) != audible_endmant(p, SampleRate::k32000);
    }
  }
  // Unless some rows differ, the equality checks above could pass with every rate sharing one row.
  EXPECT_TRUE(rows_differ);
}

TEST(BandwidthChoice, ChooseChbwcod) {
  Peaks all_loud;
  all_loud.fill(0);
  const struct {
    const char* name;
    unsigned kbps;
    int channels;
    Peaks peaks;
    int previous, expected;
  } cases[] = {
      {"silent frame", 64, 1, silent_peaks(), -1, 0},
      {"silent frame narrows by 2", 128, 2, silent_peaks(), 40, 38},
      {"silent frame from 1", 64, 1, silent_peaks(), 1, 0},
      {"bin 120 loud", 320, 5, loud_bin(120), -1, 16},
      {"widens at once", 64, 1, loud_bin(120), 3, 16},
      {"narrows by at most 2", 64, 1, loud_bin(120), 30, 28},
      {"128 kbit/s per channel: full", 256, 2, silent_peaks(), -1, 60},
      {"above 128 kbit/s per channel: full", 640, 1, silent_peaks(), 0, 60},
      {"35 kbit/s per channel caps at 24", 70, 2, all_loud, -1, 24},
      {"36 kbit/s per channel caps at 24", 72, 2, all_loud, -1, 24},
      {"48 kbit/s per channel caps at 32", 96, 2, all_loud, -1, 32},
      {"ceiling beats hysteresis", 120, 2, silent_peaks(), 60, 40},
      {"no channels counts as one", 64, 0, all_loud, -1, 42},
      {"no channels, silent", 64, 0, silent_peaks(), -1, 0},
  };
  for (const auto& c : cases) {
    // previous -1 means no earlier frame. The audible code is taken at once when it is wider,
    // while narrowing is limited to 2 codes per frame; the rate ceiling then caps the result, so
    // 60 kbps per channel forces 40 even from a previous code of 60.
    EXPECT_EQ(choose_chbwcod(c.kbps, c.channels, c.peaks, SampleRate::k48000, c.previous), c.expected) << c.name;
  }
}

TEST(BandwidthChoice, SilenceNarrowsTwoCodesPerFrame) {
  const Peaks silent = silent_peaks();
  int chosen = 40;
  for (int frame = 1; frame <= 25; ++frame) {
    chosen = choose_chbwcod(128, 2, silent, SampleRate::k48000, chosen);
    // Starting from 40, silence steps down 2 per frame, reaches 0 at frame 20 and stays there.
    EXPECT_EQ(chosen, std::max(40 - 2 * frame, 0)) << frame;
  }
}

}  // namespace
}  // namespace ac3::encoder
