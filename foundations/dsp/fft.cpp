/*
 * Builds the twiddle and bit-reversal tables shared by the split-array FFTs, and runs the stages
 * that follow the fused span-4 placement. The 128-point chain ends with a radix-2 stage; the
 * 64-point chain has none.
 */
#include "foundations/dsp/fft_internal.hpp"

#include "foundations/dsp/transform_tables_internal.hpp"

namespace ac3::dsp_detail {

void fill_fft_tables(int n, double* cos, double* sin, std::uint16_t* rev) noexcept {
  int bits = 0;
  while ((1 << bits) < n) ++bits;
  rev[0] = 0;
  for (int i = 1; i < n; ++i)
    rev[i] = static_cast<std::uint16_t>((rev[i / 2] >> 1) | ((i & 1) << (bits - 1)));

  // e^(-2*pi*i*t/L) is angle index t*4096/L on the 4096-point circle.
  auto put = [&](int index, int t, int span) {
    const unsigned m = static_cast<unsigned>(t * (4096 / span));
    cos[index] = cos4096(m);
    sin[index] = -sin4096(m);
  };
  cos[0] = 1.0;
  sin[0] = 0.0;
  int span = 4;
  for (; span <= n; span *= 4) {
    const int q = span / 4;
    for (int j = 0; j < q; ++j) {
      put(q + j, j, span);
      put(2 * q + j, 2 * j, span);
      put(3 * q + j, 3 * j, span);
    }
  }
  // The loop stops at the first power of four above n, so span/2 == n only when log2(n) is odd: n
  // = 128 stops at 256 and fills the radix-2 half, while n = 64 also stops at 256 and skips it.
  if (span / 2 == n) {
    for (int j = 0; j < n / 2; ++j) put(n / 2 + j, j, n);
  }
}

void fft128_after_span4(double* re, double* im, const double* wc, const double* ws) noexcept {
  fft_stage_radix4<128, 16>(re, im, wc, ws);
  fft_stage_radix4<128, 64>(re, im, wc, ws);
  fft_stage_radix2<128>(re, im, wc, ws);
}

void fft64_after_span4(double* re, double* im, const double* wc, const double* ws) noexcept {
  fft_stage_radix4<64, 16>(re, im, wc, ws);
  fft_stage_radix4<64, 64>(re, im, wc, ws);
}

}  // namespace ac3::dsp_detail
