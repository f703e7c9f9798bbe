/*
 * Checks the block transforms and their tables against independent long double evaluations, and
 * pins the behaviour that reconstruction and cross-platform output rely on. `run` dispatches one
 * of five transforms on a `std::vector`, and `definition` evaluates the same transform as a direct
 * cosine sum. The tests compare each fast and direct path with that sum, check that zeros map to
 * zeros, and rebuild a signal through window, transform, inverse and overlap-add in `round_trip`.
 * They also require batch and fused entry points to equal their single-block sequences byte for
 * byte. Output bits are fixed by FNV-style digests of `fixed_signal` blocks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "foundations/dsp/transform_fused_internal.hpp"
#include "foundations/dsp/transform_tables_internal.hpp"
#include "kestrune/ac3.hpp"

namespace ac3 {
namespace {

// Used only by the long double references, so the reference sums carry more precision than the
// `double` results they check.
constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Uniform in [-1, 1), repeatable for a seed, but the values depend on the standard library's
// distribution, so the pinned-bit test uses `fixed_signal` instead.
std::vector<double> random_signal(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = dist(rng);
  return v;
}

// Returns 0 for an empty span; the tolerance tests use it as the scale for relative bounds.
double max_abs(std::span<const double> v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::abs(x));
  return m;
}

// Walks `a.size()` elements, so `b` must be at least as long as `a`.
double max_diff(std::span<const double> a, std::span<const double> b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

// I0 by its power series in long double.
long double bessel_i0(long double x) {
  // Each term is the previous one times (x/2k)^2. For the arguments here (at most 5π ≈ 15.7) the
  // terms peak near k = 8 and are negligible well before the 200th.
  long double sum = 1.0L, term = 1.0L;
  for (int k = 1; k < 200; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

TEST(KbdWindow, MatchesKaiserBesselDerivedDefinition) {
  // Independent evaluation of w[n] = sqrt(S(n)/S(256)), S the running sum of
  // the alpha = 5 Kaiser kernel over 257 points.
  std::array<long double, 257> running{};
  long double s = 0.0L;
  for (int j = 0; j <= 256; ++j) {
    // t runs from -1 at j = 0 to +1 at j = 256 (4*256/512 - 1), so both ends of the kernel
    // evaluate I0(0) = 1 and the kernel is symmetric.
    const long double t = 4.0L * j / 512.0L - 1.0L;
    s += bessel_i0(5.0L * kPi * std::sqrt(1.0L - t * t));
    running[j] = s;
  }
  for (int n = 0; n < 256; ++n) {
    // At n = 0 this is sqrt(I0(0)/S(256)), the small first window value that the literal check
    // below also pins.
    const long double expected = std::sqrt(running[n] / running[256]);
    // A relative bound of 2e-16 allows about one unit in the last place.
    EXPECT_NEAR(kbd_window[n], static_cast<double>(expected), 2e-16 * static_cast<double>(expected)) << n;
  }
  EXPECT_NEAR(kbd_window[0], 0.00013599222070570212, 1e-18);
  EXPECT_NEAR(kbd_window[255], 0.99999999075, 1e-11);
  // Symmetry must be exact, not merely close.
  for (int n = 0; n < 512; ++n) EXPECT_EQ(kbd_window[n], kbd_window[511 - n]) << n;
  // Power complementarity: the halves' squares sum to 1, which is what makes the overlap-add round
  // trip reconstruct the input.
  for (int n = 0; n < 256; ++n)
    EXPECT_NEAR(kbd_window[n] * kbd_window[n] + kbd_window[n + 256] * kbd_window[n + 256], 1.0, 2e-15) << n;
}

TEST(KbdWindow, AppliesInPlace) {
  std::vector<double> x = random_signal(512, 7);
  const std::vector<double> original = x;
  // Input and output alias the same buffer; every product must still equal x[n] * w[n] exactly.
  apply_analysis_window(std::span<const double, 512>(x.data(), 512), std::span<double, 512>(x.data(), 512));
  for (int n = 0; n < 512; ++n) EXPECT_EQ(x[n], original[n] * kbd_window[n]) << n;
}

TEST(TrigTable, QuarterWaveIsCorrectlyRounded) {
  // Every rotation and twiddle derives from this table by sign changes.
  for (unsigned m = 0; m < 1024; ++m) {
    // Past 1/8 of a turn the sine of the complement is the more accurate reference.
    const long double exact = m <= 512 ? std::cos(2.0L * kPi * m / 4096.0L) : std::sin(2.0L * kPi * (1024 - m) / 4096.0L);
    const double table = dsp_detail::kQuarterCos4096[m];
    // The spacing to the next double above the entry; 0.501 of it requires correct rounding, with
    // a little slack for error in the long double reference.
    const double ulp = std::nextafter(table, 2.0) - table;
    EXPECT_LE(std::abs(static_cast<long double>(table) - exact), 0.501L * ulp) << m;
  }
  // The table has 1025 entries; the last one is the quarter turn, where the cosine is exactly
  // zero.
  EXPECT_EQ(dsp_detail::kQuarterCos4096[1024], 0.0);
}

// The five transforms, each with its definition evaluated in long double.
enum class Op { kMdct512, kMdct256First, kMdct256Second, kImdct512, kImdct256Pair };

// `OutputBitsArePinned` indexes `kOps` by the `Op` value, so `kOps` must list the transforms in
// the enum's order.
struct OpInfo {
  Op op;
  const char* name;
  int in_size;
  int out_size;
};

constexpr OpInfo kOps[] = {
    {Op::kMdct512, "mdct512_forward", 512, 256},
    {Op::kMdct256First, "mdct256_forward_first", 256, 128},
    {Op::kMdct256Second, "mdct256_forward_second", 256, 128},
    {Op::kImdct512, "imdct512_windowed", 256, 512},
    {Op::kImdct256Pair, "imdct256_pair_windowed", 256, 512},
};

void run(Op op, const std::vector<double>& in, std::vector<double>& out, bool fast) {
  // 256 outputs for the long forward transform, 512 for both inverses and 128 for each short
  // forward. The -7.0 fill makes any element the transform fails to write show up as a mismatch.
  out.assign(op == Op::kMdct512 ? 256 : op == Op::kImdct512 || op == Op::kImdct256Pair ? 512 : 128, -7.0);
  switch (op) {
    case Op::kMdct512:
      mdct512_forward(std::span<const double, 512>(in.data(), 512), std::span<double, 256>(out.data(), 256), fast);
      break;
    case Op::kMdct256First:
      mdct256_forward_first(std::span<const double, 256>(in.data(), 256), std::span<double, 128>(out.data(), 128),
                            fast);
      break;
    case Op::kMdct256Second:
      mdct256_forward_second(std::span<const double, 256>(in.data(), 256), std::span<double, 128>(out.data(), 128),
                             fast);
      break;
    case Op::kImdct512:
      imdct512_windowed(std::span<const double, 256>(in.data(), 256), std::span<double, 512>(out.data(), 512), fast);
      break;
    case Op::kImdct256Pair:
      imdct256_pair_windowed(std::span<const double, 256>(in.data(), 256), std::span<double, 512>(out.data(), 512),
                             fast);
      break;
  }
}

std::vector<double> definition(Op op, const std::vector<double>& x) {
  std::vector<double> out;
  // X[k] = -2/N * Σ x[n] cos(2π/(4N)(2n+1)(2k+1) + π/4(2k+1)(1+alpha)). For alpha = -1 the phase
  // term vanishes; for alpha = +1 it becomes π/2(2k+1); alpha = 0 gives the long transform.
  auto forward = [&](int n_size, int alpha) {
    for (int k = 0; k < n_size / 2; ++k) {
      long double sum = 0.0L;
      for (int n = 0; n < n_size; ++n)
        sum += x[n] * std::cos(2.0L * kPi / (4 * n_size) * (2 * n + 1) * (2 * k + 1) +
                               kPi / 4 * (2 * k + 1) * (1 + alpha));
      out.push_back(static_cast<double>(-2.0L / n_size * sum));
    }
  };
  switch (op) {
    case Op::kMdct512: forward(512, 0); break;
    case Op::kMdct256First: forward(256, -1); break;
    case Op::kMdct256Second: forward(256, 1); break;
    case Op::kImdct512:
      for (int n = 0; n < 512; ++n) {
        long double sum = 0.0L;
        for (int k = 0; k < 256; ++k)
          sum += x[k] * std::cos(2.0L * kPi / 2048 * (2 * n + 1) * (2 * k + 1) + kPi / 4 * (2 * k + 1));
        // No 2/N factor here; `round_trip` supplies the factor 2 in its overlap-add.
        out.push_back(static_cast<double>(-kbd_window[n] * sum));
      }
      break;
    case Op::kImdct256Pair:
      for (int n = 0; n < 512; ++n) {
        // Outputs 0..255 come from the even coefficients and 256..511 from the odd ones. The odd
        // half adds a phase of π/2(2k+1), and both halves use their own slice of the 512-point
        // window.
        const int m = n % 256;
        const int half = n / 256;  // 0: X1 = X[2k], 1: X2 = X[2k+1]
        long double sum = 0.0L;
        for (int k = 0; k < 128; ++k)
          sum += x[2 * k + half] *
                 std::cos(2.0L * kPi / 1024 * (2 * m + 1) * (2 * k + 1) + half * kPi / 2 * (2 * k + 1));
        out.push_back(static_cast<double>(-kbd_window[n] * sum));
      }
      break;
  }
  return out;
}

TEST(Transforms, BothPathsMatchDefiningSums) {
  for (const OpInfo& info : kOps) {
    // Random blocks, and single unit entries at the ends and the middle.
    std::vector<std::vector<double>> inputs = {random_signal(info.in_size, 11), random_signal(info.in_size, 12)};
    // Impulses at the first, middle and last positions, e.g. 0, 255 and 511 for a 512-sample
    // input.
    for (int pos : {0, info.in_size / 2 - 1, info.in_size - 1}) {
      std::vector<double> unit(info.in_size, 0.0);
      unit[pos] = 1.0;
      inputs.push_back(unit);
    }
    for (std::size_t c = 0; c < inputs.size(); ++c) {
      const std::vector<double> expected = definition(info.op, inputs[c]);
      // Bounds are relative to the largest expected magnitude. Fast and direct may differ from
      // each other by up to 1e-14, since each may sit 2e-15 from the reference.
      const double scale = max_abs(expected);
      std::vector<double> fast, direct;
      run(info.op, inputs[c], fast, true);
      run(info.op, inputs[c], direct, false);
      EXPECT_LE(max_diff(fast, expected), 2e-15 * scale) << info.name << " fast, input " << c;
      EXPECT_LE(max_diff(direct, expected), 2e-15 * scale) << info.name << " direct, input " << c;
      EXPECT_LE(max_diff(fast, direct), 1e-14 * scale) << info.name << " fast vs direct, input " << c;
    }
  }
}

TEST(Transforms, ZeroInGivesZeroOut) {
  for (const OpInfo& info : kOps) {
    const std::vector<double> zeros(info.in_size, 0.0);
    for (bool fast : {true, false}) {
      std::vector<double> out;
      run(info.op, zeros, out, fast);
      EXPECT_EQ(max_abs(out), 0.0) << info.name << (fast ? " fast" : " direct");
    }
  }
}

// Encoder and decoder as the codecs drive them: window, forward transform
// (long, or two short transforms interleaved), inverse transform and the
// caller's overlap-add pcm = 2 * (x + delay).
std::vector<double> round_trip(const std::vector<double>& signal, int blocks, int short_block, bool fast) {
  // 256 leading zeros, so block b covers padded[256b, 256b + 512) and the first block overlaps
  // silence.
  std::vector<double> padded(256, 0.0);
  padded.insert(padded.end(), signal.begin(), signal.end());
  std::vector<double> delay(256, 0.0), pcm;
  std::array<double, 512> block{}, windowed{}, time{};
  std::array<double, 256> coeffs{};
  for (int b = 0; b < blocks; ++b) {
    std::copy(padded.begin() + 256 * b, padded.begin() + 256 * b + 512, block.begin());
    apply_analysis_window(block, windowed);
    if (b == short_block) {
      std::array<double, 128> first{}, second{};
      // Each short transform takes one 256-sample half of the windowed block. The results are
      // interleaved even/odd, the layout the pair inverse expects.
      mdct256_forward_first(std::span<const double, 256>(windowed.data(), 256), first, fast);
      mdct256_forward_second(std::span<const double, 256>(windowed.data() + 256, 256), second, fast);
      for (int k = 0; k < 128; ++k) {
        coeffs[2 * k] = first[k];
        coeffs[2 * k + 1] = second[k];
      }
      imdct256_pair_windowed(coeffs, time, fast);
    } else {
      mdct512_forward(windowed, coeffs, fast);
      imdct512_windowed(coeffs, time, fast);
    }
    // The first half of the inverse plus the stored delay gives 256 output samples, doubled. The
    // second half becomes the delay for the next block.
    for (int n = 0; n < 256; ++n) {
      pcm.push_back(2.0 * (time[n] + delay[n]));
      delay[n] = time[256 + n];
    }
  }
  return pcm;
}

TEST(Transforms, ForwardInverseOverlapAddReconstructs) {
  struct Case {
    const char* name;
    int short_block;  // -1: all long
    bool fast;
  };
  const Case cases[] = {
      {"long, fft", -1, true}, {"long, direct", -1, false}, {"short pair, fft", 3, true}, {"short pair, direct", 3, false},
  };
  constexpr int kBlocks = 8;
  const std::vector<double> signal = random_signal(256 * (kBlocks + 1), 5);
  for (const Case& c : cases) {
    const std::vector<double> pcm = round_trip(signal, kBlocks, c.short_block, c.fast);
    // Output block b reproduces input block b - 1: the transform delay is 256.
    double err = 0.0;
    // Output block 0 has no preceding overlap to cancel its aliasing, so the comparison starts at
    // sample 256.
    for (int n = 256; n < 256 * kBlocks; ++n) err = std::max(err, std::abs(pcm[n] - signal[n - 256]));
    EXPECT_LE(err, 1e-13) << c.name;
  }
}

TEST(Transforms, BatchesEqualSingleBlocksBitForBit) {
  std::array<std::vector<double>, 4> blocks, coeffs;
  for (int b = 0; b < 4; ++b) {
    blocks[b] = random_signal(512, 20 + b);
    coeffs[b] = random_signal(256, 30 + b);
  }
  // The all-zero lane checks that one lane's content has no effect on the others.
  blocks[2].assign(512, 0.0);  // a silent channel among them
  std::array<std::array<double, 256>, 4> fwd{};
  std::array<std::array<double, 512>, 4> inv{};
  auto in512 = [&](int b) { return std::span<const double, 512>(blocks[b].data(), 512); };
  auto in256 = [&](int b) { return std::span<const double, 256>(coeffs[b].data(), 256); };
  // The batch entry points take no path flag; they are compared against the single-block fast
  // path.
  mdct512_forward_batch4(in512(0), in512(1), in512(2), in512(3), fwd[0], fwd[1], fwd[2], fwd[3]);
  imdct512_windowed_batch4(in256(0), in256(1), in256(2), in256(3), inv[0], inv[1], inv[2], inv[3]);
  for (int b = 0; b < 4; ++b) {
    std::array<double, 256> single_fwd{};
    std::array<double, 512> single_inv{};
    mdct512_forward(in512(b), single_fwd, true);
    imdct512_windowed(in256(b), single_inv, true);
    // `memcmp` compares bytes, so it also tells +0.0 from -0.0, which `==` would not.
    EXPECT_EQ(std::memcmp(fwd[b].data(), single_fwd.data(), sizeof single_fwd), 0) << "forward block " << b;
    EXPECT_EQ(std::memcmp(inv[b].data(), single_inv.data(), sizeof single_inv), 0) << "inverse block " << b;
  }
}

TEST(Transforms, AnalysisEqualsWindowThenForwardBitForBit) {
  std::array<std::vector<double>, 4> blocks;
  for (int b = 0; b < 4; ++b) blocks[b] = random_signal(512, 40 + b);
  blocks[1].assign(512, 0.0);  // a silent channel among them
  auto in512 = [&](int b) { return std::span<const double, 512>(blocks[b].data(), 512); };
  std::array<std::array<double, 256>, 4> batch{};
  mdct512_analysis_batch4(in512(0), in512(1), in512(2), in512(3), batch[0], batch[1], batch[2], batch[3]);
  for (int b = 0; b < 4; ++b) {
    std::array<double, 512> windowed{};
    std::array<double, 256> expected{}, single{};
    apply_analysis_window(in512(b), windowed);
    mdct512_forward(windowed, expected, true);
    // The fused window-and-transform must equal the two separate steps in every bit.
    mdct512_analysis(in512(b), single);
    EXPECT_EQ(std::memcmp(single.data(), expected.data(), sizeof expected), 0) << "single block " << b;
    EXPECT_EQ(std::memcmp(batch[b].data(), expected.data(), sizeof expected), 0) << "batch block " << b;
  }
}

TEST(Transforms, OverlapAddEqualsTransformThenOverlapAddBitForBit) {
  std::array<std::vector<double>, 4> coeffs, delays;
  for (int b = 0; b < 4; ++b) {
    coeffs[b] = random_signal(256, 50 + b);
    delays[b] = random_signal(256, 60 + b);
  }
  coeffs[3].assign(256, 0.0);  // a silent channel among them
  auto in256 = [&](int b) { return std::span<const double, 256>(coeffs[b].data(), 256); };
  std::array<std::array<double, 256>, 4> single_delay{}, batch_delay{};
  // PCM is written as `float`, while the delay lines stay `double`.
  std::array<std::array<float, 256>, 4> single_pcm{}, batch_pcm{};
  for (int b = 0; b < 4; ++b) {
    // Single and batch runs start from identical delay copies, because both calls update their
    // delay in place.
    std::copy(delays[b].begin(), delays[b].end(), single_delay[b].begin());
    batch_delay[b] = single_delay[b];
  }
  imdct512_overlap_add_batch4({in256(0), in256(1), in256(2), in256(3)},
                              {batch_delay[0], batch_delay[1], batch_delay[2], batch_delay[3]},
                              {batch_pcm[0], batch_pcm[1], batch_pcm[2], batch_pcm[3]});
  for (int b = 0; b < 4; ++b) {
    std::array<double, 512> x{};
    // This copy is taken before `imdct512_overlap_add` updates `single_delay[b]`, so the expected
    // values start from the same delay.
    std::array<double, 256> expected_delay = single_delay[b];
    std::array<float, 256> expected_pcm{};
    imdct512_windowed(in256(b), x, true);
    overlap_add_block(x, expected_delay, expected_pcm);
    imdct512_overlap_add(in256(b), single_delay[b], single_pcm[b]);
    EXPECT_EQ(std::memcmp(single_pcm[b].data(), expected_pcm.data(), sizeof expected_pcm), 0) << "single pcm " << b;
    EXPECT_EQ(std::memcmp(single_delay[b].data(), expected_delay.data(), sizeof expected_delay), 0)
        << "single delay " << b;
    EXPECT_EQ(std::memcmp(batch_pcm[b].data(), expected_pcm.data(), sizeof expected_pcm), 0) << "batch pcm " << b;
    EXPECT_EQ(std::memcmp(batch_delay[b].data(), expected_delay.data(), sizeof expected_delay), 0)
        << "batch delay " << b;
  }
}

// A fixed pseudo-random block that does not depend on the standard library's
// distributions.
std::vector<double> fixed_signal(std::size_t n, std::uint64_t seed) {
  std::vector<double> v(n);
  // For seed 0 the state starts at 1 rather than 0, a state on which the xorshift steps would stay
  // at zero.
  std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (double& x : v) {
    // Three xorshift steps (13, 7, 17) advance the 64-bit state.
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // The top 53 bits, less 2^52, times 2^-52 give a value in [-1, 1) exactly representable as a
    // double, so no rounding enters. For example, s >> 11 = 2^52 gives 0.0.
    x = static_cast<double>(static_cast<std::int64_t>(s >> 11) - (std::int64_t{1} << 52)) * 0x1p-52;
  }
  return v;
}

// The transforms must give the same bits on every processor and SIMD tier.
// These digests pin the exact rounding of each operation; a change means the
// grouping of some sum changed (or a fused multiply-add crept in).
std::uint64_t digest(std::span<const double> v) {
  // FNV-1a over each double's bytes, taken low byte first by shifting, so the digest does not
  // depend on host byte order.
  std::uint64_t h = 1469598103934665603ull;
  for (double x : v) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    for (int i = 0; i < 8; ++i) {
      h ^= (bits >> (8 * i)) & 0xffu;
      h *= 1099511628211ull;
    }
  }
  return h;
}

TEST(Transforms, OutputBitsArePinned) {
  struct Case {
    Op op;
    bool fast;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {Op::kMdct512, true, 3071360963715768713ull},
      {Op::kMdct512, false, 17298537200096738080ull},
      {Op::kMdct256First, true, 6891357731794553944ull},
      {Op::kMdct256First, false, 14232806834244231192ull},
      {Op::kMdct256Second, true, 16886378009880040840ull},
      {Op::kMdct256Second, false, 17636040508263357917ull},
      {Op::kImdct512, true, 1638637842612761498ull},
      {Op::kImdct512, false, 5662947418317325203ull},
      {Op::kImdct256Pair, true, 2330629586122894294ull},
      {Op::kImdct256Pair, false, 10836223015693955458ull},
  };
  for (const Case& c : cases) {
    // Relies on `kOps` following the `Op` order.
    const OpInfo& info = kOps[static_cast<int>(c.op)];
    std::vector<double> out;
    // Seed 99 feeds the transforms; the window digest below uses seed 98.
    run(c.op, fixed_signal(info.in_size, 99), out, c.fast);
    EXPECT_EQ(digest(out), c.expected) << info.name << (c.fast ? " fast" : " direct");
  }
  std::vector<double> windowed(512);
  const std::vector<double> in = fixed_signal(512, 98);
  apply_analysis_window(std::span<const double, 512>(in.data(), 512), std::span<double, 512>(windowed.data(), 512));
  EXPECT_EQ(digest(windowed), 1036159786608531984ull) << "apply_analysis_window";
}

}  // namespace
}  // namespace ac3
