// AVX2 transform kernels: four doubles per 256-bit vector. Each kernel
// evaluates exactly the expressions of its portable counterpart
// (transform_kernels_internal.hpp, fft_internal.hpp): same products, same
// grouping of every sum, negations only where the portable code negates. This
// file is built with AVX2 but without the fma target, so no multiply and add
// can be fused.
//
// Only intrinsics and raw pointers are used here. A shared inline function
// or template instantiated in this file could be emitted out of line with
// AVX2 instructions and then be picked by the linker for portable callers.
// Every function name starts with avx2_, which the tests use to check that
// AVX instructions appear nowhere else.
#include <immintrin.h>

#include <cstdint>

#include "foundations/dsp/transform_kernels_internal.hpp"

namespace ac3::dsp_detail {
namespace {

using V = __m256d;

inline V avx2_load(const double* p) noexcept { return _mm256_loadu_pd(p); }
inline void avx2_store(double* p, V v) noexcept { _mm256_storeu_pd(p, v); }
inline V avx2_splat(const double* p) noexcept { return _mm256_broadcast_sd(p); }
inline V avx2_mul(V a, V b) noexcept { return _mm256_mul_pd(a, b); }
inline V avx2_add(V a, V b) noexcept { return _mm256_add_pd(a, b); }
inline V avx2_sub(V a, V b) noexcept { return _mm256_sub_pd(a, b); }
// -a, exactly: only the sign bit flips.
inline V avx2_neg(V a) noexcept { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
// {a[3], a[2], a[1], a[0]}.
inline V avx2_reverse(V a) noexcept { return _mm256_permute4x64_pd(a, 0x1B); }

// Rows r0..r3 become the columns: afterwards r_j = {r0[j], r1[j], r2[j], r3[j]}.
inline void avx2_transpose4(V& r0, V& r1, V& r2, V& r3) noexcept {
  const V t0 = _mm256_unpacklo_pd(r0, r1);  // r0[0] r1[0] r0[2] r1[2]
  const V t1 = _mm256_unpackhi_pd(r0, r1);  // r0[1] r1[1] r0[3] r1[3]
  const V t2 = _mm256_unpacklo_pd(r2, r3);
  const V t3 = _mm256_unpackhi_pd(r2, r3);
  r0 = _mm256_permute2f128_pd(t0, t2, 0x20);
  r1 = _mm256_permute2f128_pd(t1, t3, 0x20);
  r2 = _mm256_permute2f128_pd(t0, t2, 0x31);
  r3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// {e0, o0, e1, o1} and {e2, o2, e3, o3}, stored at p and p + 4.
inline void avx2_store_interleaved(double* p, V e, V o) noexcept {
  const V lo = _mm256_unpacklo_pd(e, o);  // e0 o0 e2 o2
  const V hi = _mm256_unpackhi_pd(e, o);  // e1 o1 e3 o3
  avx2_store(p, _mm256_permute2f128_pd(lo, hi, 0x20));
  avx2_store(p + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
}

// W*x with W = (wc, ws): re = wc*xr - ws*xi, im = wc*xi + ws*xr.
inline void avx2_twiddle(V wc, V ws, V xr, V xi, V& yr, V& yi) noexcept {
  yr = avx2_sub(avx2_mul(wc, xr), avx2_mul(ws, xi));
  yi = avx2_add(avx2_mul(wc, xi), avx2_mul(ws, xr));
}

// The post-rotation of the inverse transforms, y = W*conj(z) with W = (wc, ws):
//   yr = wc*zr - ws*(-zi),  yi = wc*(-zi) + ws*zr,
// with the negations carried by the negated tables (nc = -wc, ns = -ws):
// ws*(-zi) and (-ws)*zi are the same product, bit for bit.
inline void avx2_conj_twiddle(V wc, V ws, V nc, V ns, V zr, V zi, V& yr, V& yi) noexcept {
  yr = avx2_sub(avx2_mul(wc, zr), avx2_mul(ns, zi));
  yi = avx2_add(avx2_mul(nc, zi), avx2_mul(ws, zr));
}

// The radix-4 butterfly of already twiddled a, b, c, d:
//   y0 = (a+b) + (c+d), y1 = (a-b) - i(c-d), y2 = (a+b) - (c+d), y3 = (a-b) + i(c-d).
struct Avx2Quad {
  V r[4];
  V i[4];
};

inline Avx2Quad avx2_butterfly(V ar, V ai, V br, V bi, V cr, V ci, V dr, V di) noexcept {
  const V spr = avx2_add(ar, br), spi = avx2_add(ai, bi);
  const V smr = avx2_sub(ar, br), smi = avx2_sub(ai, bi);
  const V tpr = avx2_add(cr, dr), tpi = avx2_add(ci, di);
  const V tmr = avx2_sub(cr, dr), tmi = avx2_sub(ci, di);
  Avx2Quad y;
  y.r[0] = avx2_add(spr, tpr);
  y.i[0] = avx2_add(spi, tpi);
  y.r[1] = avx2_add(smr, tmi);
  y.i[1] = avx2_sub(smi, tmr);
  y.r[2] = avx2_sub(spr, tpr);
  y.i[2] = avx2_sub(spi, tpi);
  y.r[3] = avx2_sub(smr, tmi);
  y.i[3] = avx2_add(smi, tmr);
  return y;
}

// ---------------------------------------------------------------------------
// Single-block kernels: four consecutive indices per vector.

void avx2_apply_window(const double* in, const double* w, double* out) noexcept {
  for (int n = 0; n < 512; n += 4) avx2_store(out + n, avx2_mul(avx2_load(in + n), avx2_load(w + n)));
}

// The span-4 stage fused with the bit-reversed placement, for the four groups
// k0..k0+3 in the four lanes: the group at rev[k] receives a = v[k],
// b = v[k + m/2], c = v[k + m/4], d = v[k + 3m/4].
inline void avx2_span4_scatter(double* re, double* im, const std::uint16_t* rev, int k0, const V* vr,
                               const V* vi) noexcept {
  Avx2Quad y = avx2_butterfly(vr[0], vi[0], vr[1], vi[1], vr[2], vi[2], vr[3], vi[3]);
  avx2_transpose4(y.r[0], y.r[1], y.r[2], y.r[3]);
  avx2_transpose4(y.i[0], y.i[1], y.i[2], y.i[3]);
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    avx2_store(re + rev[k0 + j], y.r[j]);
    avx2_store(im + rev[k0 + j], y.i[j]);
  }
}

template <int M>
void avx2_mdct_pre_twiddle_m(const double* ur, const double* ui, const double* c, const double* s,
                             const std::uint16_t* rev, double* re, double* im) noexcept {
  constexpr int offset[4] = {0, M / 2, M / 4, 3 * M / 4};  // a, b, c, d of the butterfly
  for (int k0 = 0; k0 < M / 4; k0 += 4) {
    V vr[4], vi[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      const int k = k0 + offset[q];
      const V a = avx2_load(ur + k), b = avx2_load(ui + k);
      const V wc = avx2_load(c + k), ws = avx2_load(s + k);
      vr[q] = avx2_sub(avx2_mul(a, wc), avx2_mul(b, ws));
      vi[q] = avx2_add(avx2_mul(b, wc), avx2_mul(a, ws));
    }
    avx2_span4_scatter(re, im, rev, k0, vr, vi);
  }
}

void avx2_mdct_pre_twiddle(const double* ur, const double* ui, const double* c, const double* s,
                           const std::uint16_t* rev, int m, double* re, double* im) noexcept {
  if (m == 128)
    avx2_mdct_pre_twiddle_m<128>(ur, ui, c, s, rev, re, im);
  else
    avx2_mdct_pre_twiddle_m<64>(ur, ui, c, s, rev, re, im);
}

// Indices n..n+3 together with m-4-n..m-1-n, whose outputs interleave:
// out[2n+2j+1] = out[2m-1-2(m-1-n-j)].
template <int M>
void avx2_mdct_post_twiddle_m(const double* re, const double* im, const double* c, const double* s,
                              double scale, double* out) noexcept {
  const V sp = _mm256_set1_pd(scale), sm = _mm256_set1_pd(-scale);
  for (int n = 0; n < M / 2; n += 4) {
    const int r = M - 4 - n;
    V apr, api, bpr, bpi;
    avx2_twiddle(avx2_load(c + n), avx2_load(s + n), avx2_load(re + n), avx2_load(im + n), apr, api);
    avx2_twiddle(avx2_load(c + r), avx2_load(s + r), avx2_load(re + r), avx2_load(im + r), bpr, bpi);
    // out[2n+2j] = scale*pr[n+j], out[2n+2j+1] = (-scale)*pi[m-1-n-j]
    avx2_store_interleaved(out + 2 * n, avx2_mul(sp, apr), avx2_reverse(avx2_mul(sm, bpi)));
    // out[2r+2j] = scale*pr[r+j], out[2r+2j+1] = (-scale)*pi[n+3-j]
    avx2_store_interleaved(out + 2 * r, avx2_mul(sp, bpr), avx2_reverse(avx2_mul(sm, api)));
  }
}

void avx2_mdct_post_twiddle(const double* re, const double* im, const double* c, const double* s, int m,
                            double scale, double* out) noexcept {
  if (m == 128)
    avx2_mdct_post_twiddle_m<128>(re, im, c, s, scale, out);
  else
    avx2_mdct_post_twiddle_m<64>(re, im, c, s, scale, out);
}

void avx2_imdct_pre_twiddle(const double* x, const double* c, const double* s, const std::uint16_t* rev,
                            double* re, double* im) noexcept {
  constexpr int offset[4] = {0, 64, 32, 96};  // a, b, c, d of the butterfly
  for (int k0 = 0; k0 < 32; k0 += 4) {
    V zr[4], zi[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      const int k = k0 + offset[q];
      // {x[2k], x[2k+2], x[2k+4], x[2k+6]}
      const V e = _mm256_permute4x64_pd(_mm256_unpacklo_pd(avx2_load(x + 2 * k), avx2_load(x + 2 * k + 4)), 0xD8);
      // {x[255-2k], x[253-2k], x[251-2k], x[249-2k]}
      const V o = _mm256_permute4x64_pd(
          _mm256_unpackhi_pd(avx2_load(x + 252 - 2 * k), avx2_load(x + 248 - 2 * k)), 0x72);
      const V wc = avx2_load(c + k), ws = avx2_load(s + k);
      zr[q] = avx2_sub(avx2_mul(o, wc), avx2_mul(e, ws));
      zi[q] = avx2_neg(avx2_add(avx2_mul(e, wc), avx2_mul(o, ws)));
    }
    avx2_span4_scatter(re, im, rev, k0, zr, zi);
  }
}

void avx2_conjugate_copy(const double* re, const double* im, double* out_re, double* out_im, int count) noexcept {
  for (int n = 0; n < count; n += 4) {
    avx2_store(out_re + n, avx2_load(re + n));
    avx2_store(out_im + n, avx2_neg(avx2_load(im + n)));
  }
}

inline void avx2_rotate(const double* zr, const double* zi, const double* c, const double* s, double* yr,
                        double* yi, int count) noexcept {
  for (int n = 0; n < count; n += 4) {
    const V ar = avx2_load(zr + n), ai = avx2_load(zi + n), wc = avx2_load(c + n), ws = avx2_load(s + n);
    avx2_store(yr + n, avx2_sub(avx2_mul(ar, wc), avx2_mul(ai, ws)));
    avx2_store(yi + n, avx2_add(avx2_mul(ai, wc), avx2_mul(ar, ws)));
  }
}

void avx2_imdct_post_twiddle(const double* zr, const double* zi, const double* c, const double* s, double* yr,
                             double* yi) noexcept {
  avx2_rotate(zr, zi, c, s, yr, yi, 128);
}

void avx2_imdct256_pair_post_twiddle(const double* z1r, const double* z1i, const double* z2r, const double* z2i,
                                     const double* c, const double* s, double* y1r, double* y1i, double* y2r,
                                     double* y2i) noexcept {
  avx2_rotate(z1r, z1i, c, s, y1r, y1i, 64);
  avx2_rotate(z2r, z2i, c, s, y2r, y2i, 64);
}

void avx2_overlap_add(const double* x, double* delay, float* out) noexcept {
  const V two = _mm256_set1_pd(2.0);
  for (int n = 0; n < 256; n += 4) {
    const V sum = avx2_add(avx2_load(x + n), avx2_load(delay + n));
    _mm_storeu_ps(out + n, _mm256_cvtpd_ps(avx2_mul(two, sum)));
    avx2_store(delay + n, avx2_load(x + 256 + n));
  }
}

// ---------------------------------------------------------------------------
// Whole long transforms of one block, four consecutive indices per vector:
// the steps of the portable path fused so that the FFT stages run on 256-bit
// vectors and nothing is stored between the last FFT stage and the output.

// The radix-4 butterflies of four consecutive j at i0 = g + j of a stage with
// quarter q (fft_stage_radix4), on split arrays.
inline void avx2_radix4_split(double* re, double* im, int i0, int q, V w1c, V w1s, V w2c, V w2s, V w3c,
                              V w3s) noexcept {
  const int i1 = i0 + q, i2 = i1 + q, i3 = i2 + q;
  V br, bi, cr, ci, dr, di;
  avx2_twiddle(w2c, w2s, avx2_load(re + i1), avx2_load(im + i1), br, bi);
  avx2_twiddle(w1c, w1s, avx2_load(re + i2), avx2_load(im + i2), cr, ci);
  avx2_twiddle(w3c, w3s, avx2_load(re + i3), avx2_load(im + i3), dr, di);
  const Avx2Quad y = avx2_butterfly(avx2_load(re + i0), avx2_load(im + i0), br, bi, cr, ci, dr, di);
  avx2_store(re + i0, y.r[0]);
  avx2_store(im + i0, y.i[0]);
  avx2_store(re + i1, y.r[1]);
  avx2_store(im + i1, y.i[1]);
  avx2_store(re + i2, y.r[2]);
  avx2_store(im + i2, y.i[2]);
  avx2_store(re + i3, y.r[3]);
  avx2_store(im + i3, y.i[3]);
}

// The radix-4 stages of span 16 and 64 of the 128-point FFT (fft128_after_span4
// without its radix-2 stage). The twiddles depend on j only and are loaded
// once for all groups.
void avx2_fft128_radix4_stages(double* re, double* im, const double* wc, const double* ws) noexcept {
  {
    const V w1c = avx2_load(wc + 4), w1s = avx2_load(ws + 4);
    const V w2c = avx2_load(wc + 8), w2s = avx2_load(ws + 8);
    const V w3c = avx2_load(wc + 12), w3s = avx2_load(ws + 12);
    for (int g = 0; g < 128; g += 16) avx2_radix4_split(re, im, g, 4, w1c, w1s, w2c, w2s, w3c, w3s);
  }
  for (int j = 0; j < 16; j += 4) {
    const V w1c = avx2_load(wc + 16 + j), w1s = avx2_load(ws + 16 + j);
    const V w2c = avx2_load(wc + 32 + j), w2s = avx2_load(ws + 32 + j);
    const V w3c = avx2_load(wc + 48 + j), w3s = avx2_load(ws + 48 + j);
    avx2_radix4_split(re, im, j, 16, w1c, w1s, w2c, w2s, w3c, w3s);
    avx2_radix4_split(re, im, 64 + j, 16, w1c, w1s, w2c, w2s, w3c, w3s);
  }
}

// The final radix-2 stage of the 128-point FFT for j = j0..j0+3:
// (lr, li) = x[j] + t and (hr, hi) = x[j] - t, t = W^j x[j+64].
inline void avx2_radix2_split(const double* re, const double* im, const double* wc, const double* ws, int j0, V& lr,
                              V& li, V& hr, V& hi) noexcept {
  V tr, ti;
  avx2_twiddle(avx2_load(wc + 64 + j0), avx2_load(ws + 64 + j0), avx2_load(re + 64 + j0), avx2_load(im + 64 + j0),
               tr, ti);
  const V ar = avx2_load(re + j0), ai = avx2_load(im + j0);
  lr = avx2_add(ar, tr);
  li = avx2_add(ai, ti);
  hr = avx2_sub(ar, tr);
  hi = avx2_sub(ai, ti);
}

// x[i..i+3] of the block, times w[i..i+3] if Windowed (apply_window's products).
template <bool Windowed>
inline V avx2_load_block(const double* x, const double* w, int i) noexcept {
  if constexpr (Windowed) return avx2_mul(avx2_load(x + i), avx2_load(w + i));
  return avx2_load(x + i);
}

// {x[i], x[i+2], x[i+4], x[i+6]}.
template <bool Windowed>
inline V avx2_even4(const double* x, const double* w, int i) noexcept {
  return _mm256_permute4x64_pd(
      _mm256_unpacklo_pd(avx2_load_block<Windowed>(x, w, i), avx2_load_block<Windowed>(x, w, i + 4)), 0xD8);
}

// {x[i+7], x[i+5], x[i+3], x[i+1]}.
template <bool Windowed>
inline V avx2_odd4_reversed(const double* x, const double* w, int i) noexcept {
  return _mm256_permute4x64_pd(
      _mm256_unpackhi_pd(avx2_load_block<Windowed>(x, w, i + 4), avx2_load_block<Windowed>(x, w, i)), 0x72);
}

// With Windowed, x is the block before apply_window, as in the batch.
template <bool Windowed>
void avx2_mdct512(const ForwardBatchTables& t, const double* x, double* out) noexcept {
  const double* w = t.window;
  // The fold of fold512, four consecutive k at a time, straight into the
  // pre-rotation and the span-4 stage with placement:
  //   k < 64:  ur = -x[383-2k] - x[384+2k],  ui = x[127-2k] - x[128+2k]
  //   k >= 64: ur = x[2k-128] - x[383-2k],   ui = -x[128+2k] - x[639-2k]
  alignas(32) double re[128], im[128];
  constexpr int offset[4] = {0, 64, 32, 96};  // a, b, c, d of the butterfly
  for (int k0 = 0; k0 < 32; k0 += 4) {
    V vr[4], vi[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      const int k = k0 + offset[q];
      V ur, ui;
      if (k < 64) {
        ur = avx2_sub(avx2_neg(avx2_odd4_reversed<Windowed>(x, w, 376 - 2 * k)), avx2_even4<Windowed>(x, w, 384 + 2 * k));
        ui = avx2_sub(avx2_odd4_reversed<Windowed>(x, w, 120 - 2 * k), avx2_even4<Windowed>(x, w, 128 + 2 * k));
      } else {
        ur = avx2_sub(avx2_even4<Windowed>(x, w, 2 * k - 128), avx2_odd4_reversed<Windowed>(x, w, 376 - 2 * k));
        ui = avx2_sub(avx2_neg(avx2_even4<Windowed>(x, w, 128 + 2 * k)), avx2_odd4_reversed<Windowed>(x, w, 632 - 2 * k));
      }
      const V wc = avx2_load(t.pre_cos + k), ws = avx2_load(t.pre_sin + k);
      vr[q] = avx2_sub(avx2_mul(ur, wc), avx2_mul(ui, ws));
      vi[q] = avx2_add(avx2_mul(ui, wc), avx2_mul(ur, ws));
    }
    avx2_span4_scatter(re, im, t.rev, k0, vr, vi);
  }

  avx2_fft128_radix4_stages(re, im, t.fft_cos, t.fft_sin);

  // The radix-2 stage at j = n..n+3 and m..m+3 (m = 60 - n) gives y at n,
  // 64+n, m and 64+m; the post-rotation pairs n with 124-n = 64+m and m
  // with 64+n (avx2_mdct_post_twiddle_m).
  const V sp = _mm256_set1_pd(-1.0 / 256.0), sm = _mm256_set1_pd(1.0 / 256.0);
  auto rotate = [&](int k, V yr, V yi, V& pr, V& pi) {
    avx2_twiddle(avx2_load(t.post_cos + k), avx2_load(t.post_sin + k), yr, yi, pr, pi);
  };
  for (int n = 0; n < 32; n += 4) {
    const int m = 60 - n;
    V lr, li, hr, hi, mlr, mli, mhr, mhi;
    avx2_radix2_split(re, im, t.fft_cos, t.fft_sin, n, lr, li, hr, hi);
    avx2_radix2_split(re, im, t.fft_cos, t.fft_sin, m, mlr, mli, mhr, mhi);
    V pr[4], pi[4];  // n, 64+n, m, 64+m
    rotate(n, lr, li, pr[0], pi[0]);
    rotate(64 + n, hr, hi, pr[1], pi[1]);
    rotate(m, mlr, mli, pr[2], pi[2]);
    rotate(64 + m, mhr, mhi, pr[3], pi[3]);
    avx2_store_interleaved(out + 2 * n, avx2_mul(sp, pr[0]), avx2_reverse(avx2_mul(sm, pi[3])));
    avx2_store_interleaved(out + 2 * (64 + m), avx2_mul(sp, pr[3]), avx2_reverse(avx2_mul(sm, pi[0])));
    avx2_store_interleaved(out + 2 * m, avx2_mul(sp, pr[2]), avx2_reverse(avx2_mul(sm, pi[1])));
    avx2_store_interleaved(out + 2 * (64 + n), avx2_mul(sp, pr[1]), avx2_reverse(avx2_mul(sm, pi[2])));
  }
}

// The overlap-add of a windowed output quad x[p..p+3] (p < 256) with the
// delay line, as avx2_overlap_add.
inline void avx2_overlap_add4(V x, const double* delay, float* pcm, int p) noexcept {
  const V sum = avx2_add(x, avx2_load(delay + p));
  _mm_storeu_ps(pcm + p, _mm256_cvtpd_ps(avx2_mul(_mm256_set1_pd(2.0), sum)));
}

// With Synthesis, the windowed output goes on to the overlap-add instead of
// out: pcm[n] = float(2 * (x[n] + delay[n])) for n < 256, and then
// delay[n - 256] = x[n] for n >= 256 (every delay value is read before the
// value replacing it is written).
template <bool Synthesis>
void avx2_imdct512_to(const InverseBatchTables& t, const double* in, double* out, double* delay,
                      float* pcm) noexcept {
  alignas(32) double re[128], im[128];
  avx2_imdct_pre_twiddle(in, t.xcos, t.xsin, t.rev, re, im);
  avx2_fft128_radix4_stages(re, im, t.fft_cos, t.fft_sin);

  // The radix-2 stage at j = n..n+3 and m..m+3 (m = 60 - n), conjugation
  // and post-rotation give y at n, 64+n, m and 64+m, which are all that
  // window_long's outputs at 2n, 128+2n, 256+2n, 384+2n and the same for m
  // read (each output times w at its own index):
  //   x[2n+2j]     = -yi[64+n+j]  x[2n+2j+1]   =  yr[m+3-j]
  //   x[128+2n+2j] = -yr[n+j]     x[129+2n+2j] =  yi[64+m+3-j]
  //   x[256+2n+2j] = -yr[64+n+j]  x[257+2n+2j] =  yi[m+3-j]
  //   x[384+2n+2j] =  yi[n+j]     x[385+2n+2j] = -yr[64+m+3-j]
  const double* w = t.window;
  auto rotate = [&](int k, V zr, V zi, V& yr, V& yi) {
    avx2_conj_twiddle(avx2_load(t.xcos + k), avx2_load(t.xsin + k), avx2_load(t.neg_xcos + k),
                      avx2_load(t.neg_xsin + k), zr, zi, yr, yi);
  };
  // x[p + 2j] = e[j]*w and x[p + 2j + 1] = o[3-j]*w: the odd outputs run
  // down through o, so two lane moves and two permutes place them.
  auto put = [&](int p, V e, V o) {
    const V a = _mm256_permute2f128_pd(e, o, 0x30);  // e0 e1 o2 o3
    const V b = _mm256_permute2f128_pd(e, o, 0x21);  // e2 e3 o0 o1
    const V x0 = avx2_mul(_mm256_permute4x64_pd(a, 0x9C), avx2_load(w + p));      // e0 o3 e1 o2
    const V x1 = avx2_mul(_mm256_permute4x64_pd(b, 0x9C), avx2_load(w + p + 4));  // e2 o1 e3 o0
    if constexpr (!Synthesis) {
      avx2_store(out + p, x0);
      avx2_store(out + p + 4, x1);
    } else if (p < 256) {
      avx2_overlap_add4(x0, delay, pcm, p);
      avx2_overlap_add4(x1, delay, pcm, p + 4);
    } else {
      avx2_store(delay + p - 256, x0);
      avx2_store(delay + p - 256 + 4, x1);
    }
  };
  for (int n = 0; n < 32; n += 4) {
    const int m = 60 - n;
    V lr, li, hr, hi, mlr, mli, mhr, mhi;
    avx2_radix2_split(re, im, t.fft_cos, t.fft_sin, n, lr, li, hr, hi);
    avx2_radix2_split(re, im, t.fft_cos, t.fft_sin, m, mlr, mli, mhr, mhi);
    V yr[4], yi[4];  // n, 64+n, m, 64+m
    rotate(n, lr, li, yr[0], yi[0]);
    rotate(64 + n, hr, hi, yr[1], yi[1]);
    rotate(m, mlr, mli, yr[2], yi[2]);
    rotate(64 + m, mhr, mhi, yr[3], yi[3]);
    // The first half first: it reads the delay values that the second half
    // of the same iteration replaces.
    // The negations of window_long come with the signed window.
    put(2 * n, yi[1], yr[2]);
    put(128 + 2 * n, yr[0], yi[3]);
    put(2 * m, yi[3], yr[0]);
    put(128 + 2 * m, yr[2], yi[1]);
    put(256 + 2 * n, yr[1], yi[2]);
    put(384 + 2 * n, yi[0], yr[3]);
    put(256 + 2 * m, yr[3], yi[0]);
    put(384 + 2 * m, yi[2], yr[1]);
  }
}

void avx2_imdct512(const InverseBatchTables& t, const double* in, double* out) noexcept {
  avx2_imdct512_to<false>(t, in, out, nullptr, nullptr);
}

void avx2_imdct512_overlap_add(const InverseBatchTables& t, const double* in, double* delay, float* pcm) noexcept {
  avx2_imdct512_to<true>(t, in, nullptr, delay, pcm);
}

// ---------------------------------------------------------------------------
// Four-block kernels: lane b of every vector belongs to block b, so each
// step is the single-block step with its scalars broadcast. Complex values
// are kept as (re, im) pairs side by side, which keeps a load from hitting an
// address 4 KiB below a pending store (separate 128-entry real and imaginary
// arrays would sit exactly 4 KiB apart).

struct Avx2Complex {
  V r;
  V i;
};

// The four input blocks of a batch.
struct Avx2Inputs {
  const double* b0;
  const double* b1;
  const double* b2;
  const double* b3;
  const double* w;  // the window to apply as the samples are read, if Windowed
};

// x[e] and x[e+1] of the four blocks, block b in lane b (e even), each
// times w[e] and w[e+1] if Windowed (apply_window's products). The 128-bit
// halves are inserted from memory, so two shuffles give two vectors.
template <bool Windowed = false>
inline void avx2_load_pair(const Avx2Inputs& in, int e, V& lo, V& hi) noexcept {
  const V ac = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(in.b0 + e)), _mm_loadu_pd(in.b2 + e), 1);
  const V bd = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(in.b1 + e)), _mm_loadu_pd(in.b3 + e), 1);
  lo = _mm256_unpacklo_pd(ac, bd);
  hi = _mm256_unpackhi_pd(ac, bd);
  if constexpr (Windowed) {
    lo = avx2_mul(lo, avx2_splat(in.w + e));
    hi = avx2_mul(hi, avx2_splat(in.w + e + 1));
  }
}

// Two fold values from the pairs at e1 and e2:
//   first = x[e1] - x[e2+1],  second = x[e1+1] - x[e2]
template <bool Windowed>
inline void avx2_fold_diff(const Avx2Inputs& in, int e1, int e2, V& first, V& second) noexcept {
  V lo1, hi1, lo2, hi2;
  avx2_load_pair<Windowed>(in, e1, lo1, hi1);
  avx2_load_pair<Windowed>(in, e2, lo2, hi2);
  first = avx2_sub(lo1, hi2);
  second = avx2_sub(hi1, lo2);
}

//   first = -x[e1] - x[e2+1],  second = -x[e1+1] - x[e2]
template <bool Windowed>
inline void avx2_fold_negsum(const Avx2Inputs& in, int e1, int e2, V& first, V& second) noexcept {
  V lo1, hi1, lo2, hi2;
  avx2_load_pair<Windowed>(in, e1, lo1, hi1);
  avx2_load_pair<Windowed>(in, e2, lo2, hi2);
  first = avx2_sub(avx2_neg(lo1), hi2);
  second = avx2_sub(avx2_neg(hi1), lo2);
}

// The four output blocks of a batch, held in locals: the stores below may
// alias anything, so pointers read through out[] would be reloaded.
struct Avx2Blocks {
  double* b0;
  double* b1;
  double* b2;
  double* b3;
};

// Block b receives lane b of r0..r3 at p..p+3, stored as 128-bit halves.
inline void avx2_store_blocks(const Avx2Blocks& out, int p, V r0, V r1, V r2, V r3) noexcept {
  const V t0 = _mm256_unpacklo_pd(r0, r1);  // r0[0] r1[0] r0[2] r1[2]
  const V t1 = _mm256_unpackhi_pd(r0, r1);  // r0[1] r1[1] r0[3] r1[3]
  const V t2 = _mm256_unpacklo_pd(r2, r3);
  const V t3 = _mm256_unpackhi_pd(r2, r3);
  _mm_storeu_pd(out.b0 + p, _mm256_castpd256_pd128(t0));
  _mm_storeu_pd(out.b0 + p + 2, _mm256_castpd256_pd128(t2));
  _mm_storeu_pd(out.b1 + p, _mm256_castpd256_pd128(t1));
  _mm_storeu_pd(out.b1 + p + 2, _mm256_castpd256_pd128(t3));
  _mm_storeu_pd(out.b2 + p, _mm256_extractf128_pd(t0, 1));
  _mm_storeu_pd(out.b2 + p + 2, _mm256_extractf128_pd(t2, 1));
  _mm_storeu_pd(out.b3 + p, _mm256_extractf128_pd(t1, 1));
  _mm_storeu_pd(out.b3 + p + 2, _mm256_extractf128_pd(t3, 1));
}

// The span-4 stage with placement for one group of all four blocks:
// z[p..p+3] receive the butterfly of a, b, c, d.
inline void avx2_span4_place_x4(Avx2Complex* z, int p, V ar, V ai, V br, V bi, V cr, V ci, V dr,
                                V di) noexcept {
  const Avx2Quad y = avx2_butterfly(ar, ai, br, bi, cr, ci, dr, di);
  z[p].r = y.r[0];
  z[p].i = y.i[0];
  z[p + 1].r = y.r[1];
  z[p + 1].i = y.i[1];
  z[p + 2].r = y.r[2];
  z[p + 2].i = y.i[2];
  z[p + 3].r = y.r[3];
  z[p + 3].i = y.i[3];
}

// A radix-4 stage of span L on four interleaved 128-point sequences. The
// twiddles depend on j only, so j runs outside the groups.
template <int L>
void avx2_fft128x4_radix4(Avx2Complex* z, const double* wc, const double* ws) noexcept {
  constexpr int q = L / 4;
  for (int j = 0; j < q; ++j) {
    const V w1c = avx2_splat(wc + q + j), w1s = avx2_splat(ws + q + j);
    const V w2c = avx2_splat(wc + 2 * q + j), w2s = avx2_splat(ws + 2 * q + j);
    const V w3c = avx2_splat(wc + 3 * q + j), w3s = avx2_splat(ws + 3 * q + j);
    for (int g = 0; g < 128; g += L) {
      Avx2Complex* x0 = z + g + j;
      Avx2Complex* x1 = x0 + q;
      Avx2Complex* x2 = x1 + q;
      Avx2Complex* x3 = x2 + q;
      V br, bi, cr, ci, dr, di;
      avx2_twiddle(w2c, w2s, x1->r, x1->i, br, bi);
      avx2_twiddle(w1c, w1s, x2->r, x2->i, cr, ci);
      avx2_twiddle(w3c, w3s, x3->r, x3->i, dr, di);
      const Avx2Quad y = avx2_butterfly(x0->r, x0->i, br, bi, cr, ci, dr, di);
      x0->r = y.r[0];
      x0->i = y.i[0];
      x1->r = y.r[1];
      x1->i = y.i[1];
      x2->r = y.r[2];
      x2->i = y.i[2];
      x3->r = y.r[3];
      x3->i = y.i[3];
    }
  }
}

// The 128-point FFT of four interleaved sequences after the fused span-4
// stage, up to the final radix-2 stage: spans 16 and 64.
void avx2_fft128x4(Avx2Complex* z, const double* wc, const double* ws) noexcept {
  avx2_fft128x4_radix4<16>(z, wc, ws);
  avx2_fft128x4_radix4<64>(z, wc, ws);
}

// The final radix-2 stage of the 128-point FFT for the four index pairs
// (n[j], n[j] + 64), j = 0..3, with twiddle entries 64 + n[j]:
// X[n] = x[n] + t, X[n+64] = x[n] - t, t = W^n x[n+64]. Outputs go to
// lo[j] (index n[j]) and hi[j] (index n[j] + 64).
inline void avx2_fft128x4_radix2(const Avx2Complex* z, const double* wc, const double* ws, const int* n,
                                 Avx2Complex* lo, Avx2Complex* hi) noexcept {
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    const int a = n[j];
    V tr, ti;
    avx2_twiddle(avx2_splat(wc + 64 + a), avx2_splat(ws + 64 + a), z[a + 64].r, z[a + 64].i, tr, ti);
    lo[j].r = avx2_add(z[a].r, tr);
    lo[j].i = avx2_add(z[a].i, ti);
    hi[j].r = avx2_sub(z[a].r, tr);
    hi[j].i = avx2_sub(z[a].i, ti);
  }
}

// The pre-rotation of one group with the span-4 stage and placement: a, b,
// c, d come from k = g, g + 64, g + 32, g + 96.
inline void avx2_rotate_place_x4(Avx2Complex* z, const double* c, const double* s, const std::uint16_t* rev, int g,
                                 const V* ur, const V* ui) noexcept {
  V vr[4], vi[4];
  constexpr int offset[4] = {0, 64, 32, 96};
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    const int k = g + offset[q];
    avx2_twiddle(avx2_splat(c + k), avx2_splat(s + k), ur[q], ui[q], vr[q], vi[q]);
  }
  avx2_span4_place_x4(z, rev[g], vr[0], vi[0], vr[1], vi[1], vr[2], vi[2], vr[3], vi[3]);
}

// With Windowed, the inputs are the samples before apply_window, whose
// products are formed as the fold reads them.
template <bool Windowed>
void avx2_mdct512_batch4(const ForwardBatchTables& t, const double* const in[4], double* const out[4]) noexcept {
  const Avx2Inputs x = {in[0], in[1], in[2], in[3], t.window};

  // The fold of fold512 (ur[k] = u[2k], ui[k] = u[255-2k]), the pre-rotation
  // and the span-4 stage with placement. Group g takes a, b, c, d from
  // k = g, g + 64, g + 32, g + 96:
  //   k < 64:  ur = -x[383-2k] - x[384+2k],  ui = x[127-2k] - x[128+2k]
  //   k >= 64: ur = x[2k-128] - x[383-2k],   ui = -x[128+2k] - x[639-2k]
  // Groups g and h = 31 - g read the 32 samples of 16 adjacent pairs: with
  // m = 2g, group g's sums (of a, b, c, d in turn) are
  //   ur: -x[383-m] - x[384+m], x[m] - x[255-m], -x[319-m] - x[448+m], x[64+m] - x[191-m]
  //   ui: x[127-m] - x[128+m], -x[256+m] - x[511-m], x[63-m] - x[192+m], -x[320+m] - x[447-m]
  // and group h's (2h = 62 - m)
  //   ur: -x[321+m] - x[446-m], x[62-m] - x[193+m], -x[257+m] - x[510-m], x[126-m] - x[129+m]
  //   ui: x[65+m] - x[190-m], -x[318-m] - x[449+m], x[1+m] - x[254-m], -x[382-m] - x[385+m]
  alignas(32) Avx2Complex z[128];
  for (int g = 0; g < 16; ++g) {
    const int m = 2 * g;
    V gr[4], gi[4], hr[4], hi[4];
    avx2_fold_diff<Windowed>(x, m, 254 - m, gr[1], hi[2]);
    avx2_fold_diff<Windowed>(x, 62 - m, 192 + m, hr[1], gi[2]);
    avx2_fold_diff<Windowed>(x, 64 + m, 190 - m, gr[3], hi[0]);
    avx2_fold_diff<Windowed>(x, 126 - m, 128 + m, hr[3], gi[0]);
    avx2_fold_negsum<Windowed>(x, 256 + m, 510 - m, gi[1], hr[2]);
    avx2_fold_negsum<Windowed>(x, 318 - m, 448 + m, hi[1], gr[2]);
    avx2_fold_negsum<Windowed>(x, 320 + m, 446 - m, gi[3], hr[0]);
    avx2_fold_negsum<Windowed>(x, 382 - m, 384 + m, hi[3], gr[0]);
    avx2_rotate_place_x4(z, t.pre_cos, t.pre_sin, t.rev, g, gr, gi);
    avx2_rotate_place_x4(z, t.pre_cos, t.pre_sin, t.rev, 31 - g, hr, hi);
  }

  avx2_fft128x4(z, t.fft_cos, t.fft_sin);

  // The final radix-2 stage, then post-rotation and scale, E[n] = out[2n] =
  // scale*pr[n] and O[n] = out[255-2n] = (-scale)*pi[n], written four
  // outputs of each block at a time: out[4u..4u+3] = E[2u], O[127-2u],
  // E[2u+1], O[126-2u]. Groups u, 63-u, 31-u and 32+u need n = 2u, 2u+1,
  // 62-2u, 63-2u and the same plus 64, which are the radix-2 pairs.
  const Avx2Blocks blocks = {out[0], out[1], out[2], out[3]};
  const V sp = _mm256_set1_pd(-1.0 / 256.0), sm = _mm256_set1_pd(1.0 / 256.0);
  for (int u = 0; u < 16; ++u) {
    const int n[4] = {2 * u, 2 * u + 1, 62 - 2 * u, 63 - 2 * u};
    Avx2Complex y[8];  // n[0..3], then n[0..3] + 64
    avx2_fft128x4_radix2(z, t.fft_cos, t.fft_sin, n, y, y + 4);
    V e[8], o[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      const int k = n[j & 3] + (j & 4) * 16;
      V pr, pi;
      avx2_twiddle(avx2_splat(t.post_cos + k), avx2_splat(t.post_sin + k), y[j].r, y[j].i, pr, pi);
      e[j] = avx2_mul(sp, pr);
      o[j] = avx2_mul(sm, pi);
    }
    // E/O of 2u: [0], 2u+1: [1], 62-2u: [2], 63-2u: [3], 64+2u: [4],
    // 65+2u: [5], 126-2u: [6], 127-2u: [7].
    avx2_store_blocks(blocks, 4 * u, e[0], o[7], e[1], o[6]);           // u
    avx2_store_blocks(blocks, 252 - 4 * u, e[6], o[1], e[7], o[0]);     // 63-u
    avx2_store_blocks(blocks, 124 - 4 * u, e[2], o[5], e[3], o[4]);     // 31-u
    avx2_store_blocks(blocks, 128 + 4 * u, e[4], o[3], e[5], o[2]);     // 32+u
  }
}

template <bool Synthesis>
void avx2_imdct512_batch4_to(const InverseBatchTables& t, const double* const in[4], double* const out[4],
                             double* const delay[4], float* const pcm[4]) noexcept {
  const Avx2Inputs x = {in[0], in[1], in[2], in[3], nullptr};

  // Conjugated pre-rotation and the span-4 stage with placement; group g
  // takes a, b, c, d from k = g, g + 64, g + 32, g + 96, each from x[2k] and
  // x[255-2k]. With h = 31 - g, the pair at 2k holds x[2k] of group g and
  // x[255-2k'] of group h (k' = 127 - k), the pair at 254 - 2k the reverse.
  alignas(32) Avx2Complex z[128];
  constexpr int offset[4] = {0, 64, 32, 96};
  for (int g = 0; g < 16; ++g) {
    const int h = 31 - g;
    V ge[4], go[4], he[4], ho[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      const int k = g + offset[q];  // k' = 127 - k = h + offset[3 - q]
      avx2_load_pair(x, 2 * k, ge[q], ho[3 - q]);
      avx2_load_pair(x, 254 - 2 * k, he[3 - q], go[q]);
    }
    V zr[4], zi[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      const int k = g + offset[q];
      const V wc = avx2_splat(t.xcos + k), ws = avx2_splat(t.xsin + k);
      zr[q] = avx2_sub(avx2_mul(go[q], wc), avx2_mul(ge[q], ws));
      zi[q] = avx2_neg(avx2_add(avx2_mul(ge[q], wc), avx2_mul(go[q], ws)));
    }
    avx2_span4_place_x4(z, t.rev[g], zr[0], zi[0], zr[1], zi[1], zr[2], zi[2], zr[3], zi[3]);
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      const int k = h + offset[q];
      const V wc = avx2_splat(t.xcos + k), ws = avx2_splat(t.xsin + k);
      zr[q] = avx2_sub(avx2_mul(ho[q], wc), avx2_mul(he[q], ws));
      zi[q] = avx2_neg(avx2_add(avx2_mul(he[q], wc), avx2_mul(ho[q], ws)));
    }
    avx2_span4_place_x4(z, t.rev[h], zr[0], zi[0], zr[1], zi[1], zr[2], zi[2], zr[3], zi[3]);
  }

  avx2_fft128x4(z, t.fft_cos, t.fft_sin);

  // The final radix-2 stage, conjugation and post-rotation,
  // y = (re - i*im) * (xcos + i*xsin), then windowing and de-interleaving
  // (window_long in imdct.cpp), n = 0..63:
  //   x[2n]     = -yi[64+n]   x[2n+1]   =  yr[63-n]
  //   x[128+2n] = -yr[n]      x[129+2n] =  yi[127-n]
  //   x[256+2n] = -yr[64+n]   x[257+2n] =  yi[63-n]
  //   x[384+2n] =  yi[n]      x[385+2n] = -yr[127-n]
  // each times w at its own output index. For even n the outputs four at a
  // time need y at n, n+1, 62-n, 63-n and 64 above (the radix-2 pairs);
  // n and 62-n share them.
  const double* w = t.window;
  double* const o[4] = {out[0], out[1], out[2], out[3]};  // held in locals, as Avx2Blocks
  double* const d[4] = {delay[0], delay[1], delay[2], delay[3]};
  float* const f[4] = {pcm[0], pcm[1], pcm[2], pcm[3]};
  auto put = [&](int p, V r0, V r1, V r2, V r3) {  // r_j: output p + j of every block
    if constexpr (!Synthesis) {
      avx2_store_blocks(Avx2Blocks{o[0], o[1], o[2], o[3]}, p, avx2_mul(r0, avx2_splat(w + p)),
                        avx2_mul(r1, avx2_splat(w + p + 1)), avx2_mul(r2, avx2_splat(w + p + 2)),
                        avx2_mul(r3, avx2_splat(w + p + 3)));
    } else {
      avx2_transpose4(r0, r1, r2, r3);  // now r_b: outputs p..p+3 of block b, windowed below
      const V wp = avx2_load(w + p);
      const V x[4] = {avx2_mul(r0, wp), avx2_mul(r1, wp), avx2_mul(r2, wp), avx2_mul(r3, wp)};
#pragma GCC unroll 4
      for (int b = 0; b < 4; ++b) {
        if (p < 256)
          avx2_overlap_add4(x[b], d[b], f[b], p);
        else
          avx2_store(d[b] + p - 256, x[b]);
      }
    }
  };
  for (int n = 0; n < 32; n += 2) {
    const int idx[4] = {n, n + 1, 62 - n, 63 - n};
    Avx2Complex v[8];  // idx[0..3], then idx[0..3] + 64
    avx2_fft128x4_radix2(z, t.fft_cos, t.fft_sin, idx, v, v + 4);
    V yr[8], yi[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      const int i = idx[j & 3] + (j & 4) * 16;
      avx2_twiddle(avx2_splat(t.xcos + i), avx2_splat(t.xsin + i), v[j].r, avx2_neg(v[j].i), yr[j], yi[j]);
    }
    // y[n] = [0], y[n+1] = [1], y[62-n] = [2], y[63-n] = [3], y[64+n] = [4],
    // y[65+n] = [5], y[126-n] = [6], y[127-n] = [7]; with m = 62 - n the
    // roles swap: y[m] = [2], y[m+1] = [3], y[62-m] = [0], y[63-m] = [1],
    // y[64+m] = [6], y[65+m] = [7], y[126-m] = [4], y[127-m] = [5].
    const int m = 62 - n;
    // The first half first, as in avx2_imdct512_to.
    // The negations of window_long come with the signed window.
    put(2 * n, yi[4], yr[3], yi[5], yr[2]);
    put(128 + 2 * n, yr[0], yi[7], yr[1], yi[6]);
    put(2 * m, yi[6], yr[1], yi[7], yr[0]);
    put(128 + 2 * m, yr[2], yi[5], yr[3], yi[4]);
    put(256 + 2 * n, yr[4], yi[3], yr[5], yi[2]);
    put(384 + 2 * n, yi[0], yr[7], yi[1], yr[6]);
    put(256 + 2 * m, yr[6], yi[1], yr[7], yi[0]);
    put(384 + 2 * m, yi[2], yr[5], yi[3], yr[4]);
  }
}

void avx2_imdct512_batch4(const InverseBatchTables& t, const double* const in[4], double* const out[4]) noexcept {
  double* const none[4] = {};
  float* const no_pcm[4] = {};
  avx2_imdct512_batch4_to<false>(t, in, out, none, no_pcm);
}

void avx2_imdct512_overlap_add_batch4(const InverseBatchTables& t, const double* const in[4],
                                      double* const delay[4], float* const pcm[4]) noexcept {
  double* const none[4] = {};
  avx2_imdct512_batch4_to<true>(t, in, none, delay, pcm);
}

}  // namespace

constinit const TransformKernels kAvx2TransformKernels = {
    avx2_apply_window,       avx2_mdct_pre_twiddle,           avx2_mdct_post_twiddle, avx2_imdct_pre_twiddle,
    avx2_conjugate_copy,     avx2_imdct_post_twiddle,         avx2_imdct256_pair_post_twiddle,
    avx2_overlap_add,        avx2_mdct512<false>,             avx2_mdct512<true>,
    avx2_imdct512,           avx2_imdct512_overlap_add,       avx2_mdct512_batch4<false>,
    avx2_mdct512_batch4<true>, avx2_imdct512_batch4,          avx2_imdct512_overlap_add_batch4,
};

}  // namespace ac3::dsp_detail
