// The E-AC-3 rate control keeps the masking curves it prepares, with all
// they were prepared from (eac3/encoder/prepared_curves.hpp), and takes
// them again instead of preparing anew. What it takes must be what
// preparing would give: a curve only under the same exponents, sample rate,
// code set and region.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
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

// What a curve allocates: its pointers at offsets across the range.
std::vector<std::uint8_t> allocation(const BitAllocMask& m, std::size_t bins) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> baps(bins);
  for (int at = 16; at < 1024; at += 37) {
    bit_allocation_from_mask(m, at >> 4, at & 15, baps);
    out.insert(out.end(), baps.begin(), baps.end());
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
    store->prepare(a.exponents, a.rate, a.codes, a.region, m);
    EXPECT_EQ(allocation(m, a.exponents.size()), truth_a) << k.what;
    store->prepare(b.exponents, b.rate, b.codes, b.region, m);
    EXPECT_EQ(allocation(m, b.exponents.size()), truth_b) << k.what;
    // And the first again, as it stands (kept, or prepared anew in a place
    // the second took).
    store->prepare(a.exponents, a.rate, a.codes, a.region, m);
    EXPECT_EQ(allocation(m, a.exponents.size()), truth_a) << k.what;
  }
}

}  // namespace
}  // namespace ac3::eac3::detail
