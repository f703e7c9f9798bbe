/*
 * Checks dft512 two ways: against spectra worked out by hand, and against a direct long-double
 * evaluation of the scaled sum shown above definition. Every expected value assumes the 1/512
 * forward scaling. A fixed-seed random case also checks that the spectrum of a real signal is
 * conjugate-symmetric.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "kestrune/ac3.hpp"

namespace ac3 {
namespace {

// Long double, so the reference angles carry more precision than the double results they are
// compared with.
constexpr long double kPi = 3.141592653589793238462643383279502884L;

struct Spectrum {
  std::array<double, 512> re{}, im{};
};

Spectrum transform(const std::array<double, 512>& re, const std::array<double, 512>& im) {
  Spectrum s;
  dft512(re, im, s.re, s.im);
  return s;
}

// (1/512) sum_n x[n] e^(-2 pi i n k / 512) in long double, angles reduced
// exactly modulo 512.
Spectrum definition(const std::array<double, 512>& re, const std::array<double, 512>& im) {
  Spectrum s;
  for (int k = 0; k < 512; ++k) {
    long double sr = 0.0L, si = 0.0L;
    for (int n = 0; n < 512; ++n) {
      // Reducing n*k modulo 512 keeps every angle within one turn before the float multiply. The
      // largest product, 511*511 = 261121, fits in an int.
      const long double a = -2.0L * kPi * ((n * k) % 512) / 512.0L;
      const long double c = std::cos(a), d = std::sin(a);
      sr += re[n] * c - im[n] * d;
      si += re[n] * d + im[n] * c;
    }
    // The 1/512 scale is applied once, after the whole sum, and the result is rounded to double
    // only at the end.
    s.re[k] = static_cast<double>(sr / 512.0L);
    s.im[k] = static_cast<double>(si / 512.0L);
  }
  return s;
}

double max_error(const Spectrum& a, const Spectrum& b) {
  double e = 0.0;
  for (int k = 0; k < 512; ++k) e = std::max({e, std::abs(a.re[k] - b.re[k]), std::abs(a.im[k] - b.im[k])});
  return e;
}

double max_magnitude(const Spectrum& s) {
  double m = 0.0;
  // The largest bin magnitude gives the relative tolerance used by the random test.
  for (int k = 0; k < 512; ++k) m = std::max(m, std::hypot(s.re[k], s.im[k]));
  return m;
}

TEST(Dft512, KnownSpectra) {
  struct Case {
    std::string name;
    std::array<double, 512> re{}, im{};
    Spectrum expected;
  };
  std::vector<Case> cases;
  {
    Case c;
    c.name = "impulse at 0";
    c.re[0] = 1.0;
    // A unit impulse at n=0 makes every term of the sum 1, so each bin holds 1/512 and every
    // imaginary part is zero.
    c.expected.re.fill(1.0 / 512.0);
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "constant 1";
    c.re.fill(1.0);
    // Summing 512 ones gives 512 at bin 0, scaled to exactly 1. Every other bin cancels to zero.
    c.expected.re[0] = 1.0;
    cases.push_back(c);
  }
  for (int m : {1, 37, 256, 511}) {
    Case c;
    c.name = "exponential m=" + std::to_string(m);
    for (int n = 0; n < 512; ++n) {
      // A positive exponent here cancels the transform's negative one only at k=m. For m=37, bin
      // 37 is 1 and all other bins are 0. The m values include 256 and 511 as edge bins.
      const long double a = 2.0L * kPi * ((m * n) % 512) / 512.0L;
      c.re[n] = static_cast<double>(std::cos(a));
      c.im[n] = static_cast<double>(std::sin(a));
    }
    c.expected.re[m] = 1.0;
    cases.push_back(c);
  }
  // An absolute bound works because no expected magnitude exceeds 1.
  for (const Case& c : cases) EXPECT_LE(max_error(transform(c.re, c.im), c.expected), 1e-15) << c.name;
}

TEST(Dft512, RandomInputsMatchDefinition) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  for (bool real_only : {true, false}) {
    std::array<double, 512> re{}, im{};
    for (int n = 0; n < 512; ++n) {
      re[n] = dist(rng);
      im[n] = real_only ? 0.0 : dist(rng);
    }
    const Spectrum got = transform(re, im);
    const Spectrum want = definition(re, im);
    // The error bound scales with the largest reference magnitude, since the random sums are not
    // normalised to 1.
    EXPECT_LE(max_error(got, want), 1e-15 * max_magnitude(want)) << (real_only ? "real" : "complex");
    if (real_only) {
      // A real signal has a conjugate-symmetric spectrum.
      for (int k = 1; k < 512; ++k) {
        // Bin k pairs with 512-k: k=1 with 511, and k=256 with itself.
        EXPECT_NEAR(got.re[512 - k], got.re[k], 1e-16) << k;
        EXPECT_NEAR(got.im[512 - k], -got.im[k], 1e-16) << k;
      }
      // Bins 0 and 256 are their own mirrors, so conjugate symmetry forces their imaginary parts
      // to zero.
      EXPECT_NEAR(got.im[0], 0.0, 1e-16);
      EXPECT_NEAR(got.im[256], 0.0, 1e-16);
    }
  }
}

}  // namespace
}  // namespace ac3
