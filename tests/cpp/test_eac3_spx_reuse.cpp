// Spectral extension on signals whose spectral balance changes between a
// block that sends coordinates and the block that reuses them: a burst or a
// click whose onset only the sending block's window catches at its faint
// edge, and which the reusing block then holds whole. The decoded extension
// band keeps the input's level over the excerpt, a -1 dBFS input comes back
// below full scale plus a fraction of a dB, and the encoder's and the
// decoder's traces agree field by field in every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "traced_codecs.hpp"
#include "transient_signals.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/transform.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/verify.hpp"

namespace ac3::eac3 {
namespace {

constexpr int kFrameSamples = 1536;
constexpr int kFrames = 48;
constexpr double kInputPeakDb = -1.0;

// Energy of the bins from `first` up to the last coded bin (228) in the
// 512-sample transform windows that start every 256 samples from `start`:
// the band as the codec's blocks see it. Samples outside `x` count as 0.
double band_energy(std::span<const float> x, long start, int first) {
  std::array<double, 512> windowed{};
  std::array<double, 256> spectrum{};
  double e = 0.0;
  for (long at = start; at < static_cast<long>(x.size()); at += 256) {
    for (long n = 0; n < 512; ++n) {
      const long i = at + n;
      const double v = i >= 0 && i < static_cast<long>(x.size()) ? x[static_cast<std::size_t>(i)] : 0.0;
      windowed[static_cast<std::size_t>(n)] = v * kbd_window[static_cast<std::size_t>(n)];
    }
    mdct512_forward(windowed, spectrum, true);
    for (int k = first; k < 229; ++k) e += spectrum[static_cast<std::size_t>(k)] * spectrum[static_cast<std::size_t>(k)];
  }
  return e;
}

struct Outcome {
  double high_db = 0.0;    // decoded over input energy above the extension's begin bin
  double peak_dbfs = 0.0;  // largest decoded magnitude
  bool spx_used = false;
  std::string failure;
};

// Codes the whole input, decodes it, compares the traces of every frame,
// and measures the decoded PCM against the input (delayed by the latency).
Outcome round_trip(FrameConfig c, const test::Channels& input) {
  Outcome o;
  test::TracedEac3Codec codec(c);
  auto& [encoded, decoded, enc, dec] = codec;
  const auto channels = static_cast<std::size_t>(enc.channel_count());
  const int n = enc.samples_per_frame();
  std::vector<std::vector<float>> output(channels);
  int begin_bin = 256;
  for (int frame = 0; frame < kFrames * kFrameSamples / n; ++frame) {
    std::vector<std::span<const float>> spans;
    for (std::size_t ch = 0; ch < channels; ++ch) spans.emplace_back(input[ch].data() + frame * n, static_cast<std::size_t>(n));
    const auto bytes = enc.encode_frame(spans, {});
    if (!bytes) {
      o.failure = "encode failed: " + std::string(describe(bytes.error()));
      return o;
    }
    for (const auto& b : encoded.blocks) {
      if (!b.reached || !b.spxinu) continue;
      o.spx_used = true;
      begin_bin = std::min(begin_bin, static_cast<int>(b.spx_start_bin));
    }
    const auto out = dec.decode_substream(std::as_bytes(std::span(*bytes)));
    if (!out || !out->has_value()) {
      o.failure = "decode failed in frame " + std::to_string(frame);
      return o;
    }
    const auto rows = verify::compare(encoded, decoded.substreams().back(), static_cast<std::size_t>(frame), 0);
    if (!rows.empty()) {
      o.failure = verify::report(rows, decoded);
      return o;
    }
    for (std::size_t ch = 0; ch < channels; ++ch) {
      output[ch].insert(output[ch].end(), (*out)->channels[ch].begin(), (*out)->channels[ch].end());
    }
  }
  const long latency = enc.latency_samples();
  double sent = 0.0;
  double back = 0.0;
  double peak = 0.0;
  for (std::size_t ch = 0; ch < channels; ++ch) {
    sent += band_energy(input[ch], -latency, begin_bin);
    back += band_energy(output[ch], 0, begin_bin);
    for (float v : output[ch]) peak = std::max(peak, std::fabs(static_cast<double>(v)));
  }
  o.high_db = 10.0 * std::log10(back / sent);
  o.peak_dbfs = 20.0 * std::log10(peak);
  return o;
}

struct Case {
  std::string name;
  FrameConfig config;
};

std::vector<Case> spx_configs() {
  std::vector<Case> cases;
  for (std::uint32_t kbps : {96u, 128u}) {
    FrameConfig c;
    c.bitrate_kbps = kbps;
    c.spx = true;
    cases.push_back({"2/0 " + std::to_string(kbps) + " kbit/s", c});
  }
  {
    FrameConfig c;
    c.spx = true;
    c.vbr = VbrConfig{};
    c.vbr->average = VbrAverage{128, 32};
    cases.push_back({"2/0 variable frame size, average 128 kbit/s", c});
  }
  // One block sends its own coordinates; two reuse them in pairs too;
  // three leave the last block's coordinates to itself. (A block of 128
  // kbit/s leaves too little room for the side information.)
  for (int code : {0, 1, 2}) {
    FrameConfig c;
    c.bitrate_kbps = code == 0 ? 256 : 128;
    c.spx = true;
    c.numblkscod = code;
    cases.push_back({"2/0 " + std::to_string(c.bitrate_kbps) + " kbit/s, " + std::to_string(code + 1) + " blocks", c});
  }
  return cases;
}

TEST(Eac3SpxReuse, ReusedCoordinatesKeepTheExtensionBandsLevel) {
  const struct {
    const char* name;
    test::Channels samples;
  } inputs[] = {
      {"band-limited bursts", test::band_limited_bursts(kFrames, 2, kInputPeakDb)},
      {"castanet clicks", test::castanet_clicks(kFrames, 2, kInputPeakDb)},
  };
  for (const auto& in : inputs) {
    for (const Case& tc : spx_configs()) {
      SCOPED_TRACE(std::string(in.name) + ", " + tc.name);
      const Outcome o = round_trip(tc.config, in.samples);
      ASSERT_TRUE(o.failure.empty()) << o.failure;
      EXPECT_TRUE(o.spx_used);
      EXPECT_LE(std::fabs(o.high_db), 3.0) << "extension band level " << o.high_db << " dB";
      EXPECT_LT(o.peak_dbfs, 0.5) << "peak " << o.peak_dbfs << " dBFS";
    }
  }
}

}  // namespace
}  // namespace ac3::eac3
