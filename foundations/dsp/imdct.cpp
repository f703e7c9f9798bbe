// Windowed inverse transforms of A/52 7.9.4: a long block (one 128-point
// complex inverse DFT) and a pair of short blocks (two 64-point ones), each
// by FFT or by the direct matrices, followed by windowing and de-interleaving.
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

// out[0..3] = {e[0]*w[0], o[0]*w[1], e[1]*w[2], o[1]*w[3]}.
inline void put_windowed(double* out, Vec2 e, Vec2 o, const double* w) noexcept {
  // Each Vec2 holds two consecutive n, so lo2 pairs the first lanes and hi2 the second lanes,
  // giving four consecutive interleaved outputs against four consecutive window values.
  store2(out, lo2(e, o) * load2(w));
  store2(out + 2, hi2(e, o) * load2(w + 2));
}

// Windowing and de-interleaving of a long block, n = 0..63 (w[255-i] is read
// as the equal w[256+i]):
//   x[2n]     = -yi[64+n]*w[2n]      x[2n+1]   =  yr[63-n]*w[2n+1]
//   x[128+2n] = -yr[n]*w[128+2n]     x[129+2n] =  yi[127-n]*w[129+2n]
//   x[256+2n] = -yr[64+n]*w[255-2n]  x[257+2n] =  yi[63-n]*w[254-2n]
//   x[384+2n] =  yi[n]*w[127-2n]     x[385+2n] = -yr[127-n]*w[126-2n]
void window_long(const double* yr, const double* yi, double* x) noexcept {
  const double* w = kbd_window.data();
  // Two n per step: each 63-n term is loaded from 62-n and swap2 reverses the pair, so n = 0 reads
  // yr[62], yr[63] and yields yr[63], yr[62] for n = 0 and n = 1.
  for (int n = 0; n < 64; n += 2) {
    put_windowed(x + 2 * n, -load2(yi + 64 + n), swap2(load2(yr + 62 - n)), w + 2 * n);
    put_windowed(x + 128 + 2 * n, -load2(yr + n), swap2(load2(yi + 126 - n)), w + 128 + 2 * n);
    put_windowed(x + 256 + 2 * n, -load2(yr + 64 + n), swap2(load2(yi + 62 - n)), w + 256 + 2 * n);
    put_windowed(x + 384 + 2 * n, load2(yi + n), -swap2(load2(yr + 126 - n)), w + 384 + 2 * n);
  }
}

// The same for a short pair, n = 0..63:
//   x[2n]     = -y1i[n]*w[2n]        x[2n+1]   =  y1r[63-n]*w[2n+1]
//   x[128+2n] = -y1r[n]*w[128+2n]    x[129+2n] =  y1i[63-n]*w[129+2n]
//   x[256+2n] = -y2r[n]*w[255-2n]    x[257+2n] =  y2i[63-n]*w[254-2n]
//   x[384+2n] =  y2i[n]*w[127-2n]    x[385+2n] = -y2r[63-n]*w[126-2n]
void window_pair(const double* y1r, const double* y1i, const double* y2r, const double* y2i,
                 double* x) noexcept {
  const double* w = kbd_window.data();
  // Same lane scheme as window_long, but each output quarter reads one half of one short block, so
  // the y indices stay within 0..63 instead of spanning 128.
  for (int n = 0; n < 64; n += 2) {
    put_windowed(x + 2 * n, -load2(y1i + n), swap2(load2(y1r + 62 - n)), w + 2 * n);
    put_windowed(x + 128 + 2 * n, -load2(y1r + n), swap2(load2(y1i + 62 - n)), w + 128 + 2 * n);
    put_windowed(x + 256 + 2 * n, -load2(y2r + n), swap2(load2(y2i + 62 - n)), w + 256 + 2 * n);
    put_windowed(x + 384 + 2 * n, load2(y2i + n), -swap2(load2(y2r + 62 - n)), w + 384 + 2 * n);
  }
}

// Pre-rotation of A/52 7.9.4, k = 0..m-1, reading the 2m coefficients
// x'[i] = x[stride*i]:
//   Zr[k] = x'[2m-1-2k]*c[k] - x'[2k]*s[k],  Zi[k] = x'[2k]*c[k] + x'[2m-1-2k]*s[k]
void pre_rotate(const double* x, int stride, int m, const double* c, const double* s, double* zr,
                double* zi) noexcept {
  // With stride 1 and m = 128 this reads the long block, where k = 0 pairs x[255] with x[0]; with
  // stride 2 and m = 64 it reads one interleaved short block.
  for (int k = 0; k < m; ++k) {
    const double a = x[stride * (2 * m - 1 - 2 * k)];
    const double b = x[stride * (2 * k)];
    zr[k] = a * c[k] - b * s[k];
    zi[k] = b * c[k] + a * s[k];
  }
}

// Unscaled inverse DFT from the matrices: z[r] = sum over ascending k of
// Z[k] e^(+2*pi*i*r*k/M), re += c*Zr - Zi*s, im += c*Zi + Zr*s.
template <int M>
void direct_idft(const IdftMatrix<M>& mat, const double* zr_in, const double* zi_in, double* zr,
                 double* zi) noexcept {
  // Row r of each matrix starts at r*M; the sums run strictly in ascending k, and no scaling is
  // applied here.
  for (int r = 0; r < M; ++r) {
    const double* c = mat.c.data() + r * M;
    const double* s = mat.s.data() + r * M;
    double re = 0.0, im = 0.0;
    for (int k = 0; k < M; ++k) {
      re += c[k] * zr_in[k] - zi_in[k] * s[k];
      im += c[k] * zi_in[k] + zr_in[k] * s[k];
    }
    zr[r] = re;
    zi[r] = im;
  }
}

// Bundles the 128-point rotation, the forward plan's FFT twiddles and bit reversal, and the signed
// window into the one table set that each fused kernel entry below takes.
InverseBatchTables inverse_tables() noexcept {
  const MdctPlan<128>& plan = mdct512_plan();
  const ImdctRotation<128>& rot = imdct512_rotation();
  return {rot.xcos.data(),     rot.xsin.data(),     rot.neg_xcos.data(),
          rot.neg_xsin.data(), plan.fft.cos.data(), plan.fft.sin.data(),
          plan.fft.rev.data(), imdct512_signed_window().data()};
}

}  // namespace

void imdct512_fft_steps(const TransformKernels& kern, const double* in, double* out) noexcept {
  const MdctPlan<128>& plan = mdct512_plan();
  const ImdctRotation<128>& rot = imdct512_rotation();
  alignas(32) double re[128], im[128];
  // The pre-twiddle receives rev because fft128_after_span4 expects its input already placed
  // through the fused span-4 stage.
  kern.imdct_pre_twiddle(in, rot.xcos.data(), rot.xsin.data(), plan.fft.rev.data(), re, im);
  fft128_after_span4(re, im, plan.fft.cos.data(), plan.fft.sin.data());
  // The FFT stages use the forward kernel, so their result is conjugated in place before the
  // post-twiddle reads it.
  kern.conjugate_copy(re, im, re, im, 128);
  kern.imdct_post_twiddle(re, im, rot.xcos.data(), rot.xsin.data(), re, im);
  window_long(re, im, out);
}

void imdct512_fft_path(const TransformKernels& kern, const double* in, double* out) noexcept {
  // The whole windowed transform is done in one kernel call with inverse_tables(), where
  // imdct512_fft_steps issues each step separately.
  kern.imdct512(inverse_tables(), in, out);
}

void imdct256_pair_with(const TransformKernels& kern, const double* in, double* out, bool fast) noexcept {
  // Both short blocks share the 64-point rotation, and the same c and s are passed on to the pair
  // post-twiddle.
  const ImdctRotation<64>& rot = imdct256_rotation();
  const double* c = rot.xcos.data();
  const double* s = rot.xsin.data();
  // X1[k] = X[2k] and X2[k] = X[2k+1]: every second coefficient from 0 and from 1.
  alignas(32) double z1r[64], z1i[64], z2r[64], z2i[64];
  // Stride 2 splits the interleaved input: for k = 0 the first block pairs in[254] with in[0], and
  // the second, starting at in + 1, pairs in[255] with in[1].
  pre_rotate(in, 2, 64, c, s, z1r, z1i);
  pre_rotate(in + 1, 2, 64, c, s, z2r, z2i);
  alignas(32) double r1[64], i1[64], r2[64], i2[64];
  if (fast) {
    // Conjugate, 64-point forward FFT, conjugate: the unscaled inverse DFT.
    const MdctPlan<64>& plan = mdct256_plan();
    // Bit reversal and twiddles come from the forward 64-point plan; fft_place with Conjugate
    // negates the imaginary parts on entry, which is the first conjugation.
    const std::uint16_t* rev = plan.fft.rev.data();
    fft_place<64, true>(z1r, z1i, rev, r1, i1);
    fft_place<64, true>(z2r, z2i, rev, r2, i2);
    fft64_after_span4(r1, i1, plan.fft.cos.data(), plan.fft.sin.data());
    fft64_after_span4(r2, i2, plan.fft.cos.data(), plan.fft.sin.data());
    kern.conjugate_copy(r1, i1, r1, i1, 64);
    kern.conjugate_copy(r2, i2, r2, i2, 64);
  } else {
    // The reference branch runs both blocks through the same 64-point matrix, whose sums already
    // use the inverse kernel, so no conjugation is needed.
    const IdftMatrix<64>& mat = idft64_matrix();
    direct_idft(mat, z1r, z1i, r1, i1);
    direct_idft(mat, z2r, z2i, r2, i2);
  }
  kern.imdct256_pair_post_twiddle(r1, i1, r2, i2, c, s, r1, i1, r2, i2);
  window_pair(r1, i1, r2, i2, out);
}

void imdct512_batch4_with(const TransformKernels& kern, const double* const in[4], double* const out[4]) noexcept {
  kern.imdct512_batch4(inverse_tables(), in, out);
}

void imdct512_overlap_add_with(const TransformKernels& kern, const double* in, double* delay, float* pcm) noexcept {
  kern.imdct512_overlap_add(inverse_tables(), in, delay, pcm);
}

void imdct512_overlap_add_batch4_with(const TransformKernels& kern, const double* const in[4], double* const delay[4],
                                      float* const pcm[4]) noexcept {
  kern.imdct512_overlap_add_batch4(inverse_tables(), in, delay, pcm);
}

}  // namespace dsp_detail

void imdct512_windowed(std::span<const double, 256> in, std::span<double, 512> out, bool fast) noexcept {
  using namespace dsp_detail;
  const TransformKernels& kern = transform_kernels();
  // The fast path hands the whole chain to the kernel tier; the reference path below computes the
  // IDFT from the 128-point matrix but still uses the kernel for the post-twiddle.
  if (fast) {
    imdct512_fft_path(kern, in.data(), out.data());
    return;
  }
  const ImdctRotation<128>& rot = imdct512_rotation();
  alignas(32) double zr[128], zi[128], re[128], im[128];
  // Stride 1: the long block reads its 256 coefficients in place.
  pre_rotate(in.data(), 1, 128, rot.xcos.data(), rot.xsin.data(), zr, zi);
  direct_idft(idft128_matrix(), zr, zi, re, im);
  kern.imdct_post_twiddle(re, im, rot.xcos.data(), rot.xsin.data(), re, im);
  window_long(re, im, out.data());
}

void imdct256_pair_windowed(std::span<const double, 256> in, std::span<double, 512> out, bool fast) noexcept {
  dsp_detail::imdct256_pair_with(dsp_detail::transform_kernels(), in.data(), out.data(), fast);
}

void overlap_add_block(std::span<const double, 512> x, std::span<double, 256> delay,
                       std::span<float, 256> pcm) noexcept {
  // Overlap-add needs the previous block's second half, so each channel must pass the same delay
  // buffer across its consecutive blocks.
  dsp_detail::transform_kernels().overlap_add(x.data(), delay.data(), pcm.data());
}

void imdct512_windowed_batch4(std::span<const double, 256> in0, std::span<const double, 256> in1,
                              std::span<const double, 256> in2, std::span<const double, 256> in3,
                              std::span<double, 512> out0, std::span<double, 512> out1,
                              std::span<double, 512> out2, std::span<double, 512> out3) noexcept {
  // The four blocks are independent; their pointers are gathered into the arrays the batch kernel
  // takes, so lane j uses in j and out j.
  const double* const in[4] = {in0.data(), in1.data(), in2.data(), in3.data()};
  double* const out[4] = {out0.data(), out1.data(), out2.data(), out3.data()};
  dsp_detail::imdct512_batch4_with(dsp_detail::transform_kernels(), in, out);
}

void imdct512_overlap_add(std::span<const double, 256> in, std::span<double, 256> delay,
                          std::span<float, 256> pcm) noexcept {
  dsp_detail::imdct512_overlap_add_with(dsp_detail::transform_kernels(), in.data(), delay.data(), pcm.data());
}

void imdct512_overlap_add_batch4(const std::array<std::span<const double, 256>, 4>& in,
                                 const std::array<std::span<double, 256>, 4>& delay,
                                 const std::array<std::span<float, 256>, 4>& pcm) noexcept {
  // Same gathering for the overlap-add batch: each lane keeps its own delay buffer and PCM output.
  const double* const i[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
  double* const d[4] = {delay[0].data(), delay[1].data(), delay[2].data(), delay[3].data()};
  float* const p[4] = {pcm[0].data(), pcm[1].data(), pcm[2].data(), pcm[3].data()};
  dsp_detail::imdct512_overlap_add_batch4_with(dsp_detail::transform_kernels(), i, d, p);
}

}  // namespace ac3
