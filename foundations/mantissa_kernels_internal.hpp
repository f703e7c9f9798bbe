// The mantissa kernels of the encoders and decoders, gathered in one table
// of function pointers per SIMD tier: the quantiser of a run of bins, and
// the tallies and the split of a range's baps that the run decoder chooses
// its way by. The callers fetch the active table with mantissa_kernels()
// once per channel or range; the portable table is the reference every
// other table must equal bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ac3::foundations_detail {

// The lengths of the two lists of split_silent. (Returned rather than
// written through references, which would let every store of the caller's
// loops over the lists alias them.)
struct SplitCounts {
  int silent = 0;
  int coded = 0;
};

struct MantissaKernels {
  // codes[k] = quantize_mantissa(fixed[k] * 2^exponents[k], baps[k]),
  // k = 0..n-1. Exponents 0..24, and fixed[k] * 2^exponents[k] within 32
  // bits, as MantissaBlockWriter::add_channel's contract gives them.
  void (*quantize)(const std::int32_t* fixed, const std::uint8_t* exponents, const std::uint8_t* baps, std::size_t n,
                   std::uint32_t* codes) noexcept;

  // How many bins k of [begin, end) have baps[k] == 0.
  int (*zero_baps)(const std::uint8_t* baps, int begin, int end) noexcept;

  // How many bins k of [begin + 1, end) have baps[k] != baps[k - 1].
  int (*bap_changes)(const std::uint8_t* baps, int begin, int end) noexcept;

  // The places k - begin of the bins k of [begin, end) whose bap is 0 into
  // silent_at[0..silent), of the others into coded_at[0..coded), each list
  // in bin order. Both lists need room for seven places past their end,
  // which a kernel may overwrite.
  SplitCounts (*split_silent)(const std::uint8_t* baps, int begin, int end, std::uint8_t* silent_at,
                              std::uint8_t* coded_at) noexcept;
};

// The reference: one bin at a time (mantissa_kernels_portable.cpp).
extern const MantissaKernels kPortableMantissaKernels;

// Sixteen baps at a time on 128-bit vectors (mantissa_kernels_sse2.cpp),
// which every x86-64 processor runs; the quantiser is the portable one.
extern const MantissaKernels kSse2MantissaKernels;

// The kernels that more than one table holds.
void portable_quantize_mantissas(const std::int32_t* fixed, const std::uint8_t* exponents, const std::uint8_t* baps,
                                 std::size_t n, std::uint32_t* codes) noexcept;
int sse2_zero_baps(const std::uint8_t* baps, int begin, int end) noexcept;
int sse2_bap_changes(const std::uint8_t* baps, int begin, int end) noexcept;
SplitCounts sse2_split_silent(const std::uint8_t* baps, int begin, int end, std::uint8_t* silent_at,
                              std::uint8_t* coded_at) noexcept;

#ifdef KESTRUNE_HAVE_AVX2
// The quantiser eight bins at a time on 256-bit vectors
// (mantissa_kernels_avx2.cpp), the SSE2 kernels otherwise. Only to be
// called where processor_runs_avx2().
extern const MantissaKernels kAvx2MantissaKernels;
#endif

// The table of this process's SIMD tier (kernel_dispatch.cpp). The first
// call fixes the tier.
const MantissaKernels& mantissa_kernels() noexcept;

}  // namespace ac3::foundations_detail
