// The masking curves the E-AC-3 rate control prepares, kept with all they
// were prepared from, and their mantissa tallies and pointers at combined
// SNR offsets. A mend prepares one slot's curves many times over (it puts
// the slot's runs back as they were, steps its fast-gain code up and back
// down, splits one run of several); each refit's offset search counts
// every run's mantissas at offsets the searches before it counted, most of
// them under curves that did not change; and a mend that fails puts the
// frame back at the offset whose pointers it had before. What was prepared,
// counted or allocated before is taken again, bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "foundations/bit_allocation_mask_internal.hpp"
#include "foundations/mantissa_internal.hpp"
#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/ac3/types.hpp"

namespace ac3::eac3::detail {

// A mantissa tally in four 16-bit lanes (plain bits, then the numbers of
// bap-1, bap-2 and bap-4 mantissas), so that weighted_bap_sum adds tallies
// as integers. A block stays far below 2^16 in every lane: at most seven
// slots of 253 bins of at most 16 bits.
inline std::uint64_t lanes(const MantissaTally& t) noexcept {
  return static_cast<std::uint64_t>(t.bits) | static_cast<std::uint64_t>(t.bap1) << 16 |
         static_cast<std::uint64_t>(t.bap2) << 32 | static_cast<std::uint64_t>(t.bap4) << 48;
}

inline MantissaTally from_lanes(std::uint64_t v) noexcept {
  return {static_cast<int>(v & 0xFFFF), static_cast<int>(v >> 16 & 0xFFFF), static_cast<int>(v >> 32 & 0xFFFF),
          static_cast<int>(v >> 48)};
}

// One mantissa of each bap in lanes (baps above 15 are the AHT's and are
// not counted here).
inline const std::array<std::uint64_t, 20> kBapLanes = [] {
  std::array<std::uint64_t, 20> t{};
  for (std::uint8_t bap = 0; bap < 16; ++bap) t[bap] = lanes(tally_mantissas(std::span(&bap, 1)));
  return t;
}();

class PreparedCurves {
 public:
  // The combined SNR offsets a tally is kept for: 0..kOffsets-1.
  static constexpr int kOffsets = 1024;

  // The curve of `exponents` under `codes` and `region` at `rate` into `m`,
  // as prepare_bit_allocation prepares it: copied from the curve kept under
  // the same, else prepared and kept in the place of the one kept there
  // before. Returns the curve's id (0 for exponents past 256 bins, which
  // are not kept): each copy of one kept curve has the same, and an id is
  // never given to another curve.
  std::uint64_t prepare(std::span<const std::uint8_t> exponents, SampleRate rate, const BitAllocCodes& codes,
                        const BitAllocRegion& region, BitAllocMask& m);

  // weighted_bap_sum of curve `m` at combined offset `at` with kBapLanes:
  // the tally kept for `id` and `at`, else counted and kept. `id` is the id
  // prepare gave `m`; 0 gives `m` a new one (a curve prepared elsewhere),
  // which is then its own while it holds.
  std::uint64_t tally(std::uint64_t& id, const BitAllocMask& m, int at);

  // The pointers of curve `m` at combined offset `at` into `baps` (all 0
  // as it comes), as bit_allocation_from_mask writes them: those kept for
  // `id`, `at` and the span's size, else found and kept. `id` as for tally.
  void allocate(std::uint64_t& id, const BitAllocMask& m, int at, std::span<std::uint8_t> baps);

 private:
  static constexpr std::size_t kMostBins = 256;
  struct Curve {
    std::uint64_t id = 0;
    std::uint64_t hash = 0;
    std::int32_t size = -1;  // the exponents' count; -1 while empty
    std::array<std::uint8_t, kMostBins> exponents{};
    SampleRate rate{};
    BitAllocCodes codes{};
    BitAllocRegion region{};
    BitAllocMask mask{};
  };
  // Each curve has one place, by a hash of what it was prepared from.
  static constexpr std::size_t kCurves = 128;
  std::array<Curve, kCurves> curves_{};

  // A tally under the key id * kOffsets + offset (0: empty), at a place
  // found by hashing the key.
  struct Tally {
    std::uint64_t key = 0;
    std::uint64_t lanes = 0;
  };
  static constexpr int kTallyBits = 12;
  std::array<Tally, std::size_t{1} << kTallyBits> tallies_{};

  // Pointers under the key of a tally, with their count.
  struct Pointers {
    std::uint64_t key = 0;
    std::int32_t size = 0;
    std::array<std::uint8_t, kMostBins> baps{};
  };
  static constexpr int kPointerBits = 9;
  std::array<Pointers, std::size_t{1} << kPointerBits> pointers_{};

  std::uint64_t next_id_ = 1;
};

}  // namespace ac3::eac3::detail
