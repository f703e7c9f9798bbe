// The bap lookup kernel of the AVX2 tier. Declared apart from the bit
// allocation's other internals, so that the AVX2 file includes no inline
// function or table initialiser that another file also emits.
#pragma once

#include <cstdint>

namespace ac3::foundations_detail {

// From bin `bin` on, while thirty-two bins remain before `end`:
// baps[k] = table[clamp(address_base[k] - 4 exp[k], 0, 63)] for a 64-entry
// table. Returns the first bin not done. Only where use_avx2_kernels().
int avx2_baps_from_addresses(const std::int16_t* address_base, const std::uint8_t* exp, int bin, int end,
                             const std::uint8_t* table, std::uint8_t* baps) noexcept;

}  // namespace ac3::foundations_detail
