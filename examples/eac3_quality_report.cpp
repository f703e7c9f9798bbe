// Quality report of the E-AC-3 encoder's coding tools: encodes test
// signals with each tool alone, with none and with the automatic choice,
// decodes them with the E-AC-3 decoder and prints per signal and
// configuration the round-trip SNR and the noise-to-mask ratio of the
// coding noise against the perceptual model's masking threshold. A second
// table follows loud in-phase and independent channels through enhanced
// coupling.
//
//   eac3_quality_report [seconds]

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <vector>

#include "kestrune/ac3.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/verify.hpp"
#include "quality_measure.hpp"

namespace {

using namespace quality_report;

// What the tools did over the stream, from the encoder's trace.
struct Usage {
  int frames = 0, cpl = 0, ecpl = 0, spx = 0, aht = 0;
};

Figures measure(ac3::eac3::FrameConfig config, const Generator& gen, int frames, Usage& usage) {
  ac3::verify::Eac3SubstreamTrace trace;
  config.trace = &trace;
  ac3::eac3::FrameEncoder encoder(config);
  ac3::Eac3Decoder decoder;
  const int channels = encoder.channel_count();
  const int lfe_channel = config.lfe ? ac3::fullbw_channel_count(config.acmod) : -1;
  std::vector<std::vector<float>> in(static_cast<std::size_t>(channels));
  std::vector<std::vector<float>> out(static_cast<std::size_t>(channels));
  for (int f = 0; f < frames; ++f) {
    const std::vector<std::span<const float>> spans = append_input_frame(in, f, gen, lfe_channel);
    auto coded = encoder.encode_frame(spans, {});
    if (!coded) fail("encode failed", ac3::describe(coded.error()));
    const ac3::verify::Eac3BlockTrace& b0 = trace.blocks[0];
    usage.frames += 1;
    usage.cpl += b0.cplinu && !b0.ecplinu ? 1 : 0;
    usage.ecpl += b0.ecplinu ? 1 : 0;
    usage.spx += b0.spxinu ? 1 : 0;
    for (const auto& st : b0.streams) usage.aht += st.ahtinu ? 1 : 0;
    auto decoded = decoder.decode_substream(std::as_bytes(std::span<const std::uint8_t>(*coded)));
    if (!decoded || !decoded->has_value()) fail("decode failed");
    append_output_frame(out, (*decoded)->channels);
  }
  return figures(in, out, config.sample_rate);
}

ac3::eac3::FrameConfig base(ac3::Acmod acmod, bool lfe, unsigned kbps) {
  ac3::eac3::FrameConfig c;
  c.acmod = acmod;
  c.lfe = lfe;
  c.bitrate_kbps = kbps;
  return c;
}

struct Variant {
  const char* name;
  std::function<void(ac3::eac3::FrameConfig&)> apply;
};

void tool_table(int frames) {
  struct Setup {
    const char* name;
    ac3::eac3::FrameConfig config;
  };
  const Setup setups[] = {
      {"2/0 96", base(ac3::Acmod::k2_0, false, 96)},
      {"2/0 128", base(ac3::Acmod::k2_0, false, 128)},
      {"3/2+LFE 256", base(ac3::Acmod::k3_2, true, 256)},
      {"3/2+LFE 384", base(ac3::Acmod::k3_2, true, 384)},
  };
  const Variant variants[] = {
      {"no tools", [](ac3::eac3::FrameConfig&) {}},
      {"coupling", [](ac3::eac3::FrameConfig& c) { c.coupling = true; }},
      {"enhanced coupling",
       [](ac3::eac3::FrameConfig& c) {
         c.coupling = true;
         c.enhanced = true;
       }},
      {"spectral extension", [](ac3::eac3::FrameConfig& c) { c.spx = true; }},
      {"AHT", [](ac3::eac3::FrameConfig& c) { c.aht = true; }},
      {"auto tools", [](ac3::eac3::FrameConfig& c) { c.auto_tools = true; }},
  };
  std::printf("%-13s %-20s %-22s %8s %12s %13s %10s  %s\n", "layout kbit/s", "tools", "signal", "SNR dB",
              "mean NMR dB", "worst NMR dB", "over mask", "frames cpl/ecpl/spx, AHT slots");
  for (const Setup& s : setups) {
    for (const Variant& v : variants) {
      for (const Input& input : kInputs) {
        ac3::eac3::FrameConfig c = s.config;
        v.apply(c);
        const int channels = ac3::fullbw_channel_count(c.acmod) + (c.lfe ? 1 : 0);
        Usage u;
        const Figures f = measure(c, input.make(channels), frames, u);
        std::printf("%-13s %-20s %-22s %8.2f %12.2f %13.2f %9.1f%%  %d/%d/%d of %d, %d\n", s.name, v.name, input.name,
                    f.snr_db, f.mean_nmr_db, f.worst_nmr_db, 100.0 * f.bands_over_mask, u.cpl, u.ecpl, u.spx, u.frames,
                    u.aht);
      }
    }
  }
}

// Loud signals through enhanced coupling: the coupling channel is twice the
// channels' sum, so in-phase channels near full scale are where it could
// leave the coded range.
void loud_coupling_table(int frames) {
  std::printf("\n%-13s %-12s %8s %18s %20s %8s\n", "2/0 192", "channels", "level", "SNR none dB",
              "SNR enhanced dB", "ecpl");
  for (const bool in_phase : {true, false}) {
    for (const double dbfs : {0.0, -6.0, -20.0}) {
      const double a = std::pow(10.0, dbfs / 20.0);
      const Generator gen = [a, in_phase](int ch, long n) {
        const double f = in_phase || ch == 0 ? 10000.0 : 11500.0;
        return a * std::sin(kTwoPi * f * n / kRate);
      };
      ac3::eac3::FrameConfig c = base(ac3::Acmod::k2_0, false, 192);
      Usage none_usage;
      const Figures none = measure(c, gen, frames, none_usage);
      c.coupling = true;
      c.enhanced = true;
      Usage u;
      const Figures enhanced = measure(c, gen, frames, u);
      std::printf("%-13s %-12s %5.0f dB %18.2f %20.2f %5d/%d\n", "", in_phase ? "in phase" : "independent", dbfs,
                  none.snr_db, enhanced.snr_db, u.ecpl, u.frames);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = frames_from_arguments(argc, argv);
  tool_table(frames);
  loud_coupling_table(frames);
  return 0;
}
