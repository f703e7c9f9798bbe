// The one place where the SIMD tier picks the kernel table of each family
// of the foundations outside the transforms (whose table
// foundations/dsp/transform_dispatch.cpp picks). The tier is asked even in
// a build without the AVX2 kernels, so that a forced "avx2" is refused there
// too.
#include "foundations/aht_row_kernels_internal.hpp"
#include "foundations/bit_allocation_kernels_internal.hpp"
#include "foundations/exponent_kernels_internal.hpp"
#include "foundations/fixed_point_kernels_internal.hpp"
#include "foundations/kernel_tables_internal.hpp"
#include "foundations/mantissa_kernels_internal.hpp"
#include "foundations/transient_kernels_internal.hpp"
#include "kestrune/ac3/simd.hpp"

#include <type_traits>

namespace ac3::foundations_detail {
namespace {

// The AVX2 table when the tier is AVX2, else the SSE2 table. A build
// without the AVX2 kernels has no AVX2 tables, and its tier is never AVX2.
// Each family keeps its choice, so that a call costs a test of the guard.
template <typename Kernels>
const Kernels& of_tier(const Kernels& sse2, std::type_identity_t<const Kernels*> avx2) noexcept {
  return use_avx2_kernels() && avx2 != nullptr ? *avx2 : sse2;
}

}  // namespace

const BitAllocationKernels& bit_allocation_kernels() noexcept {
  static const auto& kernels = of_tier(kSse2BitAllocationKernels, KESTRUNE_AVX2_TABLE(kAvx2BitAllocationKernels));
  return kernels;
}

const MantissaKernels& mantissa_kernels() noexcept {
  static const auto& kernels = of_tier(kSse2MantissaKernels, KESTRUNE_AVX2_TABLE(kAvx2MantissaKernels));
  return kernels;
}

const AhtRowKernels& aht_row_kernels() noexcept {
  static const auto& kernels = of_tier(kSse2AhtRowKernels, KESTRUNE_AVX2_TABLE(kAvx2AhtRowKernels));
  return kernels;
}

const FixedPointKernels& fixed_point_kernels() noexcept {
  static const auto& kernels = of_tier(kSse2FixedPointKernels, KESTRUNE_AVX2_TABLE(kAvx2FixedPointKernels));
  return kernels;
}

const TransientKernels& transient_kernels() noexcept {
  static const auto& kernels = of_tier(kSse2TransientKernels, KESTRUNE_AVX2_TABLE(kAvx2TransientKernels));
  return kernels;
}

// No AVX2 table: the exponent loops are short and bound by their loads.
const ExponentKernels& exponent_kernels() noexcept {
  static const auto& kernels = of_tier(kSse2ExponentKernels, nullptr);
  return kernels;
}

}  // namespace ac3::foundations_detail

// The band sums, the AHT unit-gain scan and the noise generator: one table
// for both tiers, the SSE2 one (AVX2 gains them nothing).
#include "foundations/aht_bit_kernels_internal.hpp"
#include "foundations/energy_kernels_internal.hpp"
#include "foundations/noise_kernels_internal.hpp"

namespace ac3::foundations_detail {

const EnergyKernels& energy_kernels() noexcept { return kSse2EnergyKernels; }

const AhtBitKernels& aht_bit_kernels() noexcept { return kSse2AhtBitKernels; }

const NoiseKernels& noise_kernels() noexcept { return kSse2NoiseKernels; }

}  // namespace ac3::foundations_detail
