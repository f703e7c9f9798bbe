/*
 * Tests the 640-tap QMF prototype filter and the 64-band QmfAnalysis/QmfSynthesis pair built on
 * it. The prototype tests check that its polyphase components are power complementary and measure
 * its frequency response band by band. The filterbank tests feed 64-sample blocks to
 * QmfAnalysis::push, which gives 64 complex subband values, and hand those to QmfSynthesis::pull,
 * which gives 64 samples back. They check that reset clears both histories, that an impulse in the
 * first block gives the modulated prototype, and that the round trip returns the input 576 samples
 * late.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "kestrune/dsp.hpp"

namespace ac3::dsp {
namespace {

constexpr double kPi = 3.141592653589793238462643383279502884;

// Polyphase component j holds taps j, j+64, ..., j+576. Each must have unit energy, and each must
// be orthogonal to itself shifted by 128, 256, 384 or 512 taps. Summed over all 64 components the
// energy is 64.
TEST(QmfPrototype, PolyphasePairsArePowerComplementary) {
  const auto p = qmf_prototype();
  double total = 0.0;
  for (int j = 0; j < 64; ++j) {
    double energy = 0.0;
    for (int t = 0; t < 10; ++t) energy += p[j + 64 * t] * p[j + 64 * t];
    EXPECT_NEAR(energy, 1.0, 1e-15) << "j=" << j;
    total += energy;
    for (int r = 1; r <= 4; ++r) {
      double cross = 0.0;
      // The loop condition stops the shifted index before tap 640, so longer shifts pair fewer
      // taps: with r = 4 only t = 0 and 1 remain.
      for (int t = 0; j + 64 * t + 128 * r < 640; ++t) cross += p[j + 64 * t] * p[j + 64 * t + 128 * r];
      EXPECT_NEAR(cross, 0.0, 1e-15) << "j=" << j << " r=" << r;
    }
  }
  EXPECT_NEAR(total, 64.0, 1e-13);
}

// Evaluates the prototype's DTFT at omega and gives its magnitude in dB relative to dc, the sum of
// the taps, which is the response at omega 0.
double response_db(std::span<const double, 640> p, double omega, double dc) {
  double re = 0.0, im = 0.0;
  for (int n = 0; n < 640; ++n) {
    re += p[n] * std::cos(omega * n);
    im -= p[n] * std::sin(omega * n);
  }
  return 20.0 * std::log10(std::hypot(re, im) / dc);
}

TEST(QmfPrototype, SeparatesNeighbouringBands) {
  const auto p = qmf_prototype();
  double dc = 0.0;
  for (double x : p) dc += x;
  // Neighbouring bands cross at half power; the next-but-one band is far down.
  EXPECT_NEAR(response_db(p, kPi / 128, dc), -3.01, 0.02);
  EXPECT_LE(response_db(p, kPi / 64, dc), -37.9);
  EXPECT_LE(response_db(p, 3 * kPi / 128, dc), -71.6);
  double worst = -400.0;
  // Sweeps from 3*pi/128 up to pi in steps of pi/2048: i = 2000 gives (3 + 125) * pi / 128 = pi.
  // Every point must stay at or below -55.2 dB.
  for (int i = 0; i <= 16 * 125; ++i) worst = std::max(worst, response_db(p, (3 + i / 16.0) * kPi / 128, dc));
  EXPECT_LE(worst, -55.2);
}

TEST(Qmf, SilenceAfterResetGivesSilence) {
  QmfAnalysis analysis;
  QmfSynthesis synthesis;
  std::array<float, 64> noise{}, out{};
  std::array<double, 64> re{}, im{};
  // 37 is odd, so i*37 % 64 visits each of 0..63 once, giving a fixed noise-like block in [-1,
  // 31/32].
  for (int i = 0; i < 64; ++i) noise[i] = static_cast<float>((i * 37 % 64) - 32) / 32.0f;
  for (int slot = 0; slot < 3; ++slot) {
    analysis.push(noise, re, im);
    synthesis.pull(re, im, out);
  }
  analysis.reset();
  synthesis.reset();
  const std::array<float, 64> zeros{};
  analysis.push(zeros, re, im);
  synthesis.pull(re, im, out);
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(re[k], 0.0) << k;
    EXPECT_EQ(im[k], 0.0) << k;
    EXPECT_EQ(out[k], 0.0f) << k;
  }
}

TEST(Qmf, ImpulseInFirstBlockGivesModulatedPrototype) {
  const auto p = qmf_prototype();
  for (int j : {0, 17, 63}) {
    QmfAnalysis analysis;
    std::array<float, 64> in{};
    in[j] = 1.0f;
    std::array<double, 64> re{}, im{};
    analysis.push(in, re, im);
    // An impulse at position j of the first block lines up with prototype tap 576 + j.
    const int n = 576 + j;
    for (int k = 0; k < 64; ++k) {
      // The angle pi*(2k+1)*n/128 reduced exactly modulo 2*pi.
      const double angle = kPi * static_cast<double>(((2 * k + 1) * n) % 256) / 128.0;
      EXPECT_NEAR(re[k], p[n] * std::cos(angle), 1e-15) << "j=" << j << " k=" << k;
      EXPECT_NEAR(im[k], -p[n] * std::sin(angle), 1e-15) << "j=" << j << " k=" << k;
    }
  }
}

// Runs whole 64-sample blocks through one analysis and one synthesis in step, so in.size() has to
// be a multiple of 64. Each output block is written at the same offset as its input block.
std::vector<float> analyse_and_resynthesise(const std::vector<float>& in) {
  QmfAnalysis analysis;
  QmfSynthesis synthesis;
  std::vector<float> out(in.size());
  std::array<double, 64> re{}, im{};
  for (std::size_t b = 0; b < in.size(); b += 64) {
    analysis.push(std::span<const float, 64>(in.data() + b, 64), re, im);
    synthesis.pull(re, im, std::span<float, 64>(out.data() + b, 64));
  }
  return out;
}

TEST(Qmf, ImpulseComesBackDelayed576) {
  std::vector<float> in(64 * 14, 0.0f);
  // Fourteen blocks give room for the impulse at sample 100 to come back at 676 = 100 + 576,
  // exactly 1.0f.
  in[100] = 1.0f;
  const std::vector<float> out = analyse_and_resynthesise(in);
  for (std::size_t n = 0; n < out.size(); ++n) {
    if (n == 676)
      EXPECT_EQ(out[n], 1.0f);
    else
      EXPECT_LT(std::abs(out[n]), 1e-7f) << n;
  }
}

TEST(Qmf, RandomSignalComesBackDelayed576) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> in(64 * 40);
  for (float& x : in) x = dist(rng);
  const std::vector<float> out = analyse_and_resynthesise(in);
  // The first 576 output samples come only from the zeroed filter states.
  for (std::size_t n = 0; n < 576; ++n) EXPECT_LT(std::abs(out[n]), 1e-12f) << n;
  for (std::size_t n = 576; n < out.size(); ++n) {
    // Within 1e-13 before the rounding to float.
    const float x = in[n - 576];
    // The bound is 1e-13 of round-trip error plus one rounding of x to float (2^-24 relative).
    EXPECT_LE(std::abs(static_cast<double>(out[n]) - x), 1e-13 + 0x1p-24 * std::abs(x)) << n;
  }
}

}  // namespace
}  // namespace ac3::dsp
