// Test helper: runs the transforms in a fresh process, so that the tests can
// start it with different KESTRUNE_SIMD_TIER values (the tier is fixed once
// per process).
//
//   transform_probe digest
//     Transforms many pseudo-random inputs with every operation and prints
//     one line "<operation> <hash of all output bits>" per operation, then
//     "tier <avx2|portable>".
//
//   transform_probe decide <value>
//     Runs the operations that never consult the tier (the direct forward
//     MDCTs, the DFT, the QMF banks), writes "first tier call" to standard
//     error, windows a block and prints "tier=<...>"; then sets
//     KESTRUNE_SIMD_TIER to <value> ("-" unsets it), runs every operation
//     that consults the tier and prints "tier=<...>" again.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/ac3.hpp"
#include "kestrune/dsp.hpp"

namespace {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  std::uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  double uniform() { return static_cast<double>(static_cast<std::int64_t>(next() >> 11) - (std::int64_t{1} << 52)) * 0x1p-52; }

 private:
  std::uint64_t s_;
};

// Input families that exercise rounding differently: plain values in
// [-1, 1), mixed magnitudes, values whose products and sums underflow into
// subnormals, sparse blocks and blocks of zeros of either sign (where a
// changed grouping shows up as a changed sign of a zero output).
void fill(std::span<double> v, std::uint64_t seed) {
  Rng rng(seed);
  switch (seed % 5) {
    case 0:
      for (double& x : v) x = rng.uniform();
      break;
    case 1:
      for (double& x : v) x = std::ldexp(rng.uniform(), static_cast<int>(rng.next() % 81) - 40);
      break;
    case 2:
      for (double& x : v) x = std::ldexp(rng.uniform(), -1040);
      break;
    case 3:
      for (double& x : v) {
        const std::uint64_t r = rng.next() % 16;
        x = r == 0 ? rng.uniform() : (r % 2 == 0 ? 0.0 : -0.0);
      }
      break;
    default:
      for (double& x : v) x = rng.next() % 2 == 0 ? 0.0 : -0.0;
      break;
  }
}

class Digest {
 public:
  void add(std::span<const double> v) {
    for (double x : v) {
      std::uint64_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      for (int i = 0; i < 8; ++i) {
        h_ ^= (bits >> (8 * i)) & 0xffu;
        h_ *= 1099511628211ull;
      }
    }
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 1469598103934665603ull;
};

void print(const char* name, const Digest& d) { std::printf("%s %016llx\n", name, static_cast<unsigned long long>(d.value())); }

void digest_all() {
  constexpr int kFast = 96;    // inputs per fast-path operation
  constexpr int kDirect = 16;  // inputs per direct-path operation
  constexpr int kBatches = 400;
  std::array<double, 512> in512{}, out512{};
  std::array<double, 256> in256{}, out256{};
  std::array<double, 128> out128{};

  {
    Digest d;
    for (int i = 0; i < kFast; ++i) {
      fill(in512, 1000 + i);
      ac3::apply_analysis_window(in512, out512);
      d.add(out512);
    }
    print("apply_analysis_window", d);
  }
  for (bool fast : {true, false}) {
    const int count = fast ? kFast : kDirect;
    Digest long_fwd, first, second, long_inv, pair_inv;
    for (int i = 0; i < count; ++i) {
      fill(in512, 2000 + i);
      ac3::mdct512_forward(in512, out256, fast);
      long_fwd.add(out256);
      fill(in256, 3000 + i);
      ac3::mdct256_forward_first(in256, out128, fast);
      first.add(out128);
      fill(in256, 4000 + i);
      ac3::mdct256_forward_second(in256, out128, fast);
      second.add(out128);
      fill(in256, 5000 + i);
      ac3::imdct512_windowed(in256, out512, fast);
      long_inv.add(out512);
      fill(in256, 6000 + i);
      ac3::imdct256_pair_windowed(in256, out512, fast);
      pair_inv.add(out512);
    }
    const std::string path = fast ? " fast" : " direct";
    print(("mdct512_forward" + path).c_str(), long_fwd);
    print(("mdct256_forward_first" + path).c_str(), first);
    print(("mdct256_forward_second" + path).c_str(), second);
    print(("imdct512_windowed" + path).c_str(), long_inv);
    print(("imdct256_pair_windowed" + path).c_str(), pair_inv);
  }
  {
    Digest fwd, inv;
    std::array<std::array<double, 512>, 4> blocks{};
    std::array<std::array<double, 256>, 4> coeffs{}, fwd_out{};
    std::array<std::array<double, 512>, 4> inv_out{};
    for (int i = 0; i < kBatches; ++i) {
      // The four lanes of a batch come from one family (the seed modulo
      // 5); every eighth batch has a lane of negative zeros among them.
      for (int b = 0; b < 4; ++b) {
        fill(blocks[b], 10000 + 5 * (4 * i + b) + i % 5);
        fill(coeffs[b], 20000 + 5 * (4 * i + b) + i % 5);
      }
      if (i % 8 == 0) {
        blocks[i / 8 % 4].fill(-0.0);
        coeffs[i / 8 % 4].fill(-0.0);
      }
      ac3::mdct512_forward_batch4(blocks[0], blocks[1], blocks[2], blocks[3], fwd_out[0], fwd_out[1], fwd_out[2],
                                  fwd_out[3]);
      ac3::imdct512_windowed_batch4(coeffs[0], coeffs[1], coeffs[2], coeffs[3], inv_out[0], inv_out[1],
                                    inv_out[2], inv_out[3]);
      for (int b = 0; b < 4; ++b) {
        fwd.add(fwd_out[b]);
        inv.add(inv_out[b]);
      }
    }
    print("mdct512_forward_batch4", fwd);
    print("imdct512_windowed_batch4", inv);
  }
  std::printf("tier %s\n", ac3::use_avx2_kernels() ? "avx2" : "portable");
}

void print_tier() {
  std::printf("tier=%s\n", ac3::use_avx2_kernels() ? "avx2" : "portable");
  std::fflush(stdout);
}

int decide(const char* later_value) {
  std::array<double, 512> in512{}, out512{};
  std::array<double, 256> in256{}, out256{};
  std::array<double, 128> out128{};
  fill(in512, 1);
  fill(in256, 2);

  // Operations without an AVX2 kernel: the tier stays undecided.
  ac3::mdct512_forward(in512, out256, false);
  ac3::mdct256_forward_first(in256, out128, false);
  ac3::mdct256_forward_second(in256, out128, false);
  std::array<double, 512> re{}, im{};
  ac3::dft512(in512, in512, re, im);
  std::array<float, 64> pcm{};
  std::array<double, 64> sub_re{}, sub_im{};
  ac3::dsp::QmfAnalysis analysis;
  analysis.push(pcm, sub_re, sub_im);
  ac3::dsp::QmfSynthesis synthesis;
  synthesis.pull(sub_re, sub_im, pcm);
  std::fputs("first tier call\n", stderr);
  std::fflush(stderr);

  ac3::apply_analysis_window(in512, out512);
  print_tier();

  if (std::string_view(later_value) == "-")
    unsetenv("KESTRUNE_SIMD_TIER");
  else
    setenv("KESTRUNE_SIMD_TIER", later_value, 1);
  for (bool fast : {true, false}) {
    ac3::imdct512_windowed(in256, out512, fast);
    ac3::imdct256_pair_windowed(in256, out512, fast);
  }
  ac3::mdct512_forward(in512, out256, true);
  ac3::mdct256_forward_first(in256, out128, true);
  ac3::mdct256_forward_second(in256, out128, true);
  std::array<std::array<double, 256>, 4> fwd{};
  std::array<std::array<double, 512>, 4> inv{};
  ac3::mdct512_forward_batch4(in512, in512, in512, in512, fwd[0], fwd[1], fwd[2], fwd[3]);
  ac3::imdct512_windowed_batch4(in256, in256, in256, in256, inv[0], inv[1], inv[2], inv[3]);
  print_tier();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "digest" && argc == 2) {
    digest_all();
    return 0;
  }
  if (mode == "decide" && argc == 3) return decide(argv[2]);
  std::fputs("usage: transform_probe digest | decide <value or ->\n", stderr);
  return 2;
}
