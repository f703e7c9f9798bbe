// The transient detectors' filter sections for two channels at once, one
// per lane of a 128-bit vector. Each lane does the arithmetic of
// Biquad::process in the same order, so it gives the same values as the
// scalar filter; side by side the independent recurrences of two channels
// overlap in time. (More pairs in one pass gain nothing: one pair already
// keeps the 128-bit units busy.)
#include <emmintrin.h>

#include "foundations/transient_kernels_internal.hpp"

namespace ac3::foundations_detail {
namespace {

typedef double V2 __attribute__((vector_size(16)));
typedef long long V2mask __attribute__((vector_size(16)));

struct Section2 {
  V2 b0, b1, b2, a1, a2, x1, x2, y1, y2;

  V2 process(V2 x) noexcept {
    const V2 y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

Section2 gather(const Biquad& a, const Biquad& b) noexcept {
  Section2 s;
  s.b0 = V2{a.b0, b.b0};
  s.b1 = V2{a.b1, b.b1};
  s.b2 = V2{a.b2, b.b2};
  s.a1 = V2{a.a1, b.a1};
  s.a2 = V2{a.a2, b.a2};
  s.x1 = V2{a.x1, b.x1};
  s.x2 = V2{a.x2, b.x2};
  s.y1 = V2{a.y1, b.y1};
  s.y2 = V2{a.y2, b.y2};
  return s;
}

void scatter(const Section2& s, int lane, Biquad& q) noexcept {
  q.x1 = s.x1[lane];
  q.x2 = s.x2[lane];
  q.y1 = s.y1[lane];
  q.y2 = s.y2[lane];
}

// Comparisons with a NaN fail, so a NaN never becomes the running maximum.
V2 raise_peak(V2 peak, V2 value) noexcept {
  const V2 a = reinterpret_cast<V2>(reinterpret_cast<V2mask>(value) & ~reinterpret_cast<V2mask>(V2{-0.0, -0.0}));
  // maxpd is exactly `a > peak ? a : peak`, the second operand when either is NaN.
  return reinterpret_cast<V2>(_mm_max_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(peak)));
}

void filter4(Biquad* const (&first)[4], Biquad* const (&second)[4], const float* const (&blocks)[4],
             double (&peaks)[4][4]) noexcept {
  for (int pair = 0; pair < 4; pair += 2) {
    Biquad* const first2[2] = {first[pair], first[pair + 1]};
    Biquad* const second2[2] = {second[pair], second[pair + 1]};
    const float* const blocks2[2] = {blocks[pair], blocks[pair + 1]};
    double peaks2[2][4];
    sse2_filter2(first2, second2, blocks2, peaks2);
    for (int q = 0; q < 4; ++q) {
      peaks[pair][q] = peaks2[0][q];
      peaks[pair + 1][q] = peaks2[1][q];
    }
  }
}

}  // namespace

void sse2_filter2(Biquad* const (&first)[2], Biquad* const (&second)[2], const float* const (&blocks)[2],
                  double (&peaks)[2][4]) noexcept {
  const float* x0 = blocks[0];
  const float* x1 = blocks[1];
  Section2 a = gather(*first[0], *first[1]);
  Section2 b = gather(*second[0], *second[1]);
  V2 peak[4] = {};
  const auto input = [&](int i) { return V2{static_cast<double>(x0[i]), static_cast<double>(x1[i])}; };
  // The first two samples through both sections as they stand.
  for (int i = 0; i < 2; ++i) peak[0] = raise_peak(peak[0], b.process(a.process(input(i))));
  // From here on the second section's input history is the first section's
  // output history, so it is read from there: fewer values to carry from
  // sample to sample, and the same arithmetic.
  for (int quarter = 0; quarter < 4; ++quarter) {
    for (int i = quarter == 0 ? 2 : 64 * quarter; i < 64 * quarter + 64; ++i) {
      const V2 in = input(i);
      const V2 y = a.b0 * in + a.b1 * a.x1 + a.b2 * a.x2 - a.a1 * a.y1 - a.a2 * a.y2;
      const V2 z = b.b0 * y + b.b1 * a.y1 + b.b2 * a.y2 - b.a1 * b.y1 - b.a2 * b.y2;
      a.x2 = a.x1;
      a.x1 = in;
      a.y2 = a.y1;
      a.y1 = y;
      b.y2 = b.y1;
      b.y1 = z;
      peak[quarter] = raise_peak(peak[quarter], z);
    }
  }
  b.x1 = a.y1;
  b.x2 = a.y2;
  for (int lane = 0; lane < 2; ++lane) {
    scatter(a, lane, *first[lane]);
    scatter(b, lane, *second[lane]);
    for (int q = 0; q < 4; ++q) peaks[lane][q] = peak[q][lane];
  }
}

constinit const TransientKernels kSse2TransientKernels = {sse2_filter2, filter4};

}  // namespace ac3::foundations_detail
