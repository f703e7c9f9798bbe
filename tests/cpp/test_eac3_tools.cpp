// The E-AC-3 encoder's coding-tool stages on their own: the decision rules
// and their edge cases, the coupling coordinates and enhanced-coupling
// codes, the spectral-extension blend, the AHT gain words, and what the
// pipeline makes of them in a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <random>
#include <span>
#include <vector>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/tools.hpp"
#include "kestrune/coupling.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/eac3/aht.hpp"

namespace ac3::eac3::detail {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

// An encoder record with its per-frame constants set, as encode_frame sets
// them, and an empty coefficient store.
std::unique_ptr<EncoderState> make_state(const FrameConfig& c) {
  auto s = std::make_unique<EncoderState>(c);
  s->nfchans = fullbw_channel_count(c.acmod);
  s->channels = s->nfchans + (c.lfe ? 1 : 0);
  s->blocks = blocks_of(c.numblkscod);
  s->slots = s->channels;
  s->lfe_slot = c.lfe ? s->nfchans : -1;
  s->cpl_slot = -1;
  s->nominal_kbps = c.bitrate_kbps;
  s->frame.reset();
  std::ranges::fill(s->coefficients, 0.0);
  return s;
}

// Fills every full-bandwidth channel's blocks with `value(channel, block, bin)`.
template <class F>
void fill(EncoderState& s, F value) {
  for (int ch = 0; ch < s.nfchans; ++ch) {
    for (int b = 0; b < 6; ++b) {
      for (int k = 0; k < 256; ++k) s.coefficients_of(ch, b)[u(k)] = value(ch, b, k);
    }
  }
}

FrameConfig config(Acmod acmod, unsigned kbps) {
  FrameConfig c;
  c.acmod = acmod;
  c.bitrate_kbps = kbps;
  return c;
}

// The stages of encode_frame from the analysis to the mantissas, over the
// PCM of one frame.
void run_pipeline(EncoderState& s, const std::vector<std::vector<float>>& pcm) {
  std::vector<std::span<const float>> spans(pcm.begin(), pcm.end());
  analyse_frame(s, spans);
  decide_tools(s);
  code_exponents(s);
  ASSERT_TRUE(control_rate(s, {}).has_value());
  while (drop_vector_quantised_aht(s)) {
    code_exponents(s);
    ASSERT_TRUE(control_rate(s, {}).has_value());
  }
  set_frame_input(s, spans);
  pack_mantissas(s);
  choose_spx_coordinates(s);
}

std::vector<std::vector<float>> tones(int channels, int samples, double level, bool identical = false) {
  std::vector<std::vector<float>> d(u(channels), std::vector<float>(u(samples)));
  for (int ch = 0; ch < channels; ++ch) {
    const int f = identical ? 0 : ch;
    for (int n = 0; n < samples; ++n) {
      const double t = n / 48000.0;
      d[u(ch)][u(n)] = static_cast<float>(level * (std::sin(2 * M_PI * (700.0 + 300.0 * f) * t) +
                                                    0.3 * std::sin(2 * M_PI * (9000.0 + 500.0 * f) * t)));
    }
  }
  return d;
}

TEST(Eac3ToolDecisions, SpectralExtensionThresholdFollowsTheHighBandShare) {
  EXPECT_EQ(spx_threshold(0.0), 110);
  EXPECT_EQ(spx_threshold(0.0001), 110);
  EXPECT_EQ(spx_threshold(0.03), 55);
  EXPECT_EQ(spx_threshold(0.5), 55);
  // 2/0 at 96 kbit/s (48 per channel) uses it at either end; 128 kbit/s (64
  // per channel) only when the high band is quiet.
  struct Case {
    unsigned kbps;
    double high;  // level of the bins from 97 on against 1 below
    bool used;
  } cases[] = {{96, 0.0, true}, {96, 0.5, true}, {128, 0.5, false}, {128, 0.0, true}};
  for (const Case& k : cases) {
    FrameConfig c = config(Acmod::k2_0, k.kbps);
    c.auto_tools = true;
    auto s = make_state(c);
    fill(*s, [&](int, int, int bin) { return bin < 97 ? 0.01 : 0.01 * k.high; });
    decide_extension_and_coupling(*s);
    EXPECT_EQ(s->frame.spxinu, k.used) << k.kbps << " kbit/s, high band " << k.high;
  }
}

TEST(Eac3ToolDecisions, SpectralExtensionRegions) {
  struct Case {
    int spxbegf;
    int subband, begbin, strtf, copybin;
  } cases[] = {{7, 11, 157, 3, 61}, {0, 2, 49, 0, 25}, {3, 5, 85, 3, 61}, {9, 11, 157, 3, 61}};
  for (const Case& k : cases) {
    FrameConfig c = config(Acmod::k2_0, 96);
    c.spxbegf = k.spxbegf;
    FrameSyntax f;
    set_spx_parameters(f, c, 2, 48);
    EXPECT_EQ(f.spxbegsubbnd, k.subband) << k.spxbegf;
    EXPECT_EQ(f.spxbegbin, k.begbin) << k.spxbegf;
    EXPECT_EQ(f.spxstrtf, k.strtf) << k.spxbegf;
    EXPECT_EQ(f.spxcopybin, k.copybin) << k.spxbegf;
    EXPECT_LE(f.spxbegf, 7);
    // The bands tile the region.
    int end = f.spxbegbin;
    for (int j = 0; j < f.spxbands.count; ++j) {
      EXPECT_EQ(f.spxbands.start[u(j)], end);
      end += f.spxbands.width[u(j)];
    }
    EXPECT_EQ(end, 229);
  }
  FrameConfig c = config(Acmod::k2_0, 96);
  c.spxattencod = 40;
  FrameSyntax f;
  set_spx_parameters(f, c, 2, 48);
  EXPECT_EQ(f.spxattencod, (std::vector<std::int32_t>{31, 31}));
  c.spx_atten = false;
  set_spx_parameters(f, c, 2, 48);
  EXPECT_EQ(f.spxattencod, (std::vector<std::int32_t>{-1, -1}));
}

TEST(Eac3ToolDecisions, CouplingRegionUnderSpectralExtension) {
  FrameConfig c = config(Acmod::k2_0, 96);
  c.spxbegf = 3;
  FrameSyntax f;
  set_spx_parameters(f, c, 2, 48);
  c.cplbegf = 4;
  EXPECT_FALSE(set_standard_coupling(f, c, 48));  // cplendf 1: 1 + 2 < 4
  EXPECT_FALSE(f.cplinu);
  c.cplbegf = 3;
  ASSERT_TRUE(set_standard_coupling(f, c, 48));
  EXPECT_EQ(f.cplendf, 1);
  EXPECT_EQ(f.cplendmant, f.spxbegbin);
  EXPECT_EQ(f.cplsubbands, 1);
  EXPECT_EQ(fullbw_end_bin(f), 37 + 12 * 3);
}

TEST(Eac3ToolDecisions, EnhancedCouplingBeginSubbands) {
  struct Case {
    int cplbegf, subband, bin, remat_bands;
  } cases[] = {{0, 0, 13, 0}, {1, 2, 25, 1}, {2, 4, 37, 2}, {3, 5, 49, 3}, {5, 7, 73, 4}, {13, 16, 181, 4}, {15, 20, 229, 4}};
  for (const Case& k : cases) {
    FrameConfig c = config(Acmod::k2_0, 192);
    c.cplbegf = k.cplbegf;
    FrameSyntax f;
    ASSERT_TRUE(set_enhanced_coupling(f, c, 96));
    EXPECT_EQ(f.ecplbegsubbnd, k.subband) << k.cplbegf;
    EXPECT_EQ(f.cplstrtmant, k.bin) << k.cplbegf;
    EXPECT_EQ(f.cplendmant, 253);
    EXPECT_EQ(remat_band_count(f), k.remat_bands) << k.cplbegf;
  }
}

TEST(Eac3ToolDecisions, CouplingRefusedForOneChannelDualMonoAndTransients) {
  struct Case {
    Acmod acmod;
    bool transient;
    bool couples;
  } cases[] = {{Acmod::k1_0, false, false}, {Acmod::kDualMono, false, false}, {Acmod::k2_0, true, false},
               {Acmod::k3_2, true, false}, {Acmod::k2_0, false, true}, {Acmod::k3_2, false, true}};
  for (const Case& k : cases) {
    FrameConfig c = config(k.acmod, 192);
    c.coupling = true;
    if (k.acmod == Acmod::kDualMono) c.dialnorm2 = 31;
    auto s = make_state(c);
    fill(*s, [](int, int, int bin) { return 0.01 * std::cos(bin); });
    s->frame_transient = k.transient;
    decide_extension_and_coupling(*s);
    EXPECT_EQ(s->frame.cplinu, k.couples) << static_cast<int>(k.acmod) << (k.transient ? " with a transient" : "");
    EXPECT_EQ(s->cpl_slot, k.couples ? s->channels : -1);
  }
}

TEST(Eac3ToolDecisions, AutomaticCouplingFollowsTheFit) {
  // Identical channels fit exactly; unrelated ones do not.
  for (const bool identical : {true, false}) {
    FrameConfig c = config(Acmod::k2_0, 128);
    c.auto_tools = true;
    auto s = make_state(c);
    fill(*s, [&](int ch, int b, int bin) { return 0.01 * std::cos(bin * (identical ? 1.0 : 1.0 + ch) + b); });
    const CouplingFit fit = measure_coupling(*s, 64);
    if (identical) {
      EXPECT_NEAR(fit.fit, 1.0, 1e-12);
      EXPECT_TRUE(coupling_pays(fit, 2, 64));
    } else {
      EXPECT_LT(fit.fit, 0.99);
      EXPECT_FALSE(coupling_pays(fit, 2, 64));
    }
  }
}

TEST(Eac3ToolDecisions, AhtChoiceRule) {
  EXPECT_TRUE(aht_suits(std::array<double, 6>{0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(aht_suits(std::array<double, 6>{1, 2, 3, 4, 5, 10}));
  EXPECT_FALSE(aht_suits(std::array<double, 6>{1, 2, 3, 4, 5, 10.01}));
  EXPECT_FALSE(aht_suits(std::array<double, 6>{0, 1, 1, 1, 1, 1}));

  // A silent frame: every slot without a short block takes AHT.
  FrameConfig c = config(Acmod::k3_2, 384);
  c.lfe = true;
  c.aht = true;
  auto s = make_state(c);
  s->frame.chansyntax.resize(u(s->slots));
  for (int slot = 0; slot < s->slots; ++slot) s->frame.chansyntax[u(slot)].end_bin = slot == s->lfe_slot ? 7 : 200;
  s->transient[2] = true;
  decide_aht(*s);
  for (int slot = 0; slot < s->slots; ++slot) EXPECT_EQ(s->frame.chansyntax[u(slot)].chahtinu, slot != 2) << slot;
  EXPECT_TRUE(s->frame.ahte);
}

TEST(Eac3ToolDecisions, PreNoiseLocationsAreWhereTheTransientsDecode) {
  // Decoded output lags the input by a block: a transient found in segment
  // q of block b lies at 256 (b + 1) + 64 q of the decoded frame, and one
  // in the last block at 64 q of the next.
  FrameConfig c = config(Acmod::k3_0, 256);
  c.transient_prenoise = true;
  auto s = make_state(c);
  // Silence in: no click of the input's own in any reach.
  const std::vector<float> silence(1536, 0.0f);
  const std::vector<std::span<const float>> input(4, std::span<const float>(silence));
  set_frame_input(*s, input);
  s->prenoise.held = 1536;
  s->prenoise.carried[2] = 1u << 2;  // segment 2, from the last block of the frame before
  s->blksw[1][2] = true;
  s->segments[1][2] = 1u << 3;
  s->blksw[1][4] = true;  // a second transient in the channel is not sent
  s->segments[1][4] = 1u << 0;
  s->blksw[0][5] = true;
  s->segments[0][5] = (1u << 1) | (1u << 3);
  s->transient[1] = true;
  s->frame_transient = true;
  decide_tools(*s);
  EXPECT_TRUE(s->frame.transproce);
  EXPECT_EQ(s->frame.chintransproc, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(s->frame.transprocloc, (std::vector<std::int32_t>{0, 768 + 192, 128}));
  EXPECT_EQ(s->frame.transproclen, (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(s->prenoise.carried[0], (1u << 1) | (1u << 3));
  EXPECT_EQ(s->prenoise.carried[1], 0);
  // The frame's transients move before the next frame: 960 lies 576 samples
  // (nine segments) before it, 1280 four segments, and the carried 128 is
  // 1408 samples back.
  EXPECT_EQ(s->prenoise.past[1], (std::uint64_t{1} << 8) | (std::uint64_t{1} << 3));
  EXPECT_EQ(s->prenoise.past[2], std::uint64_t{1} << 21);
  EXPECT_EQ(s->prenoise.held, 1536);
}

TEST(Eac3CouplingChannel, IdenticalChannelsCodeAnEighth) {
  FrameConfig c = config(Acmod::k2_0, 192);
  c.coupling = true;
  auto s = make_state(c);
  fill(*s, [](int, int b, int bin) { return 0.02 * std::sin(0.7 * bin + b); });
  decide_extension_and_coupling(*s);
  ASSERT_TRUE(s->frame.cplinu);
  form_coupling_channel(*s);
  const FrameSyntax& f = s->frame;
  EXPECT_EQ(f.cplcoe, (std::array<std::uint8_t, 6>{1, 0, 1, 0, 1, 0}));
  const auto bands = u(f.cplbands.count);
  for (int b = 0; b < 6; ++b) {
    for (int ch = 0; ch < 2; ++ch) {
      const auto at = u(b * 2 + ch);
      for (std::size_t j = 0; j < bands; ++j) {
        const coupling::Coordinate co = f.cplco[at * bands + j];
        const coupling::Coordinate want = coupling::quantize_coordinate(0.125, f.mstrcplco[at], 4);
        EXPECT_EQ(co.exponent, want.exponent);
        EXPECT_EQ(co.mantissa, want.mantissa);
        EXPECT_DOUBLE_EQ(coupling::decode_coordinate(co, f.mstrcplco[at], 4), 0.125);
      }
    }
  }
  // The coupling channel is the mean: the channels themselves.
  for (int k = f.cplstrtmant; k < f.cplendmant; ++k) {
    EXPECT_DOUBLE_EQ(s->coefficients_of(s->cpl_slot, 3)[u(k)], s->coefficients_of(0, 3)[u(k)]);
  }
}

TEST(Eac3CouplingChannel, CancellingBandsAndOddBlocks) {
  FrameConfig c = config(Acmod::k2_0, 192);
  c.coupling = true;
  auto s = make_state(c);
  // Opposite channels: the sum cancels, every coordinate is 0 (master 3).
  fill(*s, [](int ch, int b, int bin) { return (ch == 0 ? 0.02 : -0.02) * std::sin(0.3 * bin + b); });
  decide_extension_and_coupling(*s);
  form_coupling_channel(*s);
  const FrameSyntax& f = s->frame;
  for (std::size_t i = 0; i < f.mstrcplco.size(); ++i) EXPECT_EQ(f.mstrcplco[i], 3);
  for (const coupling::Coordinate& co : f.cplco) EXPECT_EQ(co.exponent, 15);
}

TEST(Eac3CouplingChannel, EnhancedCouplingReferenceChannelAndRepeatedBlocks) {
  FrameConfig c = config(Acmod::k3_0, 256);
  c.coupling = true;
  c.enhanced = true;
  auto s = make_state(c);
  fill(*s, [](int ch, int b, int bin) { return 0.02 * std::sin(0.37 * bin + 0.9 * ch + 0.2 * b) * (1.0 + 0.3 * ch); });
  decide_extension_and_coupling(*s);
  ASSERT_TRUE(s->frame.ecplinu);
  form_coupling_channel(*s);
  const FrameSyntax& f = s->frame;
  const int n = 3;
  const auto bands = u(f.ecplbands.count);
  for (int b = 0; b < 6; ++b) {
    for (std::size_t j = 0; j < bands; ++j) {
      EXPECT_EQ(f.ecplangle[u(b * n) * bands + j], 0);
      EXPECT_EQ(f.ecplchaos[u(b * n) * bands + j], 0);
    }
  }
  bool any_angle = false;
  for (int b = 1; b < 6; b += 2) {
    for (std::size_t i = 0; i < u(n) * bands; ++i) {
      EXPECT_EQ(f.ecplamp[u(b * n) * bands + i], f.ecplamp[u((b - 1) * n) * bands + i]);
      EXPECT_EQ(f.ecplangle[u(b * n) * bands + i], f.ecplangle[u((b - 1) * n) * bands + i]);
      EXPECT_EQ(f.ecplchaos[u(b * n) * bands + i], f.ecplchaos[u((b - 1) * n) * bands + i]);
      any_angle = any_angle || f.ecplangle[u(b * n) * bands + i] != 0;
    }
  }
  EXPECT_TRUE(any_angle);
  for (std::size_t i = 0; i < f.ecplamp.size(); ++i) {
    EXPECT_GE(f.ecplamp[i], 0);
    EXPECT_LE(f.ecplamp[i], 31);
    EXPECT_GE(f.ecplangle[i], 0);
    EXPECT_LE(f.ecplangle[i], 63);
    EXPECT_GE(f.ecplchaos[i], 0);
    EXPECT_LE(f.ecplchaos[i], 7);
  }
}

TEST(Eac3CouplingChannel, LoudInPhaseChannelsLeaveEnhancedCoupling) {
  // Twice the sum of two channels at 0.3 leaves the fixed-point range; at
  // 0.2 it stays inside.
  for (const double level : {0.3, 0.2}) {
    FrameConfig c = config(Acmod::k2_0, 192);
    c.coupling = true;
    c.enhanced = true;
    auto s = make_state(c);
    fill(*s, [&](int, int, int bin) { return bin == 150 ? level : 0.001; });
    decide_extension_and_coupling(*s);
    EXPECT_TRUE(s->frame.cplinu);
    EXPECT_EQ(s->frame.ecplinu, level < 0.25) << level;
  }
}

TEST(Eac3CouplingChannel, LeakCodesUseTheFastGainTable) {
  FrameSyntax f;
  f.cplinu = true;
  f.cplstrtmant = 61;
  f.chansyntax.resize(3);
  f.chansyntax[2].runs.resize(1);
  struct Case {
    int exponent, fleak, sleak;
  } cases[] = {{24, 0, 0}, {1, 6, 3}, {0, 6, 4}};  // fast gain of code 4 is 0x280 (0x300 would give 5 at exponent 1)
  for (const Case& k : cases) {
    f.chansyntax[2].runs[0].decoded.assign(253, static_cast<std::uint8_t>(k.exponent));
    set_coupling_leaks(f, 2);
    EXPECT_EQ(f.cplfleak, k.fleak) << k.exponent;
    EXPECT_EQ(f.cplsleak, k.sleak) << k.exponent;
  }
}

TEST(Eac3SpectralExtension, BlendCodes) {
  std::vector<double> flat(180, 0.25);
  for (std::size_t i = 0; i < flat.size(); i += 2) flat[i] = -0.25;
  EXPECT_EQ(spx_blend_code(flat), 0);
  std::vector<double> single(180, 0.0);
  single[40] = 0.5;
  EXPECT_EQ(spx_blend_code(single), 31);
  EXPECT_EQ(spx_blend_code({}), 31);
}

// The code is taken from a bounded estimate of the sum of logarithms: it
// must still be the code of the sum taken term by term, over region sizes,
// levels, spreads and runs of zeros.
TEST(Eac3SpectralExtension, BlendCodesEqualTheTermByTermFlatness) {
  const auto defined = [](const std::vector<double>& region) {
    double a = 0.0;
    double l = 0.0;
    for (double x : region) {
      a += x * x + 1e-30;
      l += std::log(x * x + 1e-30);
    }
    const double n = static_cast<double>(region.size());
    const double flatness = std::exp(l / n) / (a / n);
    return static_cast<int>(std::min(std::max(std::lround((1.0 - flatness) * 32.0), 0L), 31L));
  };
  std::mt19937_64 rng(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> region;
  for (int trial = 0; trial < 20000; ++trial) {
    region.resize(1 + rng() % 253);
    const double level = std::ldexp(1.0, -static_cast<int>(rng() % 60));
    for (double& x : region) {
      x = normal(rng) * level;
      if (trial % 4 == 1) x *= std::exp(3.0 * normal(rng));  // wide spread
      if (trial % 4 == 2 && rng() % 4 != 0) x = 0.0;           // mostly silent
      if (trial % 4 == 3) x = (rng() % 2 ? level : -level) * (1.0 + 1e-3 * normal(rng));  // nearly flat
    }
    ASSERT_EQ(spx_blend_code(region), defined(region)) << "trial " << trial;
  }
  // At each step between two codes: n - 1 values of 1 and one value x, x
  // bisected over the doubles to where the defined code changes, and the
  // doubles next to that point on both sides.
  for (const int n : {2, 5, 17}) {
    region.assign(static_cast<std::size_t>(n), 1.0);
    const auto code_at = [&](std::uint64_t bits) {
      region[0] = std::bit_cast<double>(bits);
      return std::pair(spx_blend_code(region), defined(region));
    };
    for (int step = 0; step < 31; ++step) {
      std::uint64_t lo = std::bit_cast<std::uint64_t>(1e-300);  // code above `step`
      std::uint64_t hi = std::bit_cast<std::uint64_t>(1.0);     // code 0
      if (code_at(lo).second <= step) continue;
      while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        (code_at(mid).second > step ? lo : hi) = mid;
      }
      for (std::uint64_t bits = lo - 4; bits <= hi + 4; ++bits) {
        const auto [fast, exact] = code_at(bits);
        ASSERT_EQ(fast, exact) << "n " << n << " step " << step;
      }
    }
  }
}

TEST(Eac3SpectralExtension, FrameCoordinatesAndDither) {
  FrameConfig c = config(Acmod::k2_0, 96);
  c.spx = true;
  c.dither = true;
  auto s = make_state(c);
  run_pipeline(*s, tones(2, 1536, 0.3));
  const FrameSyntax& f = s->frame;
  ASSERT_TRUE(f.spxinu);
  for (const auto& per_channel : f.dithflag) {
    for (std::uint8_t flag : per_channel) EXPECT_EQ(flag, 0);
  }
  const auto bands = u(f.spxbands.count);
  bool any = false;
  for (int b = 1; b < 6; b += 2) {
    for (int ch = 0; ch < 2; ++ch) {
      const auto at = u(b * 2 + ch);
      const auto before = u((b - 1) * 2 + ch);
      EXPECT_EQ(f.spxblnd[at], f.spxblnd[before]);
      EXPECT_EQ(f.mstrspxco[at], f.mstrspxco[before]);
      for (std::size_t j = 0; j < bands; ++j) {
        EXPECT_EQ(f.spxco[at * bands + j].exponent, f.spxco[before * bands + j].exponent);
        EXPECT_EQ(f.spxco[at * bands + j].mantissa, f.spxco[before * bands + j].mantissa);
        any = any || f.spxco[at * bands + j].exponent != 15;
      }
    }
  }
  EXPECT_TRUE(any);
  for (std::int32_t v : f.spxblnd) EXPECT_LE(v, 31);
  for (std::int32_t v : f.mstrspxco) EXPECT_LE(v, 3);
}

TEST(Eac3SpectralExtension, SilentHighBandCodesZeroCoordinates) {
  FrameConfig c = config(Acmod::k2_0, 96);
  c.spx = true;
  auto s = make_state(c);
  auto pcm = tones(2, 1536, 0.3);
  // Only the low tone: nothing in the extension region.
  for (auto& ch : pcm) {
    for (std::size_t n = 0; n < ch.size(); ++n) ch[n] = static_cast<float>(0.3 * std::sin(2 * M_PI * 700.0 * n / 48000.0));
  }
  run_pipeline(*s, pcm);
  const FrameSyntax& f = s->frame;
  ASSERT_TRUE(f.spxinu);
  // The extension region holds only the low tone's leakage, far below the
  // translated low band.
  // Block 0 holds the tone's onset; blocks 2 and 4 only the steady tone.
  for (const int b : {2, 4}) {
    for (int ch = 0; ch < 2; ++ch) {
      const auto at = u(b * 2 + ch);
      for (int j = 0; j < f.spxbands.count; ++j) {
        const double gain = 32.0 * coupling::decode_coordinate(f.spxco[at * u(f.spxbands.count) + u(j)], f.mstrspxco[at], 2);
        EXPECT_LT(gain, 0.01) << "block " << b << ", channel " << ch << ", band " << j;
      }
    }
  }
}

TEST(Eac3Aht, SlotTransformMatchesTheKernelBinByBin) {
  FrameConfig c = config(Acmod::k2_0, 192);
  auto s = make_state(c);
  fill(*s, [](int ch, int b, int bin) { return 0.3 * std::sin(0.11 * bin * (b + 1) + ch) * std::cos(0.05 * bin); });
  s->frame.chansyntax.resize(2);
  ChannelSyntax& ch = s->frame.chansyntax[1];
  // An even and an odd count of bins, the second from a later start bin.
  for (const auto& [start, end] : {std::pair(0, 200), std::pair(3, 254)}) {
    ch.start_bin = start;
    ch.end_bin = end;
    std::array<std::uint8_t, 256> minimum;
    minimum.fill(24);
    aht_transform_slot(*s, 1, minimum);
    for (int k = start; k < end; ++k) {
      std::array<double, 6> x{};
      std::array<double, 6> y{};
      for (int b = 0; b < 6; ++b) x[u(b)] = s->coefficients_of(1, b)[u(k)];
      aht_forward(x, y);
      std::uint8_t lowest = 24;
      for (int j = 0; j < 6; ++j) {
        std::array<std::int32_t, 1> fixed{};
        std::array<std::uint8_t, 1> e{};
        to_fixed25_block(std::span<const double>(&y[u(j)], 1), fixed);
        extract_exponents(fixed, e);
        ASSERT_EQ(ch.aht_coefs[u(k)][u(j)], fixed[0]) << k << ", row " << j;
        lowest = std::min(lowest, e[0]);
      }
      EXPECT_EQ(minimum[u(k - start)], lowest) << k;
    }
  }
}

TEST(Eac3Aht, GainWordsOfMode3) {
  FrameConfig c = config(Acmod::k1_0, 192);
  auto s = make_state(c);
  s->frame.chansyntax.resize(1);
  ChannelSyntax& ch = s->frame.chansyntax[0];
  ch.start_bin = 0;
  ch.end_bin = 5;
  ch.chahtinu = true;
  ch.chgaqmod = 3;
  ch.run_count = 1;
  ch.runs.resize(1);
  ch.runs[0].baps = {8, 8, 12, 8, 8};  // hebap 12 is gain-coded under mode 3
  ch.runs[0].decoded.assign(5, 0);
  ch.aht_gains = {2, 4, 1, 4, 2};
  ch.aht_values.assign(5, std::array<double, 6>{0.1, -0.1, 0.05, 0.0, 0.2, -0.3});
  s->mantissa_writer.reset();
  pack_slot_mantissas(*s, 0, 1);
  EXPECT_TRUE(s->mantissa_writer.words().empty()) << "AHT data only in block 0";
  pack_slot_mantissas(*s, 0, 0);
  const auto& words = s->mantissa_writer.words();
  ASSERT_GE(words.size(), 3u);
  EXPECT_EQ(words[0], (MantissaBlockWriter::Word{2, 3}));
  // Gains 2, 4, 1 then 4, 2: 9 + 6 + 0 and 18 + 3 + 0.
  EXPECT_EQ(words[1], (MantissaBlockWriter::Word{5, 15}));
  EXPECT_EQ(words[2], (MantissaBlockWriter::Word{5, 21}));

  // The issue's own four bins: gains 2, 4, 1, 4 give 15 and 18.
  ch.runs[0].baps = {8, 8, 8, 8, 0};
  ch.aht_gains = {2, 4, 1, 4, 1};
  s->mantissa_writer.reset();
  pack_slot_mantissas(*s, 0, 0);
  EXPECT_EQ(s->mantissa_writer.words()[1], (MantissaBlockWriter::Word{5, 15}));
  EXPECT_EQ(s->mantissa_writer.words()[2], (MantissaBlockWriter::Word{5, 18}));
  // A bin of hebap 0 reconstructs to zero in every block.
  for (double v : ch.aht_values[4]) EXPECT_EQ(v, 0.0);
}

TEST(Eac3Aht, ModeOneSkipsHebap12AndCostsMatchTheWords) {
  FrameConfig c = config(Acmod::k1_0, 192);
  auto s = make_state(c);
  s->frame.chansyntax.resize(1);
  ChannelSyntax& ch = s->frame.chansyntax[0];
  ch.end_bin = 4;
  ch.chahtinu = true;
  ch.run_count = 1;
  ch.runs.resize(1);
  ch.runs[0].baps = {9, 12, 0, 15};
  ch.runs[0].decoded.assign(4, 0);
  ch.aht_gains.assign(4, 1);
  ch.aht_values = {std::array<double, 6>{0.01, -0.02, 0.0, 0.03, 0.01, 0.0}, std::array<double, 6>{0.4, -0.3, 0.2, 0.1, 0.0, 0.5},
                   std::array<double, 6>{}, std::array<double, 6>{0.9, -0.9, 0.7, 0.01, 0.02, -0.5}};
  for (int mode = 0; mode <= 3; ++mode) {
    const int bits = aht_channel_bits(ch, mode);
    ch.chgaqmod = mode;
    s->mantissa_writer.reset();
    auto values = ch.aht_values;
    pack_slot_mantissas(*s, 0, 0);
    int written = 0;
    for (const auto& w : s->mantissa_writer.words()) written += w.bits;
    EXPECT_EQ(written, bits) << "gaqmod " << mode;
    if (mode == 1) {
      // One gain word (bin 0); the hebap-12 bin keeps 7-bit mantissas.
      EXPECT_EQ(ch.aht_gains[1], 1);
    }
    ch.aht_values = values;
  }
}

TEST(Eac3Aht, NoStreamHoldsAVectorQuantisedBin) {
  // At a moderate rate tones put bins at hebap 1..7: such slots go without
  // the transform, and the frame's ahte follows what is left.
  for (const unsigned kbps : {192u, 640u}) {
    FrameConfig c = config(Acmod::k2_0, kbps);
    c.lfe = true;
    c.aht = true;
    auto s = make_state(c);
    auto pcm = tones(3, 1536, 0.3);
    std::ranges::fill(pcm[2], 0.0f);
    run_pipeline(*s, pcm);
    bool any = false;
    for (int slot = 0; slot < s->slots; ++slot) {
      const ChannelSyntax& ch = s->frame.chansyntax[u(slot)];
      EXPECT_FALSE(needs_vector_quantiser(ch)) << kbps << ", slot " << slot;
      any = any || ch.chahtinu;
    }
    EXPECT_EQ(s->frame.ahte, any) << kbps;
  }
}

}  // namespace
}  // namespace ac3::eac3::detail
