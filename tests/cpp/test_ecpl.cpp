/*
 * Exercises the ecpl_ helpers from the eac3 library: grouping sub-bands into bands, decoding and
 * quantizing amplitude, angle and chaos codes, the hashed and sequential noise sources, expanding
 * per-band codes into per-bin amplitudes and angles, and synthesizing channel coefficients from a
 * complex spectrum. Band layouts from ecpl_group_bands decide which bins ecpl_amplitudes and
 * ecpl_angles fill. The noise cases track EcplNoise state to show which calls draw from the
 * generator. Inputs past the sub-band table or too-short spans give an empty layout, or leave the
 * output and the generator untouched.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "kestrune/eac3.hpp"

namespace ac3::eac3 {
namespace {

// With no flags set, each sub-band is its own band: sub-band 0 starts at bin 13, sub-bands 0 to 3
// are six bins wide and sub-band 4 is twelve.
TEST(EcplBands, GroupBands) {
  const std::array<bool, 22> clear{};
  const BandLayout layout = ecpl_group_bands(0, 5, clear);
  ASSERT_EQ(layout.count, 5);
  const int starts[] = {13, 19, 25, 31, 37};
  const int widths[] = {6, 6, 6, 6, 12};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(layout.start[i], starts[i]) << i;
    EXPECT_EQ(layout.width[i], widths[i]) << i;
  }

  std::array<bool, 22> flags{};
  flags[2] = flags[3] = flags[4] = true;  // sub-bands 1..4 (bins 19..48) form one band
  flags[21] = true;
  // A set flag joins that sub-band onto the band before it. Flags 2 to 4 merge sub-bands 1 to 4
  // into one band of 6+6+6+12 = 30 bins. Flag 21 merges sub-bands 20 and 21, 12 bins each, into
  // the 24-bin band at 229. That is 21 sub-bands less 4 joins, so 17 bands.
  const BandLayout joined = ecpl_group_bands(1, 22, flags);
  ASSERT_EQ(joined.count, 17);
  EXPECT_EQ(joined.start[0], 19);
  EXPECT_EQ(joined.width[0], 30);
  EXPECT_EQ(joined.start[1], 49);
  EXPECT_EQ(joined.width[1], 12);
  EXPECT_EQ(joined.start[16], 229);
  EXPECT_EQ(joined.width[16], 24);
  // Entries past count stay zero.
  EXPECT_EQ(joined.start[17], 0);
}

TEST(EcplBands, RejectsSubbandsPastTheTable) {
  const std::array<bool, 22> flags{};
  struct Case { int first, end; std::size_t flag_count; };
  // A negative first sub-band, a first or end past sub-band 21, or a flag span shorter than end
  // each make the layout empty.
  const Case cases[] = {{-1, 5, 22}, {22, 23, 22}, {0, 23, 22}, {3, 10, 9}};
  for (const Case& c : cases)
    EXPECT_EQ(ecpl_group_bands(c.first, c.end, std::span(flags).first(c.flag_count)).count, 0)
        << c.first << ".." << c.end;
  // Flags are read only for sub-bands after the first, so a one-band range needs none.
  EXPECT_EQ(ecpl_group_bands(21, 22, {}).count, 1);  // the last sub-band alone needs no flags
  EXPECT_EQ(ecpl_group_bands(21, 22, {}).width[0], 12);
}

TEST(EcplCodes, Amplitude) {
  struct Case { int code; double amplitude; };
  // The codes cycle through four mantissas (1, 27/32, 23/32, 19/32), halving every four codes.
  // Code 29 = 4*7+1 is 27/32 / 2^7, and code 30 is 23/32 / 2^7 = 0.005615234375. Code 31 and codes
  // out of range decode to 0.
  const Case cases[] = {{0, 1.0},  {1, 0.84375}, {2, 23.0 / 32}, {3, 19.0 / 32}, {4, 0.5},
                        {5, 0.421875}, {29, 27.0 / 32 / 128}, {30, 0.005615234375}, {31, 0.0},
                        {32, 0.0}, {-1, 0.0}};
  for (const Case& c : cases) EXPECT_EQ(decode_ecplamp(c.code), c.amplitude) << c.code;

  struct QCase { double x; int code; };
  // Values of 1 and above give code 0. Zero, negatives and NaN give 31. 0.004 lies closer to code
  // 30 (about 0.0056) than to 0, while 0.002 falls to 31.
  const QCase qcases[] = {{1.0, 0},   {5.0, 0},   {0.004, 30}, {0.002, 31}, {0.0, 31},
                          {-1.0, 31}, {0.5, 4},  {0.46, 5},  {0.93, 0}, {std::nan(""), 31}};
  for (const QCase& c : qcases) EXPECT_EQ(quantize_ecplamp(c.x), c.code) << c.x;
  // Every code with a nonzero amplitude survives a decode and quantize round trip.
  for (int code = 0; code < 31; ++code) EXPECT_EQ(quantize_ecplamp(decode_ecplamp(code)), code);
}

TEST(EcplCodes, AngleAndChaos) {
  struct ACase { double x; int code; };
  // Angles are taken modulo 2 in steps of 1/32. 2.25 wraps to 0.25, which is code 8. -1/32 becomes
  // 63, and -0.515625 = -16.5/32 lands on 47. 0.99 rounds up to 32, the code shared by +1 and -1.
  const ACase angles[] = {{-0.03125, 63}, {0.5, 16}, {1.0, 32}, {-1.0, 32}, {0.0, 0},
                          {0.99, 32}, {31.0 / 32, 31}, {2.25, 8}, {-0.515625, 47}};
  for (const ACase& c : angles) EXPECT_EQ(quantize_ecplangle(c.x), c.code) << c.x;

  struct CCase { double x; int code; };
  // Chaos counts sevenths below zero: -3/7 gives 3, -0.5 gives 4, positive values give 0, and
  // anything below -1 clips to 7.
  const CCase chaos[] = {{0.0, 0}, {-1.0, 7}, {-2.0, 7}, {0.5, 0}, {-3.0 / 7, 3}, {-0.5, 4}};
  for (const CCase& c : chaos) EXPECT_EQ(quantize_ecplchaos(c.x), c.code) << c.x;
}

TEST(EcplNoise, HashAndGenerator) {
  // The hash is a pure function of its arguments, spread over [-1, 1].
  double lo = 1, hi = -1;
  for (int bin = 0; bin < 256; ++bin) {
    const double v = ecpl_rand_notrans(5, bin);
    EXPECT_EQ(v, ecpl_rand_notrans(5, bin));
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_LT(lo, -0.9);
  EXPECT_GT(hi, 0.9);
  // A different seed at the same bin gives a different value.
  EXPECT_NE(ecpl_rand_notrans(5, 10), ecpl_rand_notrans(6, 10));
  // Negative and extreme arguments wrap in 32 bits (seed 0, bin 0 hashes
  // 0xC2B2AE3D alone).
  std::uint32_t h = 0xC2B2AE3Du;
  // One xorshift round with shifts 13, 17 and 5, then the 32-bit result scaled from [0, 2^32-1]
  // onto [-1, 1].
  h ^= h << 13;
  h ^= h >> 17;
  h ^= h << 5;
  EXPECT_EQ(ecpl_rand_notrans(0, 0), h / 4294967295.0 * 2 - 1);
  // Extreme arguments must still give a repeatable value.
  EXPECT_EQ(ecpl_rand_notrans(-1, INT32_MIN), ecpl_rand_notrans(-1, INT32_MIN));

  EcplNoise noise{1};
  // From state 1 the same shifts give 1 ^ 8192 = 8193, then 8193 ^ (8193 << 5) = 270369. next()
  // keeps this as the new state and returns it scaled.
  EXPECT_EQ(noise.next(), 270369.0 / 4294967295.0 * 2 - 1);
  EXPECT_EQ(noise.state, 270369u);
}

TEST(EcplAmplitudes, PerBand) {
  std::array<bool, 22> flags{};
  flags[5] = true;  // sub-bands 4 and 5 (37..60) form one band
  const std::array<int, 3> amps{0, 4, 31};
  const std::array<int, 3> chaos{7, 0, 3};
  // Sub-bands 3..5: band 0 = 31..36, band 1 = 37..60; a third code unused.
  struct Case { bool transient, without_angles; double band0; };
  // Chaos code 7 on band 0 lowers its amplitude of 1.0 to 0.62, unless transient or without_angles
  // is set, which keep 1.0. Band 1 has chaos 0 and keeps code 4's 0.5 in every case.
  const Case cases[] = {{false, false, 1.0 - 0.38}, {true, false, 1.0}, {false, true, 1.0}};
  for (const Case& c : cases) {
    // Output is indexed from the first bin of the range: 30 bins are written and the 31st sentinel
    // must survive.
    std::vector<double> out(31, -5.0);
    ecpl_amplitudes(amps, chaos, c.transient, c.without_angles, 3, 6, flags, out);
    for (int j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(out[j], c.band0) << j;
    for (int j = 6; j < 30; ++j) EXPECT_EQ(out[j], 0.5) << j;
    EXPECT_EQ(out[30], -5.0);
  }
  // Short spans: nothing written, nothing read out of range.
  std::vector<double> out(30, -5.0);
  // Fewer amplitude codes than bands.
  ecpl_amplitudes(std::span(amps).first(1), chaos, false, false, 3, 6, flags, out);
  EXPECT_EQ(out, std::vector<double>(30, -5.0));
  // An end past the sub-band table.
  ecpl_amplitudes(amps, chaos, false, false, 3, 23, flags, out);
  EXPECT_EQ(out, std::vector<double>(30, -5.0));
  std::vector<double> short_out(4, -5.0);
  // Bins past the end of the output are dropped, so only band 0's first four bins appear.
  ecpl_amplitudes(amps, {}, true, false, 3, 6, flags, short_out);  // chaos not needed
  EXPECT_EQ(short_out, std::vector<double>(4, 1.0));
}

// Angles without noise (chaos 0), so the base angles show directly.
std::vector<double> base_angles(std::span<const int> codes, int first, int end,
                                std::span<const bool> flags, std::size_t bins, bool interpolate) {
  // The seed is 0 and transient and without_angles are off, so only the codes and the
  // interpolation flag shape the output. The 99 fill exposes any bin left unwritten.
  std::vector<int> chaos(codes.size(), 0);
  EcplNoise noise{1};
  std::vector<double> out(bins, 99.0);
  ecpl_angles(0, codes, chaos, false, false, first, end, flags, noise, out, interpolate);
  return out;
}

TEST(EcplAngles, StepsAndSingleBand) {
  const std::array<bool, 22> clear{};
  const std::array<int, 2> codes{16, 63};  // 0.5 and -1/32
  // Without interpolation each band's angle fills its own six bins.
  const std::vector<double> steps = base_angles(codes, 0, 2, clear, 12, false);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(steps[j], 0.5);
  for (int j = 6; j < 12; ++j) EXPECT_EQ(steps[j], -1.0 / 32);

  const std::array<int, 1> one{32};  // -1
  // A single band has no neighbour to ramp toward, so its angle fills all twelve bins of sub-band
  // 4.
  const std::vector<double> single = base_angles(one, 4, 5, clear, 12, true);
  for (double v : single) EXPECT_EQ(v, -1.0);
}

TEST(EcplAngles, InterpolationBetweenBandCentres) {
  // Sub-bands 0..2, six bins each: centres between bins 2|3, 8|9, 14|15.
  const std::array<bool, 22> clear{};
  const std::array<int, 3> codes{0, 12, 6};  // 0, 3/8, 3/16
  const std::vector<double> out = base_angles(codes, 0, 3, clear, 18, true);
  // Per-bin slopes: band 0 to band 1 rises 3/8 over the six bins between their centres, and band 1
  // to band 2 falls 3/16. Each bin sits half a bin from a centre, hence the half steps.
  const double t1 = 0.375 / 6;
  const double t2 = -0.1875 / 6;
  const double expected[18] = {
      -2.5 * t1, -1.5 * t1, -0.5 * t1,  // band 0 lower half, extrapolated
      0.5 * t1, 1.5 * t1, 2.5 * t1, 3.5 * t1, 4.5 * t1, 5.5 * t1,
      0.375 + 0.5 * t2, 0.375 + 1.5 * t2, 0.375 + 2.5 * t2,  // restarts at band 1's angle
      0.375 + 3.5 * t2, 0.375 + 4.5 * t2, 0.375 + 5.5 * t2,
      0.375 + 6.5 * t2, 0.375 + 7.5 * t2, 0.375 + 8.5 * t2,  // last band continues the ramp
  };
  for (int j = 0; j < 18; ++j) EXPECT_NEAR(out[j], expected[j], 1e-15) << j;
}

TEST(EcplAngles, InterpolationTakesTheShortWay) {
  // Sub-bands 4..6 with 5 and 6 joined: widths 12 and 24, centres 18 bins
  // apart. Codes 31 and 33 (31/32 and -31/32) are 2/32 apart the short way
  // across +-1, not 62/32 the long way.
  std::array<bool, 22> flags{};
  flags[6] = true;
  const std::array<int, 2> codes{31, 33};
  const std::vector<double> out = base_angles(codes, 4, 7, flags, 36, true);
  // The 2/32 gap is spread over the 18 bins between centres.
  const double t = (2.0 / 32) / 18;
  for (int j = 0; j < 36; ++j) {
    // Band 0's centre falls between bins 5 and 6, so bin j lies j - 5.5 bins from it.
    double expected = 31.0 / 32 + (j - 5.5) * t;
    if (expected > 1) expected -= 2;
    EXPECT_NEAR(out[j], expected, 1e-14) << j;
  }
  EXPECT_LT(out[35], -0.9);  // wrapped past +1

  // Bins past the output are skipped but counted.
  const std::vector<double> cut = base_angles(codes, 4, 7, flags, 10, true);
  // The kept bins match the full run, so the band widths, not the output size, set the ramp.
  for (int j = 0; j < 10; ++j) EXPECT_EQ(cut[j], out[j]) << j;
}

TEST(EcplAngles, NoiseTerms) {
  const std::array<bool, 22> clear{};
  const std::array<int, 2> codes{8, 8};     // 0.25
  const std::array<int, 2> chaos{7, 0};     // -1 on band 0 only
  std::vector<double> a(12), b(12);
  EcplNoise n1{9}, n2{77};
  ecpl_angles(42, codes, chaos, false, false, 0, 2, clear, n1, a, false);
  ecpl_angles(42, codes, chaos, false, false, 0, 2, clear, n2, b, false);
  // Without a transient the noise comes from ecpl_rand_notrans, so the EcplNoise seed makes no
  // difference.
  EXPECT_EQ(a, b);             // hashed noise depends on seed and bins only
  EXPECT_EQ(n1.state, 9u);     // the generator is not used
  for (int j = 0; j < 6; ++j) {
    // Chaos 7 scales the hash by -1. The hash takes the absolute bin, and sub-band 0 starts at bin
    // 13.
    const double v = 0.25 - ecpl_rand_notrans(42, 13 + j);
    EXPECT_EQ(a[j], v > 1 ? v - 2 : v) << j;
  }
  // Chaos 0 leaves band 1 without noise.
  for (int j = 6; j < 12; ++j) EXPECT_EQ(a[j], 0.25);

  // Transient: one draw per band, in band order, whatever without_angles says.
  for (bool without : {false, true}) {
    EcplNoise noise{5};
    EcplNoise reference{5};
    const double r0 = reference.next();
    // Two draws, one for each band, though only band 0 uses its draw.
    reference.next();
    std::vector<double> t(12);
    ecpl_angles(42, codes, chaos, true, without, 0, 2, clear, noise, t, false);
    EXPECT_EQ(noise.state, reference.state);
    const double v = 0.25 - r0;
    for (int j = 0; j < 6; ++j) EXPECT_EQ(t[j], without ? 0.0 : (v > 1 ? v - 2 : v)) << j;
  }

  // Bad arguments: nothing written, the generator untouched.
  EcplNoise noise{5};
  std::vector<double> untouched(12, 7.0);
  // Fewer angle codes than bands.
  ecpl_angles(42, std::span(codes).first(1), chaos, true, false, 0, 2, clear, noise, untouched, true);
  // A range past the sub-band table.
  ecpl_angles(42, codes, chaos, true, false, 21, 23, clear, noise, untouched, true);
  EXPECT_EQ(noise.state, 5u);
  EXPECT_EQ(untouched, std::vector<double>(12, 7.0));
}

TEST(EcplSynthesis, ChannelCoefficients) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::array<double, 256> re{}, im{};
  for (std::size_t k = 0; k < 256; ++k) {
    re[k] = dist(rng);
    im[k] = dist(rng);
  }
  // Sub-bands 4 and 5, 24 bins from 37, with one amplitude and angle per bin relative to first.
  const int first = 37, end = 61;
  std::vector<double> amp(24), ang(24);
  for (std::size_t j = 0; j < 24; ++j) {
    amp[j] = 0.5 + 0.01 * static_cast<double>(j);
    ang[j] = dist(rng);
  }
  std::array<double, 256> out;
  out.fill(3.0);
  ecpl_channel_coefficients(re, im, amp, ang, first, end, out);
  for (int k = 0; k < 256; ++k) {
    if (k < first || k >= end) {
      // Bins outside the range keep their fill.
      EXPECT_EQ(out[k], 3.0) << k;
      continue;
    }
    // -2 g Re(Z e^(i (pi ang - phi))) with phi = (k + 1/2) 257 pi / 512.
    const double g = amp[k - first];
    const double theta = std::numbers::pi * ang[k - first];
    const double phi = (k + 0.5) * 257 * std::numbers::pi / 512;
    const double expected = -2 * g * (re[k] * std::cos(theta - phi) - im[k] * std::sin(theta - phi));
    EXPECT_NEAR(out[k], expected, 1e-13) << k;
  }

  // Zero amplitudes write zeros over the range; spans too short for the range
  // stop the synthesis at their end.
  const std::vector<double> zeros(24, 0.0);
  out.fill(3.0);
  ecpl_channel_coefficients(re, im, zeros, ang, first, end, out);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(out[k], (k >= first && k < end) ? 0.0 : 3.0) << k;
  out.fill(3.0);
  // The four amplitudes run out at bin 254, before the output ends at 256.
  ecpl_channel_coefficients(re, im, std::span(zeros).first(4), ang, 250, 300, out);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(out[k], (k >= 250 && k < 254) ? 0.0 : 3.0) << k;
}

}  // namespace
}  // namespace ac3::eac3
