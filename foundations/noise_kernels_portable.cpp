// The noise generator one step at a time: the reference the vector kernel
// is held to.
#include "foundations/noise_kernels_internal.hpp"
#include "kestrune/ac3/a52.hpp"

namespace ac3::foundations_detail {
namespace {

void draw(std::uint32_t& state, double scale, double* out, int n) noexcept {
  for (int i = 0; i < n; ++i) {
    state = a52::xorshift32(state);
    out[i] = (state / 4294967295.0 * 2.0 - 1.0) * scale;
  }
}

}  // namespace

constinit const NoiseKernels kPortableNoiseKernels = {draw};

}  // namespace ac3::foundations_detail
