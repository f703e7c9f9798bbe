// Heavy compression over a programme of several substreams (7.1, 5.1.2,
// 7.1.4): the programme's compr word reaches the dependent substreams'
// channels as it reaches the independent's, and its guard holds over every
// channel of the programme and every downmix a decoder makes of the whole
// programme. The decoded peak may pass the ceiling by the coding error
// alone: each frame by its own (docs/heavy-compression.md), on these
// signals no more than the same stream decoded without compr passes its
// input's peak.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/chanmap.hpp"
#include "kestrune/eac3/encoder_access_unit.hpp"
#include "kestrune/meta.hpp"
#include "level_signals.hpp"
#include "kestrune/plan/layouts.hpp"

namespace ac3 {
namespace {

using Pcm = std::vector<std::vector<float>>;
using test::peak_dbfs;
using test::speech_like;
using eac3::chanmap::Location;

constexpr int kFrames = 10;
constexpr std::size_t kSamples = 1536;
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr int kDialnorm = 24;
const meta::HeavyConfig kHeavy{-20.0, -0.5, 20.0};

// The access unit of a layout with heavy compression (or none), and the
// location of each input channel in the order the unit takes them.
struct Programme {
  eac3::AccessUnitConfig config;
  std::vector<Location> locations;
  std::vector<bool> rendered;  // the decoder plays it (no later substream takes its location)
};

Programme programme_of(plan::LayoutId layout, bool heavy) {
  const eac3::chanmap::ChannelPlan plan = plan::channel_plan_for(layout);
  Programme p;
  eac3::FrameConfig& ind = p.config.independent;
  ind.acmod = plan.acmod;
  ind.lfe = plan.lfe;
  ind.bitrate_kbps = 448;
  ind.dialnorm = kDialnorm;
  if (heavy) ind.heavy = kHeavy;
  std::uint16_t word = a52_acmod_chanmap_masks[static_cast<std::size_t>(plan.acmod)];
  if (plan.lfe) word |= 1u;
  std::vector<std::uint16_t> words{word};
  for (std::uint16_t chanmap : plan.dependents) {
    const auto mode = eac3::chanmap::acmod_for_chanmap(chanmap);
    eac3::FrameConfig d;
    d.acmod = mode->first;
    d.lfe = mode->second;
    d.chanmap = chanmap;
    d.bitrate_kbps = 384;
    d.dialnorm = kDialnorm;
    p.config.dependents.push_back(d);
    words.push_back(chanmap);
  }
  for (std::uint16_t w : words) {
    const eac3::chanmap::Layout own = eac3::chanmap::chanmap_channel_slots(w);
    for (int j = 0; j < own.count; ++j) p.locations.push_back(own.slots[static_cast<std::size_t>(j)]);
  }
  for (std::size_t i = 0; i < p.locations.size(); ++i) {
    const auto later = std::find(p.locations.begin() + static_cast<std::ptrdiff_t>(i) + 1, p.locations.end(),
                                 p.locations[i]);
    p.rendered.push_back(later == p.locations.end());
  }
  return p;
}

bool is_lfe(Location l) { return l == Location::kLfe || l == Location::kLfe2; }

// Quiet (-40 dB) for three and a half frames, then a loud chord under a
// slow swell.
double chord(std::size_t n) {
  const double t = static_cast<double>(n) / kRate;
  double v = 0.0;
  for (int k = 0; k < 4; ++k) v += std::sin(2.0 * kPi * 147.0 * (k + 1.5) * t + k) / (k + 1);
  v *= 0.6 + 0.4 * std::sin(2.0 * kPi * 1.1 * t);
  return n < 3 * kSamples + kSamples / 2 ? 0.01 * v : v;
}

// `f` at `peak` in the channels `in` says, the others silent.
template <class F, class In>
Pcm make(std::size_t channels, F f, double peak, In in) {
  const std::size_t total = kFrames * kSamples;
  std::vector<double> v(total);
  double top = 0.0;
  for (std::size_t n = 0; n < total; ++n) top = std::max(top, std::fabs(v[n] = f(n)));
  Pcm x(channels, std::vector<float>(total, 0.0f));
  for (std::size_t c = 0; c < channels; ++c) {
    if (!in(c)) continue;
    for (std::size_t n = 0; n < total; ++n) x[c][n] = static_cast<float>(v[n] * peak / top);
  }
  return x;
}

std::vector<std::vector<std::uint8_t>> encode(const Programme& p, const Pcm& x) {
  eac3::AccessUnitEncoder encoder(p.config);
  std::vector<std::vector<std::uint8_t>> units;
  for (int f = 0; f < kFrames; ++f) {
    std::vector<std::span<const float>> spans;
    for (const auto& c : x) spans.emplace_back(std::span(c).subspan(static_cast<std::size_t>(f) * kSamples, kSamples));
    auto unit = encoder.encode_access_unit(spans, {});
    if (!unit) return {};
    units.push_back(std::move(unit->bytes));
  }
  return units;
}

Pcm decode(const std::vector<std::vector<std::uint8_t>>& units, const DecoderConfig& config) {
  Eac3Decoder decoder(config);
  Pcm out;
  for (const auto& u : units) {
    auto unit = decoder.decode_access_unit(std::as_bytes(std::span(u)));
    if (!unit || !*unit) return {};
    const auto& channels = (*unit)->channels;
    if (out.empty()) out.resize(channels.size());
    for (std::size_t c = 0; c < channels.size() && c < out.size(); ++c)
      out[c].insert(out[c].end(), channels[c].begin(), channels[c].end());
  }
  return out;
}

DecoderConfig rf(OutputMode mode) {
  DecoderConfig c;
  c.output.mode = mode;
  c.output.compression = CompressionMode::kRf;
  return c;
}

struct Named {
  const char* name;
  plan::LayoutId id;
};
const Named kLayouts[] = {{"7.1", plan::LayoutId::k71}, {"5.1.2", plan::LayoutId::k512}, {"7.1.4", plan::LayoutId::k714}};

// Speech alike in every channel plays at one level in every channel of the
// programme, the dependents' as the independent's.
TEST(HeavyCompressionProgrammes, EveryChannelAtOneLevel) {
  for (const Named& layout : kLayouts) {
    const Programme p = programme_of(layout.id, true);
    const Pcm x = make(p.locations.size(), speech_like, std::pow(10.0, -kDialnorm / 20.0), [](std::size_t) { return true; });
    const auto units = encode(p, x);
    ASSERT_EQ(units.size(), static_cast<std::size_t>(kFrames)) << layout.name;
    const Pcm y = decode(units, rf(OutputMode::kAsCoded));
    const Pcm plain = decode(units, DecoderConfig{});
    ASSERT_FALSE(y.empty() || plain.empty()) << layout.name;
    // Each channel's gain against the same channel decoded without compr
    // and the dialogue normalisation, judged after the first frame (the
    // decoder's warm-up), where the gain has settled.
    double low = 200.0, high = -200.0;
    for (std::size_t c = 0, k = 0; c < p.locations.size(); ++c) {
      if (!p.rendered[c]) continue;
      const std::size_t out = k++;
      if (is_lfe(p.locations[c])) continue;
      const double gain = peak_dbfs(y[out], 2 * kSamples) - peak_dbfs(plain[out], 2 * kSamples);
      low = std::min(low, gain);
      high = std::max(high, gain);
      EXPECT_LE(peak_dbfs(y[out], kSamples), kHeavy.dialogue_target_dbfs + 0.2) << layout.name << ", channel " << out;
    }
    EXPECT_LT(high - low, 0.01) << layout.name << ": gains " << low << " to " << high << " dB";
  }
}

// Each channel loud alone, and a tone at 0.9 in every channel: no channel
// of the programme as coded, and no Lo/Ro, Lt/Rt or mono downmix of it,
// passes the ceiling by more than the coding error of the same stream
// decoded without compr (its peak over the input's).
TEST(HeavyCompressionProgrammes, NoChannelOrDownmixOverTheCeiling) {
  const OutputMode modes[] = {OutputMode::kAsCoded, OutputMode::kLoRo, OutputMode::kLtRt, OutputMode::kMono};
  const char* mode_names[] = {"as coded", "Lo/Ro", "Lt/Rt", "mono"};
  for (const Named& layout : kLayouts) {
    const Programme p = programme_of(layout.id, true);
    const std::size_t channels = p.locations.size();
    for (std::size_t loud = 0; loud <= channels; ++loud) {
      // loud == channels: the tone in every channel.
      if (loud < channels && !p.rendered[loud]) continue;
      const bool every = loud == channels;
      const Pcm x = every ? make(channels, [](std::size_t n) { return std::sin(2.0 * kPi * 1000.0 * static_cast<double>(n) / kRate); },
                                 0.9, [](std::size_t) { return true; })
                          : make(channels, chord, 0.99, [&](std::size_t c) { return c == loud; });
      const std::string what = std::string(layout.name) + ", " +
                               (every ? std::string("a tone in every channel")
                                      : std::string(eac3::chanmap::location_name(p.locations[loud])) + " loud alone");
      const auto units = encode(p, x);
      ASSERT_EQ(units.size(), static_cast<std::size_t>(kFrames)) << what;
      double input = -200.0;
      for (std::size_t c = 0; c < channels; ++c)
        if (p.rendered[c]) input = std::max(input, peak_dbfs(x[c]));
      const Pcm plain = decode(units, DecoderConfig{});
      ASSERT_FALSE(plain.empty()) << what;
      const double coding_error = std::max(0.0, peak_dbfs(plain) - input);
      for (std::size_t m = 0; m < std::size(modes); ++m) {
        const Pcm y = decode(units, rf(modes[m]));
        ASSERT_FALSE(y.empty()) << what << ", " << mode_names[m];
        EXPECT_LE(peak_dbfs(y), kHeavy.peak_ceiling_dbfs + coding_error + 0.02)
            << what << ", " << mode_names[m] << " (coding error " << coding_error << " dB)";
      }
    }
  }
}

// A dependent that is not the last takes eight bits more with compr: the
// plan asks its rate to hold them (at two and three blocks a frame, the
// lowest rate of 7.1.4's first dependent rises by 1 or 2 kbit/s with them),
// and at the lowest rate it accepts, loud noise still codes in every unit,
// each dependent carrying the word.
TEST(HeavyCompressionProgrammes, EveryDependentHoldsTheWordAtItsLowestRate) {
  for (std::int32_t numblkscod : {1, 2}) {
    Programme p = programme_of(plan::LayoutId::k714, true);
    p.config.independent.numblkscod = numblkscod;
    for (auto& d : p.config.dependents) d.numblkscod = numblkscod;
    const auto lowest = [&](bool heavy) {
      eac3::AccessUnitConfig u = p.config;
      if (!heavy) u.independent.heavy.reset();
      for (std::uint32_t kbps = 1; kbps < 640; ++kbps) {
        u.dependents[0].bitrate_kbps = kbps;
        const auto plan = eac3::plan_access_unit(u);
        if (plan) return kbps;
        EXPECT_EQ(plan.error(), FrameError::kInvalidBitrate) << kbps;
      }
      return 0u;
    };
    const std::uint32_t plain = lowest(false);
    const std::uint32_t heavy = lowest(true);
    ASSERT_GT(plain, 0u);
    EXPECT_GT(heavy, plain) << numblkscod;
    p.config.dependents[0].bitrate_kbps = heavy;
    eac3::AccessUnitEncoder encoder(p.config);
    const std::size_t samples = 256u * static_cast<std::size_t>(numblkscod + 1);
    std::vector<std::vector<float>> x(p.locations.size(), std::vector<float>(samples));
    std::uint32_t noise = 99;
    for (int unit = 0; unit < 6; ++unit) {
      for (auto& c : x)
        for (float& v : c) v = static_cast<float>(0.9 * (static_cast<double>((noise = noise * 1664525u + 1013904223u) >> 8) / 8388608.0 - 1.0));
      std::vector<std::span<const float>> spans(x.begin(), x.end());
      const auto coded = encoder.encode_access_unit(spans, {});
      ASSERT_TRUE(coded.has_value()) << numblkscod << ", unit " << unit;
      Eac3Decoder decoder(DecoderConfig{});
      for (std::size_t i = 0; i < coded->substream_count(); ++i) {
        const auto decoded = decoder.decode_substream(std::as_bytes(coded->substream(i)));
        ASSERT_TRUE(decoded.has_value() && decoded->has_value()) << i;
        EXPECT_TRUE((*decoded)->compr.has_value()) << numblkscod << ", substream " << i;
        EXPECT_FALSE((*decoded)->last_dependent);
      }
    }
  }
}

}  // namespace
}  // namespace ac3
