// Every table of the transient detectors' filter kernels against the
// portable reference, bit for bit, in their peaks and in the filter
// histories they leave: the high-pass sections of every coded rate and
// random sections, random histories, and blocks of noise at random levels,
// clicks, signed zeros, subnormals, infinities and NaN. Each table this
// processor runs is checked, whatever the tier in use.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel_tables.hpp"
#include "foundations/transient_kernels_internal.hpp"
#include "kestrune/ac3/simd.hpp"

namespace ac3::foundations_detail {
namespace {

test::KernelTables<TransientKernels> tables_to_check() {
  return test::runnable_tables(kSse2TransientKernels, KESTRUNE_AVX2_TABLE(kAvx2TransientKernels));
}

bool same_bits(const Biquad& a, const Biquad& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One channel's two sections and block.
struct Channel {
  Biquad first;
  Biquad second;
  std::array<float, 256> block{};
};

Channel random_channel(std::mt19937& rng) {
  const SampleRate rates[] = {SampleRate::k48000, SampleRate::k44100, SampleRate::k32000,
                              SampleRate::k24000, SampleRate::k22050, SampleRate::k16000};
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  Channel c;
  const TransientDetector designed(rates[rng() % std::size(rates)]);
  c.first = designed.hp1;
  c.second = designed.hp2;
  if (rng() % 5 == 0) {
    for (double* v : {&c.first.b0, &c.first.b1, &c.first.b2, &c.first.a1, &c.first.a2}) *v = unit(rng);
  }
  for (Biquad* q : {&c.first, &c.second}) {
    for (double* v : {&q->x1, &q->x2, &q->y1, &q->y2}) *v = rng() % 3 == 0 ? 0.0 : unit(rng);
  }
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e-40f, -0.0f, 3.0e38f};
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  const float level = std::ldexp(1.0f, -static_cast<int>(rng() % 20));
  const bool silent = rng() % 6 == 0;
  for (float& v : c.block) v = silent ? 0.0f : level * sample(rng);
  if (rng() % 3 == 0) c.block[rng() % 256] = 0.9f;
  if (rng() % 6 == 0) c.block[rng() % 256] = specials[rng() % std::size(specials)];
  return c;
}

// Runs one kernel of kLanes lanes over copies of the channels; returns
// their states after and the peaks.
template <int kLanes>
void run(FilterKernel<kLanes> filter, std::array<Channel, kLanes>& channels, double (&peaks)[kLanes][4]) {
  Biquad* first[kLanes];
  Biquad* second[kLanes];
  const float* blocks[kLanes];
  for (int lane = 0; lane < kLanes; ++lane) {
    first[lane] = &channels[lane].first;
    second[lane] = &channels[lane].second;
    blocks[lane] = channels[lane].block.data();
  }
  filter(first, second, blocks, peaks);
}

template <int kLanes>
void check_lanes(const std::vector<std::pair<std::string, const TransientKernels*>>& tables,
                 FilterKernel<kLanes> TransientKernels::*kernel, int trials, unsigned seed) {
  std::mt19937 rng(seed);
  for (int trial = 0; trial < trials; ++trial) {
    std::array<Channel, kLanes> start;
    for (Channel& c : start) c = random_channel(rng);
    // Blocks after blocks, so that the histories the kernels leave are read again.
    std::array<Channel, kLanes> want = start;
    std::vector<std::pair<std::string, std::array<Channel, kLanes>>> got;
    for (const auto& [name, k] : tables) got.emplace_back(name, start);
    for (int block = 0; block < 3; ++block) {
      double want_peaks[kLanes][4];
      run<kLanes>(kPortableTransientKernels.*kernel, want, want_peaks);
      for (std::size_t t = 0; t < tables.size(); ++t) {
        auto& [name, channels] = got[t];
        double peaks[kLanes][4];
        run<kLanes>((*tables[t].second).*kernel, channels, peaks);
        const std::string where = name + ", " + std::to_string(kLanes) + " lanes, trial " + std::to_string(trial) +
                                  ", block " + std::to_string(block);
        ASSERT_EQ(std::memcmp(peaks, want_peaks, sizeof peaks), 0) << where;
        for (int lane = 0; lane < kLanes; ++lane) {
          ASSERT_TRUE(same_bits(channels[lane].first, want[lane].first)) << where << ", lane " << lane;
          ASSERT_TRUE(same_bits(channels[lane].second, want[lane].second)) << where << ", lane " << lane;
        }
      }
      for (int lane = 0; lane < kLanes; ++lane) {
        const Channel next = random_channel(rng);
        want[lane].block = next.block;
        for (auto& [name, channels] : got) channels[lane].block = next.block;
      }
    }
  }
}

TEST(TransientKernels, EveryTableEqualsThePortableReference) {
  const auto tables = tables_to_check();
  check_lanes<2>(tables, &TransientKernels::filter2, 300, 31);
  check_lanes<4>(tables, &TransientKernels::filter4, 300, 32);
}

}  // namespace
}  // namespace ac3::foundations_detail
