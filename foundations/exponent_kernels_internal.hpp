// The byte and magnitude loops of both encoders' exponent stages (grouping,
// the step limit, lowering a set to a block's exponents, the strategy
// search's loss) gathered in one table of function pointers per SIMD tier.
// Callers fetch the active table with exponent_kernels() once per channel
// or run; the portable table is the reference every other table must equal
// bit for bit.
#pragma once

#include <cstdint>

namespace ac3::foundations_detail {

struct ExponentKernels {
  // Lowers values of w[0..last] only, so that neighbours differ by at most
  // 2: first upwards, then downwards, each value becoming the smallest of
  // w[j] + 2 |k - j| over the values it has passed. `w` has room for 16
  // values past `last`, which may be overwritten.
  void (*limit_steps)(std::uint8_t* w, int last) noexcept;
  // into[k] = min(a[k], b[k]) for k < n; `into` may be `a` or `b`.
  void (*lower)(std::uint8_t* into, const std::uint8_t* a, const std::uint8_t* b, int n) noexcept;
  // The sum of |a[k] - b[k]| over k < n.
  int (*distance)(const std::uint8_t* a, const std::uint8_t* b, int n) noexcept;
  // peak[k] = std::max(peak[k], |x[k]|) for k < n: a NaN never replaces a peak.
  void (*raise_magnitudes)(double* peak, const double* x, int n) noexcept;
  // w[1 + i] = the smallest of 24 and the values of group i of g (1, 2 or
  // 4) bins of e[first..n-1]; a last group cut short by n counts the bins
  // it has. Writes nothing else of w.
  void (*group_minima)(const std::uint8_t* e, int first, int n, int g, std::uint8_t* w) noexcept;
  // Writes each of w[1..] g (2 or 4) times into c from c[first] up to
  // c[n - 1]; c has room for 31 values past n - 1, which may be overwritten.
  void (*expand)(const std::uint8_t* w, int first, int n, int g, std::uint8_t* c) noexcept;
  // The precision one block loses to coded exponents c over n bins: the sum
  // of min(max(row[k] - c[k], 0), w[k]).
  std::uint32_t (*block_loss)(const std::uint8_t* row, const std::uint8_t* c, const std::uint8_t* w, int n) noexcept;
  // The block_loss of rows[0..count-1] summed; count is 1..6 and every
  // count * w[k] is at most 255.
  std::uint32_t (*run_loss)(const std::uint8_t* const* rows, int count, const std::uint8_t* c, const std::uint8_t* w,
                            int n) noexcept;
};

// The reference: a value at a time (exponent_kernels_portable.cpp).
extern const ExponentKernels kPortableExponentKernels;

// Sixteen bytes or two doubles at a time on 128-bit vectors
// (exponent_kernels_sse2.cpp), which every x86-64 processor runs. The
// loops are short and bound by loads, so the AVX2 tier takes this table too.
extern const ExponentKernels kSse2ExponentKernels;

// The table of this process's SIMD tier (kernel_dispatch.cpp). The first
// call fixes the tier.
const ExponentKernels& exponent_kernels() noexcept;

}  // namespace ac3::foundations_detail
