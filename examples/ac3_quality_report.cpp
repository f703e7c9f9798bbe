// Quality report of the AC-3 encoder: encodes test signals, decodes them
// again and prints, per signal and configuration, the round-trip SNR and the
// noise-to-mask ratio of the coding noise against the perceptual model's
// masking threshold.
//
//   ac3_quality_report [seconds]

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "kestrune/ac3.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/quality.hpp"
#include "quality_measure.hpp"

namespace {

using namespace quality_report;

Figures measure(const ac3::EncoderConfig& config, const Generator& gen, int frames) {
  ac3::FrameEncoder encoder(config);
  ac3::FrameDecoder decoder;
  const int channels = encoder.channel_count();
  // The LFE channel, when present, is the index just past the full-bandwidth channels, matching
  // the count the encoder reports. With no LFE the value is -1, so append_input_frame fills every
  // channel from the generator.
  const int lfe_channel = config.lfe ? ac3::fullbw_channel_count(config.acmod) : -1;
  std::vector<std::vector<float>> in(static_cast<std::size_t>(channels));
  std::vector<std::vector<float>> out(static_cast<std::size_t>(channels));
  // The same encoder and decoder handle every frame, so any state they carry runs across the whole
  // stream. Any encode or decode error ends the program through fail, so the figures only ever
  // cover a complete round trip.
  for (int f = 0; f < frames; ++f) {
    const std::vector<std::span<const float>> spans = append_input_frame(in, f, gen, lfe_channel);
    auto coded = encoder.encode_frame(spans);
    if (!coded) fail("encode failed", ac3::describe(coded.error()));
    // The encoded frame is a byte vector, viewed here as a span of std::byte for the decoder.
    auto decoded = decoder.decode_frame(std::as_bytes(std::span<const std::uint8_t>(*coded)));
    if (!decoded) fail("decode failed", ac3::describe(decoded.error()));
    append_output_frame(out, decoded->channels);
  }

  // The figures compare the stream from its second frame on, with the output taken as the input
  // delayed by 256 samples.
  return quality_report::figures(in, out, config.sample_rate);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = frames_from_arguments(argc, argv);
  struct Setup {
    const char* name;
    ac3::EncoderConfig config;
  };
  std::vector<Setup> setups;
  {
    // One config is changed step by step. Each entry copies it as it stands, so the coupling setup
    // keeps the earlier 3/2, LFE and 448 kbit/s settings.
    ac3::EncoderConfig c;
    c.bitrate_kbps = 192;
    setups.push_back({"2/0 192 kbit/s", c});
    c.acmod = ac3::Acmod::k3_2;
    c.lfe = true;
    c.bitrate_kbps = 448;
    setups.push_back({"3/2+LFE 448 kbit/s", c});
    c.coupling = true;
    setups.push_back({"3/2+LFE 448 kbit/s, coupling", c});
  }
  std::printf("%-30s %-22s %9s %12s %13s %10s\n", "configuration", "signal", "SNR dB", "mean NMR dB", "worst NMR dB",
              "over mask");
  for (const Setup& s : setups) {
    for (const Input& input : kInputs) {
      // The generator is sized to this channel count, because pink noise keeps one state per
      // channel and indexes it by channel.
      const int channels = ac3::fullbw_channel_count(s.config.acmod) + (s.config.lfe ? 1 : 0);
      const Figures f = measure(s.config, input.make(channels), frames);
      // bands_over_mask is a share from 0 to 1, printed here as a percentage.
      std::printf("%-30s %-22s %9.2f %12.2f %13.2f %9.1f%%\n", s.name, input.name, f.snr_db, f.mean_nmr_db,
                  f.worst_nmr_db, 100.0 * f.bands_over_mask);
    }
  }
  return 0;
}
