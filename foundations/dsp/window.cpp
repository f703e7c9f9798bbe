/*
 * Windows one 512-sample block by passing the input, kbd_window and the output to the kernel set's
 * apply_window.
 */
#include <span>

#include "foundations/dsp/transform_kernels_internal.hpp"
#include "kestrune/ac3/transform.hpp"

namespace ac3 {

void apply_analysis_window(std::span<const double, 512> in, std::span<double, 512> out) noexcept {
  dsp_detail::transform_kernels().apply_window(in.data(), kbd_window.data(), out.data());
}

}  // namespace ac3
