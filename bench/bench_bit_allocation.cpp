// Cost of one channel's bit allocation, the inner step of the encoders'
// SNR-offset searches.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>

#include "kestrune/ac3/bitalloc.hpp"

namespace {

// A full-bandwidth channel of 253 bins: exponents rising with frequency plus noise.
std::array<std::uint8_t, 253> channel_exponents() {
  std::array<std::uint8_t, 253> e{};
  std::mt19937 rng(253);
  for (int bin = 0; bin < 253; ++bin) {
    const int base = 2 + bin / 14;
    e[bin] = static_cast<std::uint8_t>(std::min(24, base + static_cast<int>(rng() % 5)));
  }
  return e;
}

void BM_ComputeBitAllocation(benchmark::State& state) {
  const auto exponents = channel_exponents();
  std::array<std::uint8_t, 253> baps{};
  const ac3::BitAllocCodes codes{2, 1, 1, 2, 7, 4};
  const ac3::BitAllocRegion region;
  int snr = 0;
  for (auto _ : state) {
    // Step the offset as a rate control does.
    ac3::compute_bit_allocation(exponents, ac3::SampleRate::k48000, codes, 10 + (snr >> 4), snr & 15, baps, region);
    benchmark::DoNotOptimize(baps.data());
    benchmark::ClobberMemory();
    snr = (snr + 7) & 511;
  }
}
BENCHMARK(BM_ComputeBitAllocation);

}  // namespace
