#include "foundations/dsp/transform_kernels_internal.hpp"

namespace ac3::dsp_detail {

// The one place where the SIMD tier picks a kernel table. Only the portable
// table exists in this build, so it is returned directly.
const TransformKernels& transform_kernels() noexcept { return kPortableTransformKernels; }

}  // namespace ac3::dsp_detail
