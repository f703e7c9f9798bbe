// The adaptive hybrid transform of an E-AC-3 encoder: each bin's six
// blocks transformed into six coefficients with their exponents, the
// gain-adaptive quantisation modes and gains with their cost in bits, the
// mantissa words (all six blocks in block 0), and what a decoder rebuilds
// from the coded values.
#include <algorithm>
#include <cmath>

#include "eac3/encoder/tools.hpp"
#include "foundations/aht_bit_kernels_internal.hpp"
#include "foundations/aht_row_kernels_internal.hpp"
#include "foundations/mantissa_internal.hpp"
#include "kestrune/ac3/mantissa.hpp"
#include "kestrune/eac3/aht.hpp"

namespace ac3::eac3::detail {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

// hebaps below this are gain-coded under gaqmod.
int gain_coded_limit(int gaqmod) noexcept { return gaqmod < 2 ? 12 : 17; }

bool gain_coded(int hebap, int gaqmod) noexcept { return hebap >= 8 && hebap < gain_coded_limit(gaqmod); }

int gain_digit(int gain) noexcept { return gain == 4 ? 2 : gain == 2 ? 1 : 0; }

// aht_bin_bits of hebap 1..7, and the mantissa width m of hebap 8..19.
constexpr std::array<int, 7> kVqIndexBits{2, 3, 4, 5, 7, 8, 9};
constexpr std::array<int, 12> kMantissaBits{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

// aht_bin_bits of every hebap a byte holds (0 past 19).
constexpr std::array<std::uint8_t, 256> kUnitGainBits = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t h = 1; h <= 7; ++h) t[h] = static_cast<std::uint8_t>(kVqIndexBits[h - 1]);
  for (std::size_t h = 8; h <= 19; ++h) t[h] = static_cast<std::uint8_t>(6 * kMantissaBits[h - 8]);
  return t;
}();

// ldexp(v, -e): the product by 2^-e is the one rounding of the same exact
// value, so the same double.
double scaled_down(double v, int e) noexcept {
  return e >= 0 && e <= 24 ? v * foundations_detail::kExponentScale[u(e)] : std::ldexp(v, -e);
}

}  // namespace

void aht_transform_slot(EncoderState& s, int slot, std::span<std::uint8_t> minimum) {
  ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
  const int start = ch.start_bin;
  const int end = ch.end_bin;
  const auto count = u(end - start);
  ch.aht_coefs.resize(u(end));
  ch.aht_values.resize(u(end));
  // Each bin's six rows as aht_forward gives them, through the fixed-point
  // conversion and the exponent extraction of plain blocks.
  std::array<const double*, 6> x{};
  for (std::size_t n = 0; n < 6; ++n) x[n] = s.coefficients_of(slot, static_cast<int>(n)).data() + start;
  foundations_detail::aht_row_kernels().rows(x, count, ch.aht_coefs.data() + start, minimum.data());
}

void set_aht_values(EncoderState& s) {
  for (int slot = 0; slot < s.slots; ++slot) {
    ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
    if (!ch.chahtinu) continue;
    ch.chgaqmod = 0;
    ch.aht_gains.assign(u(ch.end_bin), 1);
    const RunSyntax& run = ch.runs[0];
    for (int k = ch.start_bin; k < ch.end_bin; ++k) {
      const int e = run.decoded[u(k)];
      // 2^(e-24) for e in 0..24: the product is exact, as ldexp's would be.
      const double scale = e <= 24 ? foundations_detail::kExponentScale[u(24 - e)] : std::ldexp(1.0, e - 24);
      for (int j = 0; j < 6; ++j) ch.aht_values[u(k)][u(j)] = static_cast<double>(ch.aht_coefs[u(k)][u(j)]) * scale;
    }
  }
}

int aht_channel_bits(ChannelSyntax& ch, int gaqmod) {
  const std::uint8_t* hebaps = ch.runs[0].baps.data();
  std::uint8_t* gains = ch.aht_gains.data();
  const std::array<double, 6>* values = ch.aht_values.data();
  // hebaps 8 up to this one are gain-coded.
  const auto gain_span = static_cast<unsigned>((gaqmod > 0 ? gain_coded_limit(gaqmod) : 8) - 8);
  // The candidates of aht_gaq_gains beside gain 1.
  const bool try2 = gaqmod == 1 || gaqmod == 3;
  const bool try4 = gaqmod == 2 || gaqmod == 3;
  int bits = 2;
  int coded = 0;
  std::fill(gains + ch.start_bin, gains + ch.end_bin, std::uint8_t{1});
  // Sixteen bins at a time while none of them is gain-coded.
  int k = foundations_detail::aht_bit_kernels().unit_gain_groups(hebaps, ch.start_bin, ch.end_bin, gain_span,
                                                                 kUnitGainBits.data(), bits);
  for (; k < ch.end_bin; ++k) {
    const int h = hebaps[k];
    if (static_cast<unsigned>(h - 8) >= gain_span) {
      bits += kUnitGainBits[u(h)];
      continue;
    }
    const int m = kMantissaBits[u(h - 8)];
    // aht_choose_gain and aht_bin_gaq_bits in one pass over the values:
    // the escapes under gain 2 and gain 4 counted against their thresholds.
    const double tiny = foundations_detail::kExponentScale[u(m)];
    const double t2 = 0.5 - tiny;
    const double t4 = 0.25 - tiny;
    int large2 = 0;
    int large4 = 0;
    for (const double v : values[k]) {
      const double a = std::fabs(v);
      large2 += a >= t2 ? 1 : 0;
      large4 += a >= t4 ? 1 : 0;
    }
    int best = 6 * m;
    int gain = 1;
    if (try2) {
      const int b2 = (6 + large2) * (m - 1);
      if (b2 <= best) {
        best = b2;
        gain = 2;
      }
    }
    if (try4) {
      const int b4 = 6 * (m - 2) + large4 * m;
      if (b4 <= best) {
        best = b4;
        gain = 4;
      }
    }
    gains[k] = static_cast<std::uint8_t>(gain);
    ++coded;
    bits += best;
  }
  if (gaqmod == 1 || gaqmod == 2) return bits + coded;
  if (gaqmod == 3) return bits + 5 * ((coded + 2) / 3);
  return bits;
}

int aht_channel_bits_as_coded(const ChannelSyntax& ch) {
  const std::uint8_t* hebaps = ch.runs[0].baps.data();
  const int mode = ch.chgaqmod;
  int bits = 2;
  int coded = 0;
  for (int k = ch.start_bin; k < ch.end_bin; ++k) {
    const int h = hebaps[k];
    if (h < 8) {
      bits += kUnitGainBits[u(h)];
      continue;
    }
    bits += aht_bin_gaq_bits(ch.aht_values[u(k)], kMantissaBits[u(h - 8)], ch.aht_gains[u(k)]);
    if (mode > 0 && gain_coded(h, mode)) ++coded;
  }
  if (mode == 1 || mode == 2) return bits + coded;
  if (mode == 3) return bits + 5 * ((coded + 2) / 3);
  return bits;
}

void choose_gaq_modes(EncoderState& s) {
  const int configured = s.config.gaqmod;
  for (int slot = 0; slot < s.slots; ++slot) {
    ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
    if (!ch.chahtinu) continue;
    int mode = 0;
    if (configured > 0) {
      mode = std::min(configured, 3);
    } else if (configured < 0) {
      int fewest = aht_channel_bits(ch, 0);
      for (int g = 1; g <= 3; ++g) {
        const int bits = aht_channel_bits(ch, g);
        if (bits < fewest) {
          fewest = bits;
          mode = g;
        }
      }
    }
    ch.chgaqmod = mode;
    aht_channel_bits(ch, mode);  // leaves the gains of the chosen mode
  }
}

bool needs_vector_quantiser(const ChannelSyntax& ch) noexcept {
  if (!ch.chahtinu) return false;
  const RunSyntax& run = ch.runs[0];
  for (int k = ch.start_bin; k < ch.end_bin; ++k) {
    if (run.baps[u(k)] >= 1 && run.baps[u(k)] <= 7) return true;
  }
  return false;
}

bool aht_clear_of_vector_quantiser(EncoderState& s, int slot, int offset) {
  ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
  std::array<std::uint8_t, kBins>& minimum = s.aht_minimum[u(slot)];
  minimum.fill(24);
  aht_transform_slot(s, slot, minimum);
  s.aht_ready[u(slot)] = true;
  if (ch.runs.empty()) ch.runs.resize(1);
  RunSyntax& run = ch.runs[0];
  run.strategy = ExpStrategy::kD15;
  code_channel_exponents(ch.start_bin, ch.end_bin, run, std::span(minimum).first(u(ch.end_bin - ch.start_bin)),
                         slot == s.cpl_slot);
  BitAllocRegion region;
  region.start = ch.start_bin;
  region.coupling = slot == s.cpl_slot;
  region.aht = true;
  BitAllocMask& mask = s.masks[u(slot)][0][0];
  prepare_bit_allocation(run.decoded, s.config.sample_rate, s.frame.bitalloc, region, mask);
  if (offset == 0) return true;
  bit_allocation_from_mask(mask, offset >> 4, offset & 15, run.baps);
  return !needs_vector_quantiser(ch);
}

bool drop_vector_quantised_aht(EncoderState& s) noexcept {
  FrameSyntax& f = s.frame;
  bool changed = false;
  f.ahte = false;
  for (int slot = 0; slot < s.slots; ++slot) {
    ChannelSyntax& ch = f.chansyntax[u(slot)];
    if (needs_vector_quantiser(ch)) {
      ch.chahtinu = false;
      ch.chgaqmod = 0;
      changed = true;
    }
    f.ahte = f.ahte || ch.chahtinu;
  }
  return changed;
}

void pack_slot_mantissas(EncoderState& s, int slot, int block) {
  ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
  MantissaBlockWriter& out = s.mantissa_writer;
  const RunSyntax& run = ch.run_of(block);
  if (!ch.chahtinu) {
    // Each coefficient scaled by 2^exponent; the run's exponent never
    // exceeds the block's own, so the mantissa stays in [-1, 1).
    out.add_channel(s.fixed_of(slot, block).data(), run.decoded.data(), run.baps.data(), ch.start_bin, ch.end_bin);
    return;
  }
  if (block != 0) return;
  const int mode = ch.chgaqmod;
  out.add_raw(static_cast<std::uint32_t>(mode), 2);
  if (mode == 1 || mode == 2) {
    for (int k = ch.start_bin; k < ch.end_bin; ++k) {
      if (gain_coded(run.baps[u(k)], mode)) out.add_raw(ch.aht_gains[u(k)] != 1 ? 1u : 0u, 1);
    }
  } else if (mode == 3) {
    std::array<int, 3> group{};
    int filled = 0;
    const auto flush = [&] {
      out.add_raw(static_cast<std::uint32_t>(9 * group[0] + 3 * group[1] + group[2]), 5);
      group = {};
      filled = 0;
    };
    for (int k = ch.start_bin; k < ch.end_bin; ++k) {
      if (!gain_coded(run.baps[u(k)], mode)) continue;
      group[u(filled++)] = gain_digit(ch.aht_gains[u(k)]);
      if (filled == 3) flush();
    }
    if (filled > 0) flush();
  }
  for (int k = ch.start_bin; k < ch.end_bin; ++k) {
    auto& values = ch.aht_values[u(k)];
    const int h = run.baps[u(k)];
    if (h == 0) {
      values.fill(0.0);
    } else if (h <= 7) {
      // The pipeline codes no slot with such bins through the transform
      // (the codebooks are not available); a vector index is written only
      // when a codebook is.
      if (const auto index = aht_vector_quantize(values, h)) {
        out.add_raw(static_cast<std::uint32_t>(*index), aht_bin_bits(h));
      }
    } else {
      const int m = aht_bin_bits(h) / 6;
      const int gain = ch.aht_gains[u(k)];
      for (double& v : values) {
        const AhtMantissaCode c = aht_quantize_mantissa(v, m, gain);
        out.add_raw(c.code, c.bits);
        if (c.escape_bits > 0) out.add_raw(c.escape, c.escape_bits);
        v = c.value;
      }
    }
  }
}

void reconstruct_coefficients(const EncoderState& s, int slot, int block, int start, int end,
                              std::span<double, 256> out) {
  const ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
  const RunSyntax& run = ch.run_of(block);
  if (ch.chahtinu) {
    std::array<double, 6> y{};
    for (int k = start; k < end; ++k) {
      aht_inverse(ch.aht_values[u(k)], y);
      out[u(k)] = scaled_down(y[u(block)], run.decoded[u(k)]);
    }
    return;
  }
  const std::int32_t* fixed = s.fixed.data() + (slot * 6 + block) * kBins;
  for (int k = start; k < end; ++k) {
    const int p = run.baps[u(k)];
    if (p == 0) {
      out[u(k)] = 0.0;
      continue;
    }
    const int e = run.decoded[u(k)];
    const std::int32_t mantissa = fixed[k] * (std::int32_t{1} << e);
    out[u(k)] = scaled_down(dequantize_mantissa(quantize_mantissa(mantissa, p), p), e);
  }
}

}  // namespace ac3::eac3::detail
