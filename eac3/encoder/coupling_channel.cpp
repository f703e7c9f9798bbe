// The coupling channel of an E-AC-3 frame and its standard coordinates:
// the channels' sum over the coupling region, each channel's level
// relative to it band by band, and the coupling channel's leak codes.
#include <algorithm>
#include <cmath>

#include "eac3/encoder/tools.hpp"
#include "foundations/coupling_internal.hpp"
#include "foundations/encoding/code_sets.hpp"

namespace ac3::eac3::detail {
namespace {

// Converts a signed count or index to std::size_t so that it can index the frame's vectors and
// spans.
auto u(int i) noexcept { return static_cast<std::size_t>(i); }

// Fills block b's master and band coordinates for every full-bandwidth channel, in rows laid out
// as b * n + ch. It runs while the coupling slot still holds the plain sum of the channels, and
// passes n so that each band's coordinate is measured against that sum.
void standard_coordinates(EncoderState& s, int b) {
  FrameSyntax& f = s.frame;
  const int n = s.nfchans;
  const int bands = f.cplbands.count;
  // The stride is at least 1, so a layout with zero bands still gives each row a distinct slot.
  const auto stride = u(std::max(1, bands));
  const auto cpl = s.coefficients_of(s.cpl_slot, b);
  // A block without new coordinates copies the previous block's rows. This relies on block 0
  // always setting cplcoe.
  if (f.cplcoe[u(b)] == 0) {
    for (int ch = 0; ch < n; ++ch) {
      const std::size_t at = u(b * n + ch);
      const std::size_t before = u((b - 1) * n + ch);
      f.mstrcplco[at] = f.mstrcplco[before];
      std::copy_n(f.cplco.begin() + static_cast<std::ptrdiff_t>(before * stride), stride,
                  f.cplco.begin() + static_cast<std::ptrdiff_t>(at * stride));
    }
    return;
  }
  std::array<double, coupling::kMaxBands> values{};
  for (int ch = 0; ch < n; ++ch) {
    const auto x = s.coefficients_of(ch, b);
    for (int j = 0; j < bands; ++j) {
      const int first = f.cplbands.start[u(j)];
      // The band's end is clipped at cplendmant, so a band wider than the coupling region reads no
      // bins past it.
      const int last = std::min(first + f.cplbands.width[u(j)], f.cplendmant);
      values[u(j)] = coupling::band_coordinate_value(x.data(), cpl.data(), first, last, n);
    }
    const std::size_t at = u(b * n + ch);
    const auto coded = std::span<const double>(values).first(u(bands));
    const int master = coupling::choose_master(coded);
    f.mstrcplco[at] = master;
    for (int j = 0; j < bands; ++j) {
      f.cplco[at * stride + u(j)] = coupling::quantize_coordinate(values[u(j)], master, 4);
    }
  }
}

}  // namespace

void form_coupling_channel(EncoderState& s) {
  FrameSyntax& f = s.frame;
  if (!f.cplinu) return;
  const int n = s.nfchans;
  // The per-row band count is that of the coupling mode in use, and at least 1.
  const auto bands = u(std::max(1, f.ecplinu ? f.ecplbands.count : f.cplbands.count));
  f.cplcoe = {};
  // Every parameter array is resized for six blocks whatever the block count, and zeroed, so no
  // values are left over from the previous frame.
  f.mstrcplco.assign(u(6 * n), 0);
  f.cplco.assign(u(6 * n) * bands, coupling::Coordinate{});
  f.ecplamp.assign(u(6 * n) * bands, 0);
  f.ecplangle.assign(u(6 * n) * bands, 0);
  f.ecplchaos.assign(u(6 * n) * bands, 0);

  // The coupling slot is cleared for all six blocks because the sum below adds into it.
  for (int b = 0; b < 6; ++b) std::ranges::fill(s.coefficients_of(s.cpl_slot, b), 0.0);
  for (int b = 0; b < s.blocks; ++b) {
    // New parameters every other block; once per frame when the tools are cut wide.
    f.cplcoe[u(b)] = b == 0 || (b % 2 == 0 && !s.step.cuts.wide) ? 1 : 0;
    const auto cpl = s.coefficients_of(s.cpl_slot, b);
    for (int ch = 0; ch < n; ++ch) {
      const auto x = s.coefficients_of(ch, b);
      for (int k = f.cplstrtmant; k < f.cplendmant; ++k) cpl[u(k)] += x[u(k)];
    }
    if (!f.ecplinu) {
      standard_coordinates(s, b);
      // Standard coupling sends the mean: with n = 2 each bin becomes (L + R) / 2.
      const double mean = 1.0 / n;
      for (int k = f.cplstrtmant; k < f.cplendmant; ++k) cpl[u(k)] *= mean;
    } else {
      // Enhanced coupling keeps twice the sum instead, and its parameters are fitted against that
      // after the loop.
      for (int k = f.cplstrtmant; k < f.cplendmant; ++k) cpl[u(k)] *= 2.0;
    }
  }
  if (f.ecplinu) choose_ecpl_parameters(s);
}

void set_coupling_leaks(FrameSyntax& f, int cpl_slot) noexcept {
  // Without coupling, or without a coupling slot, the leak codes already in the frame are left as
  // they are.
  if (!f.cplinu || cpl_slot < 0) return;
  const ChannelSyntax& ch = f.chansyntax[u(cpl_slot)];
  // The leaks come from the coupling channel's decoded value at the first coupled bin of its first
  // run.
  const auto leaks = ac3::encoding::coupling_leak_codes(ch.runs[0].decoded[u(f.cplstrtmant)], f.bitalloc);
  f.cplfleak = leaks.fast;
  f.cplsleak = leaks.slow;
}

}  // namespace ac3::eac3::detail
