#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "foundations/bit_allocation_internal.hpp"
#include "kestrune/ac3/bitalloc.hpp"

namespace ac3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Segment {
  int offset, length, ba;
  friend bool operator==(const Segment&, const Segment&) = default;
};

std::vector<Segment> segments_of(const DeltaBitAllocation& d) {
  std::vector<Segment> out;
  for (int s = 0; s < d.nseg; ++s) out.push_back({d.offset[s], d.length[s], d.ba[s]});
  return out;
}

void PrintTo(const Segment& s, std::ostream* os) { *os << "{" << s.offset << ", " << s.length << ", " << s.ba << "}"; }

// Targets for bins at exponent 10 whose level lies `octaves` above the coded
// level minus one step (2^-10 is one step, 128, above it).
std::vector<double> targets_at(double octaves, int n = 253) {
  return std::vector<double>(static_cast<std::size_t>(n), std::ldexp(1.0, -10) * std::exp2(octaves));
}

TEST(DeltaChoice, WorkedExamples) {
  const Bytes tens(253, 10);
  std::vector<double> upper = targets_at(-1.0);  // difference 0 below band 40 (bin 79)
  for (int bin = 79; bin < 253; ++bin) upper[bin] = std::ldexp(1.0, -10) * std::exp2(2.3);
  std::vector<double> quiet(253, 0.0);
  quiet[100] = std::numeric_limits<double>::quiet_NaN();

  struct Case {
    const char* name;
    std::vector<double> targets;
    int start;
    std::vector<Segment> want;
  };
  const Case cases[] = {
      {"all zero and nan", quiet, 0, {}},
      {"one step up", targets_at(0.0), 0, {{0, 15, 4}, {0, 15, 4}, {0, 15, 4}, {0, 5, 4}}},
      {"three steps up", targets_at(2.3), 0, {{0, 15, 6}, {0, 15, 6}, {0, 15, 6}, {0, 5, 6}}},
      {"beyond four steps", targets_at(9.0), 0, {{0, 15, 7}, {0, 15, 7}, {0, 15, 7}, {0, 5, 7}}},
      {"bands 40..49", upper, 0, {{31, 0, 4}, {9, 10, 6}}},
      // d = 1510 - 1792 = -282 per bin, so per band: two steps down.
      {"coupling from 145", targets_at(-3.2), 145, {{0, 5, 2}}},
      {"four steps down", targets_at(-5.0), 145, {{0, 5, 0}}},
      {"half a step", targets_at(-0.6), 0, {}},
  };
  for (const Case& c : cases) {
    const DeltaBitAllocation d = choose_delta_segments(c.targets, tens, c.start);
    EXPECT_EQ(segments_of(d), c.want) << c.name;
    // Entries at and beyond the count are zero.
    for (int s = d.nseg; s < 8; ++s) {
      EXPECT_EQ(d.offset[s] | d.length[s] | d.ba[s], 0) << c.name << " entry " << s;
    }
  }
}

TEST(DeltaChoice, KeepsTheEightLargestRuns) {
  // Bands alternate one step down (ba 3) and three steps up (ba 6): fifty
  // runs. Only ba-6 runs may survive, each one band long, in band order.
  const Bytes tens(253, 10);
  std::vector<double> targets(253);
  for (int bin = 0; bin < 253; ++bin) {
    const int band = bin_to_band(bin);
    targets[bin] = std::ldexp(1.0, -10) * std::exp2(band % 2 ? 2.3 : -2.0);
  }
  const DeltaBitAllocation d = choose_delta_segments(targets, tens, 0);
  ASSERT_EQ(d.nseg, 8);
  int band = 0;
  int real = 0;
  for (int s = 0; s < 8; ++s) {
    band += d.offset[s];
    if (d.length[s] == 0) continue;  // a filler
    ++real;
    EXPECT_EQ(d.ba[s], 6) << s;
    EXPECT_EQ(d.length[s], 1) << s;
    EXPECT_EQ(band % 2, 1) << s;
    band += d.length[s];
  }
  EXPECT_GE(real, 7);
}

TEST(DeltaChoice, OutputIsAlwaysCodableAndAppliedWhole) {
  // Random channels and targets: at most eight segments in coded ranges that
  // never reach past band 50, and the bit allocation applies every one of them.
  std::mt19937 rng(1106);
  std::uniform_real_distribution<double> octave(-14.0, 4.0);
  constexpr BitAllocCodes kCodes{2, 1, 1, 2, 7, 4};
  for (int trial = 0; trial < 400; ++trial) {
    const int kind = trial % 3;
    const int n = kind == 1 ? 7 : kind == 0 ? 73 + 3 * static_cast<int>(rng() % 61) : 253;
    const int start = kind == 2 ? static_cast<int>(rng() % 250) : 0;
    Bytes exps(static_cast<std::size_t>(n));
    std::vector<double> targets(static_cast<std::size_t>(n));
    for (int bin = 0; bin < n; ++bin) {
      exps[bin] = static_cast<std::uint8_t>(rng() % 25);
      const unsigned pick = rng() % 10;
      targets[bin] = pick == 0 ? 0.0 : std::exp2(octave(rng)) * (pick == 1 ? -1.0 : 1.0);
    }
    const DeltaBitAllocation d = choose_delta_segments(targets, exps, start);
    ASSERT_GE(d.nseg, 0);
    ASSERT_LE(d.nseg, 8);
    const int b0 = bin_to_band(start);
    int band = b0;
    for (int s = 0; s < 8; ++s) {
      if (s >= d.nseg) {
        ASSERT_EQ(d.offset[s] | d.length[s] | d.ba[s], 0);
        continue;
      }
      ASSERT_LE(d.offset[s], 31);
      ASSERT_LE(d.length[s], 15);
      ASSERT_LE(d.ba[s], 7);
      band += d.offset[s] + d.length[s];
      ASSERT_LE(band, bin_to_band(n - 1) + 1) << "trial " << trial;
      ASSERT_LE(band, 50);
    }

    BitAllocRegion plain;
    plain.start = start;
    plain.coupling = kind == 2;
    BitAllocRegion moved = plain;
    moved.delta = d;
    std::array<std::int32_t, 50> m0{}, m1{};
    Bytes baps(static_cast<std::size_t>(n));
    compute_bit_allocation_with_mask(exps, SampleRate::k48000, kCodes, 20, 0, baps, plain, m0.data());
    compute_bit_allocation_with_mask(exps, SampleRate::k48000, kCodes, 20, 0, baps, moved, m1.data());
    band = b0;
    for (int s = 0; s < d.nseg; ++s) {
      band += d.offset[s];
      const int step = (d.ba[s] >= 4 ? d.ba[s] - 3 : d.ba[s] - 4) * 128;
      for (int b = band; b < band + d.length[s]; ++b) {
        ASSERT_EQ(m1[b] - m0[b], step) << "trial " << trial << " band " << b;
        m1[b] = m0[b];
      }
      band += d.length[s];
    }
    ASSERT_EQ(m1, m0) << "trial " << trial;
  }
}

TEST(DeltaChoice, OutOfContractInputsGiveNoDelta) {
  const Bytes tens(253, 10);
  const std::vector<double> up = targets_at(2.0);
  struct Case {
    const char* name;
    std::size_t targets, exps;
    int start;
  };
  const Case cases[] = {
      {"no exponents", 253, 0, 0}, {"short targets", 100, 253, 0}, {"start at n", 253, 253, 253},
      {"negative start", 253, 253, -3}, {"too many bins", 300, 300, 0},
  };
  for (const Case& c : cases) {
    const std::vector<double> t(c.targets, up[0]);
    const Bytes e(c.exps, 10);
    EXPECT_EQ(choose_delta_segments(t, e, c.start).nseg, 0) << c.name;
  }
  // An infinite target is a (very) loud one, not a fault.
  std::vector<double> inf = targets_at(0.0);
  for (int bin = 0; bin < 253; ++bin) inf[bin] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(segments_of(choose_delta_segments(inf, tens, 0)),
            (std::vector<Segment>{{0, 15, 7}, {0, 15, 7}, {0, 15, 7}, {0, 5, 7}}));
}

}  // namespace
}  // namespace ac3

namespace ac3 {
namespace {

// The target levels come from a table of edges with the maths library only
// near an edge: every magnitude must get exactly the formula's level, the
// ones right at, beside and a hair off an edge above all.
TEST(DeltaAllocation, TargetLevelIsTheFormulaEverywhere) {
  const auto formula = [](double x) {
    return static_cast<std::int32_t>(std::clamp(std::round(std::log2(x) * 128.0 + 3200.0), -16777216.0, 16777216.0));
  };
  std::vector<double> xs = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                            1e-310, 1.0, 2.0, 0.5, 3.0, 1e-300, 1e300, 0x1p-25, 0x1p-26};
  for (int octave : {-1070, -300, -40, -25, -24, -13, -1, 0, 1, 7, 900, 1022}) {
    for (int k = 0; k < 128; ++k) {
      const double edge = std::exp2(octave + (k + 0.5) / 128.0);
      xs.push_back(edge);
      double up = edge;
      double down = edge;
      for (int step = 0; step < 3; ++step) {
        up = std::nextafter(up, 2 * up);
        down = std::nextafter(down, 0.0);
        xs.push_back(up);
        xs.push_back(down);
      }
      for (double rel : {1e-9, 1.2e-9, 3e-9, 1e-7, 0.003}) {
        xs.push_back(edge * (1 + rel));
        xs.push_back(edge * (1 - rel));
      }
    }
  }
  std::mt19937_64 rng(99);
  for (int i = 0; i < 20000; ++i) {
    xs.push_back(std::ldexp(1.0 + static_cast<double>(rng() >> 11) * 0x1p-53, static_cast<int>(rng() % 200) - 150));
  }
  for (double x : xs) ASSERT_EQ(foundations_detail::log2_level(x), formula(x)) << std::hexfloat << x;
}

}  // namespace
}  // namespace ac3
