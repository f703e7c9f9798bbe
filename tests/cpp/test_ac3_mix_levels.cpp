/*
 * Checks how the AC-3 output stage turns a frame's mixing codes into downmix gains, and where it
 * places the transient pre-noise patch. mix_levels has two overloads: one takes the optional
 * cmixlev and surmixlev codes, the other optional mixing metadata. Each case compares all four
 * Lo/Ro and Lt/Rt gains, the LFE level and dmixmod. The pre-noise tests tie the range that
 * transient_prenoise_range reports to the samples that apply_transient_prenoise rewrites in a
 * 3072-sample buffer.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kestrune/ac3/output.hpp"

namespace ac3 {
namespace {

using meta::CentreMixLevel;
using meta::SurroundMixLevel;

// Gain of the -3 dB codes, as the "-3 dB both" case shows; it is also the expected Lt/Rt centre
// gain on the cmixlev path.
constexpr double kK = 0.7071067811865476;

// EXPECT_DOUBLE_EQ allows only a few units in the last place, so expected gains are written out to
// full double precision.
void expect_levels(const MixLevels& got, double loro_c, double loro_s, double ltrt_c, double ltrt_s,
                   std::optional<double> lfe, const char* what) {
  EXPECT_DOUBLE_EQ(got.loro_centre, loro_c) << what;
  EXPECT_DOUBLE_EQ(got.loro_surround, loro_s) << what;
  EXPECT_DOUBLE_EQ(got.ltrt_centre, ltrt_c) << what;
  EXPECT_DOUBLE_EQ(got.ltrt_surround, ltrt_s) << what;
  EXPECT_EQ(got.lfe_level_db, lfe) << what;
}

TEST(Ac3MixLevels, FromCmixlevAndSurmixlev) {
  struct Case {
    const char* what;
    std::optional<CentreMixLevel> centre;
    std::optional<SurroundMixLevel> surround;
    double loro_c, loro_s, ltrt_s;
  };
  // Absent codes and reserved code 3 give the same gains as the -4.5 dB centre code with a 0.5
  // surround. A silent surround zeroes both the Lo/Ro and the Lt/Rt surround gain.
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt, 0.5946035575013605, 0.5, kK},
      {"-3 dB both", CentreMixLevel::kMinus3dB, SurroundMixLevel::kMinus3dB, kK, kK, kK},
      {"-6 dB centre", CentreMixLevel::kMinus6dB, SurroundMixLevel::kMinus6dB, 0.5, 0.5, kK},
      {"silent surround", CentreMixLevel::kMinus4_5dB, SurroundMixLevel::kSilent, 0.5946035575013605, 0.0, 0.0},
      {"reserved codes", static_cast<CentreMixLevel>(3), static_cast<SurroundMixLevel>(3), 0.5946035575013605, 0.5,
       kK},
  };
  for (const auto& c : cases) {
    // On this path every case expects an Lt/Rt centre gain of kK and an LFE level of 10.0, and
    // dmixmod stays 0.
    expect_levels(mix_levels(c.centre, c.surround), c.loro_c, c.loro_s, kK, c.ltrt_s, 10.0, c.what);
    EXPECT_EQ(mix_levels(c.centre, c.surround).dmixmod, 0);
  }
}

TEST(Ac3MixLevels, FromMixingMetadata) {
  expect_levels(mix_levels(std::optional<meta::MixMetadata>{}), 0.5946035575013605, 0.5, kK, kK, 10.0, "absent");

  struct Case {
    const char* what;
    std::uint8_t ltrtc, loroc, ltrts, loros;
    std::optional<std::int32_t> lfemixlevcod;
    double ltrt_c, loro_c, ltrt_s, loro_s;
    std::optional<double> lfe;
  };
  // Centre codes 0, 1, 2 and 7 give about 1.414, 1.189, 1.0 and 0, while codes 8 and 200 fall back
  // to kK. Surround codes 3 to 7 give 0.8409, kK, 0.5946, 0.5 and 0. The LFE level is 10 minus
  // lfemixlevcod: 10 - 0 = 10, 10 - 10 = 0 and 10 - 31 = -21 dB; no code gives no level.
  const Case cases[] = {
      {"+3 dB and 0", 0, 7, 3, 6, std::nullopt, 1.4142135623730951, 0.0, 0.8408964152537145, 0.5, std::nullopt},
      {"beyond the table", 8, 200, 4, 5, 10, kK, kK, kK, 0.5946035575013605, 0.0},
      {"lfe codes", 2, 1, 7, 7, 31, 1.0, 1.189207115002721, 0.0, 0.0, -21.0},
      {"lfe +10", 2, 2, 3, 3, 0, 1.0, 1.0, 0.8408964152537145, 0.8408964152537145, 10.0},
  };
  for (const auto& c : cases) {
    meta::MixMetadata m;
    // dmixmod is copied through unchanged and checked below as 2.
    m.dmixmod = 2;
    m.ltrtcmixlev = c.ltrtc;
    m.lorocmixlev = c.loroc;
    m.ltrtsurmixlev = c.ltrts;
    m.lorosurmixlev = c.loros;
    m.lfemixlevcod = c.lfemixlevcod;
    const MixLevels got = mix_levels(std::optional<meta::MixMetadata>(m));
    expect_levels(got, c.loro_c, c.loro_s, c.ltrt_c, c.ltrt_s, c.lfe, c.what);
    EXPECT_EQ(got.dmixmod, 2) << c.what;
  }
}

TEST(Ac3TransientPrenoise, Range) {
  struct Case {
    int t, n, first;
  };
  // In each case first equals t - 2 * (t % 256) - 1024, and the range ends at t. For t = 1836, t %
  // 256 = 44, so first is 1836 - 88 - 1024 = 724.
  const Case cases[] = {{1536 + 300, 40, 724}, {1536, 0, 512}, {1536 + 255, 255, 1536 + 255 - 510 - 1024}};
  for (const auto& c : cases) {
    EXPECT_EQ(transient_prenoise_range(c.t, c.n), std::make_pair(c.first, c.t)) << c.t << " " << c.n;
  }
}

TEST(Ac3TransientPrenoise, ReplacesTheStretchBeforeTheTransient) {
  struct Case {
    int t, n;
  };
  const Case cases[] = {{1836, 40}, {1536, 0}, {2047, 255}, {1600, 128}};
  std::mt19937 random(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (const auto& c : cases) {
    std::vector<float> x(3072);
    for (float& v : x) v = dist(random);
    const std::vector<float> before = x;
    // cpos is the transient's offset within its 256-sample block, s is where the patch starts, and
    // shift is how far back its copied signal comes from. For t = 1836 and n = 40: cpos = 44, s =
    // 1240 and shift = 516.
    const int cpos = c.t % 256;
    const int s = c.t - c.n - cpos - 512;
    const int shift = cpos + 512 - c.n;
    const auto [first, last] = transient_prenoise_range(c.t, c.n);
    apply_transient_prenoise(x, c.t, c.n);
    for (int i = 0; i < 3072; ++i) {
      // Samples before s and from t onwards must stay untouched, bit for bit.
      if (i < s || i >= c.t) {
        ASSERT_EQ(x[i], before[i]) << c.t << " " << i;
      }
    }
    // The reported range must reach back at least as far as both s and the t - 2*cpos - 1024
    // bound.
    EXPECT_GE(std::min(s, c.t - 2 * cpos - 1024), first);
    EXPECT_EQ(last, c.t);
    // Between the two fades every sample is the earlier signal.
    for (int i = s + 256; i < c.t - 128; ++i) ASSERT_EQ(x[i], before[i - shift]) << c.t << " " << i;
    // The last sample before the final 128 is still exactly the earlier signal, checked on its
    // own.
    EXPECT_EQ(x[c.t - 129], before[c.t - 129 - shift]);
    EXPECT_EQ(x[s], before[s]);  // the fade in starts from the signal itself
    // 128 samples into the fade in, the output already differs from the original.
    EXPECT_NE(x[s + 128], before[s + 128]);
  }
}

}  // namespace
}  // namespace ac3
