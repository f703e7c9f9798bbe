/*
 * Checks ecpl_channel_spectrum against a direct long-double evaluation of the windowed half-bin
 * transform of a 512-sample stretch rebuilt from three consecutive blocks. The fast and the plain
 * paths are both checked. It also requires concurrent calls to reproduce serial results exactly.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "kestrune/ac3/transform.hpp"
#include "kestrune/eac3.hpp"

namespace ac3::eac3 {
namespace {

using Block = std::array<double, 256>;

Block random_block(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  Block b{};
  for (double& v : b) v = dist(rng);
  return b;
}

// The defining sum: (1/512) sum_n w[n] d[n] e^(-2 pi i n (k + 1/2) / 512),
// with d the overlapped inverse transforms around the current block.
void reference_spectrum(const Block& previous, const Block& current, const Block& next,
                        std::array<std::complex<long double>, 256>& out) {
  std::array<double, 512> a{}, b{}, c{};
  imdct512_windowed(previous, a, false);
  imdct512_windowed(current, b, false);
  imdct512_windowed(next, c, false);
  std::array<long double, 512> d{};
  // Overlap-add: the previous block's second half plus the current block's first half give samples
  // 0 to 255, and the current block's second half plus the next block's first half give 256 to
  // 511.
  for (std::size_t j = 0; j < 256; ++j) {
    d[j] = static_cast<long double>(a[256 + j]) + b[j];
    d[256 + j] = static_cast<long double>(b[256 + j]) + c[j];
  }
  const long double pi = std::numbers::pi_v<long double>;
  for (std::size_t k = 0; k < 256; ++k) {
    std::complex<long double> sum = 0;
    for (std::size_t n = 0; n < 512; ++n) {
      // The half-bin offset (k + 1/2) is why this direct 256-by-512 sum stands in for a plain FFT.
      const long double angle = -2 * pi * static_cast<long double>(n) * (k + 0.5L) / 512;
      sum += static_cast<long double>(kbd_window[n]) * d[n] *
             std::complex<long double>(std::cos(angle), std::sin(angle));
    }
    out[k] = sum / 512.0L;
  }
}

TEST(EcplSpectrum, MatchesDirectHalfBinSum) {
  std::mt19937_64 rng(21);
  for (int trial = 0; trial < 3; ++trial) {
    const Block previous = random_block(rng), current = random_block(rng), next = random_block(rng);
    std::array<std::complex<long double>, 256> expected;
    reference_spectrum(previous, current, next, expected);
    long double largest = 0;
    // The tolerance scales with the largest coefficient magnitude, so it stays relative whatever
    // the random blocks' level.
    for (const auto& z : expected) largest = std::max(largest, std::abs(z));
    for (bool fast : {false, true}) {
      Block re{}, im{};
      ecpl_channel_spectrum(previous, current, next, re, im, fast);
      for (std::size_t k = 0; k < 256; ++k) {
        EXPECT_NEAR(re[k], static_cast<double>(expected[k].real()), 1e-13 * largest) << k << " fast " << fast;
        EXPECT_NEAR(im[k], static_cast<double>(expected[k].imag()), 1e-13 * largest) << k << " fast " << fast;
      }
    }
  }
}

TEST(EcplSpectrum, ThreadsDoNotShareScratch) {
  std::mt19937_64 rng(8);
  constexpr int kThreads = 4;
  std::array<std::array<Block, 3>, kThreads> inputs;
  std::array<Block, kThreads> serial_re{}, serial_im{};
  for (int t = 0; t < kThreads; ++t) {
    for (Block& b : inputs[t]) b = random_block(rng);
    ecpl_channel_spectrum(inputs[t][0], inputs[t][1], inputs[t][2], serial_re[t], serial_im[t], true);
  }
  std::array<Block, kThreads> re{}, im{};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread repeats its call 200 times into its own output while the others run. Exact
    // equality with the serial results requires no call to disturb another's working values.
    threads.emplace_back([&, t] {
      for (int repeat = 0; repeat < 200; ++repeat)
        ecpl_channel_spectrum(inputs[t][0], inputs[t][1], inputs[t][2], re[t], im[t], true);
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(re[t], serial_re[t]) << t;
    EXPECT_EQ(im[t], serial_im[t]) << t;
  }
}

}  // namespace
}  // namespace ac3::eac3
