// The kernels of the parametric bit allocation, gathered in one table of
// function pointers per SIMD tier: the PSD of exponents with the range check
// that lets the band integration take its fast path, the bap addresses of a
// masking curve and the bap lookup. The bit allocation fetches the active table with
// bit_allocation_kernels() once per channel; the portable table is the
// reference every other table must equal bit for bit.
#pragma once

#include <cstdint>

namespace ac3::foundations_detail {

// The room address_bases needs: the bins, and what a kernel may write past them.
inline constexpr int kAddressBaseRoom = 253 + 24;

struct BitAllocationKernels {
  // psd[bin] = 3072 - 128 exp[bin], bin = start..n-1; returns whether
  // exp[start..n) all lie in 0..24 (true when empty).
  bool (*exponent_psd)(const std::uint8_t* exp, int start, int n, std::int32_t* psd) noexcept;

  // address_base[bin] = (3072 - level[j]) >> 5 for bins 0..252 of bands j,
  // with the level of band j measured at snroffset,
  //   level[j] = (max(mask[j] - snroffset - floor, 0) & 0x1FE0) + floor,
  // so that the bap address of bin k with exponent e is
  // clamp(address_base[k] - 4 e, 0, 63). `floor` is a floor of the table
  // (-2048..752), which keeps every value within 16 bits; mask values lie
  // within +-2^24. address_base holds kAddressBaseRoom entries.
  void (*address_bases)(const std::int32_t* mask, std::int64_t snroffset, std::int32_t floor,
                        std::int16_t* address_base) noexcept;

  // baps[k] = table[clamp(address_base[k] - 4 exp[k], 0, 63)] for a 64-entry
  // table, k = begin..end-1, with address_base values within +-2^14 (those
  // of address_bases lie within -183..160).
  void (*baps_from_addresses)(const std::int16_t* address_base, const std::uint8_t* exp, int begin, int end,
                              const std::uint8_t* table, std::uint8_t* baps) noexcept;
};

// The reference: one bin or band at a time (bit_allocation_kernels_portable.cpp).
extern const BitAllocationKernels kPortableBitAllocationKernels;

// Sixteen bins or eight bands at a time on 128-bit vectors
// (bit_allocation_kernels_sse2.cpp), which every x86-64 processor runs.
extern const BitAllocationKernels kSse2BitAllocationKernels;

// The SSE2 kernels, which the AVX2 table shares.
bool sse2_exponent_psd(const std::uint8_t* exp, int start, int n, std::int32_t* psd) noexcept;
void sse2_address_bases(const std::int32_t* mask, std::int64_t snroffset, std::int32_t floor,
                        std::int16_t* address_base) noexcept;
void sse2_baps_from_addresses(const std::int16_t* address_base, const std::uint8_t* exp, int begin, int end,
                              const std::uint8_t* table, std::uint8_t* baps) noexcept;

#ifdef KESTRUNE_HAVE_AVX2
// The bap lookup thirty-two bins at a time on 256-bit vectors
// (bit_allocation_kernels_avx2.cpp), the SSE2 kernels otherwise. Only to be
// called where processor_runs_avx2().
extern const BitAllocationKernels kAvx2BitAllocationKernels;
#endif

// The table of this process's SIMD tier (kernel_dispatch.cpp). The first
// call fixes the tier.
const BitAllocationKernels& bit_allocation_kernels() noexcept;

}  // namespace ac3::foundations_detail
