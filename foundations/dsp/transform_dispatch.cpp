#include "foundations/dsp/transform_kernels_internal.hpp"
#include "kestrune/ac3/simd.hpp"

namespace ac3::dsp_detail {

// The one place where the SIMD tier picks a kernel table. The tier is asked
// even in a build without the AVX2 kernels, so that a forced "avx2" is
// refused there too.
const TransformKernels& transform_kernels() noexcept {
  const bool avx2 = use_avx2_kernels();
#ifdef KESTRUNE_HAVE_AVX2
  if (avx2) return kAvx2TransformKernels;
#else
  static_cast<void>(avx2);
#endif
  return kPortableTransformKernels;
}

}  // namespace ac3::dsp_detail
