// The masking curves the E-AC-3 rate control prepares, kept with all they
// were prepared from. A mend prepares one slot's curves many times over (it
// puts the slot's runs back as they were, steps its fast-gain code up and
// back down, splits one run of several): what was prepared before is taken
// again, bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "foundations/bit_allocation_mask_internal.hpp"
#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/ac3/types.hpp"

namespace ac3::eac3::detail {

class PreparedCurves {
 public:
  // The curve of `exponents` under `codes` and `region` at `rate` into `m`,
  // as prepare_bit_allocation prepares it: copied from the curve kept under
  // the same, else prepared and kept in the place of the one kept there
  // before (exponents past 256 bins are not kept).
  void prepare(std::span<const std::uint8_t> exponents, SampleRate rate, const BitAllocCodes& codes,
               const BitAllocRegion& region, BitAllocMask& m);

 private:
  static constexpr std::size_t kMostBins = 256;
  struct Curve {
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
};

}  // namespace ac3::eac3::detail
