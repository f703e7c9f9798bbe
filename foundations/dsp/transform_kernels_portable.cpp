// Portable transform kernels: two-lane vectors where the data are contiguous,
// scalar stores where a scatter is needed. Every output is exactly the
// expression documented in transform_kernels_internal.hpp.
#include "foundations/dsp/transform_kernels_internal.hpp"
#include "foundations/dsp/fft_internal.hpp"
#include "foundations/dsp/vec2_internal.hpp"

namespace ac3::dsp_detail {
namespace {

// Works two lanes per step over the 512 entries, so no tail remains; in-place use works because
// each pair is loaded before the store to the same index.
void apply_window(const double* in, const double* w, double* out) noexcept {
  for (int n = 0; n < 512; n += 2) store2(out + n, load2(in + n) * load2(w + n));
}

// Rotates the four quarters k0 + {0, m/2, m/4, 3m/4} of two lanes k0, k0 + 1
// and hands them to the fused first FFT stage.
template <int M>
void mdct_pre_twiddle_m(const double* ur, const double* ui, const double* c, const double* s,
                        const std::uint16_t* rev, double* re, double* im) noexcept {
  // For M = 128 the offsets are {0, 64, 32, 96}; with k0 running over 0, 2, ..., M/4 - 2, the four
  // quarters together rotate each k in 0..M-1 exactly once, two lanes at a time.
  constexpr int offset[4] = {0, M / 2, M / 4, 3 * M / 4};  // a, b, c, d of the butterfly
  for (int k0 = 0; k0 < M / 4; k0 += 2) {
    Vec2 vr[4], vi[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      const int k = k0 + offset[q];
      const Vec2 a = load2(ur + k), b = load2(ui + k);
      const Vec2 wc = load2(c + k), ws = load2(s + k);
      vr[q] = a * wc - b * ws;
      vi[q] = b * wc + a * ws;
    }
    // The four rotated pairs go straight into the span-4 stage and its bit-reversed placement
    // through rev, instead of being stored and reloaded, so the FFT that follows starts at span
    // 16.
    fft_span4_scatter(re, im, rev, k0, vr[0], vi[0], vr[1], vi[1], vr[2], vi[2], vr[3], vi[3]);
  }
}

void mdct_pre_twiddle(const double* ur, const double* ui, const double* c, const double* s,
                      const std::uint16_t* rev, int m, double* re, double* im) noexcept {
  // Only 128 selects the 128-point kernel; every other m runs the 64-point one.
  if (m == 128)
    mdct_pre_twiddle_m<128>(ur, ui, c, s, rev, re, im);
  else
    mdct_pre_twiddle_m<64>(ur, ui, c, s, rev, re, im);
}

// Pairs n with m-1-n so that out[2n], out[2n+1] (= out[2m-1-2(m-1-n)]) are
// written together.
template <int m>
void mdct_post_twiddle_m(const double* re, const double* im, const double* c, const double* s, double scale,
                         double* out) noexcept {
  // Negating scale rather than the product gives the documented (-scale)*pi, which rounds to the
  // same value as -(scale*pi).
  const Vec2 sp = splat2(scale), sm = splat2(-scale);
  // Each step covers lanes n, n+1 and their mirrors m-2-n, m-1-n, so n only runs up to m/2. For m
  // = 64 and n = 0, out[0..3] and out[124..127] are written; the last step, n = 30, writes
  // out[60..63] and out[64..67].
  for (int n = 0; n < m / 2; n += 2) {
    const int r = m - 2 - n;  // lanes {r, r+1} = {m-2-n, m-1-n}
    const Vec2 ar = load2(re + n), ai = load2(im + n), ac = load2(c + n), as = load2(s + n);
    const Vec2 br = load2(re + r), bi = load2(im + r), bc = load2(c + r), bs = load2(s + r);
    const Vec2 apr = ar * ac - ai * as, api = ai * ac + ar * as;  // p[n], p[n+1]
    const Vec2 bpr = br * bc - bi * bs, bpi = bi * bc + br * bs;  // p[m-2-n], p[m-1-n]
    const Vec2 even_lo = sp * apr;          // out[2n], out[2n+2]
    // swap2 puts p[m-1-n] first, because out[2n+1] = out[2m-1-2(m-1-n)] takes the mirror lane
    // m-1-n.
    const Vec2 odd_lo = swap2(sm * bpi);    // out[2n+1], out[2n+3]
    const Vec2 even_hi = swap2(sp * bpr);   // out[2m-2-2n], out[2m-4-2n]
    const Vec2 odd_hi = sm * api;           // out[2m-1-2n], out[2m-3-2n]
    // Each store pairs an even output with the following odd one, giving four contiguous two-entry
    // stores per step instead of a scatter.
    store2(out + 2 * n, lo2(even_lo, odd_lo));
    store2(out + 2 * n + 2, hi2(even_lo, odd_lo));
    store2(out + 2 * m - 2 - 2 * n, lo2(even_hi, odd_hi));
    store2(out + 2 * m - 4 - 2 * n, hi2(even_hi, odd_hi));
  }
}

void mdct_post_twiddle(const double* re, const double* im, const double* c, const double* s, int m,
                       double scale, double* out) noexcept {
  if (m == 128)
    mdct_post_twiddle_m<128>(re, im, c, s, scale, out);
  else
    mdct_post_twiddle_m<64>(re, im, c, s, scale, out);
}

void imdct_pre_twiddle(const double* x, const double* c, const double* s, const std::uint16_t* rev,
                       double* re, double* im) noexcept {
  // The fixed 128-point version of the forward quarters: k0 < 32 with these offsets covers k =
  // 0..127.
  constexpr int offset[4] = {0, 64, 32, 96};  // a, b, c, d of the butterfly
  for (int k0 = 0; k0 < 32; k0 += 2) {
    Vec2 zr[4], zi[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      const int k = k0 + offset[q];
      const Vec2 e = lo2(load2(x + 2 * k), load2(x + 2 * k + 2));                  // x[2k], x[2k+2]
      // For k = 126 the two loads read x[0..3], and the swapped odd lanes give x[3], x[1], the
      // values of x[255-2k] for k = 126 and 127, so the reads stay within x[0..255].
      const Vec2 o = swap2(hi2(load2(x + 252 - 2 * k), load2(x + 254 - 2 * k)));  // x[255-2k], x[253-2k]
      const Vec2 wc = load2(c + k), ws = load2(s + k);
      zr[q] = o * wc - e * ws;
      // The minus stays outside the sum, as documented; moving it into the terms would change the
      // sign of zero results.
      zi[q] = -(e * wc + o * ws);
    }
    fft_span4_scatter(re, im, rev, k0, zr[0], zi[0], zr[1], zi[1], zr[2], zi[2], zr[3], zi[3]);
  }
}

void conjugate_copy(const double* re, const double* im, double* out_re, double* out_im, int count) noexcept {
  // Entries are taken two per step, so count is expected to be even; a count of 0 writes nothing.
  for (int n = 0; n < count; n += 2) {
    store2(out_re + n, load2(re + n));
    store2(out_im + n, -load2(im + n));
  }
}

// Shared by both inverse post-rotations; each output is zr*c - zi*s and zi*c + zr*s, two lanes at
// a time.
inline void rotate(const double* zr, const double* zi, const double* c, const double* s, double* yr,
                   double* yi, int count) noexcept {
  for (int n = 0; n < count; n += 2) {
    const Vec2 ar = load2(zr + n), ai = load2(zi + n), wc = load2(c + n), ws = load2(s + n);
    store2(yr + n, ar * wc - ai * ws);
    store2(yi + n, ai * wc + ar * ws);
  }
}

void imdct_post_twiddle(const double* zr, const double* zi, const double* c, const double* s, double* yr,
                        double* yi) noexcept {
  rotate(zr, zi, c, s, yr, yi, 128);
}

void imdct256_pair_post_twiddle(const double* z1r, const double* z1i, const double* z2r, const double* z2i,
                                const double* c, const double* s, double* y1r, double* y1i, double* y2r,
                                double* y2i) noexcept {
  // Both short halves use the same 64-entry c and s.
  rotate(z1r, z1i, c, s, y1r, y1i, 64);
  rotate(z2r, z2i, c, s, y2r, y2i, 64);
}

void overlap_add(const double* x, double* delay, float* out) noexcept {
  // The sum and the doubling are done in double and rounded to float once. This loop must run
  // before the next one, which overwrites delay.
  for (int n = 0; n < 256; ++n) out[n] = static_cast<float>(2.0 * (x[n] + delay[n]));
  // Only the second half of x is kept, as the delay for the next block.
  for (int n = 0; n < 256; n += 2) store2(delay + n, load2(x + 256 + n));
}

void mdct512(const ForwardBatchTables&, const double* in, double* out) noexcept {
  // The tables are unused; every step runs through the portable table.
  mdct512_fft_steps(kPortableTransformKernels, in, out);
}

void mdct512_analysis(const ForwardBatchTables& t, const double* in, double* out) noexcept {
  // The windowed copy goes to a local buffer, so in is left unchanged.
  alignas(32) double windowed[512];
  apply_window(in, t.window, windowed);
  mdct512_fft_steps(kPortableTransformKernels, windowed, out);
}

void imdct512(const InverseBatchTables&, const double* in, double* out) noexcept {
  imdct512_fft_steps(kPortableTransformKernels, in, out);
}

void mdct512_batch4(const ForwardBatchTables&, const double* const in[4], double* const out[4]) noexcept {
  for (int b = 0; b < 4; ++b) mdct512_fft_path(kPortableTransformKernels, in[b], out[b]);
}

void imdct512_overlap_add(const InverseBatchTables& t, const double* in, double* delay, float* pcm) noexcept {
  alignas(32) double x[512];
  // x holds all 512 inverse outputs, and overlap_add then consumes both of its halves.
  imdct512(t, in, x);
  overlap_add(x, delay, pcm);
}

void imdct512_overlap_add_batch4(const InverseBatchTables& t, const double* const in[4], double* const delay[4],
                                 float* const pcm[4]) noexcept {
  for (int b = 0; b < 4; ++b) imdct512_overlap_add(t, in[b], delay[b], pcm[b]);
}

void mdct512_analysis_batch4(const ForwardBatchTables& t, const double* const in[4],
                             double* const out[4]) noexcept {
  for (int b = 0; b < 4; ++b) mdct512_analysis(t, in[b], out[b]);
}

void imdct512_batch4(const InverseBatchTables&, const double* const in[4], double* const out[4]) noexcept {
  for (int b = 0; b < 4; ++b) imdct512_fft_path(kPortableTransformKernels, in[b], out[b]);
}

}  // namespace

// The initializers are positional, so their order must follow the field order of TransformKernels.
const TransformKernels kPortableTransformKernels = {
    apply_window,       mdct_pre_twiddle,           mdct_post_twiddle, imdct_pre_twiddle, conjugate_copy,
    imdct_post_twiddle, imdct256_pair_post_twiddle, overlap_add,       mdct512,           mdct512_analysis,
    imdct512,           imdct512_overlap_add,       mdct512_batch4,    mdct512_analysis_batch4,
    imdct512_batch4,    imdct512_overlap_add_batch4,
};

}  // namespace ac3::dsp_detail
