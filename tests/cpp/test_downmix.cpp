/*
 * Checks the stereo, Lt/Rt and mono downmix coefficient tables in ac3::meta, plus the peak,
 * dialnorm and LFE gain helpers. Each case gives a mode, the two gains c and s, and the rows
 * expected back. Rows are compared within 1e-6, so six-digit expectations pass. Dual mono and
 * out-of-range Acmod values are expected to give all-zero rows. A sweep over modes 0 to 7 and
 * several gains checks that no matrix can push a full-scale input past full scale.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "kestrune/meta.hpp"

namespace ac3::meta {
namespace {

// Used both as a gain and as an expected coefficient. The exact EXPECT_EQ checks need it to match
// the library's value bit for bit.
constexpr double k = 0.7071067811865476;
using Row = std::array<double, 5>;

// Only expected.size() rows are read, so actual must have at least that many. A case written with
// {} compares against zero-filled rows, not against nothing.
void expect_rows_near(std::span<const Row> actual, std::span<const Row> expected, const char* what) {
  for (std::size_t r = 0; r < expected.size(); ++r)
    for (std::size_t j = 0; j < 5; ++j) EXPECT_NEAR(actual[r][j], expected[r][j], 1e-6) << what << " row " << r << " col " << j;
}

TEST(Downmix, LoRoMatrices) {
  struct Case { const char* name; Acmod acmod; double c, s; std::array<Row, 2> rows; };
  const Case cases[] = {
      {"2/0 identity", Acmod::k2_0, 0.3, 0.9, {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}}}},
      {"lone centre", Acmod::k1_0, 1.0, 0.5, {{{k, 0, 0, 0, 0}, {k, 0, 0, 0, 0}}}},
      {"2/1", Acmod::k2_1, k, k, {{{0.666667, 0, 0.333333, 0, 0}, {0, 0.666667, 0.333333, 0, 0}}}},
      {"3/2", Acmod::k3_2, k, k, {{{0.414214, 0.292893, 0, 0.292893, 0}, {0, 0.292893, 0.414214, 0, 0.292893}}}},
      {"3/2 silent gains", Acmod::k3_2, 0.0, 0.0, {{{1, 0, 0, 0, 0}, {0, 0, 1, 0, 0}}}},
      {"3/0 sum exactly 1", Acmod::k3_0, 0.0, k, {{{1, 0, 0, 0, 0}, {0, 0, 1, 0, 0}}}},
      {"2/2", Acmod::k2_2, k, 0.5, {{{2.0 / 3, 0, 1.0 / 3, 0, 0}, {0, 2.0 / 3, 0, 1.0 / 3, 0}}}},
      {"1+1", Acmod::kDualMono, k, k, {}},
      {"unknown mode", static_cast<Acmod>(8), k, k, {}},
  };
  for (const Case& c : cases) {
    const auto m = stereo_downmix(c.acmod, c.c, c.s);
    expect_rows_near(m, c.rows, c.name);
  }
  // Unscaled rows keep their exact coefficients.
  EXPECT_EQ(stereo_downmix(Acmod::k1_0, 1.0, 0.5)[1][0], k);
  // Exact comparisons: rows that are not rescaled must come back untouched, not merely close.
  EXPECT_EQ(stereo_downmix(Acmod::k2_0, 0.5, 0.5)[0], (Row{1, 0, 0, 0, 0}));
}

TEST(Downmix, LtRtMatrices) {
  struct Case { const char* name; Acmod acmod; double c, s; std::array<Row, 3> rows; };
  const Case cases[] = {
      {"2/1", Acmod::k2_1, k, k, {{{0.585786, 0, 0, 0, 0}, {0, 0.585786, 0, 0, 0}, {0, 0, 0.414214, 0, 0}}}},
      {"2/2", Acmod::k2_2, k, k, {{{0.414214, 0, 0, 0, 0}, {0, 0.414214, 0, 0, 0}, {0, 0, 0.292893, 0.292893, 0}}}},
      {"2/0 unchanged", Acmod::k2_0, k, k, {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {}}}},
      {"lone centre", Acmod::k1_0, 0.2, k, {{{k, 0, 0, 0, 0}, {k, 0, 0, 0, 0}, {}}}},
      {"1+1", Acmod::kDualMono, k, k, {}},
      {"unknown mode", static_cast<Acmod>(200), k, k, {}},
  };
  for (const Case& c : cases) {
    const auto m = ltrt_downmix(c.acmod, c.c, c.s);
    expect_rows_near(m, c.rows, c.name);
  }
}

TEST(Downmix, MonoVectors) {
  struct Case { const char* name; Acmod acmod; double c, s; Row v; };
  const Case cases[] = {
      {"3/2", Acmod::k3_2, k, k, {0.207107, 0.292893, 0.207107, 0.146447, 0.146447}},
      {"2/0", Acmod::k2_0, k, k, {0.5, 0.5, 0, 0, 0}},
      {"1/0 ignores the centre gain", Acmod::k1_0, 0.3, k, {1, 0, 0, 0, 0}},
      {"1+1", Acmod::kDualMono, k, k, {}},
      {"unknown mode", static_cast<Acmod>(9), k, k, {}},
  };
  for (const Case& c : cases) {
    // The single mono vector is wrapped in a one-row array so it can reuse expect_rows_near.
    const std::array<Row, 1> actual{mono_downmix(c.acmod, c.c, c.s)};
    const std::array<Row, 1> expected{c.v};
    expect_rows_near(actual, expected, c.name);
  }
}

TEST(Downmix, NoMatrixCanClip) {
  // Whatever the mode and gains, a full-scale input in every channel cannot
  // drive any output past full scale.
  for (int a = 0; a < 8; ++a) {
    // The last gain is above 1, to check that large gains are still kept from clipping.
    for (double c : {0.0, 0.5, k, 1.0, 1.4142135623730951}) {
      for (double s : {0.0, 0.5, k, 1.0}) {
        const Acmod acmod = static_cast<Acmod>(a);
        for (const Row& row : stereo_downmix(acmod, c, s)) {
          double sum = 0.0;
          for (double v : row) sum += v;
          // With every input at 1.0, an output equals the sum of its row.
          EXPECT_LE(sum, 1.0 + 1e-12) << a << " " << c << " " << s;
        }
        const auto lt = ltrt_downmix(acmod, c, s);
        double l = 0.0, r = 0.0;
        for (int j = 0; j < 5; ++j) {
          // Row 2 is added to both Lt and Rt, so each output's bound counts it together with its
          // own row.
          l += lt[0][j] + lt[2][j];
          r += lt[1][j] + lt[2][j];
        }
        EXPECT_LE(std::max(l, r), 1.0 + 1e-12) << a << " " << c << " " << s;
        double m = 0.0;
        for (double v : mono_downmix(acmod, c, s)) m += v;
        EXPECT_LE(m, 1.0 + 1e-12) << a << " " << c << " " << s;
      }
    }
  }
}

TEST(Downmix, MonoPeak) {
  const std::vector<float> silence(256, 0.0f);
  std::vector<float> click(256, 0.0f);
  click[100] = 1.0f;
  const std::vector<float> full(256, 1.0f);
  // The 0.75 falls at an index the shorter right channel lacks. The expected peak is 0.75 times
  // the 2/0 mono coefficient 0.5, which is 0.375.
  const std::vector<float> long_l = {0.0f, 0.0f, 0.0f, 0.75f};
  const std::vector<float> short_r = {0.0f, 0.0f};
  std::array<double, 256> quiet_history{};
  // A history peak of magnitude 0.5 alone sets the result for the silent 1/0 case: 20*log10(0.5)
  // dBFS.
  quiet_history[7] = -0.5;

  using Channels = std::vector<std::span<const float>>;
  struct Case { const char* name; Channels channels; std::vector<std::array<double, 256>> history; Acmod acmod; double db; };
  const Case cases[] = {
      {"silence", {silence, silence}, {}, Acmod::k2_0, -200.0},
      {"centre click", {click}, {}, Acmod::k1_0, 0.0},
      {"LFE never counts", {silence, silence, full}, {}, Acmod::k2_0, -200.0},
      {"unknown mode reads nothing", {full, full, full, full, full, full}, {}, static_cast<Acmod>(8), -200.0},
      {"unknown mode with history", {full}, {quiet_history}, static_cast<Acmod>(255), -200.0},
      {"history of the block before", {silence}, {quiet_history}, Acmod::k1_0, 20.0 * std::log10(0.5)},
      {"extra history arrays ignored", {silence}, {quiet_history, std::array<double, 256>{}}, Acmod::k1_0,
       20.0 * std::log10(0.5)},
      {"shorter channel adds nothing", {long_l, short_r}, {}, Acmod::k2_0, 20.0 * std::log10(0.375)},
      {"fewer spans than channels", {click}, {}, Acmod::k3_2, 20.0 * std::log10(0.20710678118654757)},
  };
  for (const Case& c : cases) {
    // The history overload is used only when a case supplies history arrays.
    const double db = c.history.empty()
                          ? mono_downmix_peak_dbfs(c.channels, c.acmod, k, k)
                          : mono_downmix_peak_dbfs(c.history, c.channels, c.acmod, k, k);
    EXPECT_NEAR(db, c.db, 1e-9) << c.name;
  }
}

TEST(Downmix, DialnormAndLfeGains) {
  struct Case { int dialnorm; double gain; };
  // The in-range values follow 10^((dialnorm-31)/20): 11 gives 0.1 and 1 gives 10^-1.5. Values
  // outside 1..31 (0, 32, -3, 1000) all give unity.
  for (const Case c : {Case{0, 1.0}, {32, 1.0}, {-3, 1.0}, {1000, 1.0}, {31, 1.0}, {11, 0.1}, {1, 0.031622776601683791}})
    EXPECT_DOUBLE_EQ(dialnorm_gain(c.dialnorm), c.gain) << c.dialnorm;
  EXPECT_EQ(dialnorm_gain(31), 1.0);

  struct LfeCase { double db; double gain; };
  // The expected gains follow 10^(dB/20): +20 dB gives 10 and +10 dB gives 3.1623.
  for (const LfeCase c : {LfeCase{0.0, 1.0}, {20.0, 10.0}, {-20.0, 0.1}, {10.0, 3.1622776601683795}})
    EXPECT_DOUBLE_EQ(lfe_mix_gain(c.db), c.gain) << c.db;
}

}  // namespace
}  // namespace ac3::meta
