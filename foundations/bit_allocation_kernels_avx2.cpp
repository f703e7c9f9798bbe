// The bap lookup of the bit allocation, thirty-two bins at a time, for
// processors with AVX2: the 64-entry bap table is held in four byte
// shuffles, so that a bin's bap takes no load of its own. The same addresses
// and the same table give the same baps as the portable loop. The last bins,
// and the other kernels of the AVX2 tier, are the SSE2 ones.
#include <immintrin.h>

#include <cstdint>

#include "foundations/bit_allocation_kernels_internal.hpp"

namespace ac3::foundations_detail {
namespace {

void avx2_baps_from_addresses(const std::int16_t* address_base, const std::uint8_t* exp, int begin, int end,
                              const std::uint8_t* table, std::uint8_t* baps) noexcept {
  __m256i quarter[4];
  for (int q = 0; q < 4; ++q) {
    quarter[q] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * q)));
  }
  const __m256i top = _mm256_set1_epi8(63);
  const __m256i sixteen = _mm256_set1_epi8(16);
  // Lifts an address 0..15 of the quarter in hand to 0x70..0x7F, and every
  // other address to 0x80 or above, which the shuffle turns into 0.
  const __m256i lift = _mm256_set1_epi8(0x70);
  int bin = begin;
  for (; bin + 32 <= end; bin += 32) {
    const __m128i e_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(exp + bin));
    const __m128i e_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(exp + bin + 16));
    const __m256i base_lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(address_base + bin));
    const __m256i base_hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(address_base + bin + 16));
    const __m256i lo = _mm256_sub_epi16(base_lo, _mm256_slli_epi16(_mm256_cvtepu8_epi16(e_lo), 2));
    const __m256i hi = _mm256_sub_epi16(base_hi, _mm256_slli_epi16(_mm256_cvtepu8_epi16(e_hi), 2));
    // The saturating pack clamps below 0 (and interleaves the lanes, which
    // the permute undoes), the byte minimum above 63.
    __m256i address = _mm256_min_epu8(_mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8), top);
    __m256i bap = _mm256_shuffle_epi8(quarter[0], _mm256_adds_epu8(address, lift));
    for (int q = 1; q < 4; ++q) {
      address = _mm256_sub_epi8(address, sixteen);
      bap = _mm256_or_si256(bap, _mm256_shuffle_epi8(quarter[q], _mm256_adds_epu8(address, lift)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(baps + bin), bap);
  }
  sse2_baps_from_addresses(address_base, exp, bin, end, table, baps);
}

}  // namespace

constinit const BitAllocationKernels kAvx2BitAllocationKernels = {
    sse2_exponent_psd,
    sse2_address_bases,
    avx2_baps_from_addresses,
};

}  // namespace ac3::foundations_detail
