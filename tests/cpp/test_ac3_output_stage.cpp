/*
 * Exercises OutputStage, which rewrites a frame's decoded channels in place into the configured
 * output: as coded, Lo/Ro, Lt/Rt or mono. Along the way it applies dialogue normalisation,
 * optional LFE mixing, RF peak protection and, for Lt/Rt, a surround phase shift that delays the
 * direct paths by 63 samples. apply comes in three forms: one resizes a vector of channels to the
 * output count, one writes into the caller's spans, and a layout form folds extra locations into
 * the bed. A stage keeps the Lt/Rt delay line and the RF protection gain between calls, and reset
 * clears the delay line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kestrune/ac3/output.hpp"

namespace ac3 {
namespace {

using Channels = std::vector<std::vector<float>>;
using eac3::chanmap::Layout;
using eac3::chanmap::Location;

// Channel c holds the constant value values[c].
Channels constant_channels(const std::vector<float>& values, std::size_t n = 1536) {
  // Builds one vector of n equal samples per value; 1536 is the frame length every test here uses.
  Channels out;
  for (float v : values) out.emplace_back(n, v);
  return out;
}

// The spans alias the vectors, so a span-form apply writes into the channels themselves; the
// vectors must not be resized while the spans are in use.
std::vector<std::span<float>> views(Channels& channels) {
  std::vector<std::span<float>> out;
  for (auto& c : channels) out.emplace_back(c);
  return out;
}

// phase_shift defaults to true; tests that want the Lt/Rt matrix without the 63-sample delay pass
// false.
OutputStage stage_with(OutputMode mode, bool phase_shift = true) {
  OutputConfig config;
  config.mode = mode;
  config.phase_shift = phase_shift;
  return OutputStage(config);
}

TEST(Ac3OutputStage, OutputChannelCount) {
  struct Case {
    OutputMode mode;
    Acmod acmod;
    bool lfe;
    int expected;
  };
  // Lo/Ro and Lt/Rt give 2 channels in each case. Mono gives 1, except dual mono with LFE, which
  // gives 3. As coded gives the coded channels plus LFE, so 3/2+LFE gives 5 + 1 = 6. The unknown
  // mode 7 gives 2 for 3/1.
  const Case cases[] = {
      {OutputMode::kLoRo, Acmod::k3_2, true, 2},     {OutputMode::kLtRt, Acmod::k1_0, false, 2},
      {OutputMode::kMono, Acmod::k3_2, true, 1},     {OutputMode::kAsCoded, Acmod::k3_2, true, 6},
      {OutputMode::kAsCoded, Acmod::k1_0, false, 1}, {OutputMode::kLoRo, Acmod::kDualMono, false, 2},
      {OutputMode::kMono, Acmod::kDualMono, true, 3}, {static_cast<OutputMode>(7), Acmod::k3_1, false, 2},
  };
  for (const auto& c : cases) {
    OutputConfig config;
    config.mode = c.mode;
    EXPECT_EQ(output_channel_count(config, c.acmod, c.lfe), c.expected)
        << int(c.mode) << " " << int(c.acmod) << " " << c.lfe;
  }
}

TEST(Ac3OutputStage, DialogueNormalisationWithoutDownmix) {
  struct Case {
    bool apply_dialnorm;
    CompressionMode compression;
    int dialnorm;
    double gain;
  };
  // Custom compression applies dialnorm only when asked, while line and RF modes apply it
  // regardless. The gain is 10^((dialnorm - 31)/20): 11 gives 0.1, 21 gives 0.316 and 31 gives
  // 1.0. Dialnorm 0 leaves the signal untouched even when asked.
  const Case cases[] = {
      {false, CompressionMode::kCustom, 11, 1.0},  // nothing asked: untouched
      {true, CompressionMode::kCustom, 11, 0.1},   {true, CompressionMode::kCustom, 31, 1.0},
      {false, CompressionMode::kLine, 11, 0.1},    {false, CompressionMode::kRf, 21, 0.31622776601683794},
      {true, CompressionMode::kCustom, 0, 1.0},
  };
  for (const auto& c : cases) {
    OutputConfig config;
    config.apply_dialnorm = c.apply_dialnorm;
    config.compression = c.compression;
    OutputStage stage(config);
    Channels ch = constant_channels({0.3f, -0.7f, 0.123456f, 0.9f, -0.25f, 0.5f});
    const Channels before = ch;
    stage.apply(ch, Acmod::k3_2, true, MixLevels{}, c.dialnorm);
    ASSERT_EQ(ch.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) {
      // The expected value is the product taken in double and then rounded to float, and the check
      // is exact.
      EXPECT_EQ(ch[k][100], static_cast<float>(static_cast<double>(before[k][100]) * c.gain)) << k;
    }
  }
}

// The two channels of 1+1 are two programmes, each normalised to its own
// dialogue level in every output mode (none mixes them): dialnorm 20 is
// -11 dB, dialnorm2 10 is -21 dB. The LFE follows the first programme; a
// frame without dialnorm2 normalises both channels to dialnorm.
TEST(Ac3OutputStage, DualMonoProgrammesTakeTheirOwnDialogueLevels) {
  // Gains for dialnorm 20 and 10, the expected scales of the first and second programme.
  const double first = meta::dialnorm_gain(20);
  const double second = meta::dialnorm_gain(10);
  EXPECT_NEAR(meta::to_db(first), -11.0, 1e-9);
  EXPECT_NEAR(meta::to_db(second), -21.0, 1e-9);
  struct Case {
    bool apply_dialnorm;
    CompressionMode compression;
  };
  const Case normalising[] = {{true, CompressionMode::kCustom}, {false, CompressionMode::kLine},
                              {false, CompressionMode::kRf}};
  // Repeats the stage's double multiply and float rounding, so the checks below can be exact.
  const auto scaled = [](float x, double g) { return static_cast<float>(static_cast<double>(x) * g); };
  for (OutputMode mode : {OutputMode::kAsCoded, OutputMode::kLoRo, OutputMode::kLtRt, OutputMode::kMono}) {
    for (const Case& c : normalising) {
      OutputConfig config;
      config.mode = mode;
      config.apply_dialnorm = c.apply_dialnorm;
      config.compression = c.compression;
      const std::string what = "mode " + std::to_string(int(mode)) + ", compression " +
                               std::to_string(int(c.compression));
      for (bool lfe : {false, true}) {
        // A fresh stage for each call, so no delay-line or RF state from an earlier call shifts
        // the samples.
        OutputStage stage(config);
        Channels ch = constant_channels(lfe ? std::vector<float>{0.3f, -0.7f, 0.5f} : std::vector<float>{0.3f, -0.7f});
        stage.apply(ch, Acmod::kDualMono, lfe, MixLevels{}, 20, 10);
        ASSERT_EQ(ch.size(), lfe ? 3u : 2u) << what;
        EXPECT_EQ(ch[0][100], scaled(0.3f, first)) << what;
        EXPECT_EQ(ch[1][100], scaled(-0.7f, second)) << what;
        if (lfe) {
          EXPECT_EQ(ch[2][100], scaled(0.5f, first)) << what;
        }
      }
      // The layout form (the E-AC-3 decoder's) of a 1+1 unit, which has no layout.
      OutputStage stage(config);
      Channels ch = constant_channels({0.3f, -0.7f});
      stage.apply(views(ch), Layout{}, Acmod::kDualMono, false, MixLevels{}, 20, 10);
      EXPECT_EQ(ch[0][100], scaled(0.3f, first)) << what;
      EXPECT_EQ(ch[1][100], scaled(-0.7f, second)) << what;
      // Without dialnorm2, and dialnorm2 outside 1+1, the programme's level serves.
      OutputStage without(config);
      ch = constant_channels({0.3f, -0.7f});
      without.apply(ch, Acmod::kDualMono, false, MixLevels{}, 20);
      EXPECT_EQ(ch[1][100], scaled(-0.7f, first)) << what;
      // Checked only as coded, where 2/0 channels pass unmixed, so the second channel shows that
      // dialnorm2 is ignored outside 1+1.
      if (mode == OutputMode::kAsCoded) {
        OutputStage stereo(config);
        ch = constant_channels({0.3f, -0.7f});
        stereo.apply(ch, Acmod::k2_0, false, MixLevels{}, 20, 10);
        EXPECT_EQ(ch[1][100], scaled(-0.7f, first)) << what;
      }
    }
  }
}

TEST(Ac3OutputStage, LoRoOfThreeTwoWithDefaultLevels) {
  OutputStage stage = stage_with(OutputMode::kLoRo);
  // One input channel at a time shows its coefficient in both outputs.
  const double lo[5] = {0.47741731, 0.28387403, 0.0, 0.23870866, 0.0};
  const double ro[5] = {0.0, 0.28387403, 0.47741731, 0.0, 0.23870866};
  for (int j = 0; j < 5; ++j) {
    std::vector<float> v(5, 0.0f);
    v[j] = 1.0f;
    Channels ch = constant_channels(v);
    // Dialnorm 31 gives unity gain, so only the matrix shows in the output.
    stage.apply(ch, Acmod::k3_2, false, MixLevels{}, 31);
    ASSERT_EQ(ch.size(), 2u);
    EXPECT_NEAR(ch[0][7], lo[j], 1e-7) << j;
    EXPECT_NEAR(ch[1][7], ro[j], 1e-7) << j;
  }
}

TEST(Ac3OutputStage, MonoOfThreeTwo) {
  OutputStage stage = stage_with(OutputMode::kMono);
  MixLevels levels;
  levels.loro_centre = levels.loro_surround = 0.7071067811865476;
  Channels ch = constant_channels({1.0f, 2.0f, 4.0f, 8.0f, 16.0f});
  stage.apply(ch, Acmod::k3_2, false, levels, 31);
  ASSERT_EQ(ch.size(), 1u);
  // The mono coefficients sum to 1: 2 × 0.207107 + 0.292893 + 2 × 0.146447. The centre weighs √2
  // times as much as each front side channel.
  const double expected = 0.207107 * 1 + 0.292893 * 2 + 0.207107 * 4 + 0.146447 * 8 + 0.146447 * 16;
  EXPECT_NEAR(ch[0][0], expected, 1e-4);
}

TEST(Ac3OutputStage, LtRtWithoutPhaseShift) {
  OutputStage stage = stage_with(OutputMode::kLtRt, false);
  // Without the phase shift there is no delay, so output samples line up with the input.
  EXPECT_EQ(stage.latency_samples(), 0);
  MixLevels levels;
  levels.ltrt_centre = levels.ltrt_surround = 0.7071067811865476;
  const float l = 0.5f, r = -0.25f, ls = 0.125f, rs = 0.375f;
  Channels ch = constant_channels({l, r, ls, rs});
  stage.apply(ch, Acmod::k2_2, false, levels, 31);
  ASSERT_EQ(ch.size(), 2u);
  // The surround sum enters Lt with a minus sign and Rt with a plus. Since 0.41421356 + 2 ×
  // 0.29289322 = 1, each output row is normalised.
  EXPECT_NEAR(ch[0][11], 0.41421356 * l - 0.29289322 * (ls + rs), 1e-6);
  EXPECT_NEAR(ch[1][11], 0.41421356 * r + 0.29289322 * (ls + rs), 1e-6);
}

TEST(Ac3OutputStage, LtRtDirectPathsAreDelayedBy63Samples) {
  OutputStage stage = stage_with(OutputMode::kLtRt);
  // The 63-sample delay of the direct paths is reported as the stage's latency.
  EXPECT_EQ(stage.latency_samples(), 63);
  // 2/0 has no surround: Lt and Rt are the direct paths alone.
  std::vector<float> ramp(1536);
  // Steps of 1/2048 make every ramp sample distinct and exactly representable, so the delay can be
  // checked by exact equality.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1) / 2048.0f;
  for (int frame = 0; frame < 2; ++frame) {
    Channels ch = {ramp, std::vector<float>(1536, 0.0f)};
    stage.apply(ch, Acmod::k2_0, false, MixLevels{}, 31);
    for (std::size_t i = 0; i < 63; ++i) {
      // The first 63 outputs of frame 0 come from the zeroed delay line; in frame 1 they are the
      // last 63 samples of frame 0.
      const float previous = frame == 0 ? 0.0f : ramp[1536 - 63 + i];
      ASSERT_EQ(ch[0][i], previous) << frame << " " << i;
    }
    EXPECT_EQ(ch[0][63], ramp[0]);
    EXPECT_EQ(ch[0][1535], ramp[1535 - 63]);
    EXPECT_EQ(ch[1][500], 0.0f);
  }
  // reset clears the delay line, so the next frame starts from silence again.
  stage.reset();
  Channels ch = {ramp, std::vector<float>(1536, 0.0f)};
  stage.apply(ch, Acmod::k2_0, false, MixLevels{}, 31);
  EXPECT_EQ(ch[0][10], 0.0f);  // silence after a reset
}

TEST(Ac3OutputStage, LtRtSurroundIsShiftedByAQuarterPeriod) {
  // A surround tone enters Rt as the negative cosine of the same tone, 63
  // samples late, and Lt as its opposite.
  OutputStage stage = stage_with(OutputMode::kLtRt);
  MixLevels levels;
  // A 6 kHz tone at 48 kHz advances π/4 per sample, giving a period of 8 samples.
  const double w = 2.0 * std::numbers::pi * 6000.0 / 48000.0;
  std::vector<float> s(1536);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(0.5 * std::sin(w * static_cast<double>(i)));
  Channels ch = {std::vector<float>(1536, 0.0f), std::vector<float>(1536, 0.0f), s};
  stage.apply(ch, Acmod::k2_1, false, levels, 31);
  const auto m = meta::ltrt_downmix(Acmod::k2_1, levels.ltrt_centre, levels.ltrt_surround);
  // a is the tone's amplitude of 0.5 scaled by the matrix entry m[2][2].
  const double a = 0.5 * m[2][2];
  // The checks start at sample 200, step by 97 and allow 2% of a.
  for (std::size_t i = 200; i < 1536; i += 97) {
    const double expected = -a * std::cos(w * (static_cast<double>(i) - 63.0));
    EXPECT_NEAR(ch[1][i], expected, 0.02 * a) << i;
    EXPECT_NEAR(ch[0][i], -expected, 0.02 * a) << i;
  }
}

TEST(Ac3OutputStage, LfeMix) {
  struct Case {
    bool mix_lfe;
    std::optional<double> lfe_level_db;
    double added;
  };
  // The LFE adds 0.1 × 10^(level/20) to both outputs: 10 dB adds 0.316 and 0 dB adds 0.1. No
  // level, or mix_lfe off, adds nothing.
  const Case cases[] = {
      {true, 10.0, 0.316227766}, {false, 10.0, 0.0}, {true, std::nullopt, 0.0}, {true, 0.0, 0.1}};
  for (const auto& c : cases) {
    OutputConfig config;
    config.mode = OutputMode::kLoRo;
    config.mix_lfe = c.mix_lfe;
    OutputStage stage(config);
    MixLevels levels;
    levels.lfe_level_db = c.lfe_level_db;
    Channels ch = constant_channels({0.0f, 0.0f, 0.1f});  // L, R, LFE
    stage.apply(ch, Acmod::k2_0, true, levels, 31);
    // After mixing, the LFE channel is gone from the output.
    ASSERT_EQ(ch.size(), 2u);
    EXPECT_NEAR(ch[0][3], c.added, 1e-7);
    EXPECT_NEAR(ch[1][3], c.added, 1e-7);
  }
}

TEST(Ac3OutputStage, RfPeakProtection) {
  OutputConfig config;
  config.mode = OutputMode::kLoRo;
  config.compression = CompressionMode::kRf;
  OutputStage stage(config);
  // A 2/0 frame passes the Lo/Ro matrix unchanged, so its peak of 2.0 is
  // the downmix peak.
  Channels loud = constant_channels({1.5f, -0.5f});
  loud[0][700] = 2.0f;
  stage.apply(loud, Acmod::k2_0, false, MixLevels{}, 31);
  // A 2.0 peak needs a gain of 0.5 to stay within 1.0, reported as to_db(0.5), about -6.02 dB.
  EXPECT_DOUBLE_EQ(stage.rf_protection_db(), meta::to_db(0.5));
  for (const auto& c : loud) {
    for (float v : c) ASSERT_LE(std::fabs(v), 1.0f);
  }
  // -0.5 scaled by 0.5 at the end of the frame.
  EXPECT_FLOAT_EQ(loud[1][1535], -0.25f);  // ramped down to 0.5 by the last sample

  Channels quiet = constant_channels({0.01f, 0.01f});
  // The stage keeps the protection gain, and a quiet frame lets it recover by a factor of
  // 1.0594630943592953. That is to_db(0.5) plus about 0.50 dB, or -5.5189 dB.
  stage.apply(quiet, Acmod::k2_0, false, MixLevels{}, 31);
  EXPECT_NEAR(stage.rf_protection_db(), -5.5189, 5e-5);
  EXPECT_NEAR(quiet[0][1535], 0.01 * 0.5 * 1.0594630943592953, 1e-9);
}

TEST(Ac3OutputStage, LoneCentreDownmixFillsBothOutputs) {
  // Lo/Ro and Lt/Rt of a 1/0 frame carry the centre in both channels, also
  // when the frame arrived with a single channel.
  for (const OutputMode mode : {OutputMode::kLoRo, OutputMode::kLtRt}) {
    OutputStage stage = stage_with(mode, false);
    Channels ch = constant_channels({0.8f});
    stage.apply(ch, Acmod::k1_0, false, MixLevels{}, 31);
    ASSERT_EQ(ch.size(), 2u) << int(mode);
    ASSERT_EQ(ch[1].size(), 1536u);
    // The single channel grows to two, each the centre times 0.7071.
    EXPECT_FLOAT_EQ(ch[0][5], static_cast<float>(0.8 * 0.7071067811865476));
    EXPECT_EQ(ch[1][5], ch[0][5]);
    EXPECT_EQ(ch[1][1535], ch[0][1535]);
  }
}

// Fills the slots in the given order and counts them.
Layout layout_of(std::initializer_list<Location> locations) {
  Layout layout;
  for (Location l : locations) layout.slots[layout.count++] = l;
  return layout;
}

TEST(Ac3OutputStage, LayoutFormFoldsIntoTheBed) {
  using L = Location;
  // Twelve locations: the 3/2 bed L, C, R, Ls, Rs at indices 0 to 4, the extras after it and the
  // LFE last.
  const Layout layout = layout_of({L::kL, L::kC, L::kR, L::kLs, L::kRs, L::kLrs, L::kRrs, L::kVhl, L::kVhr, L::kLts,
                                   L::kRts, L::kLfe});
  const MixLevels levels;
  const auto m = meta::stereo_downmix(Acmod::k3_2, levels.loro_centre, levels.loro_surround);
  const double k = 0.7071067811865476;
  // Lrs (index 5) folds into Ls and Vhl (index 7) into L.
  const std::pair<int, double> inputs[] = {{5, m[0][3] * k}, {7, m[0][0] * k}, {0, m[0][0]}};
  for (const auto& [index, coefficient] : inputs) {
    OutputStage stage = stage_with(OutputMode::kLoRo);
    std::vector<float> v(12, 0.0f);
    v[index] = 1.0f;
    Channels ch = constant_channels(v);
    auto spans = views(ch);
    stage.apply(spans, layout, Acmod::k3_2, true, levels, 31);
    EXPECT_NEAR(ch[0][9], coefficient, 1e-6) << index;
  }

  OutputConfig config;
  config.apply_dialnorm = true;
  // As coded with dialnorm 11, all twelve channels are kept and each is scaled by 0.1, with no
  // folding.
  OutputStage as_coded(config);
  std::vector<float> v(12);
  for (int i = 0; i < 12; ++i) v[i] = 0.05f * static_cast<float>(i + 1);
  Channels ch = constant_channels(v);
  auto spans = views(ch);
  as_coded.apply(spans, layout, Acmod::k3_2, true, levels, 11);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(ch[i][3], static_cast<float>(static_cast<double>(v[i]) * 0.1)) << i;
}

TEST(Ac3OutputStage, LayoutFormCentreAndTopSurround) {
  // No L or R: the bed is the centre alone, and both outputs carry it.
  OutputConfig config;
  config.mode = OutputMode::kLoRo;
  config.apply_dialnorm = true;
  OutputStage stage(config);
  Channels ch = constant_channels({0.6f, 0.9f});
  auto spans = views(ch);
  stage.apply(spans, layout_of({Location::kC, Location::kTs}), Acmod::k1_0, false, MixLevels{}, 11);
  // Dialnorm is applied and rounded to float before the 0.7071 downmix coefficient. The expected
  // value has no Ts term, so the 0.9 in Ts must reach neither output.
  const float expected = static_cast<float>(static_cast<double>(static_cast<float>(0.6 * 0.1)) * 0.7071067811865476);
  EXPECT_FLOAT_EQ(ch[0][0], expected);
  EXPECT_FLOAT_EQ(ch[1][0], expected);
  EXPECT_FLOAT_EQ(ch[1][1535], expected);
}

TEST(Ac3OutputStage, EmptyInputAndShortSecondChannel) {
  OutputStage stage = stage_with(OutputMode::kLoRo);
  Channels none;
  // An empty channel list stays empty.
  stage.apply(none, Acmod::k2_0, false, MixLevels{}, 31);
  EXPECT_TRUE(none.empty());
  // A second span shorter than the first takes only what fits.
  std::vector<float> a(64, 0.5f), b(16, 0.25f);
  std::vector<std::span<float>> spans = {a, b};
  stage.apply(spans, Acmod::k2_0, false, MixLevels{}, 31);
  // A 2/0 Lo/Ro pass leaves both spans' values as they were, 0.5 and 0.25.
  EXPECT_EQ(b[15], 0.25f);
  EXPECT_EQ(a[63], 0.5f);
}

}  // namespace
}  // namespace ac3
