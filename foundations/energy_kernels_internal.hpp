// Sums over the bins of a band or a channel that the encoders' tool
// decisions and the dither flags read: energies of six blocks side by side,
// the energies and binary logarithms behind the extension's blend code, and
// a test that every value is finite. One table of function pointers per
// SIMD tier; the callers fetch the active table with energy_kernels() once
// per channel or band. The portable table is the reference every other
// table must equal bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ac3::foundations_detail {

// energies[j] = the sum of x[j][k]^2 over k = first .. end - 1, from +0, each
// term added in bin order (six independent sums).
using SixEnergiesKernel = void (*)(const double* const (&x)[6], int first, int end, double (&energies)[6]) noexcept;

// What the blend code of a region of n values is computed from, with
// e_i = x_i^2 + 1e-30:
// - energy: the e_i summed one by one in order, from +0;
// - exponents and product: the sum of the logarithms of the e_i as
//   exponents ln 2 + ln(product), the product not yet brought to [1, 2).
// The order that defines them: the first n & ~1 values in two lanes (even
// indices in lane 0, odd in lane 1), each lane adding the raw exponent
// field of its e (all 12 bits above the significand, sign included) and
// multiplying its product (from 1) by e's significand (e with the exponent
// field set to 1023, sign kept), in index order. After every 16 values
// (and after the last pair), each lane's product is renormalised the same
// way: its raw field minus 1023 added, the field set to 1023. Then 1023 per
// value is taken off the exponents, the lane products are multiplied
// (lane 0 times lane 1), and a last odd value adds its field minus 1023
// and multiplies its significand with the sign cleared. Integer sums wrap
// as unsigned 64-bit ones.
struct LogEnergySums {
  double energy;
  std::int64_t exponents;
  double product;
};
using LogEnergySumsKernel = LogEnergySums (*)(const double* x, std::size_t n) noexcept;

// True when x[start .. end - 1] are all finite (x - x == 0).
using AllFiniteKernel = bool (*)(const double* x, int start, int end) noexcept;

struct EnergyKernels {
  SixEnergiesKernel six_energies;
  LogEnergySumsKernel log_energy_sums;
  AllFiniteKernel all_finite;
};

// The reference: one value at a time (energy_kernels_portable.cpp).
extern const EnergyKernels kPortableEnergyKernels;

// On 128-bit vectors (energy_kernels_sse2.cpp), which every x86-64
// processor runs; the AVX2 tier uses it as well.
extern const EnergyKernels kSse2EnergyKernels;

// The table of this process's SIMD tier (kernel_dispatch.cpp).
const EnergyKernels& energy_kernels() noexcept;

}  // namespace ac3::foundations_detail
