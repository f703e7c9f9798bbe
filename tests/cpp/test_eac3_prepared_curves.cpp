// The E-AC-3 rate control keeps the masking curves it prepares, with all
// they were prepared from, and their mantissa tallies at combined SNR
// offsets (eac3/encoder/prepared_curves.hpp), and takes them again instead
// of preparing or counting anew. What it takes must be what preparing or
// counting would give: a curve only under the same exponents, sample rate,
// code set and region; a tally only of the curve that now stands under its
// id.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "eac3/encoder/prepared_curves.hpp"

namespace ac3::eac3::detail {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

// What a curve is prepared from.
struct Inputs {
  std::vector<std::uint8_t> exponents;
  SampleRate rate = SampleRate::k48000;
  BitAllocCodes codes{2, 1, 1, 3, 7, 4};
  BitAllocRegion region{};
};

// A full-bandwidth channel's exponents: a falling spectrum with peaks, or
// with `coupled` a coupling channel's from bin 37 (with leak codes).
Inputs base(bool coupled) {
  Inputs in;
  in.exponents.resize(253);
  for (int k = 0; k < 253; ++k) {
    in.exponents[u(k)] = static_cast<std::uint8_t>(std::min(24, 3 + k / 14 + (k % 23 == 0 ? -2 : k % 5)));
  }
  if (coupled) {
    in.region.start = 37;
    in.region.coupling = true;
    in.region.fast_leak = 2;
    in.region.slow_leak = 3;
  }
  return in;
}

BitAllocMask prepared(const Inputs& in) {
  BitAllocMask m;
  prepare_bit_allocation(in.exponents, in.rate, in.codes, in.region, m);
  return m;
}

// What a curve allocates: its pointers and tally at offsets across the
// range.
std::vector<std::uint64_t> allocation(const BitAllocMask& m, std::size_t bins) {
  std::vector<std::uint64_t> out;
  std::vector<std::uint8_t> baps(bins);
  for (int at = 16; at < PreparedCurves::kOffsets; at += 37) {
    bit_allocation_from_mask(m, at >> 4, at & 15, baps);
    for (const std::uint8_t b : baps) out.push_back(b);
    out.push_back(weighted_bap_sum(m, at >> 4, at & 15, kBapLanes));
  }
  return out;
}

TEST(Eac3PreparedCurves, ACurveIsTakenAgainOnlyUnderAllItWasPreparedFrom) {
  struct Case {
    const char* what;
    bool coupled;
    void (*change)(Inputs&);
  };
  const Case cases[] = {
      {"one exponent", false, [](Inputs& in) { in.exponents[60] = static_cast<std::uint8_t>(in.exponents[60] - 3); }},
      {"one bin fewer", false, [](Inputs& in) { in.exponents.pop_back(); }},
      {"sample rate", false, [](Inputs& in) { in.rate = SampleRate::k32000; }},
      {"slow decay", false, [](Inputs& in) { in.codes.sdcycod = 0; }},
      {"fast decay", false, [](Inputs& in) { in.codes.fdcycod = 3; }},
      {"slow gain", false, [](Inputs& in) { in.codes.sgaincod = 3; }},
      {"dB per bit", false, [](Inputs& in) { in.codes.dbpbcod = 0; }},
      {"floor", false, [](Inputs& in) { in.codes.floorcod = 3; }},
      {"fast gain", false, [](Inputs& in) { in.codes.fgaincod = 7; }},
      {"start bin", false, [](Inputs& in) { in.region.start = 20; }},
      {"coupling channel", false, [](Inputs& in) { in.region.coupling = true; }},
      {"fast leak", true, [](Inputs& in) { in.region.fast_leak = 7; }},
      {"slow leak", true, [](Inputs& in) { in.region.slow_leak = 7; }},
      {"hybrid transform", false, [](Inputs& in) { in.region.aht = true; }},
      {"delta segment", false,
       [](Inputs& in) {
         in.region.delta.nseg = 1;
         in.region.delta.offset[0] = 12;
         in.region.delta.length[0] = 6;
         in.region.delta.ba[0] = 7;
       }},
  };
  for (const Case& k : cases) {
    const Inputs a = base(k.coupled);
    Inputs b = a;
    k.change(b);
    const auto truth_a = allocation(prepared(a), a.exponents.size());
    const auto truth_b = allocation(prepared(b), b.exponents.size());
    ASSERT_NE(truth_a, truth_b) << k.what << ": the change does not move the allocation";
    const auto store = std::make_unique<PreparedCurves>();
    BitAllocMask m;
    const std::uint64_t id_a = store->prepare(a.exponents, a.rate, a.codes, a.region, m);
    EXPECT_EQ(allocation(m, a.exponents.size()), truth_a) << k.what;
    const std::uint64_t id_b = store->prepare(b.exponents, b.rate, b.codes, b.region, m);
    EXPECT_EQ(allocation(m, b.exponents.size()), truth_b) << k.what;
    EXPECT_NE(id_a, id_b) << k.what;
    // And the first again, as it stands (kept, or prepared anew in a place
    // the second took).
    const std::uint64_t again = store->prepare(a.exponents, a.rate, a.codes, a.region, m);
    EXPECT_EQ(allocation(m, a.exponents.size()), truth_a) << k.what;
    EXPECT_NE(again, id_b) << k.what;
  }
}

// Far more curves than are kept, in a walk that comes back to many of them
// (as a mend comes back to a slot's runs), each tallied and allocated at a
// few offsets, and curves prepared elsewhere under ids of their own, one
// replaced by another in the same storage. Every tally and every pointer
// is compared with those of a curve prepared anew.
TEST(Eac3PreparedCurves, WhatIsKeptOfACurveAtAnOffsetIsThatOfTheCurveAsItStands) {
  constexpr int kCurves = 600;
  constexpr std::array<int, 4> kAt{213, 350, 477, 602};
  std::vector<Inputs> inputs;
  for (int i = 0; i < kCurves; ++i) {
    Inputs in = base(false);
    in.exponents[u(20 + i % 200)] = static_cast<std::uint8_t>(i / 200 + (in.exponents[u(20 + i % 200)] > 12 ? 0 : 9));
    in.codes.fgaincod = (i * 7) % 8;
    inputs.push_back(std::move(in));
  }
  // Per curve and offset of kAt: its tally, then its pointers.
  struct AtOffset {
    std::uint64_t tally = 0;
    std::vector<std::uint8_t> baps;
  };
  std::map<int, std::vector<AtOffset>> truth;
  const auto true_at = [&](int i, int j) -> const AtOffset& {
    auto& t = truth[i];
    if (t.empty()) {
      const BitAllocMask m = prepared(inputs[u(i)]);
      for (const int at : kAt) {
        AtOffset o{weighted_bap_sum(m, at >> 4, at & 15, kBapLanes), std::vector<std::uint8_t>(253)};
        bit_allocation_from_mask(m, at >> 4, at & 15, o.baps);
        t.push_back(std::move(o));
      }
    }
    return t[u(j)];
  };
  const auto store = std::make_unique<PreparedCurves>();
  // The store's tally and pointers of curve `m` (of input i) under `id` at
  // kAt[j], each against the truth.
  const auto check = [&](std::uint64_t& id, const BitAllocMask& m, int i, int j, const std::string& where) {
    EXPECT_EQ(store->tally(id, m, kAt[u(j)]), true_at(i, j).tally) << where;
    std::vector<std::uint8_t> baps(253);
    store->allocate(id, m, kAt[u(j)], baps);
    EXPECT_EQ(baps, true_at(i, j).baps) << where;
  };

  std::map<int, std::uint64_t> last_id;
  std::map<std::pair<std::uint64_t, int>, int> asked;  // per (id, offset)
  int replaced = 0;
  std::uint32_t x = 12345;
  const auto next = [&](std::uint32_t n) {
    x = x * 1664525u + 1013904223u;
    return static_cast<int>((x >> 8) % n);
  };
  BitAllocMask m;
  for (int step = 0; step < 6000; ++step) {
    // Mostly one of the last few dozen curves, now and then any.
    const int i = next(4) == 0 ? next(kCurves) : (step / 40 * 17 + next(24)) % kCurves;
    const Inputs& in = inputs[u(i)];
    std::uint64_t id = store->prepare(in.exponents, in.rate, in.codes, in.region, m);
    if (last_id.contains(i) && last_id[i] != id) ++replaced;
    last_id[i] = id;
    const int j = next(static_cast<std::uint32_t>(kAt.size()));
    ++asked[{id, kAt[u(j)]}];
    check(id, m, i, j, "step " + std::to_string(step) + ", curve " + std::to_string(i));
    if (::testing::Test::HasFailure()) return;
  }
  // Curves prepared elsewhere: each under a new id while it holds.
  BitAllocMask elsewhere;
  for (int i = 0; i < 40; ++i) {
    elsewhere = prepared(inputs[u(i * 13)]);
    std::uint64_t id = 0;
    for (int j = 0; j < static_cast<int>(kAt.size()); ++j) {
      check(id, elsewhere, i * 13, j, "elsewhere " + std::to_string(i));
    }
  }
  int repeated = 0;
  for (const auto& [key, times] : asked) repeated += times > 1 ? 1 : 0;
  EXPECT_GT(replaced, 0) << "no curve was forgotten and prepared anew";
  EXPECT_GT(repeated, 0) << "no curve was asked for twice at one offset";
}

}  // namespace
}  // namespace ac3::eac3::detail
