// E-AC-3 frames coded with each coding tool alone and all together,
// decoded by the E-AC-3 decoder: traces equal field by field, the tool
// actually in the stream, and the decoded PCM close to the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "traced_codecs.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/verify.hpp"

namespace ac3::eac3 {
namespace {

enum class Signal { kTones, kNoise, kClick, kHighTone, kComb };

// One frame of every channel: a few tones per channel (sharing a common
// part so that coupling has something to share), or white noise.
std::vector<std::vector<float>> input(Signal kind, int channels, int samples, int frame, double level) {
  std::vector<std::vector<float>> d(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(samples)));
  std::uint32_t x = 0x1234567u;
  for (int ch = 0; ch < channels; ++ch) {
    for (int n = 0; n < samples; ++n) {
      const double t = static_cast<double>(frame * samples + n) / 48000.0;
      double v = 0.0;
      if (kind == Signal::kComb) {
        // Periodic in one block: every block has the same coefficients, so
        // all of a bin's energy lands in its first AHT coefficient.
        for (int h = 1; h <= 120; ++h) v += 0.012 * std::cos(2.0 * M_PI * h * n / 256.0 + 0.7 * h * h + ch);
      } else if (kind == Signal::kHighTone) {
        v = std::sin(2.0 * M_PI * 10000.0 * t);  // every channel in phase
      } else if (kind != Signal::kNoise) {
        v = 0.5 * std::sin(2.0 * M_PI * 440.0 * t) + 0.2 * std::sin(2.0 * M_PI * (1000.0 + 150.0 * ch) * t) +
            0.1 * std::sin(2.0 * M_PI * 6000.0 * t + ch) + 0.05 * std::sin(2.0 * M_PI * 12000.0 * t);
      } else if (kind == Signal::kNoise) {
        x = x * 1664525u + 1013904223u + static_cast<std::uint32_t>(frame * 7 + ch);
        v = (static_cast<double>(x >> 8) / 16777216.0 - 0.5);
      }
      d[static_cast<std::size_t>(ch)][static_cast<std::size_t>(n)] = static_cast<float>(level * v);
    }
  }
  // A click in the second channel of the fourth frame, two blocks in.
  if (kind == Signal::kClick && frame == 3 && channels > 1) d[1][600] = static_cast<float>(level * 1.8);
  return d;
}

struct Outcome {
  std::vector<double> snr_db;    // per channel
  std::vector<double> level_db;  // decoded energy over sent energy, per channel
  bool cplinu = false, ecplinu = false, spxinu = false, aht = false, gaq = false, tpnp = false;
  bool aht_coupling = false;  // the coupling channel coded with AHT
  bool gaq_gains = false;     // some AHT bin quantised with a gain of 2 or 4
  bool traces_equal = true;
  std::string failure;
};

// Codes `frames` frames, decodes them, compares the traces of every frame
// and the PCM (delayed by one block) after the first frame.
Outcome round_trip(FrameConfig c, Signal kind, int frames, double level = 0.5) {
  Outcome o;
  test::TracedEac3Codec codec(c);
  auto& [encoded, decoded, enc, dec] = codec;
  const auto channels = static_cast<std::size_t>(enc.channel_count());
  std::vector<std::vector<float>> sent(channels), received(channels);
  for (int frame = 0; frame < frames; ++frame) {
    const auto pcm = input(kind, enc.channel_count(), enc.samples_per_frame(), frame, level);
    std::vector<std::span<const float>> spans(pcm.begin(), pcm.end());
    const auto bytes = enc.encode_frame(spans, {});
    if (!bytes) {
      o.failure = "encode failed: " + std::string(describe(bytes.error()));
      return o;
    }
    // A constant-rate frame is exactly its size, whatever the tools.
    const std::size_t words = static_cast<std::size_t>(c.bitrate_kbps) * enc.samples_per_frame() / 768;
    if (bytes->size() != 2 * words) {
      o.failure = "frame of " + std::to_string(bytes->size()) + " bytes, not " + std::to_string(2 * words);
      return o;
    }
    for (const auto& b : encoded.blocks) {
      if (!b.reached) continue;
      o.cplinu |= b.cplinu != 0;
      o.ecplinu |= b.ecplinu != 0;
      o.spxinu |= b.spxinu != 0;
      for (const auto& st : b.streams) {
        o.aht |= st.ahtinu != 0;
        o.gaq |= st.chgaqmod != 0;
        for (std::uint8_t g : st.aht_gains) o.gaq_gains |= g != 1;
      }
      if (b.cplinu && !b.streams.empty()) o.aht_coupling |= b.streams.back().ahtinu != 0;
    }
    const auto out = dec.decode_substream(std::as_bytes(std::span(*bytes)));
    if (!out) {
      o.failure = "decode failed: " + std::string(describe(out.error()));
      return o;
    }
    const auto rows = verify::compare(encoded, decoded.substreams().back(), static_cast<std::size_t>(frame), 0);
    if (!rows.empty()) {
      o.traces_equal = false;
      o.failure = verify::report(rows, decoded);
      return o;
    }
    o.tpnp |= encoded.transproce;
    // PCM held back for pre-noise processing comes with a later frame, in order.
    for (std::size_t ch = 0; ch < channels; ++ch) {
      sent[ch].insert(sent[ch].end(), pcm[ch].begin(), pcm[ch].end());
      if (out->has_value()) {
        received[ch].insert(received[ch].end(), (*out)->channels[ch].begin(), (*out)->channels[ch].end());
      }
    }
  }
  for (std::size_t ch = 0; ch < channels; ++ch) {
    double signal = 0.0, noise = 0.0;
    const std::size_t from = static_cast<std::size_t>(enc.samples_per_frame());
    for (std::size_t n = from; n < received[ch].size(); ++n) {
      const double x = sent[ch][n - 256];
      signal += x * x;
      noise += (received[ch][n] - x) * (received[ch][n] - x);
    }
    double back = 0.0;
    for (std::size_t n = from; n < received[ch].size(); ++n) back += static_cast<double>(received[ch][n]) * received[ch][n];
    o.snr_db.push_back(signal > 0.0 ? 10.0 * std::log10(signal / std::max(noise, 1e-30)) : 200.0);
    o.level_db.push_back(signal > 0.0 ? 10.0 * std::log10(std::max(back, 1e-30) / signal) : 0.0);
  }
  return o;
}

FrameConfig config(Acmod acmod, bool lfe, unsigned kbps) {
  FrameConfig c;
  c.acmod = acmod;
  c.lfe = lfe;
  c.bitrate_kbps = kbps;
  return c;
}

// Coupling and spectral extension rebuild noise by its level, not its
// waveform: such cases check the level only.
constexpr double kLevelOnly = -1000.0;

struct ToolCase {
  std::string name;
  FrameConfig config;
  Signal signal;
  double min_snr;  // dB, every full-bandwidth channel
  std::function<bool(const Outcome&)> tool_used;
  double level_tolerance = 2.0;  // dB
};

TEST(Eac3ToolsRoundTrip, EachToolAloneAndAllTogether) {
  std::vector<ToolCase> cases;
  {
    FrameConfig c = config(Acmod::k2_0, false, 192);
    c.coupling = true;
    cases.push_back({"standard coupling 2/0 192", c, Signal::kTones, 12.0, [](const Outcome& o) { return o.cplinu && !o.ecplinu; }});
  }
  {
    FrameConfig c = config(Acmod::k3_2, true, 384);
    c.coupling = true;
    cases.push_back({"standard coupling 3/2+LFE 384", c, Signal::kNoise, kLevelOnly, [](const Outcome& o) { return o.cplinu; }});
  }
  {
    FrameConfig c = config(Acmod::k2_0, false, 192);
    c.coupling = true;
    c.enhanced = true;
    cases.push_back({"enhanced coupling 2/0 192", c, Signal::kTones, 6.0, [](const Outcome& o) { return o.ecplinu; }});
  }
  {
    FrameConfig c = config(Acmod::k3_0, false, 256);
    c.coupling = true;
    c.enhanced = true;
    // Independent noise: the least-squares amplitude of the later channels
    // keeps only their part in common with the coupling channel.
    cases.push_back({"enhanced coupling 3/0 256", c, Signal::kNoise, kLevelOnly, [](const Outcome& o) { return o.ecplinu; }, 3.0});
  }
  {
    // Three blocks: the last block's spectrum has silence as its next block.
    FrameConfig c = config(Acmod::k2_0, false, 192);
    c.numblkscod = 2;
    c.coupling = true;
    c.enhanced = true;
    cases.push_back({"enhanced coupling, three blocks", c, Signal::kTones, 6.0, [](const Outcome& o) { return o.ecplinu; }});
  }
  {
    FrameConfig c = config(Acmod::k2_0, false, 96);
    c.spx = true;
    cases.push_back({"spectral extension 2/0 96", c, Signal::kTones, 10.0, [](const Outcome& o) { return o.spxinu; }});
  }
  {
    FrameConfig c = config(Acmod::k2_0, false, 128);
    c.spx = true;
    c.spx_atten = false;
    cases.push_back({"spectral extension without attenuation", c, Signal::kNoise, kLevelOnly, [](const Outcome& o) { return o.spxinu; }});
  }
  {
    FrameConfig c = config(Acmod::k2_0, false, 96);
    c.spx = true;
    c.coupling = true;
    cases.push_back({"coupling under spectral extension", c, Signal::kTones, 8.0, [](const Outcome& o) { return o.spxinu && o.cplinu; }});
  }
  {
    FrameConfig c = config(Acmod::k2_0, false, 128);
    c.spx = true;
    c.coupling = true;
    c.enhanced = true;
    c.spxbegf = 5;
    cases.push_back({"enhanced coupling under spectral extension", c, Signal::kTones, 6.0, [](const Outcome& o) { return o.spxinu && o.ecplinu; }});
  }
  {
    // AHT survives only where no bin needs the vector quantiser: a high
    // rate on a flat spectrum. The top three bins lie past the widest
    // bandwidth, which bounds white noise's SNR near 19 dB.
    FrameConfig c = config(Acmod::k1_0, false, 1024);
    c.aht = true;
    c.gaqmod = 3;
    cases.push_back({"AHT with GAQ mode 3, 1/0 1024", c, Signal::kNoise, 18.0, [](const Outcome& o) { return o.aht && o.gaq; }});
    cases.push_back({"AHT with GAQ gains, 1/0 1024", c, Signal::kComb, 30.0, [](const Outcome& o) { return o.aht && o.gaq_gains; }});
    c.gaqmod = -1;
    cases.push_back({"AHT with chosen GAQ, 1/0 1024", c, Signal::kNoise, 18.0, [](const Outcome& o) { return o.aht; }});
  }
  {
    // AHT slots beside coupling and spectral extension: the coupling
    // channel and the low band that the extension translates come from
    // AHT reconstructions.
    FrameConfig c = config(Acmod::k2_0, false, 1024);
    c.aht = true;
    c.coupling = true;
    c.spx = true;
    c.spxbegf = 7;
    c.cplbegf = 9;
    cases.push_back({"AHT with coupling and spectral extension, 2/0 1024", c, Signal::kNoise, kLevelOnly,
                     [](const Outcome& o) { return o.aht_coupling && o.spxinu; }});
  }
  {
    FrameConfig c = config(Acmod::k2_0, false, 192);
    c.transient_prenoise = true;
    // The decoder rewrites the stretch before each click with earlier
    // audio, which on tones costs a few dB of SNR.
    cases.push_back({"TPNP fields", c, Signal::kClick, 6.0, [](const Outcome& o) { return o.tpnp; }});
  }
  {
    FrameConfig c = config(Acmod::k3_2, true, 384);
    c.auto_tools = true;
    cases.push_back({"auto tools 3/2+LFE 384", c, Signal::kTones, 10.0, [](const Outcome&) { return true; }});
  }
  {
    FrameConfig c = config(Acmod::k2_0, false, 96);
    c.auto_tools = true;
    cases.push_back({"auto tools 2/0 96 noise", c, Signal::kNoise, kLevelOnly, [](const Outcome& o) { return o.spxinu; }});
  }
  {
    FrameConfig c = config(Acmod::k3_2, true, 448);
    c.coupling = true;
    c.spx = true;
    c.aht = true;
    c.transient_prenoise = true;
    c.cplbegf = 2;  // below the end that spectral extension leaves coupling
    cases.push_back({"all tools 3/2+LFE 448", c, Signal::kTones, 6.0, [](const Outcome& o) { return o.cplinu && o.spxinu; }});
  }
  {
    FrameConfig c = config(Acmod::k2_0, false, 160);
    c.coupling = true;
    c.enhanced = true;
    c.spx = true;
    c.aht = true;
    cases.push_back({"all tools enhanced 2/0 160", c, Signal::kNoise, kLevelOnly, [](const Outcome& o) { return o.ecplinu && o.spxinu; }});
  }
  for (const ToolCase& tc : cases) {
    const Outcome o = round_trip(tc.config, tc.signal, 6);
    ASSERT_TRUE(o.failure.empty()) << tc.name << ": " << o.failure;
    EXPECT_TRUE(tc.tool_used(o)) << tc.name << ": cpl " << o.cplinu << " ecpl " << o.ecplinu << " spx " << o.spxinu
                                 << " aht " << o.aht << " gaq " << o.gaq;
    // The LFE codes only its lowest bins.
    const std::size_t fullbw = static_cast<std::size_t>(fullbw_channel_count(tc.config.acmod));
    for (std::size_t ch = 0; ch < fullbw; ++ch) {
      EXPECT_GT(o.snr_db[ch], tc.min_snr) << tc.name << ", channel " << ch;
      EXPECT_NEAR(o.level_db[ch], 0.0, tc.level_tolerance) << tc.name << ", channel " << ch;
    }
  }
}

TEST(Eac3ToolsRoundTrip, LoudInPhaseChannelsKeepTheirLevelThroughEnhancedCoupling) {
  // Twice the sum of in-phase channels near full scale would leave the
  // coded range (two channels at 0 dBFS came back at 8 dB SNR, at -6 dBFS
  // at 29 dB); such frames take standard coupling and come back about as
  // well as quiet ones (whose SNR the amplitude codes' 1.5 dB steps bound).
  for (const Acmod acmod : {Acmod::k2_0, Acmod::k3_2}) {
    double quiet = 0.0;
    for (const double dbfs : {-20.0, -6.0, 0.0}) {
      FrameConfig c = config(acmod, false, acmod == Acmod::k2_0 ? 192 : 448);
      c.coupling = true;
      c.enhanced = true;
      const Outcome o = round_trip(c, Signal::kHighTone, 6, std::pow(10.0, dbfs / 20.0));
      ASSERT_TRUE(o.failure.empty()) << dbfs << ": " << o.failure;
      EXPECT_TRUE(o.cplinu) << dbfs;
      const double worst = *std::min_element(o.snr_db.begin(), o.snr_db.end());
      if (dbfs == -20.0) {
        quiet = worst;
        EXPECT_GT(quiet, 20.0) << static_cast<int>(acmod);
      } else {
        EXPECT_GT(worst, std::min(quiet, 40.0) - 6.0) << dbfs << " dBFS, acmod " << static_cast<int>(acmod);
      }
    }
  }
}

TEST(Eac3ToolsRoundTrip, SteadyStateAllocatesOnlyTheReturnedFrame) {
  // Every tool that can run together, with signals that switch them on and
  // off from frame to frame.
  struct Case {
    const char* name;
    FrameConfig config;
  };
  FrameConfig standard = config(Acmod::k3_2, true, 448);
  standard.coupling = true;
  standard.spx = true;
  standard.aht = true;
  standard.transient_prenoise = true;
  standard.cplbegf = 2;
  FrameConfig enhanced = config(Acmod::k2_0, false, 192);
  enhanced.coupling = true;
  enhanced.enhanced = true;
  enhanced.spx = true;
  enhanced.spxbegf = 6;
  FrameConfig automatic = config(Acmod::k3_2, true, 384);
  automatic.auto_tools = true;
  for (const Case& k : {Case{"standard coupling, extension, AHT", standard}, Case{"enhanced coupling", enhanced},
                        Case{"automatic tools", automatic}}) {
    FrameEncoder enc(k.config);
    const Signal kinds[] = {Signal::kTones, Signal::kClick, Signal::kNoise, Signal::kTones};
    for (int frame = 0; frame < 12; ++frame) {
      const auto pcm = input(kinds[frame % 4], enc.channel_count(), enc.samples_per_frame(), frame, 0.5);
      std::vector<std::span<const float>> spans(pcm.begin(), pcm.end());
      const std::uint64_t before = test::allocations();
      const auto f = enc.encode_frame(spans, {});
      const std::uint64_t after = test::allocations();
      ASSERT_TRUE(f.has_value()) << k.name;
      if (frame >= 4) {
        EXPECT_LE(after - before, 1u) << k.name << ", frame " << frame;
      }
    }
  }
}

}  // namespace
}  // namespace ac3::eac3
