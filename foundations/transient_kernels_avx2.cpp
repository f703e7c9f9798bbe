// The transient detectors' filter sections for four channels at once, one
// per lane of a 256-bit vector: the arithmetic of the two-lane kernel
// (transient_kernels_sse2.cpp), step for step, so each lane gives the same
// values. Two channels take the two-lane kernel.
#include <immintrin.h>

#include "foundations/transient_kernels_internal.hpp"

namespace ac3::foundations_detail {
namespace {

struct avx2_Section {
  __m256d b0, b1, b2, a1, a2, x1, x2, y1, y2;
};

avx2_Section avx2_gather(const Biquad* const (&q)[4]) noexcept {
  avx2_Section s;
  s.b0 = _mm256_setr_pd(q[0]->b0, q[1]->b0, q[2]->b0, q[3]->b0);
  s.b1 = _mm256_setr_pd(q[0]->b1, q[1]->b1, q[2]->b1, q[3]->b1);
  s.b2 = _mm256_setr_pd(q[0]->b2, q[1]->b2, q[2]->b2, q[3]->b2);
  s.a1 = _mm256_setr_pd(q[0]->a1, q[1]->a1, q[2]->a1, q[3]->a1);
  s.a2 = _mm256_setr_pd(q[0]->a2, q[1]->a2, q[2]->a2, q[3]->a2);
  s.x1 = _mm256_setr_pd(q[0]->x1, q[1]->x1, q[2]->x1, q[3]->x1);
  s.x2 = _mm256_setr_pd(q[0]->x2, q[1]->x2, q[2]->x2, q[3]->x2);
  s.y1 = _mm256_setr_pd(q[0]->y1, q[1]->y1, q[2]->y1, q[3]->y1);
  s.y2 = _mm256_setr_pd(q[0]->y2, q[1]->y2, q[2]->y2, q[3]->y2);
  return s;
}

void avx2_scatter(const avx2_Section& s, Biquad* const (&q)[4]) noexcept {
  alignas(32) double x1[4], x2[4], y1[4], y2[4];
  _mm256_store_pd(x1, s.x1);
  _mm256_store_pd(x2, s.x2);
  _mm256_store_pd(y1, s.y1);
  _mm256_store_pd(y2, s.y2);
  for (int lane = 0; lane < 4; ++lane) {
    q[lane]->x1 = x1[lane];
    q[lane]->x2 = x2[lane];
    q[lane]->y1 = y1[lane];
    q[lane]->y2 = y2[lane];
  }
}

// b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, added in that order.
inline __m256d avx2_section_output(const avx2_Section& s, __m256d x, __m256d x1, __m256d x2, __m256d y1,
                                   __m256d y2) noexcept {
  __m256d y = _mm256_mul_pd(s.b0, x);
  y = _mm256_add_pd(y, _mm256_mul_pd(s.b1, x1));
  y = _mm256_add_pd(y, _mm256_mul_pd(s.b2, x2));
  y = _mm256_sub_pd(y, _mm256_mul_pd(s.a1, y1));
  return _mm256_sub_pd(y, _mm256_mul_pd(s.a2, y2));
}

// The larger of the peak and |v|; vmaxpd keeps the peak when |v| is NaN.
inline __m256d avx2_raise_peak(__m256d peak, __m256d v) noexcept {
  return _mm256_max_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), v), peak);
}

void avx2_filter4(Biquad* const (&first)[4], Biquad* const (&second)[4], const float* const (&blocks)[4],
                  double (&peaks)[4][4]) noexcept {
  avx2_Section a = avx2_gather(reinterpret_cast<const Biquad* const(&)[4]>(first));
  avx2_Section b = avx2_gather(reinterpret_cast<const Biquad* const(&)[4]>(second));
  __m256d peak[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
  // Four samples of each channel at a time, turned into four vectors of one
  // sample of every channel.
  for (int i = 0; i < 256; i += 4) {
    __m128 r0 = _mm_loadu_ps(blocks[0] + i);
    __m128 r1 = _mm_loadu_ps(blocks[1] + i);
    __m128 r2 = _mm_loadu_ps(blocks[2] + i);
    __m128 r3 = _mm_loadu_ps(blocks[3] + i);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    const __m256d in[4] = {_mm256_cvtps_pd(r0), _mm256_cvtps_pd(r1), _mm256_cvtps_pd(r2), _mm256_cvtps_pd(r3)};
    __m256d& p = peak[i / 64];
    for (int j = 0; j < 4; ++j) {
      const __m256d y = avx2_section_output(a, in[j], a.x1, a.x2, a.y1, a.y2);
      // The first two samples go through the second section with its own
      // input history; from then on that history is the first section's
      // output history.
      const bool own = i == 0 && j < 2;
      const __m256d z = avx2_section_output(b, y, own ? b.x1 : a.y1, own ? b.x2 : a.y2, b.y1, b.y2);
      if (own) {
        b.x2 = b.x1;
        b.x1 = y;
      }
      a.x2 = a.x1;
      a.x1 = in[j];
      a.y2 = a.y1;
      a.y1 = y;
      b.y2 = b.y1;
      b.y1 = z;
      p = avx2_raise_peak(p, z);
    }
  }
  b.x1 = a.y1;
  b.x2 = a.y2;
  avx2_scatter(a, first);
  avx2_scatter(b, second);
  for (int q = 0; q < 4; ++q) {
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, peak[q]);
    for (int lane = 0; lane < 4; ++lane) peaks[lane][q] = lanes[lane];
  }
}

}  // namespace

constinit const TransientKernels kAvx2TransientKernels = {sse2_filter2, avx2_filter4};

}  // namespace ac3::foundations_detail
