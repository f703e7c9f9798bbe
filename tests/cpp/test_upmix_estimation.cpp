#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "kestrune/joc.hpp"
#include "kestrune/oba.hpp"
#include "kestrune/spatial.hpp"
#include "objects/upmix_solve.hpp"

namespace ac3::oba {
namespace {

using Matrix = std::vector<double>;

double at(const Matrix& m, std::size_t bands, std::size_t o, std::size_t l, std::size_t b) {
  return m[(o * kUpmixBedChannels + l) * bands + b];
}

TEST(UpmixEstimation, LoneObjectGetsItsPanGainsOverTheLoad) {
  // Object 0 has energy in band 0 only, object 1 in band 2 only; band 1 is empty.
  const std::vector<PanGains> gains{spatial::pan_azimuth(70.0), spatial::pan_azimuth(-15.0)};
  for (double energy : {1e-6, 1.0, 3e4}) {
    const std::vector<double> energies{energy, 0.0, 0.0, 0.0, 0.0, 2.0 * energy};
    Matrix m(2 * 5 * 3, 42.0);
    ASSERT_TRUE(estimate_upmix(energies, gains, 3, m));
    for (std::size_t l = 0; l < 5; ++l) {
      EXPECT_NEAR(at(m, 3, 0, l, 0), gains[0][l] / 1.0002, 1e-12) << energy;
      EXPECT_NEAR(at(m, 3, 1, l, 2), gains[1][l] / 1.0002, 1e-12) << energy;
      for (std::size_t o = 0; o < 2; ++o) EXPECT_EQ(at(m, 3, o, l, 1), 0.0);  // the empty band
      EXPECT_EQ(at(m, 3, 1, l, 0), 0.0);  // no energy of its own: no part
      EXPECT_EQ(at(m, 3, 0, l, 2), 0.0);
    }
  }
}

TEST(UpmixEstimation, SharedPanGainsSplitByEnergy) {
  const PanGains g = spatial::pan_azimuth(20.0);
  const std::vector<PanGains> gains{g, g};
  const std::vector<double> energies{1.0, 3.0};
  Matrix m(2 * 5);
  ASSERT_TRUE(estimate_upmix(energies, gains, 1, m));
  for (std::size_t l = 0; l < 5; ++l) {
    EXPECT_NEAR(at(m, 1, 1, l, 0), 3.0 * at(m, 1, 0, l, 0), 1e-12);
    EXPECT_NEAR(at(m, 1, 0, l, 0) + at(m, 1, 1, l, 0), g[l] / 1.0002, 1e-12);
  }
}

TEST(UpmixEstimation, CoefficientsClampAtTheAsymmetricBounds) {
  // Small pan gains make large estimates: 0.05 / (0.0025 x 1.0002) is about 20.
  const std::vector<PanGains> gains{{0.05, 0, 0, 0, 0}, {0, 0, -0.05, 0, 0}};
  const std::vector<double> energies{1.0, 1.0};
  Matrix m(2 * 5);
  ASSERT_TRUE(estimate_upmix(energies, gains, 1, m));
  EXPECT_EQ(at(m, 1, 0, 0, 0), 9.4);
  EXPECT_EQ(at(m, 1, 1, 2, 0), -9.5);
  EXPECT_EQ(at(m, 1, 0, 2, 0), 0.0);
}

TEST(UpmixEstimation, SingularCovarianceStopsTheElimination) {
  using Augmented = std::array<std::array<double, 10>, 5>;
  Augmented zero{};
  for (std::size_t i = 0; i < 5; ++i) zero[i][5 + i] = 1.0;
  EXPECT_FALSE(detail::invert_augmented(zero));
  // Rank four: the last pivot vanishes.
  Augmented rank4 = zero;
  for (std::size_t i = 0; i < 4; ++i) rank4[i][i] = 1.0;
  rank4[4][0] = 1.0;
  EXPECT_FALSE(detail::invert_augmented(rank4));
  // A matrix that needs row exchanges inverts.
  Augmented a{};
  const double rows[5][5] = {{0, 2, 0, 0, 1}, {3, 0, 0, 0, 0}, {0, 0, 0, 4, 0}, {0, 1, 5, 0, 0}, {1, 0, 0, 0, 6}};
  for (std::size_t i = 0; i < 5; ++i) {
    for (std::size_t j = 0; j < 5; ++j) a[i][j] = rows[i][j];
    a[i][5 + i] = 1.0;
  }
  ASSERT_TRUE(detail::invert_augmented(a));
  for (std::size_t i = 0; i < 5; ++i) {
    for (std::size_t j = 0; j < 5; ++j) {
      double s = 0.0;
      for (std::size_t k = 0; k < 5; ++k) s += rows[i][k] * a[k][5 + j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14) << i << "," << j;
    }
  }
}

TEST(UpmixEstimation, RefusesMismatchedSpansWithoutWriting) {
  const std::vector<PanGains> gains{spatial::pan_azimuth(0.0), spatial::pan_azimuth(30.0)};
  const std::vector<double> energies{1.0, 1.0, 1.0, 1.0};  // two objects, two bands
  Matrix m(20, 7.0), short_m(19, 7.0);
  EXPECT_FALSE(estimate_upmix(energies, gains, 0, m));
  EXPECT_FALSE(estimate_upmix(energies, gains, 3, m));
  EXPECT_FALSE(estimate_upmix(std::span(energies).first(3), gains, 2, m));
  EXPECT_FALSE(estimate_upmix(energies, gains, 2, short_m));
  EXPECT_FALSE(estimate_upmix(energies, std::span(gains).first(1), 2, m));
  EXPECT_EQ(m, Matrix(20, 7.0));
  EXPECT_TRUE(estimate_upmix(energies, gains, 2, m));
  EXPECT_TRUE(estimate_upmix({}, {}, 2, std::span<double>{}));  // no objects
}

std::vector<float> tone(double cycles_per_sample, std::size_t n, double phase = 0.0) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * cycles_per_sample * i + phase));
  }
  return x;
}

TEST(UpmixEstimation, BandEnergiesFollowTheBandMap) {
  // A tone in the middle of frequency slot 10 (MDCT bins 40 to 43, QMF band
  // 10) puts nearly all its energy into the band of slot 10.
  const auto map = joc::slot_to_band(7);  // 23 bands, slot 10 is band 10
  const std::vector<float> x = tone(10.5 / 128.0, 1536);
  std::vector<double> mdct(23), qmf(23), direct(23);
  ASSERT_TRUE(band_energy(x, map, mdct, true));
  ASSERT_TRUE(band_energy(x, map, direct, false));
  dsp::QmfAnalysis bank;
  const std::vector<float> warm = tone(10.5 / 128.0, 1536 * 2);
  ASSERT_TRUE(qmf_band_energy(warm, map, qmf, bank));  // history from a first frame
  ASSERT_TRUE(qmf_band_energy(std::span(warm).subspan(1536), map, qmf, bank));
  for (const auto* e : {&mdct, &qmf}) {
    double total = 0.0;
    for (double v : *e) total += v;
    EXPECT_GT(total, 0.0);
    EXPECT_GT((*e)[10] / total, 0.95);  // the MDCT measure starts from silence: some onset spread
  }
  for (std::size_t b = 0; b < 23; ++b) EXPECT_NEAR(mdct[b], direct[b], 1e-9 * (1.0 + mdct[b]));
  // Silence has no energy; the MDCT measure keeps nothing between frames.
  const std::vector<float> silent(1536, 0.0f);
  ASSERT_TRUE(band_energy(silent, map, mdct, true));
  EXPECT_EQ(mdct, std::vector<double>(23, 0.0));
}

TEST(UpmixEstimation, BandEnergyRefusesBadSpansWithoutAdvancing) {
  const auto map = joc::slot_to_band(4);  // 9 bands
  const std::vector<float> x = tone(0.01, 1536 * 2), short_x(1535, 0.1f);
  std::vector<double> energies(9, -1.0), few(8, -1.0);
  dsp::QmfAnalysis bank, reference;
  EXPECT_FALSE(band_energy(short_x, map, energies, true));
  EXPECT_FALSE(band_energy(x, map, few, true));
  EXPECT_FALSE(band_energy(x, map.first(63), energies, true));
  EXPECT_FALSE(qmf_band_energy(short_x, map, energies, bank));
  EXPECT_FALSE(qmf_band_energy(x, map, few, bank));
  EXPECT_EQ(energies, std::vector<double>(9, -1.0));
  EXPECT_EQ(few, std::vector<double>(8, -1.0));
  // The bank did not move: it gives what an untouched bank gives.
  std::vector<double> a(9), b(9);
  ASSERT_TRUE(qmf_band_energy(x, map, a, bank));
  ASSERT_TRUE(qmf_band_energy(x, map, b, reference));
  EXPECT_EQ(a, b);
  // It carries its history: the second frame differs from a fresh bank's.
  std::vector<double> carried(9), fresh(9);
  dsp::QmfAnalysis other;
  ASSERT_TRUE(qmf_band_energy(std::span(x).subspan(1536), map, carried, bank));
  ASSERT_TRUE(qmf_band_energy(std::span(x).subspan(1536), map, fresh, other));
  EXPECT_NE(carried, fresh);
}

}  // namespace
}  // namespace ac3::oba
