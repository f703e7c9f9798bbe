#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "foundations/a52_bit_allocation_tables.hpp"
#include "foundations/bit_allocation_internal.hpp"
#include "kestrune/ac3/bitalloc.hpp"

namespace ac3 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Mask = std::array<std::int32_t, 50>;

struct Allocation {
  Bytes baps;
  Mask mask;
};

Allocation allocate(const Bytes& exponents, const BitAllocRegion& region, const BitAllocCodes& codes = {},
                    int csnroffst = 15, int fsnroffst = 0, SampleRate rate = SampleRate::k48000) {
  Allocation a{Bytes(exponents.size(), 0xEE), {}};
  a.mask.fill(-7777);
  compute_bit_allocation_with_mask(exponents, rate, codes, csnroffst, fsnroffst, a.baps, region, a.mask.data());
  return a;
}

// Common decoder defaults: sdcycod 2, fdcycod 1, sgaincod 1, dbpbcod 2, floorcod 7, fgaincod 4.
constexpr BitAllocCodes kCodes{2, 1, 1, 2, 7, 4};

TEST(BitAllocTables, MaskTabAgreesWithBands) {
  using namespace foundations_detail;
  int bin = 0;
  for (int band = 0; band < 50; ++band) {
    ASSERT_EQ(kBandStart[band], bin) << band;
    ASSERT_GE(kBandSize[band], 1) << band;
    for (int k = 0; k < kBandSize[band]; ++k, ++bin) ASSERT_EQ(kMaskTab[bin], band) << bin;
  }
  EXPECT_EQ(bin, 253);
}

TEST(BitAllocTables, Shapes) {
  using namespace foundations_detail;
  EXPECT_EQ(kLogAdd[0], 64);
  for (int i = 1; i < 256; ++i) ASSERT_LE(kLogAdd[i], kLogAdd[i - 1]) << i;
  EXPECT_EQ(kLogAdd[255], 0);
  for (const auto* table : {&kBapTab, &kHeBapTab}) {
    EXPECT_EQ((*table)[0], 0);
    for (int i = 1; i < 64; ++i) ASSERT_GE((*table)[i], (*table)[i - 1]) << i;
  }
  EXPECT_EQ(kBapTab[63], 15);
  EXPECT_EQ(kHeBapTab[63], 19);
  // Slow and fast decays and gains move in opposite directions with their codes.
  for (int i = 1; i < 4; ++i) {
    EXPECT_GT(kSlowDecay[i], kSlowDecay[i - 1]);
    EXPECT_GT(kFastDecay[i], kFastDecay[i - 1]);
    EXPECT_LT(kSlowGain[i], kSlowGain[i - 1]);
    EXPECT_GT(kDbPerBit[i], kDbPerBit[i - 1]);
  }
  for (int i = 1; i < 8; ++i) {
    EXPECT_LT(kFloor[i], kFloor[i - 1]);
    EXPECT_EQ(kFastGain[i], kFastGain[i - 1] + 128);
  }
}

TEST(BitAllocTables, QuotedValues) {
  using namespace foundations_detail;
  EXPECT_EQ(kFloor[7], -2048);
  EXPECT_EQ(kFastGain[0], 128);
  EXPECT_EQ(kSlowGain[3], 1040);
  struct Band {
    int band, first, last;
  };
  for (const Band b : {Band{43, 109, 120}, Band{45, 133, 156}, Band{0, 0, 0}, Band{28, 28, 30}, Band{49, 229, 252}}) {
    EXPECT_EQ(kBandStart[b.band], b.first) << b.band;
    EXPECT_EQ(kBandStart[b.band] + kBandSize[b.band] - 1, b.last) << b.band;
  }
}

TEST(BitAlloc, CodeHelpers) {
  struct Gain {
    int code, fast, slow;
  };
  for (const Gain g : {Gain{-3, 128, 1344}, Gain{0, 128, 1344}, Gain{3, 512, 1040}, Gain{7, 1024, 1040},
                       Gain{9, 1024, 1040}}) {
    EXPECT_EQ(fast_gain(g.code), g.fast) << g.code;
    EXPECT_EQ(slow_gain(g.code), g.slow) << g.code;
  }

  struct Rate {
    int kbps, channels, want;
  };
  const Rate rates[] = {
      {384, 5, 4},  // c = 52, d = 364
      {96, 0, 2},   // divisor 1: c = 32, d = 224
      {256, 2, 0},  {640, 5, 0}, {64, 1, 5},   {48, 1, 6}, {32, 1, 7},
      {0, 1, 7},    {147, 1, 0}, {1000, 2, 0}, {-64, 1, 7},
  };
  for (const Rate r : rates) EXPECT_EQ(rate_adaptive_fgaincod(r.kbps, r.channels), r.want) << r.kbps << "/" << r.channels;

  struct Bin {
    int bin, band;
  };
  for (const Bin b : {Bin{0, 0}, Bin{27, 27}, Bin{28, 28}, Bin{30, 28}, Bin{31, 29}, Bin{120, 43}, Bin{145, 45},
                      Bin{252, 49}}) {
    EXPECT_EQ(bin_to_band(b.bin), b.band) << b.bin;
  }
}

TEST(BitAlloc, BandPsdIntegratesTheCoveredBinsOnly) {
  const std::int32_t p = 1000;
  std::vector<std::int32_t> psd(253, p);
  // A coupling channel from bin 145 (inside band 45, bins 133..156): band 45
  // adds 12 equal levels (+228), the 24-bin bands above add 24 (+289).
  Mask cpl = band_psd(psd, 145, 253);
  for (int b = 0; b < 45; ++b) EXPECT_EQ(cpl[b], 0) << b;
  EXPECT_EQ(cpl[45], p + 228);
  for (int b = 46; b < 50; ++b) EXPECT_EQ(cpl[b], p + 289) << b;

  // Band 28 (bins 28..30) cut short by the end bin: two levels, +64.
  Mask low = band_psd(psd, 0, 30);
  for (int b = 0; b < 28; ++b) EXPECT_EQ(low[b], p) << b;
  EXPECT_EQ(low[28], p + 64);
  EXPECT_EQ(low[29], 0);

  // Two levels 2 apart: the larger plus latab[1].
  std::vector<std::int32_t> pair = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    500, 502};
  EXPECT_EQ(band_psd(pair, 28, 30)[28], 502 + 63);

  // Arguments outside the arrays integrate nothing beyond them.
  struct Guard {
    int start, end, size;
    int covered_from, covered_to;  // bands expected non-zero
  };
  const Guard guards[] = {
      {-1, 253, 253, 50, 0}, {10, 10, 253, 50, 0}, {20, 5, 253, 50, 0},    {0, 400, 300, 0, 49},
      {0, 253, 7, 0, 6},     {253, 260, 300, 50, 0}, {5, 6, 0, 50, 0},     {std::numeric_limits<int>::min(), -1, 253, 50, 0},
  };
  for (const Guard& g : guards) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(g.size), p);
    const Mask out = band_psd(v, g.start, g.end);
    for (int b = 0; b < 50; ++b) {
      EXPECT_EQ(out[b] != 0, b >= g.covered_from && b <= g.covered_to) << g.start << ".." << g.end << " band " << b;
    }
  }
}

// The PSD units (6/128 dB) that adding a power `difference` units below
// another adds to it, evaluated from the log-addition formula itself. No
// entry lies within 3e-4 of an integer, so double precision floors exactly.
int log_addition(int difference) {
  const int address = std::min(difference >> 1, 255);
  return static_cast<int>(std::floor(10.0 * std::log10(1.0 + std::pow(10.0, -0.009375 * address)) / (6.0 / 128.0)));
}

TEST(BitAllocTables, LogAdditionEqualsItsFormula) {
  for (int i = 0; i < 256; ++i) ASSERT_EQ(foundations_detail::kLogAdd[static_cast<std::size_t>(i)], log_addition(2 * i)) << i;
}

TEST(BitAlloc, BandOfTwoLevelsAbout20dBApart) {
  // Two PSD values 416..435 units apart in band 28 (bins 28 and 29 of it):
  // the band integrates to the larger plus the formula's increment, which
  // falls from 1 to 0 between differences 419 and 420.
  for (int difference = 416; difference <= 435; ++difference) {
    for (const bool larger_first : {true, false}) {
      const std::int32_t high = 2500;
      const std::int32_t low = high - difference;
      std::vector<std::int32_t> psd(30, 0);
      psd[28] = larger_first ? high : low;
      psd[29] = larger_first ? low : high;
      const int expected = high + log_addition(difference);
      EXPECT_EQ(band_psd(psd, 28, 30)[28], expected) << "difference " << difference << (larger_first ? "" : " rising");
      EXPECT_EQ(expected, high + (difference < 420 ? 1 : 0));
    }
  }
}

TEST(BitAlloc, WorkedThrough) {
  // Hand-computed channels with decoder-default codes (fgain 640, sgain 1240,
  // fdecay 83, sdecay 19, dbknee 2304, floor -2048).
  struct Run {
    int bins;
    std::uint8_t bap;
  };
  struct Case {
    const char* name;
    Bytes exponents;
    BitAllocRegion region;
    int csnroffst, fsnroffst;
    Mask mask;
    std::vector<Run> baps;  // 0xEE: left untouched
  };
  BitAllocRegion lfe;
  BitAllocRegion cpl;
  cpl.coupling = true;
  cpl.start = 145;
  cpl.fast_leak = 2;  // 1280
  cpl.slow_leak = 3;  // 1536
  Mask cpl_mask{};
  const std::int32_t cpl_bands[] = {1652, 1617, 2048, 2112, 2112};
  std::copy(std::begin(cpl_bands), std::end(cpl_bands), cpl_mask.begin() + 45);
  BitAllocRegion cpl_fast = cpl;
  cpl_fast.fast_leak = 7;  // 2560
  cpl_fast.slow_leak = 0;  // 768
  Mask cpl_fast_mask{};
  const std::int32_t cpl_fast_bands[] = {2612, 2513, 2430, 2347, 2264};
  std::copy(std::begin(cpl_fast_bands), std::end(cpl_fast_bands), cpl_fast_mask.begin() + 45);

  Bytes fbw(73, 10);
  fbw[11] = 8;
  const Mask fbw_mask = {1280, 1280, 1280, 1280, 1280, 1280, 1280, 1280, 1280, 1280, 960,  1216, 1197,
                         1114, 1031, 1024, 1024, 1024, 1024, 1024, 1152, 1280, 1280, 1280, 1280, 1280,
                         1280, 1280, 1355, 1355, 1355, 1355, 1355, 1355, 1355, 1403, 1403, 1403, 1403};
  const Case cases[] = {
      // Seven bins at exponent 10 but bin 6 at 8: band 6 lies exactly 256
      // above band 5, so lowcomp rises to 384 there. Band 6 of an LFE channel
      // takes no lowcomp update (there is no band 7): excite[6] =
      // max(1408 - 384, 808) = 1024, +64 below dbknee. snroffset 0, so the
      // addresses are 16, 26 and 30.
      {"lfe", {10, 10, 10, 10, 10, 10, 8}, lfe, 15, 0, {1280, 1280, 1280, 1280, 1280, 960, 1088},
       {{5, 6}, {1, 8}, {1, 9}}},
      // Coupling from bin 145 at exponent 12 (PSD 1536): band 45 integrates
      // 12 bins (1764), the others 24 (1825). The slow leak, started at 1536,
      // dominates: 1517, 1498, ... plus the knee; the hearing threshold wins
      // from band 47 on. snroffset 1600 gives addresses 47, 48, 34, 32, 32.
      {"coupling", Bytes(253, 12), cpl, 40, 0, cpl_mask, {{145, 0xEE}, {12, 14}, {24, 14}, {72, 10}}},
      // The same with the fast leak started high (2560) and decaying by 83.
      {"coupling fast leak", Bytes(253, 12), cpl_fast, 40, 0, cpl_fast_mask,
       {{145, 0xEE}, {12, 6}, {24, 7}, {48, 8}, {24, 9}}},
      // A full-bandwidth channel of 73 bins at exponent 10, bin 11 at 8: the
      // early loop ends at band 2; lowcomp jumps to 320 at band 10 (band 11
      // lies 256 above), decays by 64 at band 11, by 128 from band 20 on;
      // the fast leak carries band 11 down through bands 12..14; from band 22
      // the leaks alone; bands 28.. integrate 3 and 6 bins (+101, +165).
      {"full bandwidth", fbw, BitAllocRegion{}, 15, 0, fbw_mask,
       {{10, 6}, {2, 8}, {2, 7}, {6, 8}, {1, 7}, {7, 6}, {45, 5}}},
  };
  for (const Case& c : cases) {
    const Allocation a = allocate(c.exponents, c.region, kCodes, c.csnroffst, c.fsnroffst);
    EXPECT_EQ(a.mask, c.mask) << c.name;
    Bytes want;
    for (const Run& r : c.baps) want.insert(want.end(), static_cast<std::size_t>(r.bins), r.bap);
    EXPECT_EQ(a.baps, want) << c.name;
  }
}

TEST(BitAlloc, GuardZeroesEverything) {
  struct Case {
    const char* name;
    int n, start, baps;
    bool zero;
  };
  const Case cases[] = {
      {"zero flag", 253, 0, 253, true},   {"start at n", 100, 100, 120, false},
      {"254 exponents", 254, 0, 254, false}, {"no exponents", 0, 0, 10, false},
      {"negative start", 50, -1, 50, false}, {"short bap span", 100, 0, 60, false},
  };
  for (const Case& c : cases) {
    BitAllocRegion region;
    region.start = c.start;
    region.zero = c.zero;
    const Bytes exps(static_cast<std::size_t>(c.n), 5);
    Bytes baps(static_cast<std::size_t>(c.baps), 0xEE);
    Mask mask;
    mask.fill(99);
    compute_bit_allocation_with_mask(exps, SampleRate::k48000, kCodes, 40, 0, baps, region, mask.data());
    EXPECT_EQ(baps, Bytes(baps.size(), 0)) << c.name;
    EXPECT_EQ(mask, Mask{}) << c.name;
  }
}

TEST(BitAlloc, DeltaSegmentsMoveTheMask) {
  std::mt19937 rng(105);
  Bytes fbw(253);
  for (auto& e : fbw) e = static_cast<std::uint8_t>(4 + rng() % 12);
  const Bytes lfe = {6, 7, 8, 9, 10, 11, 12};
  const Bytes cpl = fbw;

  struct Segment {
    int offset, length, ba;
  };
  struct Case {
    const char* name;
    const Bytes* exps;
    int start;
    bool coupling;
    std::vector<Segment> segments;
    std::vector<std::pair<int, int>> moved;  // {band, delta}; every other band unchanged
  };
  std::vector<std::pair<int, int>> up30;
  for (int b = 30; b < 40; ++b) up30.push_back({b, 512});
  std::vector<std::pair<int, int>> mixed = {{2, -128}, {3, -128}, {4, 128}, {10, -512}, {11, -384}, {12, -256}};
  const Case cases[] = {
      {"past band 50", &fbw, 0, false, {{40, 15, 7}}, {}},
      {"nothing after a segment past 50", &fbw, 0, false, {{40, 15, 7}, {0, 5, 7}}, {}},
      {"raise 30..39", &fbw, 0, false, {{30, 10, 7}}, up30},
      {"later segment past 50 dropped", &fbw, 0, false, {{30, 10, 7}, {10, 15, 0}}, up30},
      {"steps", &fbw, 0, false, {{2, 2, 3}, {0, 1, 4}, {5, 1, 0}, {0, 1, 1}, {0, 1, 2}}, mixed},
      {"filler", &fbw, 0, false, {{31, 0, 4}, {9, 1, 5}}, {{40, 256}}},
      {"coupling counts from band 45", &cpl, 145, true, {{0, 1, 7}, {3, 1, 0}}, {{45, 512}, {49, -512}}},
      {"exactly to band 50", &cpl, 145, true, {{0, 5, 4}}, {{45, 128}, {46, 128}, {47, 128}, {48, 128}, {49, 128}}},
      {"one past band 50", &cpl, 145, true, {{0, 6, 4}}, {}},
  };
  for (const Case& c : cases) {
    BitAllocRegion region;
    region.start = c.start;
    region.coupling = c.coupling;
    const Allocation plain = allocate(*c.exps, region, kCodes);
    region.delta.nseg = static_cast<int>(c.segments.size());
    for (std::size_t s = 0; s < c.segments.size(); ++s) {
      region.delta.offset[s] = static_cast<std::uint8_t>(c.segments[s].offset);
      region.delta.length[s] = static_cast<std::uint8_t>(c.segments[s].length);
      region.delta.ba[s] = static_cast<std::uint8_t>(c.segments[s].ba);
    }
    const Allocation moved = allocate(*c.exps, region, kCodes);
    Mask want = plain.mask;
    for (const auto& [band, delta] : c.moved) want[band] += delta;
    EXPECT_EQ(moved.mask, want) << c.name;
  }

  // A segment beyond the LFE channel's seven bands holds the delta alone.
  BitAllocRegion region;
  region.delta.nseg = 1;
  region.delta.offset[0] = 10;
  region.delta.length[0] = 3;
  region.delta.ba[0] = 5;
  const Allocation a = allocate(lfe, region, kCodes);
  for (int b = 7; b < 50; ++b) EXPECT_EQ(a.mask[b], (b >= 10 && b < 13) ? 256 : 0) << b;
}

TEST(BitAlloc, HearingThresholdFollowsTheSampleRate) {
  Bytes exps(253, 18);  // quiet: the hearing threshold dominates the mask
  const BitAllocRegion region;
  const Mask m48 = allocate(exps, region, kCodes, 15, 0, SampleRate::k48000).mask;
  const Mask m44 = allocate(exps, region, kCodes, 15, 0, SampleRate::k44100).mask;
  const Mask m32 = allocate(exps, region, kCodes, 15, 0, SampleRate::k32000).mask;
  EXPECT_NE(m48, m44);
  EXPECT_NE(m48, m32);
  EXPECT_NE(m44, m32);
  EXPECT_EQ(m48[49], 2112);
  EXPECT_EQ(m32[49], 1248);
  struct Case {
    SampleRate rate;
    const Mask* want;
  };
  for (const Case c : {Case{SampleRate::k24000, &m48}, Case{SampleRate::k22050, &m44}, Case{SampleRate::k16000, &m32},
                       Case{static_cast<SampleRate>(9), &m48}}) {
    EXPECT_EQ(allocate(exps, region, kCodes, 15, 0, c.rate).mask, *c.want) << static_cast<int>(c.rate);
  }
}

TEST(BitAlloc, HighEfficiencyTable) {
  // Full-scale exponents and the largest SNR offset push every address to 63.
  const Bytes exps(253, 0);
  BitAllocRegion region;
  EXPECT_EQ(allocate(exps, region, kCodes, 63, 15).baps, Bytes(253, 15));
  region.aht = true;
  EXPECT_EQ(allocate(exps, region, kCodes, 63, 15).baps, Bytes(253, 19));
}

TEST(BitAlloc, MoreSnrNeverFewerBits) {
  // Raising the SNR offset lowers the mask threshold, so no bap may drop;
  // both entry points give the same baps; bins below start stay untouched.
  std::mt19937 rng(1105);
  for (int trial = 0; trial < 300; ++trial) {
    const int kind = trial % 3;  // full bandwidth, LFE, coupling
    const int n = kind == 1 ? 7 : kind == 0 ? 73 + 3 * static_cast<int>(rng() % 61) : 253;
    Bytes exps(static_cast<std::size_t>(n));
    for (auto& e : exps) e = static_cast<std::uint8_t>(rng() % 25);
    BitAllocRegion region;
    if (kind == 2) {
      region.coupling = true;
      region.start = 37 + 12 * static_cast<int>(rng() % 15);
      region.fast_leak = static_cast<int>(rng() % 8);
      region.slow_leak = static_cast<int>(rng() % 8);
    }
    region.aht = rng() % 4 == 0;
    if (rng() % 2) {
      region.delta.nseg = 1 + static_cast<int>(rng() % 8);
      for (int s = 0; s < 8; ++s) {
        region.delta.offset[s] = static_cast<std::uint8_t>(rng() % 4);
        region.delta.length[s] = static_cast<std::uint8_t>(rng() % 6);
        region.delta.ba[s] = static_cast<std::uint8_t>(rng() % 8);
      }
    }
    const BitAllocCodes codes{static_cast<int>(rng() % 4), static_cast<int>(rng() % 4), static_cast<int>(rng() % 4),
                              static_cast<int>(rng() % 4), static_cast<int>(rng() % 8), static_cast<int>(rng() % 8)};
    const SampleRate rate = static_cast<SampleRate>(rng() % 6);
    Bytes previous(static_cast<std::size_t>(n), 0);
    for (int snr = 0; snr < 1024; snr += 1 + static_cast<int>(rng() % 37)) {
      Bytes baps(static_cast<std::size_t>(n), 0xEE);
      compute_bit_allocation(exps, rate, codes, snr / 16, snr % 16, baps, region);
      Bytes again(static_cast<std::size_t>(n), 0xEE);
      compute_bit_allocation_with_mask(exps, rate, codes, snr / 16, snr % 16, again, region, nullptr);
      ASSERT_EQ(baps, again);
      for (int bin = 0; bin < n; ++bin) {
        if (bin < region.start) {
          ASSERT_EQ(baps[bin], 0xEE) << bin;
          continue;
        }
        ASSERT_LE(baps[bin], region.aht ? 19 : 15);
        ASSERT_GE(baps[bin], previous[bin]) << "trial " << trial << " snr " << snr << " bin " << bin;
      }
      previous = baps;
    }
  }
}

// Band integration, which takes runs of flat bands in one step, and its
// exponent-only form, which looks the addition up by the difference of the
// levels, against the bin-by-bin wide form over exponent-derived levels with
// flat and uneven bands, every start and end.
TEST(BitAlloc, FlatBandsIntegrateAsBinByBin) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 3000; ++trial) {
    std::array<std::int32_t, 253> psd{};
    int e = static_cast<int>(rng() % 25);
    for (auto& p : psd) {
      if (rng() % (trial % 3 == 0 ? 200 : 1 + trial % 13) == 0) e = static_cast<int>(rng() % 25);
      p = 3072 - 128 * e;
    }
    const int start = static_cast<int>(rng() % 200);
    const int end = start + 1 + static_cast<int>(rng() % static_cast<unsigned>(253 - start));
    std::int32_t fast[50] = {};
    std::int32_t exponent[50] = {};
    std::int32_t wide[50] = {};
    foundations_detail::integrate_bands<false>(psd.data(), start, end, fast);
    foundations_detail::integrate_exponent_bands(psd.data(), start, end, exponent);
    foundations_detail::integrate_bands<true>(psd.data(), start, end, wide);
    for (int b = 0; b < 50; ++b) {
      ASSERT_EQ(fast[b], wide[b]) << "trial " << trial << " band " << b;
      ASSERT_EQ(exponent[b], wide[b]) << "trial " << trial << " band " << b;
    }
  }
}

TEST(BitAlloc, OutOfContractArgumentsStayInBounds) {
  // No caller passes these; the result is unspecified, but no table or array
  // may be indexed outside its bounds (the sanitizer build checks).
  const Bytes exps(253, 255);
  BitAllocRegion region;
  region.fast_leak = 1 << 30;
  region.slow_leak = -(1 << 30);
  region.coupling = true;
  region.start = 13;
  region.delta.nseg = 100;
  region.delta.offset.fill(255);
  region.delta.length.fill(255);
  region.delta.ba.fill(255);
  const BitAllocCodes wild{-5, 99, 1 << 30, -(1 << 30), 8, -1};
  for (const int csnr : {std::numeric_limits<int>::min(), -1, 64, std::numeric_limits<int>::max()}) {
    Bytes baps(253, 0);
    Mask mask{};
    compute_bit_allocation_with_mask(exps, SampleRate::k32000, wild, csnr, csnr, baps, region, mask.data());
    for (const auto bap : baps) ASSERT_LE(bap, 15);
  }
}

}  // namespace
}  // namespace ac3
