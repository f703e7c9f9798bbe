// The bit allocation's kernels on 128-bit vectors: sixteen exponents, eight
// band levels or sixteen bap addresses at a time, the rest one at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

#include "foundations/a52_bit_allocation_tables.hpp"
#include "foundations/bit_allocation_kernels_internal.hpp"
#include "kestrune/ac3/a52.hpp"

namespace ac3::foundations_detail {

bool sse2_exponent_psd(const std::uint8_t* exp, int start, int n, std::int32_t* psd) noexcept {
  int bin = start;
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi32(3072);
  __m128i high = zero;
  for (; bin + 16 <= n; bin += 16) {
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(exp + bin));
    high = _mm_max_epu8(high, e);
    const __m128i lo = _mm_unpacklo_epi8(e, zero);
    const __m128i hi = _mm_unpackhi_epi8(e, zero);
    auto put = [&](int at, __m128i words) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(psd + at), _mm_sub_epi32(top, _mm_slli_epi32(words, 7)));
    };
    put(bin, _mm_unpacklo_epi16(lo, zero));
    put(bin + 4, _mm_unpackhi_epi16(lo, zero));
    put(bin + 8, _mm_unpacklo_epi16(hi, zero));
    put(bin + 12, _mm_unpackhi_epi16(hi, zero));
  }
  const __m128i limit = _mm_set1_epi8(24);
  bool in_range = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(high, limit), limit)) == 0xFFFF;
  for (; bin < n; ++bin) {
    psd[bin] = a52::exponent_psd(exp[bin]);
    in_range = in_range && exp[bin] <= 24;
  }
  return in_range;
}

void sse2_address_bases(const std::int32_t* mask, std::int64_t snroffset, std::int32_t floor,
                        std::int16_t* address_base) noexcept {
  constexpr int kBands = 50;
  // The value of every band (and room for the last group of eight).
  alignas(16) std::int16_t band_base[56];
  int j = 0;
  // Offsets of valid codes and the masks of the bit allocation keep the
  // level's arithmetic inside 32 bits; any other offset takes the wide path.
  if (snroffset >= -(1 << 20) && snroffset <= (1 << 20)) {
    const __m128i shift = _mm_set1_epi32(static_cast<std::int32_t>(snroffset) + floor);
    const __m128i floors = _mm_set1_epi32(floor);
    const __m128i steps = _mm_set1_epi32(0x1FE0);
    const __m128i top = _mm_set1_epi32(3072);
    const auto base4 = [&](int at) {
      const __m128i v = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + at)), shift);
      const __m128i level = _mm_add_epi32(_mm_and_si128(_mm_andnot_si128(_mm_srai_epi32(v, 31), v), steps), floors);
      return _mm_srai_epi32(_mm_sub_epi32(top, level), 5);
    };
    for (; j + 8 <= kBands; j += 8) {
      _mm_store_si128(reinterpret_cast<__m128i*>(band_base + j), _mm_packs_epi32(base4(j), base4(j + 4)));
    }
  }
  for (; j < kBands; ++j) {
    const std::int64_t v = std::max<std::int64_t>(mask[j] - snroffset - floor, 0);
    band_base[j] = static_cast<std::int16_t>((3072 - static_cast<std::int32_t>((v & 0x1FE0) + floor)) >> 5);
  }

  // By bin: the one-bin bands copied, each wider band's value stored over
  // its bins eight at a time (what a band writes past its end the next band
  // overwrites).
  for (int k = 0; k < 32; k += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(address_base + k),
                     _mm_load_si128(reinterpret_cast<const __m128i*>(band_base + k)));
  }
  for (int band = 28; band < kBands; ++band) {
    const __m128i v = _mm_set1_epi16(band_base[band]);
    const int first = kBandStart[static_cast<std::size_t>(band)];
    const int size = kBandSize[static_cast<std::size_t>(band)];
    for (int k = 0; k < size; k += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(address_base + first + k), v);
  }
}

void sse2_baps_from_addresses(const std::int16_t* address_base, const std::uint8_t* exp, int begin, int end,
                              const std::uint8_t* table, std::uint8_t* baps) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi8(63);
  int bin = begin;
  for (; bin + 16 <= end; bin += 16) {
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(exp + bin));
    const __m128i base_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(address_base + bin));
    const __m128i base_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(address_base + bin + 8));
    const __m128i lo = _mm_sub_epi16(base_lo, _mm_slli_epi16(_mm_unpacklo_epi8(e, zero), 2));
    const __m128i hi = _mm_sub_epi16(base_hi, _mm_slli_epi16(_mm_unpackhi_epi8(e, zero), 2));
    // The saturating pack clamps below 0, the byte minimum above 63. The
    // sixteen addresses are taken out in two 64-bit words and shifted out
    // byte by byte: through an array on the stack the compiler stores the
    // vector once per byte it reads back.
    const __m128i address = _mm_min_epu8(_mm_packus_epi16(lo, hi), top);
    const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(address));
    const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(address, address)));
    std::uint8_t* out = baps + bin;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      out[i] = table[(low >> (8 * i)) & 0xFF];
      out[i + 8] = table[(high >> (8 * i)) & 0xFF];
    }
  }
  for (; bin < end; ++bin) baps[bin] = table[std::clamp(address_base[bin] - 4 * int{exp[bin]}, 0, 63)];
}

constinit const BitAllocationKernels kSse2BitAllocationKernels = {
    sse2_exponent_psd,
    sse2_address_bases,
    sse2_baps_from_addresses,
};

}  // namespace ac3::foundations_detail
