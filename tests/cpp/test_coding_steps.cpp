// The step-wise forms that the encoders' rate controls use give exactly the
// results of the one-call forms: the bit allocation prepared once and mapped
// per SNR offset, mantissa bits counted by tallies, and exponents coded into
// reused records.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "foundations/bit_allocation_internal.hpp"
#include "foundations/exponents_internal.hpp"
#include "foundations/mantissa_internal.hpp"
#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/ac3/exponents.hpp"
#include "kestrune/ac3/mantissa.hpp"

namespace ac3 {
namespace {

// Builds a random walk where each exponent lies within 2 of the one before, clamped to 0..24, with
// the first drawn from 0..7 before its step.
std::vector<std::uint8_t> random_exponents(std::mt19937& rng, int n) {
  std::vector<std::uint8_t> e(static_cast<std::size_t>(n));
  int level = static_cast<int>(rng() % 8);
  for (auto& x : e) {
    level = std::clamp(level + static_cast<int>(rng() % 5) - 2, 0, 24);
    x = static_cast<std::uint8_t>(level);
  }
  return e;
}

TEST(BitAllocationSteps, PreparedMaskGivesTheBapsOfOneCall) {
  struct Case {
    const char* name;
    int n;
    BitAllocRegion region;
    // Defaults to false so the plain cases can leave it out.
    bool wild_exponents = false;  // some exponents far past 24, which no coder sends
  };
  // The same three delta segments are used by the narrow region and the coupling channel, so both
  // paths apply a delta.
  DeltaBitAllocation delta;
  delta.nseg = 3;
  delta.offset = {2, 4, 1};
  delta.length = {5, 3, 9};
  delta.ba = {7, 0, 5};
  BitAllocRegion fbw;
  BitAllocRegion with_delta;
  with_delta.delta = delta;
  BitAllocRegion coupled;
  coupled.start = 85;
  coupled.coupling = true;
  coupled.fast_leak = 3;
  coupled.slow_leak = 6;
  coupled.delta = delta;
  BitAllocRegion aht;
  aht.aht = true;
  BitAllocRegion bad_start;
  // A start of 300 lies past every case's n.
  bad_start.start = 300;
  const Case cases[] = {
      {"full bandwidth", 253, fbw},       {"narrow with delta", 142, with_delta}, {"LFE", 7, fbw},
      {"coupling channel", 229, coupled}, {"high-efficiency table", 181, aht},    {"start past the end", 100, bad_start},
      {"exponents past 24", 253, fbw, true}, {"high-efficiency table, exponents past 24", 203, aht, true},
  };
  // A fixed seed keeps every run on the same exponents and codes.
  std::mt19937 rng(5);
  for (const Case& tc : cases) {
    for (SampleRate rate : {SampleRate::k48000, SampleRate::k44100, SampleRate::k32000}) {
      auto exponents = random_exponents(rng, tc.n);
      if (tc.wild_exponents) {
        // Every third exponent is replaced with a value from 25 to 255.
        for (std::size_t i = 0; i < exponents.size(); i += 3) exponents[i] = static_cast<std::uint8_t>(25 + rng() % 231);
      }
      // A braced initialiser evaluates left to right, so the six draws fill the fields in a fixed
      // order: four take 0..3 and the last two take 0..7.
      const BitAllocCodes codes{static_cast<int>(rng() % 4), static_cast<int>(rng() % 4), static_cast<int>(rng() % 4),
                                static_cast<int>(rng() % 4), static_cast<int>(rng() % 8), static_cast<int>(rng() % 8)};
      BitAllocMask mask;
      prepare_bit_allocation(exponents, rate, codes, tc.region, mask);
      // Each offset splits into coarse offset/16 and fine offset%16. For example, 415 gives 25 and
      // 15, and 1023 gives 63 and 15, so both ends of both ranges are reached.
      for (int offset : {0, 1, 17, 240, 415, 600, 1023}) {
        // Both outputs start at the sentinel 0xEE, so bins that neither form writes must still
        // match.
        std::vector<std::uint8_t> expected(exponents.size(), 0xEE);
        std::vector<std::uint8_t> actual(exponents.size(), 0xEE);
        compute_bit_allocation(exponents, rate, codes, offset / 16, offset % 16, expected, tc.region);
        // Bins below the start keep what they held in both forms; an
        // invalid region clears every bap in both.
        bit_allocation_from_mask(mask, offset / 16, offset % 16, actual);
        if (!mask.valid) {
          EXPECT_TRUE(std::all_of(actual.begin(), actual.end(), [](std::uint8_t b) { return b == 0; }));
        }
        EXPECT_EQ(actual, expected) << tc.name << ", offset " << offset;
      }
    }
  }
}

// The rate controls count bits from the prepared mask without writing baps:
// the weighted count must be the sum over the baps the mask gives.
TEST(BitAllocationSteps, WeightedSumCountsTheBapsOfTheMask) {
  struct Case {
    const char* name;
    int n;
    BitAllocRegion region;
    bool wild_exponents;  // some exponents far past 24, which no coder sends
  };
  DeltaBitAllocation delta;
  delta.nseg = 2;
  delta.offset = {3, 6};
  delta.length = {12, 4};
  delta.ba = {6, 1};
  BitAllocRegion with_delta;
  with_delta.delta = delta;
  BitAllocRegion coupled;
  coupled.start = 133;
  coupled.coupling = true;
  coupled.fast_leak = 1;
  coupled.slow_leak = 4;
  BitAllocRegion aht;
  aht.aht = true;
  aht.delta = delta;
  const Case cases[] = {
      {"full bandwidth with delta", 253, with_delta, false},
      {"LFE", 7, BitAllocRegion{}, false},
      {"coupling channel from inside a band", 217, coupled, false},
      {"high-efficiency table", 200, aht, false},
      {"exponents past 24", 97, BitAllocRegion{}, true},
  };
  // Each bap gets a distinct, widely spaced weight (bap 0 is 1000003, bap 1 is 2007925), so a
  // single miscounted bap changes the sum.
  std::array<std::uint64_t, 20> weights{};
  for (std::size_t bap = 0; bap < weights.size(); ++bap) weights[bap] = (bap + 1) * 1000003 + bap * bap * 7919;
  std::mt19937 rng(23);
  for (const Case& tc : cases) {
    for (SampleRate rate : {SampleRate::k48000, SampleRate::k32000}) {
      auto exponents = random_exponents(rng, tc.n);
      if (tc.wild_exponents) {
        for (std::size_t i = 0; i < exponents.size(); i += 3) exponents[i] = static_cast<std::uint8_t>(25 + rng() % 231);
      }
      // The first three codes are fixed here; only the last three vary with the draws.
      const BitAllocCodes codes{2, 1, 1, static_cast<int>(rng() % 4), static_cast<int>(rng() % 8),
                                static_cast<int>(rng() % 8)};
      BitAllocMask mask;
      prepare_bit_allocation(exponents, rate, codes, tc.region, mask);
      // Every case here starts inside its bins, so its mask must be valid.
      ASSERT_TRUE(mask.valid) << tc.name;
      for (int offset : {1, 100, 333, 512, 777, 1023}) {
        std::vector<std::uint8_t> baps(exponents.size(), 0);
        bit_allocation_from_mask(mask, offset / 16, offset % 16, baps);
        std::uint64_t want = 0;
        // The reference sum skips bins below the region's start; the coupled case counts only bins
        // 133 to 216.
        for (int bin = tc.region.start; bin < tc.n; ++bin) want += weights[baps[static_cast<std::size_t>(bin)]];
        EXPECT_EQ(weighted_bap_sum(mask, offset / 16, offset % 16, weights), want) << tc.name << ", offset " << offset;
      }
      // Too few weights to cover every bap, or no allocation: nothing counted.
      EXPECT_EQ(weighted_bap_sum(mask, 40, 0, std::span(weights).first(16)), 0u) << tc.name;
      BitAllocMask none;
      BitAllocRegion past_the_end;
      // A region starting at n leaves no bin to allocate.
      past_the_end.start = tc.n;
      prepare_bit_allocation(exponents, rate, codes, past_the_end, none);
      EXPECT_EQ(weighted_bap_sum(none, 40, 0, weights), 0u) << tc.name;
    }
  }
}

// An encoder integrates an exponent set's bands once and hands them to the
// delta choice and to every mask prepared on the set: both must come out as
// they do when each integrates the bins itself.
TEST(BitAllocationSteps, BandsIntegratedOnceGiveTheSameMaskAndDelta) {
  std::mt19937 rng(31);
  // Two invalid masks are equal whatever else they hold. For valid ones, psd is compared only over
  // start..end and the group arrays only over the first groups entries, so stale entries past
  // those are ignored.
  const auto same_mask = [](const BitAllocMask& a, const BitAllocMask& b) {
    if (a.valid != b.valid) return false;
    if (!a.valid) return true;
    if (a.start != b.start || a.end != b.end || a.floor != b.floor || a.aht != b.aht || a.mask != b.mask ||
        a.band_begin != b.band_begin || a.band_end != b.band_end || a.groups != b.groups) {
      return false;
    }
    for (int bin = a.start; bin < a.end; ++bin) {
      if (a.psd[static_cast<std::size_t>(bin)] != b.psd[static_cast<std::size_t>(bin)]) return false;
    }
    for (int g = 0; g < a.groups; ++g) {
      const auto k = static_cast<std::size_t>(g);
      if (a.group_band[k] != b.group_band[k] || a.group_psd[k] != b.group_psd[k] || a.group_bins[k] != b.group_bins[k]) {
        return false;
      }
    }
    return true;
  };
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 1 + static_cast<int>(rng() % 253);
    auto exponents = random_exponents(rng, n);
    // Every fifth trial redraws every fourth exponent anywhere in 0..24, breaking the walk's small
    // steps.
    if (trial % 5 == 4) {
      for (std::size_t i = 0; i < exponents.size(); i += 4) exponents[i] = static_cast<std::uint8_t>(rng() % 25);
    }
    BitAllocRegion region;
    // Every seventh trial starts at n, n+1 or n+2, past the last bin; the other trials start
    // inside 0..n-1.
    region.start = trial % 7 == 6 ? n + static_cast<int>(rng() % 3) : static_cast<int>(rng() % static_cast<unsigned>(n));
    // Coupling, aht and delta repeat on periods of 3, 4 and 2 trials, which with the start's
    // period of 7 gives every combination within 84 trials.
    region.coupling = trial % 3 == 1;
    region.fast_leak = static_cast<int>(rng() % 8);
    region.slow_leak = static_cast<int>(rng() % 8);
    region.aht = trial % 4 == 3;
    if (trial % 2 == 0) {
      region.delta.nseg = 2;
      region.delta.offset = {static_cast<std::uint8_t>(rng() % 6), static_cast<std::uint8_t>(rng() % 4)};
      region.delta.length = {static_cast<std::uint8_t>(1 + rng() % 9), static_cast<std::uint8_t>(1 + rng() % 5)};
      region.delta.ba = {static_cast<std::uint8_t>(rng() % 8), static_cast<std::uint8_t>(rng() % 8)};
    }
    const BitAllocCodes codes{static_cast<int>(rng() % 4), static_cast<int>(rng() % 4), static_cast<int>(rng() % 4),
                              static_cast<int>(rng() % 4), static_cast<int>(rng() % 8), static_cast<int>(rng() % 8)};
    const SampleRate rate = trial % 3 == 0 ? SampleRate::k44100 : SampleRate::k48000;

    // The bands are integrated once from the region's start and then handed both to the mask and
    // to the delta choice below.
    foundations_detail::ExponentBands bands;
    foundations_detail::exponent_bands(exponents, region.start, bands);
    BitAllocMask plain;
    BitAllocMask shared;
    prepare_bit_allocation(exponents, rate, codes, region, plain);
    foundations_detail::prepare_bit_allocation(exponents, rate, codes, region, bands, shared);
    EXPECT_TRUE(same_mask(plain, shared)) << "trial " << trial;

    std::vector<double> targets(exponents.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
      // Each nonzero target is 2^-e times a value from 0.25 to 31.75, where e is its bin's
      // exponent, so it sits near the coded level. One draw in nine is zero, and the sign is
      // random.
      const double m = std::ldexp(1.0, -static_cast<int>(exponents[i])) * (0.25 + 0.5 * static_cast<double>(rng() % 64));
      targets[i] = rng() % 9 == 0 ? 0.0 : (rng() % 2 ? m : -m);
    }
    const DeltaBitAllocation want = choose_delta_segments(targets, exponents, region.start);
    const DeltaBitAllocation got = foundations_detail::choose_delta_segments(targets, exponents, region.start, bands);
    EXPECT_EQ(got.nseg, want.nseg) << "trial " << trial;
    EXPECT_EQ(got.offset, want.offset) << "trial " << trial;
    EXPECT_EQ(got.length, want.length) << "trial " << trial;
    EXPECT_EQ(got.ba, want.ba) << "trial " << trial;

    // In two steps, and the targets' levels kept for another exponent set
    // of the same bins unless some target took its exponent's level.
    foundations_detail::DeltaTargets wanted;
    foundations_detail::delta_targets(targets, exponents, region.start, wanted);
    const auto same_delta = [](const DeltaBitAllocation& a, const DeltaBitAllocation& b) {
      return a.nseg == b.nseg && a.offset == b.offset && a.length == b.length && a.ba == b.ba;
    };
    EXPECT_TRUE(same_delta(foundations_detail::choose_delta_segments(wanted, bands), want)) << "trial " << trial;
    bool zero = false;
    for (int i = region.start; i < n; ++i) zero = zero || targets[static_cast<std::size_t>(i)] == 0.0;
    // from_exponents must be set exactly when some target from the start onwards is zero.
    EXPECT_EQ(wanted.from_exponents, zero) << "trial " << trial;
    if (!wanted.from_exponents) {
      auto other = exponents;
      // Lowering each exponent by 0 to 2, floored at 0, gives another exponent set over the same
      // bins.
      for (auto& e : other) e = static_cast<std::uint8_t>(std::max(0, e - static_cast<int>(rng() % 3)));
      foundations_detail::ExponentBands other_bands;
      foundations_detail::exponent_bands(other, region.start, other_bands);
      EXPECT_TRUE(same_delta(foundations_detail::choose_delta_segments(wanted, other_bands),
                             choose_delta_segments(targets, other, region.start)))
          << "trial " << trial;
    }
  }
}

TEST(MantissaTallies, AddUpToTheBlockCount) {
  std::mt19937 rng(11);
  // Span lengths around the packed lanes' chunk size, and empty spans.
  for (const std::vector<int>& lengths : std::vector<std::vector<int>>{
           {}, {0}, {1, 2, 3}, {253, 253, 7, 229}, {4095}, {4096, 1}, {9000, 4094}}) {
    std::vector<std::vector<std::uint8_t>> channels;
    for (int n : lengths) {
      std::vector<std::uint8_t> baps(static_cast<std::size_t>(n));
      // Mostly the grouped baps and the largest plain one, which fill the
      // packed lanes fastest.
      for (auto& b : baps) {
        // Baps 1, 2, 4 and 15 each come up with probability 1/6, and the remaining draws take any
        // bap from 0 to 15.
        const unsigned r = rng() % 6;
        b = static_cast<std::uint8_t>(r == 0 ? 1 : r == 1 ? 2 : r == 2 ? 4 : r == 3 ? 15 : rng() % 16);
      }
      channels.push_back(std::move(baps));
    }
    std::vector<std::span<const std::uint8_t>> spans(channels.begin(), channels.end());
    MantissaTally total;
    // Per-span tallies summed with += must give the same bits as the one-call count over all
    // spans.
    for (const auto& s : spans) total += tally_mantissas(s);
    EXPECT_EQ(mantissa_bits(total), mantissa_bits_per_block(spans)) << lengths.size() << " channels";
  }
  // Spans of the widest mantissas, up to and past what one packed chunk holds.
  for (int n : {4095, 4096, 9000}) {
    const std::vector<std::uint8_t> widest(static_cast<std::size_t>(n), 15);
    // Each bap-15 mantissa counts 16 bits, so n of them give n*16.
    EXPECT_EQ(tally_mantissas(widest).bits, n * 16) << n;
    const std::vector<std::uint8_t> grouped(static_cast<std::size_t>(n), 4);
    // Bap-4 mantissas are counted in their own bap4 field, one per bin.
    EXPECT_EQ(tally_mantissas(grouped).bap4, n) << n;
  }
}

TEST(ExponentCodingSteps, ReusedRecordsCodeAsFreshOnes) {
  std::mt19937 rng(3);
  // The two records persist across every length and strategy, so each call overwrites what the
  // previous one left.
  EncodedExponents reused;
  EncodedExponents reused_coupling;
  // Long then short then long: a record that held more codes must not keep
  // any of them.
  for (int n : {253, 7, 145, 253, 37}) {
    const auto e = random_exponents(rng, n);
    for (ExpStrategy s : {ExpStrategy::kD15, ExpStrategy::kD25, ExpStrategy::kD45}) {
      encode_exponents(e, s, reused);
      const EncodedExponents fresh = encode_exponents(e, s);
      EXPECT_EQ(reused.first, fresh.first);
      EXPECT_EQ(reused.codes, fresh.codes);
      // Coupling exponents take the largest multiple of 12 bins: 253 gives 252, 145 gives 144, and
      // 7 gives an empty span.
      const int coupled = (n / 12) * 12;
      encode_coupling_exponents(std::span(e).first(static_cast<std::size_t>(coupled)), s, reused_coupling);
      const EncodedExponents fresh_coupling = encode_coupling_exponents(std::span(e).first(static_cast<std::size_t>(coupled)), s);
      EXPECT_EQ(reused_coupling.first, fresh_coupling.first);
      EXPECT_EQ(reused_coupling.codes, fresh_coupling.codes);
    }
  }
}

}  // namespace
}  // namespace ac3
