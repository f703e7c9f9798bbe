// Forward MDCTs of a long block and of the two short blocks of a switched
// block: FFT paths (fold, pre-rotation, M-point FFT, post-rotation) and the
// direct reference paths.
#include <span>

#include "foundations/dsp/fft_internal.hpp"
#include "foundations/dsp/transform_fused_internal.hpp"
#include "foundations/dsp/transform_kernels_internal.hpp"
#include "foundations/dsp/transform_plans_internal.hpp"
#include "foundations/dsp/vec2_internal.hpp"
#include "kestrune/ac3/transform.hpp"

namespace ac3 {
namespace dsp_detail {
namespace {

// Folds the 512 windowed samples into u[0..255] and hands the pre-rotation
// its two inputs ur[k] = u[2k], ui[k] = u[255-2k], k = 0..127, where
//   u[m]       = -x[383-m] - x[384+m]
//   u[128 + m] =  x[m] - x[255-m]          (m = 0..127)
void fold512(const double* x, double* ur, double* ui) noexcept {
  for (int k = 0; k < 64; k += 2) {
    // u[2k] = -x[383-2k] - x[384+2k]
    const Vec2 a = swap2(hi2(load2(x + 380 - 2 * k), load2(x + 382 - 2 * k)));  // x[383-2k], x[381-2k]
    const Vec2 b = lo2(load2(x + 384 + 2 * k), load2(x + 386 + 2 * k));         // x[384+2k], x[386+2k]
    store2(ur + k, -a - b);
    // u[255-2k] = u[128 + (127-2k)] = x[127-2k] - x[128+2k]
    const Vec2 c = swap2(hi2(load2(x + 124 - 2 * k), load2(x + 126 - 2 * k)));  // x[127-2k], x[125-2k]
    const Vec2 d = lo2(load2(x + 128 + 2 * k), load2(x + 130 + 2 * k));         // x[128+2k], x[130+2k]
    store2(ui + k, c - d);
  }
  for (int k = 64; k < 128; k += 2) {
    // u[2k] = u[128 + (2k-128)] = x[2k-128] - x[383-2k]
    const Vec2 a = lo2(load2(x + 2 * k - 128), load2(x + 2 * k - 126));         // x[2k-128], x[2k-126]
    const Vec2 b = swap2(hi2(load2(x + 380 - 2 * k), load2(x + 382 - 2 * k)));  // x[383-2k], x[381-2k]
    store2(ur + k, a - b);
    // u[255-2k] = -x[128+2k] - x[639-2k]
    const Vec2 c = lo2(load2(x + 128 + 2 * k), load2(x + 130 + 2 * k));         // x[128+2k], x[130+2k]
    const Vec2 d = swap2(hi2(load2(x + 636 - 2 * k), load2(x + 638 - 2 * k)));  // x[639-2k], x[637-2k]
    store2(ui + k, -c - d);
  }
}

// Short folds into ur[k] = u[2k], ui[k] = u[127-2k], k = 0..63.
// First block:  u[m] = x[m] - x[255-m]; second block: u[m] = x[128+m] + x[127-m].
void fold256_first(const double* x, double* ur, double* ui) noexcept {
  for (int k = 0; k < 64; ++k) {
    ur[k] = x[2 * k] - x[255 - 2 * k];
    ui[k] = x[127 - 2 * k] - x[128 + 2 * k];
  }
}

void fold256_second(const double* x, double* ur, double* ui) noexcept {
  for (int k = 0; k < 64; ++k) {
    ur[k] = x[128 + 2 * k] + x[127 - 2 * k];
    ui[k] = x[255 - 2 * k] + x[2 * k];
  }
}

template <int M>
void short_fft_path(const TransformKernels& kern, void (*fold)(const double*, double*, double*) noexcept,
                    double scale, const double* in, double* out) noexcept {
  const MdctPlan<M>& plan = mdct256_plan();
  alignas(32) double ur[M], ui[M], re[M], im[M];
  fold(in, ur, ui);
  kern.mdct_pre_twiddle(ur, ui, plan.pre_cos.data(), plan.pre_sin.data(), plan.fft.rev.data(), M, re, im);
  fft64_after_span4(re, im, plan.fft.cos.data(), plan.fft.sin.data());
  kern.mdct_post_twiddle(re, im, plan.post_cos.data(), plan.post_sin.data(), M, scale, out);
}

// out[k] = (sum over ascending n of x[n] * row_k[n]) * factor. Four rows run
// side by side; each keeps its own strictly sequential sum.
void direct_forward(const double* x, const double* matrix, int n_in, int n_out, double factor,
                    double* out) noexcept {
  for (int k = 0; k < n_out; k += 4) {
    const double* r0 = matrix + static_cast<long>(k) * n_in;
    const double* r1 = r0 + n_in;
    const double* r2 = r1 + n_in;
    const double* r3 = r2 + n_in;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int n = 0; n < n_in; ++n) {
      s0 += x[n] * r0[n];
      s1 += x[n] * r1[n];
      s2 += x[n] * r2[n];
      s3 += x[n] * r3[n];
    }
    out[k] = s0 * factor;
    out[k + 1] = s1 * factor;
    out[k + 2] = s2 * factor;
    out[k + 3] = s3 * factor;
  }
}

ForwardBatchTables forward_tables() noexcept {
  const MdctPlan<128>& plan = mdct512_plan();
  return {plan.pre_cos.data(), plan.pre_sin.data(), plan.post_cos.data(), plan.post_sin.data(),
          plan.fft.cos.data(), plan.fft.sin.data(), plan.fft.rev.data(),  kbd_window.data()};
}

}  // namespace

void mdct512_fft_steps(const TransformKernels& kern, const double* in, double* out) noexcept {
  const MdctPlan<128>& plan = mdct512_plan();
  alignas(32) double ur[128], ui[128], re[128], im[128];
  fold512(in, ur, ui);
  kern.mdct_pre_twiddle(ur, ui, plan.pre_cos.data(), plan.pre_sin.data(), plan.fft.rev.data(), 128, re, im);
  fft128_after_span4(re, im, plan.fft.cos.data(), plan.fft.sin.data());
  kern.mdct_post_twiddle(re, im, plan.post_cos.data(), plan.post_sin.data(), 128, -1.0 / 256.0, out);
}

void mdct512_fft_path(const TransformKernels& kern, const double* in, double* out) noexcept {
  kern.mdct512(forward_tables(), in, out);
}

void mdct512_analysis_path(const TransformKernels& kern, const double* in, double* out) noexcept {
  kern.mdct512_analysis(forward_tables(), in, out);
}

void mdct256_first_fft_path(const TransformKernels& kern, const double* in, double* out) noexcept {
  short_fft_path<64>(kern, fold256_first, -1.0 / 128.0, in, out);
}

// The second fold carries the sign of the transform, hence +1/128.
void mdct256_second_fft_path(const TransformKernels& kern, const double* in, double* out) noexcept {
  short_fft_path<64>(kern, fold256_second, 1.0 / 128.0, in, out);
}

void mdct512_batch4_with(const TransformKernels& kern, const double* const in[4], double* const out[4]) noexcept {
  kern.mdct512_batch4(forward_tables(), in, out);
}

void mdct512_analysis_batch4_with(const TransformKernels& kern, const double* const in[4],
                                  double* const out[4]) noexcept {
  kern.mdct512_analysis_batch4(forward_tables(), in, out);
}

}  // namespace dsp_detail

// The direct paths never consult the SIMD tier: they have no vector kernel.
void mdct512_forward(std::span<const double, 512> in, std::span<double, 256> out, bool fast) noexcept {
  if (fast) {
    dsp_detail::mdct512_fft_path(dsp_detail::transform_kernels(), in.data(), out.data());
  } else {
    dsp_detail::direct_forward(in.data(), dsp_detail::mdct512_direct_matrix().c.data(), 512, 256,
                               -2.0 / 512.0, out.data());
  }
}

void mdct256_forward_first(std::span<const double, 256> in, std::span<double, 128> out, bool fast) noexcept {
  if (fast) {
    dsp_detail::mdct256_first_fft_path(dsp_detail::transform_kernels(), in.data(), out.data());
  } else {
    dsp_detail::direct_forward(in.data(), dsp_detail::mdct256_first_direct_matrix().c.data(), 256, 128,
                               -2.0 / 256.0, out.data());
  }
}

void mdct256_forward_second(std::span<const double, 256> in, std::span<double, 128> out, bool fast) noexcept {
  if (fast) {
    dsp_detail::mdct256_second_fft_path(dsp_detail::transform_kernels(), in.data(), out.data());
  } else {
    dsp_detail::direct_forward(in.data(), dsp_detail::mdct256_second_direct_matrix().c.data(), 256, 128,
                               -2.0 / 256.0, out.data());
  }
}

void mdct512_forward_batch4(std::span<const double, 512> in0, std::span<const double, 512> in1,
                            std::span<const double, 512> in2, std::span<const double, 512> in3,
                            std::span<double, 256> out0, std::span<double, 256> out1,
                            std::span<double, 256> out2, std::span<double, 256> out3) noexcept {
  const double* const in[4] = {in0.data(), in1.data(), in2.data(), in3.data()};
  double* const out[4] = {out0.data(), out1.data(), out2.data(), out3.data()};
  dsp_detail::mdct512_batch4_with(dsp_detail::transform_kernels(), in, out);
}

void mdct512_analysis(std::span<const double, 512> in, std::span<double, 256> out) noexcept {
  dsp_detail::mdct512_analysis_path(dsp_detail::transform_kernels(), in.data(), out.data());
}

void mdct512_analysis_batch4(std::span<const double, 512> in0, std::span<const double, 512> in1,
                             std::span<const double, 512> in2, std::span<const double, 512> in3,
                             std::span<double, 256> out0, std::span<double, 256> out1,
                             std::span<double, 256> out2, std::span<double, 256> out3) noexcept {
  const double* const in[4] = {in0.data(), in1.data(), in2.data(), in3.data()};
  double* const out[4] = {out0.data(), out1.data(), out2.data(), out3.data()};
  dsp_detail::mdct512_analysis_batch4_with(dsp_detail::transform_kernels(), in, out);
}

}  // namespace ac3
