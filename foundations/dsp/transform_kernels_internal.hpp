// The kernels of the transforms that a SIMD tier may replace, gathered in one
// table of function pointers. The transforms fetch the active table with
// transform_kernels() on every call; the portable table is the reference.
//
// Each kernel is described below by the exact scalar expression of every
// output. A replacement must evaluate the same expressions: same products,
// same grouping of sums, no fused multiply-add. Only the order of the two
// operands of one product or one sum may differ (which cannot change an IEEE
// result), and a negation may be moved onto a factor of a product, since
// rounding to nearest is symmetric (-(a*b) == (-a)*b). Not into a sum:
// -(a+b) and (-a)-b differ on signed zeros (-(0 + -0) is -0, (-0) - (-0)
// is +0), and silent channels are full of them.
// All kernels are lane-wise over their index, so 2-, 4- or 8-wide vectors can
// reproduce them bit for bit.
#pragma once

#include <cstdint>

namespace ac3::dsp_detail {

// The tables of the long transforms as plain pointers, for the four-block
// kernels. A kernel built for a wider instruction set reads nothing through
// shared inline code (such code might be emitted out of line in that
// kernel's object and then picked by the linker for every caller).
struct ForwardBatchTables {
  const double* pre_cos;   // 128 entries each
  const double* pre_sin;
  const double* post_cos;
  const double* post_sin;
  const double* fft_cos;  // the 128-point FFT tables
  const double* fft_sin;
  const std::uint16_t* rev;
  const double* window;  // all 512 values, for the kernels that window their input
};

struct InverseBatchTables {
  const double* xcos;  // 128 entries each
  const double* xsin;
  const double* neg_xcos;  // -xcos, -xsin
  const double* neg_xsin;
  const double* fft_cos;  // the 128-point FFT tables
  const double* fft_sin;
  const std::uint16_t* rev;
  const double* window;  // all 512 values, with the signs of window_long (imdct512_signed_window)
};

struct TransformKernels {
  // out[n] = in[n] * w[n], n = 0..511. May work in place.
  void (*apply_window)(const double* in, const double* w, double* out) noexcept;

  // Forward pre-rotation, k = 0..m-1, of (ur, ui) = (u[2k], u[2m-1-2k]) of
  // the folded block:
  //   vr[k] = ur[k]*c[k] - ui[k]*s[k],  vi[k] = ui[k]*c[k] + ur[k]*s[k]
  // followed by the span-4 FFT stage with bit-reversed placement
  // (fft_span4_scatter, rev the m-point bit reversal), so that the m-point FFT
  // continues at span 16.
  void (*mdct_pre_twiddle)(const double* ur, const double* ui, const double* c, const double* s,
                           const std::uint16_t* rev, int m, double* re, double* im) noexcept;

  // Forward post-rotation and scale, n = 0..m-1, with
  //   pr = re[n]*c[n] - im[n]*s[n],  pi = im[n]*c[n] + re[n]*s[n]:
  //   out[2n] = scale*pr,  out[2m-1-2n] = (-scale)*pi
  void (*mdct_post_twiddle)(const double* re, const double* im, const double* c, const double* s, int m,
                            double scale, double* out) noexcept;

  // Long inverse pre-rotation, conjugated, k = 0..127, from the 256
  // coefficients x:
  //   vr[k] = x[255-2k]*c[k] - x[2k]*s[k],  vi[k] = -(x[2k]*c[k] + x[255-2k]*s[k])
  // followed by the span-4 FFT stage with bit-reversed placement, as above.
  void (*imdct_pre_twiddle)(const double* x, const double* c, const double* s, const std::uint16_t* rev,
                            double* re, double* im) noexcept;

  // out_re[n] = re[n], out_im[n] = -im[n], n = 0..count-1. May work in place.
  void (*conjugate_copy)(const double* re, const double* im, double* out_re, double* out_im,
                         int count) noexcept;

  // Long inverse post-rotation, n = 0..127:
  //   yr[n] = zr[n]*c[n] - zi[n]*s[n],  yi[n] = zi[n]*c[n] + zr[n]*s[n]
  void (*imdct_post_twiddle)(const double* zr, const double* zi, const double* c, const double* s,
                             double* yr, double* yi) noexcept;

  // The same rotation on both halves of a short pair, n = 0..63, with the
  // 64-entry tables c, s applied to (z1r, z1i) -> (y1r, y1i) and (z2r, z2i) -> (y2r, y2i).
  void (*imdct256_pair_post_twiddle)(const double* z1r, const double* z1i, const double* z2r,
                                     const double* z2i, const double* c, const double* s, double* y1r,
                                     double* y1i, double* y2r, double* y2i) noexcept;

  // out[n] = float(2 * (x[n] + delay[n])), then delay[n] = x[256 + n], n = 0..255.
  void (*overlap_add)(const double* x, double* delay, float* out) noexcept;

  // One long forward transform (FFT path) of the windowed block in: the
  // fold of fold512 (mdct.cpp), the pre-rotation with the fused span-4
  // stage, the remaining FFT stages (fft_internal.hpp), the post-rotation and
  // scale above, in that order. The portable kernel runs those steps one
  // after another through the kernels above.
  void (*mdct512)(const ForwardBatchTables& t, const double* in, double* out) noexcept;

  // The same on the block before windowing: apply_window, then mdct512.
  void (*mdct512_analysis)(const ForwardBatchTables& t, const double* in, double* out) noexcept;

  // One long inverse transform (FFT path), likewise: pre-rotation with the
  // fused span-4 stage, the remaining FFT stages, conjugation,
  // post-rotation, and the windowing of window_long (imdct.cpp).
  void (*imdct512)(const InverseBatchTables& t, const double* in, double* out) noexcept;

  // imdct512 followed by overlap_add of its output, without storing it.
  void (*imdct512_overlap_add)(const InverseBatchTables& t, const double* in, double* delay,
                               float* pcm) noexcept;

  // Four long forward transforms (FFT path); out[b] must equal the
  // single-block FFT path on in[b] bit for bit: the fold of fold512
  // (mdct.cpp), the pre-rotation with the fused span-4 stage, the remaining
  // FFT stages (fft_internal.hpp), the post-rotation and scale above.
  void (*mdct512_batch4)(const ForwardBatchTables& t, const double* const in[4],
                         double* const out[4]) noexcept;

  // The same on four blocks before windowing: apply_window, then mdct512_batch4.
  void (*mdct512_analysis_batch4)(const ForwardBatchTables& t, const double* const in[4],
                                  double* const out[4]) noexcept;

  // Four long inverse transforms (FFT path), likewise: pre-rotation with the
  // fused span-4 stage, the remaining FFT stages, conjugation,
  // post-rotation, and the windowing of window_long (imdct.cpp).
  void (*imdct512_batch4)(const InverseBatchTables& t, const double* const in[4],
                          double* const out[4]) noexcept;

  // Four imdct512_overlap_add, likewise.
  void (*imdct512_overlap_add_batch4)(const InverseBatchTables& t, const double* const in[4],
                                      double* const delay[4], float* const pcm[4]) noexcept;
};

// The reference kernels, which every x86-64 processor runs.
extern const TransformKernels kPortableTransformKernels;

#ifdef KESTRUNE_HAVE_AVX2
// The same kernels on 256-bit vectors (transform_kernels_avx2.cpp). Only to
// be called when use_avx2_kernels() is true.
extern const TransformKernels kAvx2TransformKernels;
#endif

// The kernel table of this process's SIMD tier (transform_dispatch.cpp). The
// first call fixes the tier.
const TransformKernels& transform_kernels() noexcept;

// The transforms with an explicit kernel table; the public functions pass
// transform_kernels(). The portable batches run the single-block FFT paths
// four times. The *_fft_steps functions are the single-block FFT paths as a
// sequence of kernel calls: the portable mdct512 and imdct512 kernels.
void mdct512_fft_steps(const TransformKernels& k, const double* in, double* out) noexcept;
void imdct512_fft_steps(const TransformKernels& k, const double* in, double* out) noexcept;
void mdct512_fft_path(const TransformKernels& k, const double* in, double* out) noexcept;
void mdct256_first_fft_path(const TransformKernels& k, const double* in, double* out) noexcept;
void mdct256_second_fft_path(const TransformKernels& k, const double* in, double* out) noexcept;
void imdct512_fft_path(const TransformKernels& k, const double* in, double* out) noexcept;
void imdct256_pair_with(const TransformKernels& k, const double* in, double* out, bool fast) noexcept;
void mdct512_batch4_with(const TransformKernels& k, const double* const in[4], double* const out[4]) noexcept;
void mdct512_analysis_path(const TransformKernels& k, const double* in, double* out) noexcept;
void mdct512_analysis_batch4_with(const TransformKernels& k, const double* const in[4],
                                  double* const out[4]) noexcept;
void imdct512_batch4_with(const TransformKernels& k, const double* const in[4], double* const out[4]) noexcept;
void imdct512_overlap_add_with(const TransformKernels& k, const double* in, double* delay, float* pcm) noexcept;
void imdct512_overlap_add_batch4_with(const TransformKernels& k, const double* const in[4], double* const delay[4],
                                      float* const pcm[4]) noexcept;

}  // namespace ac3::dsp_detail
