// Enhanced-coupling parameters of an E-AC-3 frame: per block, channel and
// band the amplitude, angle and chaos that rebuild the channel from the
// coupling channel's complex spectrum best, and whether interpolating the
// angles between band centres rebuilds the channels better.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "eac3/encoder/tools.hpp"
#include "kestrune/eac3/ecpl.hpp"

namespace ac3::eac3::detail {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

using Block = std::array<double, 256>;

// One static block of zeros is shared as silence. It is returned by reference, so spans into it
// stay valid after the call.
const Block& silent_block() {
  static const Block none{};
  return none;
}

// The coupling channel's spectrum of block b; blocks at or past `last` are
// silence.
void spectrum_of(EncoderState& s, int b, int last, Block& re, Block& im, bool fast) {
  // Neighbours before block 0 or at or past `last` read as silence. The parameter choice passes
  // the frame's block count here, and the interpolation test passes 6.
  const auto block = [&](int i) -> std::span<const double, 256> {
    if (i < 0 || i >= last) return silent_block();
    return s.coefficients_of(s.cpl_slot, i);
  };
  // The complex spectrum of block b is built from the previous, current and next blocks of the
  // coupling slot.
  ecpl_channel_spectrum(block(b - 1), block(b), block(b + 1), re, im, fast);
}

// A wrapped angle in [-1, 1).
double wrap_once(double a) noexcept {
  // Only one period is added or removed. For example, -1.2 becomes 0.8 and 1.0 becomes -1.0, but a
  // value beyond one period stays out of range.
  if (a < -1.0) return a + 2.0;
  if (a >= 1.0) return a - 2.0;
  return a;
}

// This is one band's fit before quantization. The angle is in units of pi, and chaos is a code
// from 0 to 7.
struct BandFit {
  double amplitude = 0.0;
  double angle = 0.0;
  int chaos = 0;
};

// The best amplitude, angle and chaos of channel c over one band [f, f + w).
BandFit fit_band(int c, std::span<const double, 256> x, const Block& re, const Block& im, const Block& b0,
                 const Block& b1, int f, int w, std::span<double> amplitudes, std::span<double> angles,
                 Block& trial) {
  BandFit r;
  if (w == 0) return r;
  // These are the sums of the least-squares fit of x to p * b0 + q * b1 over the band.
  double s00 = 0.0, s11 = 0.0, s01 = 0.0, s0x = 0.0, s1x = 0.0, sxx = 0.0;
  for (int k = f; k < f + w; ++k) {
    const double v0 = b0[u(k)], v1 = b1[u(k)], xv = x[u(k)];
    s00 += v0 * v0;
    s11 += v1 * v1;
    s01 += v0 * v1;
    s0x += v0 * xv;
    s1x += v1 * xv;
    sxx += xv * xv;
  }
  // Channel 0 keeps angle 0 and chaos 0. Its amplitude is the ratio of energies: with sxx = 4 and
  // s00 = 1 it is 2. A silent basis gives 0.
  if (c == 0) {
    r.amplitude = s00 > 0.0 ? std::sqrt(sxx / s00) : 0.0;
    return r;
  }
  const double det = s00 * s11 - s01 * s01;
  // A nearly singular system falls back to the amplitude-only fit. The test is relative, at 1e-12
  // of s00 * s11, with a floor of 1e-30 so that a silent band does not pass. The negated
  // comparison also catches NaN.
  if (!(det > std::max(s00 * s11, 1e-30) * 1e-12)) {
    r.amplitude = s00 > 0.0 ? std::sqrt(sxx / s00) : 0.0;
    return r;
  }
  // Cramer's rule on the 2x2 normal equations gives the weights of the angle-0 basis b0 and the
  // angle-0.5 basis b1.
  const double p = (s11 * s0x - s01 * s1x) / det;
  const double q = (s00 * s1x - s0x * s01) / det;
  const double a0 = std::hypot(p, q);
  // The angle comes from the weights. For example, p = 0 and q = 1 give amplitude 1 and angle 0.5,
  // a quarter turn.
  r.angle = std::atan2(q, p) / std::numbers::pi;
  // The chaos code the decoder's per-bin noise on the angle fits best.
  double best = 0.0;
  // Each of the eight codes is tried, scaling the per-bin random term by -h / 7. Only a strictly
  // lower error replaces the choice, so ties keep the smaller code.
  for (int h = 0; h <= 7; ++h) {
    for (int i = 0; i < w; ++i) {
      amplitudes[u(i)] = a0;
      angles[u(i)] = wrap_once(r.angle + ecpl_rand_notrans(c, f + i) * (-h / 7.0));
    }
    ecpl_channel_coefficients(re, im, amplitudes.first(u(w)), angles.first(u(w)), f, f + w, trial);
    double error = 0.0;
    for (int k = f; k < f + w; ++k) error += (x[u(k)] - trial[u(k)]) * (x[u(k)] - trial[u(k)]);
    if (h == 0 || error < best) {
      best = error;
      r.chaos = h;
    }
  }
  // The amplitude is raised to make up for the chaos code. With chaos 7 it becomes a0 / 0.62. With
  // chaos 0 it stays a0.
  r.amplitude = a0 / (1.0 - 0.38 * r.chaos / 7.0);
  return r;
}

// The quantized parameters are decoded twice, once without and once with angle interpolation. The
// squared errors of channels 1 and up are summed over all six blocks, and the flag is set by
// comparing the two sums.
void angle_interpolation(EncoderState& s, Block& re, Block& im, Block& y) {
  FrameSyntax& f = s.frame;
  f.ecplangleintrp = false;
  const int n = s.nfchans;
  // With fewer than two channels there are no angles to compare, so the flag stays false.
  if (n < 2) return;
  const auto stride = u(std::max(1, f.ecplbands.count));
  const auto bins = u(f.cplendmant - f.cplstrtmant);
  std::array<double, 256> amplitudes{};
  std::array<double, 256> angles{};
  std::array<bool, 22> structure{};
  std::ranges::copy(f.ecplbndstrc, structure.begin());
  // The noise starts from the same fixed seed on each call, so the comparison depends only on the
  // frame.
  EcplNoise noise{0x2545F491u};
  std::array<double, 2> errors{};
  for (int b = 0; b < 6; ++b) {
    spectrum_of(s, b, 6, re, im, false);
    for (int c = 1; c < n; ++c) {
      const std::size_t at = u(b * n + c) * stride;
      const std::span<const int> amp(f.ecplamp.data() + at, stride);
      const std::span<const int> angle(f.ecplangle.data() + at, stride);
      const std::span<const int> chaos(f.ecplchaos.data() + at, stride);
      const auto a = std::span<double>(amplitudes).first(bins);
      const auto g = std::span<double>(angles).first(bins);
      ecpl_amplitudes(amp, chaos, false, false, f.ecplbegsubbnd, f.ecplendsubbnd, structure, a);
      const auto x = s.coefficients_of(c, b);
      // Pass t = 0 decodes without interpolation and t = 1 with it. The errors go to separate
      // sums.
      for (int t = 0; t < 2; ++t) {
        ecpl_angles(c, angle, chaos, false, false, f.ecplbegsubbnd, f.ecplendsubbnd, structure, noise, g, t == 1);
        ecpl_channel_coefficients(re, im, a, g, f.cplstrtmant, f.cplendmant, y);
        for (int k = f.cplstrtmant; k < f.cplendmant; ++k) errors[u(t)] += (x[u(k)] - y[u(k)]) * (x[u(k)] - y[u(k)]);
      }
    }
  }
  // Interpolation is chosen only when it is strictly better; a tie keeps it off.
  f.ecplangleintrp = errors[0] > errors[1];
}

}  // namespace

// This runs after the coupling slot holds twice the channels' sum. For each block with new
// parameters it rebuilds that block's spectrum and forms two bases from it. Each channel's bands
// are then fitted and quantized, and the angle interpolation test reuses the spectrum and trial
// buffers as scratch.
void choose_ecpl_parameters(EncoderState& s) {
  FrameSyntax& f = s.frame;
  const int n = s.nfchans;
  const BandLayout& bands = f.ecplbands;
  const auto stride = u(std::max(1, bands.count));
  Block re{}, im{}, b0{}, b1{}, trial{};
  std::array<double, 256> unit;
  unit.fill(1.0);
  std::array<double, 256> zero{};
  std::array<double, 256> half;
  half.fill(0.5);
  std::array<double, 256> amplitudes{};
  std::array<double, 256> angles{};
  const auto bins = u(f.cplendmant - f.cplstrtmant);
  for (int b = 0; b < s.blocks; ++b) {
    // A block without new parameters copies the previous block's n rows of amplitude, angle and
    // chaos. This relies on block 0 always having new parameters.
    if (f.cplcoe[u(b)] == 0) {
      const std::size_t at = u(b * n) * stride;
      const std::size_t before = u((b - 1) * n) * stride;
      const auto count = static_cast<std::ptrdiff_t>(u(n) * stride);
      for (auto* v : {&f.ecplamp, &f.ecplangle, &f.ecplchaos}) {
        std::copy_n(v->begin() + static_cast<std::ptrdiff_t>(before), count, v->begin() + static_cast<std::ptrdiff_t>(at));
      }
      continue;
    }
    // Only this spectrum uses the configured fast MDCT. The interpolation test always uses the
    // full one.
    spectrum_of(s, b, s.blocks, re, im, s.config.fast_mdct);
    b0.fill(0.0);
    b1.fill(0.0);
    // b0 is the coupling channel rebuilt with unit amplitude and angle 0, and b1 with angle 0.5.
    // Their weighted sum can rebuild any amplitude and angle.
    ecpl_channel_coefficients(re, im, std::span<const double>(unit).first(bins), std::span<const double>(zero).first(bins),
                              f.cplstrtmant, f.cplendmant, b0);
    ecpl_channel_coefficients(re, im, std::span<const double>(unit).first(bins), std::span<const double>(half).first(bins),
                              f.cplstrtmant, f.cplendmant, b1);
    for (int c = 0; c < n; ++c) {
      const auto x = s.coefficients_of(c, b);
      for (int j = 0; j < bands.count; ++j) {
        const BandFit fit = fit_band(c, x, re, im, b0, b1, bands.start[u(j)], bands.width[u(j)], amplitudes, angles, trial);
        const std::size_t at = u(b * n + c) * stride + u(j);
        f.ecplamp[at] = quantize_ecplamp(fit.amplitude);
        f.ecplangle[at] = quantize_ecplangle(fit.angle);
        f.ecplchaos[at] = fit.chaos;
      }
    }
  }
  angle_interpolation(s, re, im, trial);
}

}  // namespace ac3::eac3::detail
