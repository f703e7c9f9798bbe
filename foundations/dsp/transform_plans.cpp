/*
 * Builds the forward and inverse transform tables: FFT-path plans and inverse rotations for 128
 * and 64 points, the sign-folded long inverse window, the direct forward matrices and the inverse
 * DFT matrices. Every angle is an integer index on the 4096-point circle, read through cos4096 and
 * sin4096. Each accessor owns one function-local static, built on its first call and returned by
 * const reference afterwards.
 */
#include "foundations/dsp/transform_plans_internal.hpp"

#include "foundations/dsp/transform_tables_internal.hpp"
#include "kestrune/ac3/transform.hpp"

namespace ac3::dsp_detail {
namespace {

// Angles are indices m on the 4096-point circle: e^(-i*2*pi*m/4096).
template <int M>
MdctPlan<M> make_mdct_plan() noexcept {
  MdctPlan<M> p;
  // For M = 128 the pre step is 8 and the post step 2; for M = 64 they are 16 and 4. With k = 1
  // and M = 128 the index is 8, an angle of 2*pi*8/4096 = pi/256 = pi*1/(2*128).
  constexpr unsigned pre_step = 4096 / (4 * M);   // pi*k/(2M)       = 2*pi*k*(4096/(4M))/4096
  constexpr unsigned post_step = 4096 / (16 * M); // pi*(4k+1)/(8M)  = 2*pi*(4k+1)*(4096/(16M))/4096
  for (unsigned k = 0; k < static_cast<unsigned>(M); ++k) {
    p.pre_cos[k] = cos4096(k * pre_step);
    // The negated sine gives the imaginary part of e^(-i*theta).
    p.pre_sin[k] = -sin4096(k * pre_step);
    p.post_cos[k] = cos4096((4 * k + 1) * post_step);
    p.post_sin[k] = -sin4096((4 * k + 1) * post_step);
  }
  p.fft = make_fft_tables<M>();
  return p;
}

template <int M>
ImdctRotation<M> make_imdct_rotation() noexcept {
  ImdctRotation<M> r;
  // The step is 1 for M = 128 and 2 for M = 64, so k = 0 reads index 1 or 2.
  constexpr unsigned step = 4096 / (32 * M);  // 2*pi*(8k+1)/(8N) with N = 4M
  for (unsigned k = 0; k < static_cast<unsigned>(M); ++k) {
    r.xcos[k] = -cos4096((8 * k + 1) * step);
    r.xsin[k] = -sin4096((8 * k + 1) * step);
    r.neg_xcos[k] = -r.xcos[k];
    r.neg_xsin[k] = -r.xsin[k];
  }
  return r;
}

}  // namespace

const MdctPlan<128>& mdct512_plan() noexcept {
  static const MdctPlan<128> plan = make_mdct_plan<128>();
  return plan;
}

const MdctPlan<64>& mdct256_plan() noexcept {
  static const MdctPlan<64> plan = make_mdct_plan<64>();
  return plan;
}

const ImdctRotation<128>& imdct512_rotation() noexcept {
  static const ImdctRotation<128> rotation = make_imdct_rotation<128>();
  return rotation;
}

const ImdctRotation<64>& imdct256_rotation() noexcept {
  static const ImdctRotation<64> rotation = make_imdct_rotation<64>();
  return rotation;
}

const std::array<double, 512>& imdct512_signed_window() noexcept {
  static const std::array<double, 512> window = [] {
    std::array<double, 512> w{};
    for (int i = 0; i < 512; ++i) {
      // This is true for even i below 384 and for odd i from 384 on: i = 0 and 385 are negated,
      // while i = 1 and 384 are not.
      const bool negated = (i < 384) == (i % 2 == 0);
      w[i] = negated ? -kbd_window[i] : kbd_window[i];
    }
    return w;
  }();
  return window;
}

// 2*pi/(4N)*(2n+1)(2k+1) + pi/4*(2k+1)(1+alpha) = 2*pi*m/(4N) with
// m = (2n+1)(2k+1) + N/2*(2k+1)(1+alpha); on the 4096-point circle that is
// index m * 4096/(4N).
ForwardMatrix512::ForwardMatrix512() noexcept {
  // N = 512 gives the scale 4096/2048 = 2 and N/2 = 256, and the long block's phase factor
  // (1+alpha) is 1, leaving 256*(2k+1).
  for (unsigned k = 0; k < 256; ++k)
    for (unsigned n = 0; n < 512; ++n)
      c[k * 512 + n] = cos4096(2 * ((2 * n + 1) * (2 * k + 1) + 256 * (2 * k + 1)));
}

ForwardMatrix256::ForwardMatrix256(int alpha) noexcept {
  // For N = 256 the scale is 4 and N/2 is 128. An alpha of -1 makes the phase 0 and drops the
  // second term; an alpha of +1 makes it 2.
  const unsigned phase = static_cast<unsigned>(1 + alpha);
  for (unsigned k = 0; k < 128; ++k)
    for (unsigned n = 0; n < 256; ++n)
      c[k * 256 + n] = cos4096(4 * ((2 * n + 1) * (2 * k + 1) + 128 * (2 * k + 1) * phase));
}

template <int M>
IdftMatrix<M>::IdftMatrix() noexcept {
  // The step is 32 for M = 128 and 64 for M = 64, so index r*k*step is the angle 2*pi*r*k/M.
  constexpr unsigned step = 4096 / M;
  for (unsigned r = 0; r < static_cast<unsigned>(M); ++r)
    for (unsigned k = 0; k < static_cast<unsigned>(M); ++k) {
      c[r * M + k] = cos4096(r * k * step);
      s[r * M + k] = sin4096(r * k * step);
    }
}

// The matrices are large: constructed in place in static storage.
const ForwardMatrix512& mdct512_direct_matrix() noexcept {
  static const ForwardMatrix512 m;
  return m;
}

const ForwardMatrix256& mdct256_first_direct_matrix() noexcept {
  static const ForwardMatrix256 m(-1);
  return m;
}

const ForwardMatrix256& mdct256_second_direct_matrix() noexcept {
  static const ForwardMatrix256 m(+1);
  return m;
}

const IdftMatrix<128>& idft128_matrix() noexcept {
  static const IdftMatrix<128> m;
  return m;
}

const IdftMatrix<64>& idft64_matrix() noexcept {
  static const IdftMatrix<64> m;
  return m;
}

}  // namespace ac3::dsp_detail
