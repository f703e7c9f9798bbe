// The scan that opens the count of an E-AC-3 channel's adaptive hybrid
// transform bits: the bins of unit gain before the first gain-coded one,
// whose cost is a table's. One table of function pointers per SIMD tier,
// fetched with aht_bit_kernels() once per channel; the portable table is
// the reference every other table must equal exactly.
#pragma once

#include <cstdint>

namespace ac3::foundations_detail {

// From bin `start`, in groups of 16 bins while a whole group lies before
// `end`: stops before the first group holding a gain-coded hebap h (as a
// signed byte, 7 < h < 8 + gain_span); adds unit_bits[h] of every bin of
// the other groups to `bits`. unit_bits[0] is 0 (a kernel may skip a group
// of zeros) and the table has 256 entries. Returns the
// first bin it did not count, which the caller carries on from one bin at a
// time. hebaps are at most 19.
using UnitGainGroupsKernel = int (*)(const std::uint8_t* hebaps, int start, int end, unsigned gain_span,
                                     const std::uint8_t* unit_bits, int& bits) noexcept;

struct AhtBitKernels {
  UnitGainGroupsKernel unit_gain_groups;
};

// The reference: bin by bin (aht_bit_kernels_portable.cpp).
extern const AhtBitKernels kPortableAhtBitKernels;

// Sixteen bins to a 128-bit vector (aht_bit_kernels_sse2.cpp), which every
// x86-64 processor runs; the AVX2 tier uses it as well.
extern const AhtBitKernels kSse2AhtBitKernels;

// The table of this process's SIMD tier (kernel_dispatch.cpp).
const AhtBitKernels& aht_bit_kernels() noexcept;

}  // namespace ac3::foundations_detail
