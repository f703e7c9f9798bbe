// Which coding tools an E-AC-3 frame uses and over which regions: spectral
// extension, coupling (standard or enhanced) with its band structure, and
// the adaptive hybrid transform per slot. With `auto_tools` spectral
// extension and coupling follow measurements of the frame's spectrum;
// otherwise the configuration's switches decide.
#include <algorithm>
#include <cmath>

#include "eac3/encoder/tools.hpp"
#include "foundations/energy_kernels_internal.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/eac3/ecpl.hpp"

namespace ac3::eac3::detail {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

// The default spectral-extension band structure (A/52 Annex E), by
// absolute subband.
constexpr std::array<std::uint8_t, 17> kSpxMerge = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
// Coupling band merges by subband counted from the begin subband: narrow
// bands low, wider ones where hearing resolves less.
constexpr std::array<std::uint8_t, 18> kCplMerge = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1};
// The default enhanced-coupling band structure (A/52 Annex E), by absolute
// subband.
constexpr std::array<std::uint8_t, 22> kEcplMerge = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                                                     1, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1};

// The coupling end code that spectral extension leaves (standard coupling).
int cplendf_under_spx(int spxbegf) noexcept { return spxbegf < 6 ? spxbegf - 2 : 2 * spxbegf - 7; }

// Sum of squares over [first, end), in four interleaved partial sums so
// that the additions need not wait on each other.
double energy(std::span<const double> x, int first, int end) noexcept {
  std::array<double, 4> part{};
  int k = first;
  for (; k + 4 <= end; k += 4) {
    for (int i = 0; i < 4; ++i) part[u(i)] += x[u(k + i)] * x[u(k + i)];
  }
  for (; k < end; ++k) part[0] += x[u(k)] * x[u(k)];
  return (part[0] + part[1]) + (part[2] + part[3]);
}

// energy() of x - g * sum over [first, end), each difference rounded as
// stored before it is squared.
double residual_energy(std::span<const double> x, std::span<const double> sum, double g, int first, int end) noexcept {
  std::array<double, 4> part{};
  int k = first;
  for (; k + 4 <= end; k += 4) {
    for (int i = 0; i < 4; ++i) {
      const double d = x[u(k + i)] - g * sum[u(k + i)];
      part[u(i)] += d * d;
    }
  }
  for (; k < end; ++k) {
    const double d = x[u(k)] - g * sum[u(k)];
    part[0] += d * d;
  }
  return (part[0] + part[1]) + (part[2] + part[3]);
}

double fullbw_energy(EncoderState& s, int first, int end) {
  double e = 0.0;
  for (int ch = 0; ch < s.nfchans; ++ch) {
    for (int b = 0; b < 6; ++b) e += energy(s.coefficients_of(ch, b), first, end);
  }
  return e;
}

// Each block's sum of squares of a slot over [first, end), bin by bin.
std::array<double, 6> block_energies(EncoderState& s, int slot, int first, int end) {
  const double* x[6];
  for (int b = 0; b < 6; ++b) x[b] = s.coefficients_of(slot, b).data();
  double sums[6];
  foundations_detail::energy_kernels().six_energies(x, first, end, sums);
  return std::to_array(sums);
}

}  // namespace

void clear_coupling(FrameSyntax& f) noexcept {
  f.cplinu = false;
  f.ecplinu = false;
  f.cplbegf = f.cplendf = f.cplstrtmant = f.cplendmant = f.cplsubbands = 0;
  f.cplbndstrc = {};
  f.cplbands = {};
  f.ecplbegsubbnd = f.ecplendsubbnd = 0;
  f.ecplbndstrc = {};
  f.ecplbands = {};
}

int spx_end_subband(int spxendf) noexcept { return spxendf < 3 ? spxendf + 5 : 2 * spxendf + 3; }

void reserve_tool_storage(EncoderState& s) {
  FrameSyntax& f = s.frame;
  const auto per_block = static_cast<std::size_t>(kMaxBlocks * kMaxFullBandwidth);
  const auto per_band = per_block * static_cast<std::size_t>(kMaxBands);
  f.spxblnd.reserve(per_block);
  f.mstrspxco.reserve(per_block);
  f.mstrcplco.reserve(per_block);
  f.spxco.reserve(per_band);
  f.cplco.reserve(per_band);
  f.ecplamp.reserve(per_band);
  f.ecplangle.reserve(per_band);
  f.ecplchaos.reserve(per_band);
  f.spxattencod.reserve(kMaxFullBandwidth);
  s.parked_slots.reserve(kMaxSlots);
  f.chintransproc.reserve(kMaxFullBandwidth);
  f.transprocloc.reserve(kMaxFullBandwidth);
  f.transproclen.reserve(kMaxFullBandwidth);
  // Block 0 carries all six blocks of an AHT slot: up to twelve words per
  // bin (six mantissas, each with an escape).
  const auto aht_words = static_cast<std::size_t>(kMaxSlots * kBins * 12);
  s.mantissa_writer.reserve(aht_words);
  f.mantissas[0].reserve(aht_words);
  for (ChannelSyntax& ch : f.chansyntax) {
    ch.aht_coefs.reserve(kBins);
    ch.aht_values.reserve(kBins);
    ch.aht_gains.reserve(kBins);
  }
}

void fit_slot_records(EncoderState& s) {
  std::vector<ChannelSyntax>& slots = s.frame.chansyntax;
  while (slots.size() > u(s.slots)) {
    slots.back().reset();
    s.parked_slots.push_back(std::move(slots.back()));
    slots.pop_back();
  }
  while (slots.size() < u(s.slots)) {
    if (s.parked_slots.empty()) {
      slots.emplace_back();
    } else {
      slots.push_back(std::move(s.parked_slots.back()));
      s.parked_slots.pop_back();
    }
  }
}

int spx_threshold(double share) noexcept {
  const double l = std::min(std::max(std::log10(std::max(share, 0.0001)), -4.0), -1.5228787452803376);
  return static_cast<int>(std::lround((l + 4.0) * -22.203192474009263 + 110.0));
}

int spx_provisional_begin_bin(int spxbegf, int rate_per_channel) noexcept {
  if (spxbegf < 0) return rate_per_channel < 40 ? 85 : rate_per_channel < 136 ? 97 : 109;
  const int b = std::min(spxbegf, 7);
  return spxbegf <= 5 ? 49 + 12 * b : 24 * b - 11;
}

void set_spx_parameters(FrameSyntax& f, const FrameConfig& c, int nfchans, int rate_per_channel,
                        const ToolCuts& cuts) {
  f.spxinu = true;
  f.spxbegf = c.spxbegf >= 0 ? std::min(c.spxbegf, 7) : rate_per_channel < 40 ? 3 : rate_per_channel < 136 ? 4 : 5;
  f.spxendf = cuts.spxendf;
  f.spxbegsubbnd = f.spxbegf < 6 ? f.spxbegf + 2 : 2 * f.spxbegf - 3;
  f.spxendsubbnd = spx_end_subband(f.spxendf);
  f.spxbegbin = 25 + 12 * f.spxbegsubbnd;
  f.spxendbin = 25 + 12 * f.spxendsubbnd;
  f.spxstrtf = std::min(f.spxbegsubbnd - 2, 3);
  f.spxcopybin = 25 + 12 * f.spxstrtf;
  f.spxbndstrc = {};
  std::array<bool, 20> flags{};
  for (std::size_t k = 0; k < kSpxMerge.size(); ++k) {
    // Wide: bands of four subbands from the begin subband on.
    const bool merged = cuts.wide ? (static_cast<int>(k) - f.spxbegsubbnd) % 4 != 0 : kSpxMerge[k] != 0;
    f.spxbndstrc[k] = merged ? 1 : 0;
    flags[k] = merged;
  }
  f.spxbands = group_bands(f.spxbegbin, f.spxendsubbnd - f.spxbegsubbnd, 12,
                           std::span<const bool>(flags).subspan(u(f.spxbegsubbnd)));
  f.spxattene = c.spx_atten;
  const int code = !c.spx_atten ? -1 : c.spxattencod < 0 ? 2 : std::min(c.spxattencod, 31);
  f.spxattencod.assign(u(nfchans), code);
  f.spxcoe = cuts.wide ? std::array<std::uint8_t, kMaxBlocks>{1, 0, 0, 0, 0, 0}
                       : std::array<std::uint8_t, kMaxBlocks>{1, 0, 1, 0, 1, 0};
  const auto bands = u(std::max(1, f.spxbands.count));
  f.spxblnd.assign(u(6 * nfchans), 0);
  f.mstrspxco.assign(u(6 * nfchans), 0);
  f.spxco.assign(u(6 * nfchans) * bands, coupling::Coordinate{});
}

int coupling_begin_code(const FrameConfig& c, int rate_per_channel) noexcept {
  if (c.cplbegf >= 0) return std::min(c.cplbegf, 15);
  return std::clamp(4 + (rate_per_channel - 48) / 24, 4, 10);
}

bool set_standard_coupling(FrameSyntax& f, const FrameConfig& c, int rate_per_channel, const ToolCuts& cuts) {
  clear_coupling(f);
  const int begf = coupling_begin_code(c, rate_per_channel);
  const int endf = f.spxinu ? cplendf_under_spx(f.spxbegf) : cuts.cplendf;
  if (endf + 2 < begf) return false;
  f.cplinu = true;
  f.cplbegf = begf;
  f.cplendf = endf;
  f.cplstrtmant = a52::coupling_start_bin(begf);
  f.cplendmant = a52::coupling_end_bin(endf);
  f.cplsubbands = endf + 3 - begf;
  std::array<bool, coupling::kMaxBands> flags{};
  for (int k = 0; k < f.cplsubbands; ++k) {
    // Wide: bands of four subbands.
    const bool merged = cuts.wide ? k % 4 != 0 : kCplMerge[u(k)] != 0;
    f.cplbndstrc[u(k)] = merged ? 1 : 0;
    flags[u(k)] = merged;
  }
  f.cplbands = coupling::group_bands(begf, f.cplsubbands, flags);
  return true;
}

bool set_enhanced_coupling(FrameSyntax& f, const FrameConfig& c, int rate_per_channel, const ToolCuts& cuts) {
  clear_coupling(f);
  const int begf = coupling_begin_code(c, rate_per_channel);
  int begin = 0;
  if (c.cplbegf < 0) {
    begin = begf + 2;
  } else {
    begin = begf < 3 ? 2 * begf : begf < 13 ? begf + 2 : 2 * begf - 10;
  }
  // Without spectral extension the end subband is ecplendf + 7.
  const int end = f.spxinu ? (f.spxbegf < 6 ? f.spxbegf + 5 : 2 * f.spxbegf) : cuts.cplendf + 7;
  if (begin >= end) return false;
  f.cplinu = true;
  f.ecplinu = true;
  f.cplbegf = begf;
  f.cplendf = f.spxinu ? 0 : cuts.cplendf;
  f.ecplbegsubbnd = begin;
  f.ecplendsubbnd = end;
  f.cplstrtmant = kEcplSubbandEdges[u(begin)];
  f.cplendmant = kEcplSubbandEdges[u(end)];
  std::array<bool, 22> flags{};
  for (std::size_t k = 0; k < kEcplMerge.size(); ++k) {
    // Wide: every subband from 9 on (the first the syntax lets merge) in one band.
    const bool merged = cuts.wide ? k >= 9 : kEcplMerge[k] != 0;
    f.ecplbndstrc[k] = merged ? 1 : 0;
    flags[k] = merged;
  }
  f.ecplbands = ecpl_group_bands(begin, end, flags);
  return true;
}

CouplingFit measure_coupling(EncoderState& s, int rate_per_channel) {
  const FrameSyntax& f = s.frame;
  const int n = s.nfchans;
  CouplingFit r;
  const double a = 2.0 / std::sqrt(std::max(1, n)) - 1.0;
  const int c0 = coupling_begin_code(s.config, rate_per_channel);
  const int e0 = f.spxinu ? cplendf_under_spx(f.spxbegf) : 15;
  r.subbands = e0 + 3 - c0;
  if (e0 + 2 < c0) {
    r.fit = a;
    return r;
  }
  std::array<bool, 24> flags{};
  for (int k = 0; k < r.subbands && k < static_cast<int>(kCplMerge.size()); ++k) flags[u(k)] = kCplMerge[u(k)] != 0;
  const BandLayout bands = group_bands(a52::coupling_start_bin(c0), r.subbands, 12, flags);
  double residual = 0.0;
  double coupled = 0.0;
  std::array<double, 256> sum{};
  for (int b = 0; b < 6; ++b) {
    std::fill(sum.begin(), sum.end(), 0.0);
    for (int ch = 0; ch < n; ++ch) {
      const auto x = s.coefficients_of(ch, b);
      for (int k = bands.start[0]; k < a52::kMaxBins; ++k) sum[u(k)] += x[u(k)];
    }
    for (int j = 0; j < bands.count; ++j) {
      const int first = bands.start[u(j)];
      const int last = first + bands.width[u(j)];
      const double es = energy(sum, first, last);
      for (int ch = 0; ch < n; ++ch) {
        const auto x = s.coefficients_of(ch, b);
        const double ec = energy(x, first, last);
        const double g = es > 0.0 ? std::sqrt(ec / es) : 0.0;
        residual += residual_energy(x, sum, g, first, last);
        coupled += ec;
      }
    }
  }
  const double low = fullbw_energy(s, 0, a52::coupling_end_bin(e0));
  r.share = low > 0.0 ? coupled / low : 0.0;
  r.fit = coupled > 0.0 ? 1.0 - residual / coupled : a;
  return r;
}

bool coupling_pays(const CouplingFit& fit, int nfchans, int rate_per_channel) noexcept {
  const int n = std::max(1, nfchans);
  const double a = 2.0 / std::sqrt(n) - 1.0;
  // One channel gives a = 1; such frames never couple, so the quotient's
  // value there does not matter, only that it stays finite.
  const double span = 1.0 - a;
  const double unit = span > 0.0 ? std::max((fit.fit - a) / span, -1.0) : -1.0;
  const double e = 1.0 + 1.5 * std::min(unit, 1.0);
  const long threshold = std::lround((14.0 * n + 12.0) * std::max(e, 0.0));
  if (rate_per_channel >= threshold) return false;
  if (fit.share >= 0.0001 && (fit.fit < 0.99 || fit.subbands <= 3)) return false;
  return true;
}

int remat_band_count(const FrameSyntax& f) noexcept {
  if (f.cplinu && f.ecplinu) {
    constexpr int kByBegf[5] = {0, 1, 2, 3, 3};
    return f.cplbegf < 5 ? kByBegf[std::max(0, f.cplbegf)] : 4;
  }
  if (f.cplinu) return f.cplbegf == 0 ? 2 : f.cplbegf <= 2 ? 3 : 4;
  if (f.spxinu && f.spxbegf < 2) return 3;
  return 4;
}

int fullbw_end_bin(const FrameSyntax& f) noexcept {
  if (f.cplinu) return f.cplstrtmant;
  if (f.spxinu) return f.spxbegbin;
  return a52::channel_end_bin(f.chbwcod);
}

bool aht_suits(std::span<const double, 6> energies) noexcept {
  const auto [lo, hi] = std::minmax_element(energies.begin(), energies.end());
  return *hi == 0.0 || 10.0 * *lo >= *hi;
}

bool ecpl_channel_saturates(EncoderState& s) {
  const FrameSyntax& f = s.frame;
  for (int b = 0; b < s.blocks; ++b) {
    for (int k = f.cplstrtmant; k < f.cplendmant; ++k) {
      double v = 0.0;
      for (int ch = 0; ch < s.nfchans; ++ch) v += s.coefficients_of(ch, b)[u(k)];
      // The fixed-point store holds values below 1 in magnitude.
      if (2.0 * std::fabs(v) >= 1.0) return true;
    }
  }
  return false;
}

void decide_extension_and_coupling(EncoderState& s) {
  FrameSyntax& f = s.frame;
  const FrameConfig& c = s.config;
  const int n = s.nfchans;
  const int r = static_cast<int>(s.nominal_kbps / static_cast<std::uint32_t>(std::max(1, n)));

  // Spectral extension first: its begin code bounds the coupling region.
  bool spx = c.spx;
  if (c.auto_tools) {
    const int begin = spx_provisional_begin_bin(c.spxbegf, r);
    const double all = fullbw_energy(s, 0, 229);
    const double share = all > 0.0 ? fullbw_energy(s, begin, 229) / all : 0.0;
    spx = r < spx_threshold(share);
  }
  if (spx) set_spx_parameters(f, c, n, r, s.step.cuts);

  bool couple = c.coupling;
  if (c.auto_tools) couple = coupling_pays(measure_coupling(s, r), n, r);
  // One channel has nothing to couple with, and a short block anywhere
  // would smear the others' high bands through the shared channel.
  if (static_cast<int>(c.acmod) < 2 || s.frame_transient) couple = false;
  if (couple) {
    const ToolCuts& cuts = s.step.cuts;
    bool ok = c.enhanced ? set_enhanced_coupling(f, c, r, cuts) : set_standard_coupling(f, c, r, cuts);
    // Twice the sum of loud in-phase channels leaves the fixed-point range
    // and would come back clipped: such frames take standard coupling,
    // whose channel is the mean.
    if (ok && f.ecplinu && ecpl_channel_saturates(s)) ok = set_standard_coupling(f, c, r, cuts);
    if (!ok) clear_coupling(f);
  }
  if (f.cplinu) {
    s.cpl_slot = s.channels;
    s.slots = s.channels + 1;
  }
}

void decide_aht(EncoderState& s) {
  FrameSyntax& f = s.frame;
  f.ahte = false;
  s.aht_ready.fill(false);
  s.plain_ready.fill(false);
  if (!(s.config.aht || s.config.auto_tools) || s.blocks != 6) return;
  for (int slot = 0; slot < s.slots; ++slot) {
    ChannelSyntax& ch = f.chansyntax[u(slot)];
    ch.chahtinu = false;
    if (slot < s.nfchans && s.transient[u(slot)]) continue;
    ch.chahtinu = aht_suits(block_energies(s, slot, ch.start_bin, ch.end_bin));
    // The vector quantiser's bins cannot be coded: a slot that would have
    // some at the previous frame's offset most likely has some now.
    if (ch.chahtinu && s.previous_offset >= 0) ch.chahtinu = aht_clear_of_vector_quantiser(s, slot, s.previous_offset);
    f.ahte = f.ahte || ch.chahtinu;
  }
}

}  // namespace ac3::eac3::detail
