// The band sums on 128-bit vectors: six block energies two to a register,
// so that no addition waits on the one before it in its own sum; the blend
// code's logarithms as two lanes of exponent fields and significand
// products; the finiteness test by OR of unordered lanes.
#include <algorithm>
#include <bit>

#include <emmintrin.h>

#include "foundations/energy_kernels_internal.hpp"

namespace ac3::foundations_detail {
namespace {

void six_energies(const double* const (&x)[6], int first, int end, double (&energies)[6]) noexcept {
  __m128d e01 = _mm_setzero_pd();
  __m128d e23 = _mm_setzero_pd();
  __m128d e45 = _mm_setzero_pd();
  for (int k = first; k < end; ++k) {
    const __m128d v01 = _mm_set_pd(x[1][k], x[0][k]);
    const __m128d v23 = _mm_set_pd(x[3][k], x[2][k]);
    const __m128d v45 = _mm_set_pd(x[5][k], x[4][k]);
    e01 = _mm_add_pd(e01, _mm_mul_pd(v01, v01));
    e23 = _mm_add_pd(e23, _mm_mul_pd(v23, v23));
    e45 = _mm_add_pd(e45, _mm_mul_pd(v45, v45));
  }
  _mm_storeu_pd(energies, e01);
  _mm_storeu_pd(energies + 2, e23);
  _mm_storeu_pd(energies + 4, e45);
}

LogEnergySums log_energy_sums(const double* x, std::size_t n) noexcept {
  const __m128i field = _mm_set1_epi64x(0x7FF0000000000000);
  const __m128i one = _mm_set1_epi64x(0x3FF0000000000000);
  const __m128d tiny = _mm_set1_pd(1e-30);
  double a = 0.0;
  __m128d products = _mm_set1_pd(1.0);
  __m128i fields = _mm_setzero_si128();  // biased binary exponents, summed per lane
  std::size_t i = 0;
  while (i + 2 <= n) {
    const std::size_t stop = std::min(n & ~std::size_t{1}, i + 16);
    for (; i < stop; i += 2) {
      const __m128d v = _mm_loadu_pd(x + i);
      const __m128d e = _mm_add_pd(_mm_mul_pd(v, v), tiny);
      a += _mm_cvtsd_f64(e);
      a += _mm_cvtsd_f64(_mm_unpackhi_pd(e, e));
      const __m128i bits = _mm_castpd_si128(e);
      fields = _mm_add_epi64(fields, _mm_srli_epi64(bits, 52));
      products = _mm_mul_pd(products, _mm_castsi128_pd(_mm_or_si128(_mm_andnot_si128(field, bits), one)));
    }
    const __m128i bits = _mm_castpd_si128(products);
    fields = _mm_add_epi64(fields, _mm_srli_epi64(bits, 52));
    fields = _mm_sub_epi64(fields, _mm_set1_epi64x(1023));
    products = _mm_castsi128_pd(_mm_or_si128(_mm_andnot_si128(field, bits), one));
  }
  std::uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), fields);
  std::uint64_t exponents = lanes[0] + lanes[1] - 1023 * static_cast<std::uint64_t>(i);
  double product = _mm_cvtsd_f64(products) * _mm_cvtsd_f64(_mm_unpackhi_pd(products, products));
  for (; i < n; ++i) {
    const double e = x[i] * x[i] + 1e-30;
    a += e;
    const auto bits = std::bit_cast<std::uint64_t>(e);
    exponents += (bits >> 52) - 1023;
    product *= std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFF) | 0x3FF0000000000000);
  }
  return {a, static_cast<std::int64_t>(exponents), product};
}

// v - v is +0 for a finite v and NaN for an infinity or a NaN: the lanes
// where it is unordered are gathered by OR, which (unlike a sum of the
// differences) puts no chain of additions through the values.
bool all_finite(const double* x, int start, int end) noexcept {
  __m128d odd0 = _mm_setzero_pd();
  __m128d odd1 = _mm_setzero_pd();
  int k = start;
  for (; k + 4 <= end; k += 4) {
    const __m128d a = _mm_loadu_pd(x + k);
    const __m128d b = _mm_loadu_pd(x + k + 2);
    const __m128d da = _mm_sub_pd(a, a);
    const __m128d db = _mm_sub_pd(b, b);
    odd0 = _mm_or_pd(odd0, _mm_cmpunord_pd(da, da));
    odd1 = _mm_or_pd(odd1, _mm_cmpunord_pd(db, db));
  }
  bool finite = _mm_movemask_pd(_mm_or_pd(odd0, odd1)) == 0;
  for (; k < end; ++k) finite = finite && x[k] - x[k] == 0.0;
  return finite;
}

}  // namespace

constinit const EnergyKernels kSse2EnergyKernels = {six_energies, log_energy_sums, all_finite};

}  // namespace ac3::foundations_detail
