// The adaptive hybrid transform of many bins at once, for an encoder that
// needs each bin's six coefficients in 25-bit fixed point and the smallest
// of their exponents: the kernel of aht_avx2.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ac3::foundations_detail {

#ifdef KESTRUNE_HAVE_AVX2
// For bins i = 0, 1, ... of x[0..5] (the six blocks' coefficients), four at
// a time while four remain of `count`: each bin's six rows as aht_forward
// takes them (starting from the first product in place of 0.0 plus it,
// which differ only in the sign of a zero), to_fixed25_block's value of
// each into coefs[i], and minimum[i] lowered to the smallest of their
// exponents as extract_exponents gives them. Returns the count done. Only
// to be called when use_avx2_kernels() is true.
std::size_t avx2_aht_rows(const std::array<const double*, 6>& x, std::size_t count,
                          std::array<std::int32_t, 6>* coefs, std::uint8_t* minimum) noexcept;
#endif

}  // namespace ac3::foundations_detail
