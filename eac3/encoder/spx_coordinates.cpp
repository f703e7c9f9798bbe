// Spectral-extension parameters of an E-AC-3 frame: the noise-blend code of
// each channel's extension region, and the coordinates that scale what a
// decoder will translate up from the quantised low band to the true level
// of each band. They need the quantised low band, so they come last.
#include <algorithm>
#include <bit>
#include <cstdint>

#include <cmath>

#include "eac3/encoder/tools.hpp"
#include "foundations/energy_kernels_internal.hpp"
#include "kestrune/eac3/ecpl.hpp"

namespace ac3::eac3::detail {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

using Block = std::array<double, 256>;

void copy_previous_block(FrameSyntax& f, int b, int n) {
  const auto stride = u(std::max(1, f.spxbands.count));
  for (int ch = 0; ch < n; ++ch) {
    const std::size_t at = u(b * n + ch);
    const std::size_t before = u((b - 1) * n + ch);
    f.spxblnd[at] = f.spxblnd[before];
    f.mstrspxco[at] = f.mstrspxco[before];
    std::copy_n(f.spxco.begin() + static_cast<std::ptrdiff_t>(before * stride), stride,
                f.spxco.begin() + static_cast<std::ptrdiff_t>(at * stride));
  }
}

// The coupling channel of block b as a decoder rebuilds it, the same for
// every coupled channel: its values into cpl[1] (standard coupling), or,
// with enhanced coupling, its spectrum into re and im from blocks b - 1..b + 1.
void rebuild_coupling_channel(EncoderState& s, int b, Block& re, Block& im, std::array<Block, 3>& cpl) {
  FrameSyntax& f = s.frame;
  if (!f.ecplinu) {
    reconstruct_coefficients(s, s.cpl_slot, b, f.cplstrtmant, f.cplendmant, cpl[1]);
    return;
  }
  for (int i = 0; i < 3; ++i) {
    const int blk = b - 1 + i;
    cpl[u(i)].fill(0.0);
    if (blk >= 0 && blk < s.blocks) reconstruct_coefficients(s, s.cpl_slot, blk, f.cplstrtmant, f.cplendmant, cpl[u(i)]);
  }
  ecpl_channel_spectrum(cpl[0], cpl[1], cpl[2], re, im, s.config.fast_mdct);
}

// The coupling region of channel c in block b as a decoder rebuilds it,
// into `low`, from the block's coupling channel. Enhanced coupling is
// modelled by its amplitudes alone.
void coupled_region(EncoderState& s, int c, int b, Block& low, const Block& re, const Block& im,
                    const std::array<Block, 3>& cpl) {
  FrameSyntax& f = s.frame;
  const int n = s.nfchans;
  const std::size_t at = u(b * n + c);
  if (!f.ecplinu) {
    const Block& y = cpl[1];
    const auto stride = u(std::max(1, f.cplbands.count));
    for (int j = 0; j < f.cplbands.count; ++j) {
      const double scale = coupling::decode_coordinate(f.cplco[at * stride + u(j)], f.mstrcplco[at], 4) * 8.0;
      const int first = f.cplbands.start[u(j)];
      const int last = std::min(first + f.cplbands.width[u(j)], f.cplendmant);
      for (int k = first; k < last; ++k) low[u(k)] = y[u(k)] * scale;
    }
    return;
  }
  const auto stride = u(std::max(1, f.ecplbands.count));
  Block amplitudes{};
  Block angles{};
  for (int j = 0; j < f.ecplbands.count; ++j) {
    const double g = decode_ecplamp(f.ecplamp[at * stride + u(j)]);
    const int first = f.ecplbands.start[u(j)];
    for (int k = first; k < first + f.ecplbands.width[u(j)]; ++k) amplitudes[u(k - f.cplstrtmant)] = g;
  }
  const auto bins = u(f.cplendmant - f.cplstrtmant);
  ecpl_channel_coefficients(re, im, std::span<const double>(amplitudes).first(bins),
                            std::span<const double>(angles).first(bins), f.cplstrtmant, f.cplendmant, low);
}

}  // namespace

namespace {

// The code of a region of n values whose energies sum to `a` and whose
// energies' logarithms sum to `l`: one minus the spectral flatness, in 32 steps.
int blend_code_of(double l, double a, double n) noexcept {
  const double flatness = std::exp(l / n) / (a / n);
  return static_cast<int>(std::min(std::max(std::lround((1.0 - flatness) * 32.0), 0L), 31L));
}

// The code as defined: the logarithms summed one by one.
int exact_blend_code(std::span<const double> region) noexcept {
  double a = 0.0;
  double l = 0.0;
  for (double x : region) {
    const double e = x * x + 1e-30;
    a += e;
    l += std::log(e);
  }
  return blend_code_of(l, a, static_cast<double>(region.size()));
}

}  // namespace

int spx_blend_code(std::span<const double> region) noexcept {
  if (region.empty()) return 31;
  // The sum of logarithms from the binary exponents and one logarithm of
  // the product of the significands (two running products, renormalised
  // every 16 values), with a bound on how far it and the one-by-one sum can
  // lie apart. The code falls monotonically as the sum grows, so when both
  // ends of that interval give one code, it is the exact code; otherwise (a
  // code boundary inside the interval, about once in 10^8) the exact sum is
  // taken. The energies are summed one by one, in order, as defined.
  const std::size_t n = region.size();
  const auto [a, summed_exponents, summed_product] =
      foundations_detail::energy_kernels().log_energy_sums(region.data(), n);
  std::int64_t exponents = summed_exponents;
  double product = summed_product;
  // Every e is a positive normal number exactly when the sum is finite.
  if (!std::isfinite(a)) return exact_blend_code(region);
  const auto bits = std::bit_cast<std::uint64_t>(product);
  exponents += static_cast<std::int64_t>(bits >> 52) - 1023;
  product = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFF) | 0x3FF0000000000000);
  const double count = static_cast<double>(n);
  const double sum = static_cast<double>(exponents) * 0.6931471805599453 + std::log(product);
  // The one-by-one sum: n logarithms within an ulp of |log e| <= 0.7 (|k| + 1)
  // each, and n additions within an ulp of partial sums below 0.7 times the
  // sum of |k| + 1. This one: n products within 2^-52 each, ln 2 and the
  // last steps. Both doubled, with a floor wide enough that exp sees
  // distinct arguments.
  // Each value's binary exponent k is at least -100 (e >= 1e-30): the sum of
  // |k| + 1 over the values is at most the sum of k plus 201 per value.
  const double m = static_cast<double>(exponents) + 201.0 * count;
  const double bound =
      4.0 * (count * m * 0x1p-52 + m * 0x1p-52 + count * 0x1p-51 + std::fabs(sum) * 0x1p-50) + count * 1e-9;
  const int low = blend_code_of(sum + bound, a, count);
  if (low == blend_code_of(sum - bound, a, count)) return low;
  return exact_blend_code(region);
}

namespace {

// What one channel's coordinates are matched on, per band, summed over
// every block that a coordinate scales: the true band energy, and the energy
// a decoder synthesises there (translated band and noise) before it scales.
struct BandSums {
  std::array<double, kMaxBands> energy{};
  std::array<double, kMaxBands> synthesised{};
};

// Working storage of the coordinate stage: the low band and the coupling
// channel as a decoder rebuilds them, the translated region, and per band
// the translated rms and wrap flag.
struct SpxScratch {
  Block low{}, re{}, im{};
  std::array<Block, 3> cpl{};
  std::array<double, 256> translated{};
  std::array<double, kMaxBands> rms{};
  std::array<bool, kMaxBands> wrapped{};
};

// One past the last block that takes the coordinates sent in block b: the
// blocks after it whose spxcoe is 0 reuse them.
int reuse_end(const FrameSyntax& f, int b, int blocks) noexcept {
  int end = b + 1;
  while (end < blocks && f.spxcoe[u(end)] == 0) ++end;
  return end;
}

// Sum of squares of x[0, n), in four interleaved partial sums so that the
// additions need not wait on each other.
double sum_of_squares(const double* x, int n) noexcept {
  std::array<double, 4> part{};
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    for (int i = 0; i < 4; ++i) part[u(i)] += x[k + i] * x[k + i];
  }
  for (; k < n; ++k) part[0] += x[k] * x[k];
  return (part[0] + part[1]) + (part[2] + part[3]);
}

// Adds block b of channel c to the channel's sums, each band j blended with
// the noise ratio ratios[j]. The coupling channel of block b must be
// rebuilt in `w`.
void add_band_sums(EncoderState& s, int c, int b, std::span<const double> ratios, SpxScratch& w, BandSums& sums) {
  FrameSyntax& f = s.frame;
  const BandLayout& bands = f.spxbands;
  const int begin = f.spxbegbin;
  const int end = f.spxendbin;
  const auto x = s.coefficients_of(c, b);

  // The translation reads the low band from the copy start up to the
  // region's begin bin only, which the channel's own bins and its coupled
  // region cover.
  std::fill(w.low.begin() + f.spxcopybin, w.low.begin() + begin, 0.0);
  const int low_end = f.chansyntax[u(c)].end_bin;
  reconstruct_coefficients(s, c, b, std::min(f.spxcopybin, low_end), low_end, w.low);
  if (f.cplinu) coupled_region(s, c, b, w.low, w.re, w.im, w.cpl);

  // The decoder's translation: bands copied up from the copy start,
  // starting over (with a notch) where a band would run past the region.
  int p = f.spxcopybin;
  for (int j = 0; j < bands.count; ++j) {
    const int first = bands.start[u(j)];
    const int width = bands.width[u(j)];
    w.wrapped[u(j)] = begin < p + width;
    if (w.wrapped[u(j)]) p = f.spxcopybin;
    // In runs up to the region's begin bin, where the copy starts over.
    for (int k = first; k < first + width;) {
      const int run = std::min(first + width - k, begin - p);
      std::copy_n(w.low.begin() + p, run, w.translated.begin() + (k - begin));
      k += run;
      p += run;
      if (p == begin) p = f.spxcopybin;
    }
    w.rms[u(j)] = std::sqrt(sum_of_squares(w.translated.data() + (first - begin), width) / width);
    f.spx_wrap[u(j)] = w.wrapped[u(j)] ? 1 : 0;
  }
  const auto region = std::span<double>(w.translated).first(u(end - begin));
  const int code = f.spxattene ? f.spxattencod[u(c)] : -1;
  spx_apply_notch(region, begin, bands, std::span<const bool>(w.wrapped).first(u(bands.count)), code);

  for (int j = 0; j < bands.count; ++j) {
    const int first = bands.start[u(j)];
    const int width = bands.width[u(j)];
    const double r = ratios[u(j)];
    const double noise = r * w.rms[u(j)] * w.rms[u(j)] * width;
    const double copied = sum_of_squares(w.translated.data() + (first - begin), width);
    sums.energy[u(j)] += sum_of_squares(x.data() + first, width);
    sums.synthesised[u(j)] += noise + (1.0 - r) * copied;
  }
}

// The coordinates of channel c sent in block b, from its summed energies.
void set_coordinates(FrameSyntax& f, int b, int c, int n, const BandSums& sums) {
  const int count = f.spxbands.count;
  const auto stride = u(std::max(1, count));
  const std::size_t at = u(b * n + c);
  std::array<double, kMaxBands> values{};
  for (int j = 0; j < count; ++j) {
    const double g = sums.synthesised[u(j)];
    values[u(j)] = g > 0.0 ? std::sqrt(sums.energy[u(j)] / g) / 32.0 : 0.0;
  }
  const auto coded = std::span<const double>(values).first(u(count));
  const int master = coupling::choose_master(coded);
  f.mstrspxco[at] = master;
  for (int j = 0; j < count; ++j) f.spxco[at * stride + u(j)] = coupling::quantize_coordinate(values[u(j)], master, 2);
}

}  // namespace

// A coordinate sent in one block also scales the blocks that reuse it, so
// it is matched on the energies of all of them together: matched on its
// first block alone, it would blow up the extension band of a following
// block whose low band is much louder (the block after a transient's onset).
void choose_spx_coordinates(EncoderState& s) {
  FrameSyntax& f = s.frame;
  if (!f.spxinu) return;
  const int n = s.nfchans;
  const int begin = f.spxbegbin;
  const int end = f.spxendbin;
  const BandLayout& bands = f.spxbands;
  SpxScratch w;
  std::array<BandSums, kMaxFullBandwidth> sums;
  std::array<std::array<double, kMaxBands>, kMaxFullBandwidth> ratios{};
  for (int b = 0; b < s.blocks; ++b) {
    if (f.spxcoe[u(b)] == 0 && b > 0) {
      copy_previous_block(f, b, n);
      continue;
    }
    // The noise blend is measured on the sending block; the decoder blends
    // every reusing block with the same code.
    for (int c = 0; c < n; ++c) {
      const auto x = s.coefficients_of(c, b);
      const int blend = spx_blend_code(std::span<const double>(x).subspan(u(begin), u(end - begin)));
      f.spxblnd[u(b * n + c)] = blend;
      for (int j = 0; j < bands.count; ++j) {
        ratios[u(c)][u(j)] = spx_noise_ratio(bands.start[u(j)], bands.width[u(j)], end, blend);
      }
      sums[u(c)] = BandSums{};
    }
    const int last = reuse_end(f, b, s.blocks);
    for (int blk = b; blk < last; ++blk) {
      if (f.cplinu) rebuild_coupling_channel(s, blk, w.re, w.im, w.cpl);
      for (int c = 0; c < n; ++c) {
        add_band_sums(s, c, blk, std::span<const double>(ratios[u(c)]).first(u(bands.count)), w, sums[u(c)]);
      }
    }
    for (int c = 0; c < n; ++c) set_coordinates(f, b, c, n, sums[u(c)]);
  }
}

}  // namespace ac3::eac3::detail
