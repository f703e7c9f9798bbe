// 64-band QMF banks: a 640-tap fold, a rotation and a 128-point FFT per
// 64-sample time slot.
#include <algorithm>
#include <span>

#include "foundations/dsp/fft_internal.hpp"
#include "foundations/dsp/qmf_prototype_internal.hpp"
#include "foundations/dsp/transform_tables_internal.hpp"
#include "foundations/dsp/vec2_internal.hpp"
#include "kestrune/dsp.hpp"

namespace ac3::dsp {
namespace {

using dsp_detail::load2;
using dsp_detail::store2;
using dsp_detail::Vec2;

struct QmfTables {
  // e^(-i*pi*m/128) = e^(-2*pi*i*16m/4096): real and imaginary parts.
  alignas(32) std::array<double, 128> rot_cos{};
  alignas(32) std::array<double, 128> rot_sin{};
  // The prototype with the sign (-1)^(n/128) of the synthesis overlap-add
  // folded in (an exact sign change).
  alignas(32) std::array<double, 640> signed_prototype{};
  // A copy of the 128-point FFT tables of the long transform plan.
  dsp_detail::FftTables<128> fft;
};

QmfTables make_tables() noexcept {
  QmfTables t;
  for (unsigned m = 0; m < 128; ++m) {
    t.rot_cos[m] = dsp_detail::cos4096(16 * m);
    t.rot_sin[m] = -dsp_detail::sin4096(16 * m);
  }
  for (int n = 0; n < 640; ++n)
    t.signed_prototype[n] = ((n / 128) % 2 == 0) ? dsp_detail::kQmfPrototype[n] : -dsp_detail::kQmfPrototype[n];
  t.fft = dsp_detail::make_fft_tables<128>();
  return t;
}

const QmfTables& tables() noexcept {
  static const QmfTables t = make_tables();
  return t;
}

}  // namespace

std::span<const double, 640> qmf_prototype() noexcept { return dsp_detail::kQmfPrototype; }

void QmfAnalysis::push(std::span<const float, 64> in, std::span<double, 64> re_out,
                       std::span<double, 64> im_out) noexcept {
  const QmfTables& t = tables();
  double* h = history_.data();
  std::copy(h + 64, h + 640, h);
  for (int j = 0; j < 64; ++j) h[576 + j] = static_cast<double>(in[j]);

  // u[m] = p[m]h[m] - p[128+m]h[128+m] + p[256+m]h[256+m] - p[384+m]h[384+m]
  //        + p[512+m]h[512+m], summed left to right; v[m] = u[m]*e^(-i*pi*m/128),
  // the input of the 128-point FFT.
  const double* p = dsp_detail::kQmfPrototype.data();
  alignas(32) double vr[128], vi[128];
  for (int m = 0; m < 128; m += 2) {
    Vec2 u = load2(p + m) * load2(h + m);
    u = u - load2(p + 128 + m) * load2(h + 128 + m);
    u = u + load2(p + 256 + m) * load2(h + 256 + m);
    u = u - load2(p + 384 + m) * load2(h + 384 + m);
    u = u + load2(p + 512 + m) * load2(h + 512 + m);
    store2(vr + m, u * load2(t.rot_cos.data() + m));
    store2(vi + m, u * load2(t.rot_sin.data() + m));
  }
  alignas(32) double re[128], im[128];
  dsp_detail::fft_place<128, false>(vr, vi, t.fft.rev.data(), re, im);
  dsp_detail::fft128_after_span4(re, im, t.fft.cos.data(), t.fft.sin.data());
  std::copy(re, re + 64, re_out.begin());
  std::copy(im, im + 64, im_out.begin());
}

void QmfSynthesis::pull(std::span<const double, 64> re_in, std::span<const double, 64> im_in,
                        std::span<float, 64> out) noexcept {
  const QmfTables& t = tables();
  // The conjugate of Z[k] (k < 64), zeros for k >= 64, through the forward FFT:
  // F[m] e^(-i*pi*m/128) = conj(sum over k of Z[k] e^(+i*pi*(2k+1)*m/128)).
  alignas(32) double zr[128] = {}, zi[128] = {};
  std::copy(re_in.begin(), re_in.end(), zr);
  for (int k = 0; k < 64; ++k) zi[k] = -im_in[k];
  alignas(32) double re[128], im[128];
  dsp_detail::fft_place<128, false>(zr, zi, t.fft.rev.data(), re, im);
  dsp_detail::fft128_after_span4(re, im, t.fft.cos.data(), t.fft.sin.data());

  // v[m] = (1/64) * (F_r[m]*c[m] - F_i[m]*s[m]).
  alignas(32) double v[128];
  const Vec2 scale = dsp_detail::splat2(1.0 / 64.0);
  for (int m = 0; m < 128; m += 2) {
    const Vec2 fr = load2(re + m), fi = load2(im + m);
    store2(v + m, scale * (fr * load2(t.rot_cos.data() + m) - fi * load2(t.rot_sin.data() + m)));
  }

  // a[n] += (p[n] * (-1)^(n/128)) * v[n mod 128].
  double* a = accumulator_.data();
  const double* sp = t.signed_prototype.data();
  for (int base = 0; base < 640; base += 128)
    for (int m = 0; m < 128; m += 2)
      store2(a + base + m, load2(a + base + m) + load2(sp + base + m) * load2(v + m));

  for (int j = 0; j < 64; ++j) out[j] = static_cast<float>(a[j]);
  std::copy(a + 64, a + 640, a);
  std::fill(a + 576, a + 640, 0.0);
}

}  // namespace ac3::dsp
