// The bit allocation's kernels one bin or band at a time, as their
// definitions read: the reference the vector kernels are held to.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "foundations/a52_bit_allocation_tables.hpp"
#include "foundations/bit_allocation_kernels_internal.hpp"
#include "kestrune/ac3/a52.hpp"

namespace ac3::foundations_detail {
namespace {

// The flag folds over every bin while the PSD is still written for every bin, even after an
// out-of-range exponent is seen; with start >= n nothing is written and the result stays true.
bool exponent_psd(const std::uint8_t* exp, int start, int n, std::int32_t* psd) noexcept {
  bool in_range = true;
  for (int bin = start; bin < n; ++bin) {
    psd[bin] = a52::exponent_psd(exp[bin]);
    in_range = in_range && exp[bin] <= 24;
  }
  return in_range;
}

void address_bases(const std::int32_t* mask, std::int64_t snroffset, std::int32_t floor,
                   std::int16_t* address_base) noexcept {
  for (std::size_t bin = 0; bin < kMaskTab.size(); ++bin) {
    // kMaskTab maps the bin to its band, and 64-bit arithmetic keeps mask minus a wide snroffset
    // from overflowing. Only the kMaskTab.size() bins are written.
    const std::int64_t v = std::max<std::int64_t>(mask[kMaskTab[bin]] - snroffset - floor, 0);
    // Example: v = 100 and floor = -2048 give 100 & 0x1FE0 = 96, so level = -1952 and the base is
    // (3072 + 1952) >> 5 = 157.
    const auto level = static_cast<std::int32_t>((v & 0x1FE0) + floor);
    address_base[bin] = static_cast<std::int16_t>((3072 - level) >> 5);
  }
}

void baps_from_addresses(const std::int16_t* address_base, const std::uint8_t* exp, int begin, int end,
                         const std::uint8_t* table, std::uint8_t* baps) noexcept {
  // The clamp keeps every index inside the 64-entry table: a base of 157 with exponent 10 gives
  // 117, which is read at 63.
  for (int k = begin; k < end; ++k) baps[k] = table[std::clamp(address_base[k] - 4 * int{exp[k]}, 0, 63)];
}

}  // namespace

constinit const BitAllocationKernels kPortableBitAllocationKernels = {
    exponent_psd,
    address_bases,
    baps_from_addresses,
};

}  // namespace ac3::foundations_detail
