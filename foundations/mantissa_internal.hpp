// Mantissa quantisation of a run of bins at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ac3::foundations_detail {

#ifdef KESTRUNE_HAVE_AVX2
// codes[k] = quantize_mantissa(fixed[k] * 2^exponents[k], baps[k]) for k
// in [0, n), eight bins at a time on 256-bit vectors (mantissa_avx2.cpp),
// for as many whole groups of eight as n holds; returns the count done, and
// the caller finishes the rest. Exponents 0..24, and fixed[k] * 2^exponents[k]
// within 32 bits, as add_channel's contract gives them. Only to be called
// when use_avx2_kernels() is true.
std::size_t avx2_quantize_mantissas(const std::int32_t* fixed, const std::uint8_t* exponents,
                                    const std::uint8_t* baps, std::size_t n, std::uint32_t* codes) noexcept;
#endif

}  // namespace ac3::foundations_detail
