// Normalised 512-point complex DFT on split arrays, built from the same
// butterflies as the transform FFTs: bit-reversed placement fused with the
// span-4 radix-4 stage, radix-4 stages of span 16, 64 and 256, a radix-2
// stage of span 512, then the scale 1/512.
#include <span>

#include "foundations/dsp/fft_internal.hpp"
#include "foundations/dsp/vec2_internal.hpp"
#include "kestrune/ac3/transform.hpp"

namespace ac3 {

void dft512(std::span<const double, 512> re_in, std::span<const double, 512> im_in,
            std::span<double, 512> re_out, std::span<double, 512> im_out) noexcept {
  using namespace dsp_detail;
  static const FftTables<512> tables = make_fft_tables<512>();
  double* re = re_out.data();
  double* im = im_out.data();
  const double* wc = tables.cos.data();
  const double* ws = tables.sin.data();
  fft_place<512, false>(re_in.data(), im_in.data(), tables.rev.data(), re, im);
  fft_stage_radix4<512, 16>(re, im, wc, ws);
  fft_stage_radix4<512, 64>(re, im, wc, ws);
  fft_stage_radix4<512, 256>(re, im, wc, ws);
  fft_stage_radix2<512>(re, im, wc, ws);
  const Vec2 scale = splat2(1.0 / 512.0);
  for (int k = 0; k < 512; k += 2) {
    store2(re + k, load2(re + k) * scale);
    store2(im + k, load2(im + k) * scale);
  }
}

}  // namespace ac3
