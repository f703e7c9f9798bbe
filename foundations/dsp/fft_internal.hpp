// Split-array complex FFTs (separate real and imaginary arrays of doubles),
// forward kernel e^(-2*pi*i/L), decimation in time, input already in
// bit-reversed order. The 128- and 64-point FFTs serve the transforms and the
// QMF banks; the stage functions are shared with the 512-point DFT.
//
// Stages: radix-4 butterflies of span 4 (no twiddles), 16, 64 (and 256 for
// 512 points); a 128- or 512-point FFT ends with one radix-2 stage spanning
// the whole array. The span-4 stage is fused with the bit-reversed placement
// of the input, so the callers supply the FFT input in natural order.
//
// Rounding contract (a SIMD version must compute exactly these expressions):
//   twiddle product   W*x = (Wr*xr - Wi*xi) + i(Wr*xi + Wi*xr), two products
//                     and one add per component; applied for every j, also
//                     j = 0 (W = 1), except in the span-4 stage, which has none
//   radix-4, q = L/4  a = x[g+j], b = W^2j x[g+q+j], c = W^j x[g+2q+j],
//                     d = W^3j x[g+3q+j];
//                     x[g+j]    = (a+b) + (c+d)
//                     x[g+q+j]  = (a-b) - i(c-d): re (a-b)r + (c-d)i, im (a-b)i - (c-d)r
//                     x[g+2q+j] = (a+b) - (c+d)
//                     x[g+3q+j] = (a-b) + i(c-d): re (a-b)r - (c-d)i, im (a-b)i + (c-d)r
//   radix-2, h = N/2  t = W^j x[h+j]; x[j] = x[j] + t; x[h+j] = x[j] - t
// Every operation is lane-wise, so any vector width reproduces it bit for bit.
#pragma once

#include <array>
#include <cstdint>

#include "foundations/dsp/vec2_internal.hpp"

namespace ac3::dsp_detail {

// Twiddles and bit reversal of an N-point FFT (N = 64, 128 or 512). For each
// radix-4 stage of span L, q = L/4, entries q+j, 2q+j, 3q+j (j < q) hold
// e^(-2*pi*i*j/L), e^(-2*pi*i*2j/L), e^(-2*pi*i*3j/L); when log2(N) is odd,
// entries N/2 + j hold e^(-2*pi*i*j/N) for the final radix-2 stage. Entry 0
// is unused. cos holds the real parts, sin the imaginary parts.
template <int N>
struct FftTables {
  alignas(32) std::array<double, N> cos{};
  alignas(32) std::array<double, N> sin{};
  alignas(32) std::array<std::uint16_t, N> rev{};
};

// Fills the tables of an n-point FFT (n a power of two, 4..4096).
void fill_fft_tables(int n, double* cos, double* sin, std::uint16_t* rev) noexcept;

template <int N>
FftTables<N> make_fft_tables() noexcept {
  FftTables<N> t;
  fill_fft_tables(N, t.cos.data(), t.sin.data(), t.rev.data());
  return t;
}

// The first radix-4 stage (span 4, no twiddles) fused with the bit-reversed
// placement of the input. With the input v in natural order, the group of
// four at rev[k0] (k0 < N/4) holds a = v[k0], b = v[k0 + N/2],
// c = v[k0 + N/4], d = v[k0 + 3N/4]; this writes that group's butterfly
// outputs, for the two groups k0 and k0 + 1 given as the two vector lanes.
inline void fft_span4_scatter(double* re, double* im, const std::uint16_t* rev, int k0, Vec2 ar, Vec2 ai,
                              Vec2 br, Vec2 bi, Vec2 cr, Vec2 ci, Vec2 dr, Vec2 di) noexcept {
  const Vec2 spr = ar + br, spi = ai + bi;  // a+b
  const Vec2 smr = ar - br, smi = ai - bi;  // a-b
  const Vec2 tpr = cr + dr, tpi = ci + di;  // c+d
  const Vec2 tmr = cr - dr, tmi = ci - di;  // c-d
  const Vec2 y0r = spr + tpr, y0i = spi + tpi;
  const Vec2 y1r = smr + tmi, y1i = smi - tmr;
  const Vec2 y2r = spr - tpr, y2i = spi - tpi;
  const Vec2 y3r = smr - tmi, y3i = smi + tmr;
  const int p0 = rev[k0], p1 = rev[k0 + 1];
  store2(re + p0, lo2(y0r, y1r));
  store2(re + p0 + 2, lo2(y2r, y3r));
  store2(im + p0, lo2(y0i, y1i));
  store2(im + p0 + 2, lo2(y2i, y3i));
  store2(re + p1, hi2(y0r, y1r));
  store2(re + p1 + 2, hi2(y2r, y3r));
  store2(im + p1, hi2(y0i, y1i));
  store2(im + p1 + 2, hi2(y2i, y3i));
}

// Places an N-point input given in natural order (vr, vi) through the fused
// first stage; with Conjugate the imaginary parts enter negated.
template <int N, bool Conjugate>
inline void fft_place(const double* vr, const double* vi, const std::uint16_t* rev, double* re,
                      double* im) noexcept {
  for (int k0 = 0; k0 < N / 4; k0 += 2) {
    const int kb = k0 + N / 2, kc = k0 + N / 4, kd = k0 + 3 * N / 4;
    Vec2 ai = load2(vi + k0), bi = load2(vi + kb), ci = load2(vi + kc), di = load2(vi + kd);
    if constexpr (Conjugate) {
      ai = -ai;
      bi = -bi;
      ci = -ci;
      di = -di;
    }
    fft_span4_scatter(re, im, rev, k0, load2(vr + k0), ai, load2(vr + kb), bi, load2(vr + kc), ci,
                      load2(vr + kd), di);
  }
}

// Radix-4 stage of span L >= 16 on an N-point array, two values of j per step.
template <int N, int L>
inline void fft_stage_radix4(double* re, double* im, const double* wc, const double* ws) noexcept {
  static_assert(L >= 16 && L <= N && N % L == 0);
  constexpr int q = L / 4;
  for (int g = 0; g < N; g += L) {
    for (int j = 0; j < q; j += 2) {
      const int i0 = g + j, i1 = i0 + q, i2 = i1 + q, i3 = i2 + q;
      const Vec2 w1c = load2(wc + q + j), w1s = load2(ws + q + j);
      const Vec2 w2c = load2(wc + 2 * q + j), w2s = load2(ws + 2 * q + j);
      const Vec2 w3c = load2(wc + 3 * q + j), w3s = load2(ws + 3 * q + j);
      const Vec2 ar = load2(re + i0), ai = load2(im + i0);
      const Vec2 x1r = load2(re + i1), x1i = load2(im + i1);
      const Vec2 x2r = load2(re + i2), x2i = load2(im + i2);
      const Vec2 x3r = load2(re + i3), x3i = load2(im + i3);
      const Vec2 br = w2c * x1r - w2s * x1i, bi = w2c * x1i + w2s * x1r;
      const Vec2 cr = w1c * x2r - w1s * x2i, ci = w1c * x2i + w1s * x2r;
      const Vec2 dr = w3c * x3r - w3s * x3i, di = w3c * x3i + w3s * x3r;
      const Vec2 spr = ar + br, spi = ai + bi;
      const Vec2 smr = ar - br, smi = ai - bi;
      const Vec2 tpr = cr + dr, tpi = ci + di;
      const Vec2 tmr = cr - dr, tmi = ci - di;
      store2(re + i0, spr + tpr);
      store2(im + i0, spi + tpi);
      store2(re + i1, smr + tmi);
      store2(im + i1, smi - tmr);
      store2(re + i2, spr - tpr);
      store2(im + i2, spi - tpi);
      store2(re + i3, smr - tmi);
      store2(im + i3, smi + tmr);
    }
  }
}

// Final radix-2 stage spanning all N points, twiddles at entries N/2 + j.
template <int N>
inline void fft_stage_radix2(double* re, double* im, const double* wc, const double* ws) noexcept {
  constexpr int h = N / 2;
  for (int j = 0; j < h; j += 2) {
    const Vec2 wr = load2(wc + h + j), wi = load2(ws + h + j);
    const Vec2 xr = load2(re + h + j), xi = load2(im + h + j);
    const Vec2 tr = wr * xr - wi * xi, ti = wr * xi + wi * xr;
    const Vec2 ar = load2(re + j), ai = load2(im + j);
    store2(re + j, ar + tr);
    store2(im + j, ai + ti);
    store2(re + h + j, ar - tr);
    store2(im + h + j, ai - ti);
  }
}

// The remaining stages (span 16 onwards) of the 128- and 64-point FFTs, in
// place, after fft_span4_scatter has placed the input; tables of make_fft_tables<N>.
void fft128_after_span4(double* re, double* im, const double* wc, const double* ws) noexcept;
void fft64_after_span4(double* re, double* im, const double* wc, const double* ws) noexcept;

}  // namespace ac3::dsp_detail
