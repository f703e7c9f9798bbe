// The E-AC-3 frame decision and its step-down ladder. Frames whose coding
// as decided leaves a hole, or whose side information does not fit, step
// down: at every block count and rate the configuration check accepts,
// with and without the coding tools, they code and decode with the
// encoder's and the decoder's traces equal. Which coding the ladder keeps;
// that a stepped frame leaves the next one what its coding as decided left;
// that a frame undone leaves no trace; that stepped frames allocate only
// their bytes. A configuration whose smallest frame cannot fit is refused
// up front.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/syncframe_writer.hpp"
#include "hole_material.hpp"
#include "pink_filter.hpp"
#include "traced_codecs.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/verify.hpp"

namespace ac3::eac3 {
namespace {

enum class Signal { kTone, kPink, kBursts };

// `frames` frames of every channel of a signal, as one run of samples per
// channel: tones (50 Hz in the LFE), pink noise, or castanet-like bursts of
// decaying noise every 80 to 160 ms over a quiet floor.
std::vector<std::vector<float>> signal(Signal kind, int channels, int lfe, long samples, double hz) {
  std::vector<std::vector<float>> out(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(samples)));
  for (int ch = 0; ch < channels; ++ch) {
    std::uint32_t x = 777u + 31u * static_cast<std::uint32_t>(ch);
    auto white = [&] {
      x = x * 1664525u + 1013904223u;
      return static_cast<double>(x >> 8) / 16777216.0 * 2.0 - 1.0;
    };
    test::PinkFilter pink;
    long next = 700 + 97 * ch;
    long burst = -100000;
    double amplitude = 0.0;
    for (long n = 0; n < samples; ++n) {
      double v = 0.0;
      if (kind == Signal::kTone) {
        v = 0.3 * std::sin(2.0 * M_PI * (ch == lfe ? 50.0 : 440.0 * (1.0 + 0.25 * ch)) * static_cast<double>(n) / hz);
      } else if (kind == Signal::kPink) {
        v = 0.11 * pink(white());
      } else {
        if (n >= next) {
          burst = n;
          amplitude = 0.3 + 0.6 * (0.5 + 0.5 * white());
          next = n + static_cast<long>(hz * (0.08 + 0.08 * (0.5 + 0.5 * white())));
        }
        const long since = n - burst;
        v = since < 2000 ? amplitude * std::exp(-static_cast<double>(since) / (hz * 0.004)) * white() : 0.0005 * white();
      }
      out[static_cast<std::size_t>(ch)][static_cast<std::size_t>(n)] = static_cast<float>(v);
    }
  }
  return out;
}

// The lowest bit rate the configuration check accepts, 0 for none.
std::uint32_t lowest_rate(FrameConfig c) {
  for (c.bitrate_kbps = 1; c.bitrate_kbps <= 6144; ++c.bitrate_kbps) {
    if (validate_frame_config(c)) return c.bitrate_kbps;
  }
  return 0;
}

// `frames` frames of hole material for a configuration.
std::vector<std::vector<float>> material(const FrameConfig& c, test::HoleMaterial kind, int frames) {
  const int channels = fullbw_channel_count(c.acmod) + (c.lfe ? 1 : 0);
  return test::hole_material(kind, channels, c.lfe, frames * 256 * (c.numblkscod == 3 ? 6 : c.numblkscod + 1));
}

std::vector<std::span<const float>> frame_of(const std::vector<std::vector<float>>& pcm, int frame, int samples) {
  std::vector<std::span<const float>> spans;
  for (const auto& ch : pcm) spans.emplace_back(std::span(ch).subspan(static_cast<std::size_t>(frame * samples), static_cast<std::size_t>(samples)));
  return spans;
}

struct Coded {
  std::string failure;  // empty when every frame coded and decoded alike
  double snr_db = 0.0;  // the decoded PCM against the input, after the first frame
};

// Codes `frames` frames, checks each frame's size (constant bit rate) and
// decodes it, comparing the encoder's trace with the decoder's.
Coded round_trip(FrameConfig c, Signal kind, int frames) {
  Coded out;
  test::TracedEac3Codec codec(c);
  auto& [encoded, decoded, enc, dec] = codec;
  const int samples = enc.samples_per_frame();
  const int lfe = c.lfe ? fullbw_channel_count(c.acmod) : -1;
  const auto pcm = signal(kind, enc.channel_count(), lfe, static_cast<long>(samples) * frames, sample_rate_hz(c.sample_rate));
  double sig = 0.0;
  double err = 0.0;
  for (int frame = 0; frame < frames; ++frame) {
    const std::string at = "frame " + std::to_string(frame) + ": ";
    std::vector<std::span<const float>> spans;
    for (const auto& ch : pcm) spans.emplace_back(std::span(ch).subspan(static_cast<std::size_t>(frame * samples), static_cast<std::size_t>(samples)));
    const auto bytes = enc.encode_frame(spans, {});
    if (!bytes) return {at + "encode failed: " + std::string(describe(bytes.error()))};
    if (!c.vbr) {
      const std::uint64_t words = std::uint64_t{256000} * static_cast<std::uint64_t>(samples / 256) * c.bitrate_kbps /
                                  sample_rate_hz(c.sample_rate) / 16;
      if (bytes->size() != 2 * words) return {at + "frame of " + std::to_string(bytes->size()) + " bytes"};
    }
    for (const auto& block : encoded.blocks) {
      for (const auto& stream : block.streams) {
        if (stream.ahtinu != 0 && samples < 1536) return {at + "AHT in a frame of fewer than six blocks"};
      }
    }
    const auto result = dec.decode_substream(std::as_bytes(std::span(*bytes)));
    if (!result || !result->has_value()) return {at + "decode failed"};
    const auto rows = verify::compare(encoded, decoded.substreams().back(), static_cast<std::size_t>(frame), 0);
    if (!rows.empty()) return {at + verify::report(rows, decoded)};
    if (frame == 0) continue;
    for (std::size_t ch = 0; ch < pcm.size(); ++ch) {
      for (int n = 0; n < samples; ++n) {
        const double x = pcm[ch][static_cast<std::size_t>(frame * samples + n - 256)];
        const double y = (**result).channels[ch][static_cast<std::size_t>(n)];
        sig += x * x;
        err += (y - x) * (y - x);
      }
    }
  }
  out.snr_db = 10.0 * std::log10(sig / std::max(err, 1e-30));
  return out;
}

struct Layout {
  const char* name;
  Acmod acmod;
  bool lfe;
};
constexpr Layout kLayouts[] = {{"1/0", Acmod::k1_0, false}, {"2/0", Acmod::k2_0, false}, {"3/2+LFE", Acmod::k3_2, true}};

struct Tools {
  const char* name;
  std::function<void(FrameConfig&)> set;
};

TEST(Eac3StepDown, EveryFrameAtTheLowestAcceptedRateCodes) {
  const Tools tools[] = {
      {"tools off", [](FrameConfig&) {}},
      {"auto_tools", [](FrameConfig& c) { c.auto_tools = true; }},
      {"coupling", [](FrameConfig& c) { c.coupling = true; }},
      {"enhanced coupling and extension", [](FrameConfig& c) { c.coupling = c.enhanced = c.spx = true; }},
      {"extension, pre-noise information", [](FrameConfig& c) { c.spx = c.transient_prenoise = true; }},
      {"range and compression words",
       [](FrameConfig& c) {
         c.drc = meta::Profile{-31.0, -31.0, 2.0, 6.0, 2.0, -16.0, 20.0, 1.0, 200.0};
         c.heavy = meta::HeavyConfig{-20.0, -1.0, 10.0};
       }},
  };
  for (const Layout& layout : kLayouts) {
    for (int numblkscod = 0; numblkscod < 4; ++numblkscod) {
      for (const Tools& tool : tools) {
        FrameConfig c;
        c.acmod = layout.acmod;
        c.lfe = layout.lfe;
        c.numblkscod = numblkscod;
        tool.set(c);
        if (c.transient_prenoise && numblkscod != 3) continue;  // held-back PCM: the six-block case suffices
        c.bitrate_kbps = lowest_rate(c);
        EXPECT_NE(c.bitrate_kbps, 0u) << layout.name << ", numblkscod " << numblkscod << ", " << tool.name;
        if (c.bitrate_kbps == 0) continue;
        for (Signal kind : {Signal::kBursts, Signal::kPink}) {
          const std::string what = std::string(layout.name) + ", numblkscod " + std::to_string(numblkscod) + ", " +
                                   tool.name + ", " + std::to_string(c.bitrate_kbps) + " kbit/s, " +
                                   (kind == Signal::kPink ? "pink noise" : "bursts");
          if (c.transient_prenoise) {
            // Pre-noise processing holds PCM back: only the codes are compared.
            verify::Eac3SubstreamTrace trace;
            FrameConfig t = c;
            t.trace = &trace;
            FrameEncoder enc(t);
            const auto pcm = signal(kind, enc.channel_count(), -1, 1536L * 4, 48000.0);
            for (int frame = 0; frame < 4; ++frame) {
              std::vector<std::span<const float>> spans;
              for (const auto& ch : pcm) spans.emplace_back(std::span(ch).subspan(static_cast<std::size_t>(frame) * 1536, 1536));
              EXPECT_TRUE(enc.encode_frame(spans, {}).has_value()) << what << ", frame " << frame;
            }
            continue;
          }
          const Coded r = round_trip(c, kind, numblkscod == 3 ? 4 : 8);
          EXPECT_TRUE(r.failure.empty()) << what << ": " << r.failure;
        }
      }
    }
  }
}

TEST(Eac3StepDown, VariableFrameSizeUnderItsMaximum) {
  for (const Layout& layout : kLayouts) {
    for (int numblkscod : {0, 3}) {
      for (double quality : {0.9, 0.05}) {
        FrameConfig c;
        c.acmod = layout.acmod;
        c.lfe = layout.lfe;
        c.numblkscod = numblkscod;
        c.vbr.emplace().quality = quality;
        for (c.vbr->max_kbps = 1; *c.vbr->max_kbps < 6144 && !validate_frame_config(c); ++*c.vbr->max_kbps) {
        }
        const Coded r = round_trip(c, Signal::kPink, 6);
        EXPECT_TRUE(r.failure.empty()) << layout.name << ", numblkscod " << numblkscod << ", quality " << quality
                                       << ", max " << *c.vbr->max_kbps << " kbit/s: " << r.failure;
      }
    }
  }
}

// Where frames step down at ordinary rates, a tone comes through.
TEST(Eac3StepDown, ToneKeepsItsLevel) {
  struct Case {
    const char* what;
    Acmod acmod;
    bool lfe;
    int numblkscod;
    std::uint32_t kbps;
    std::function<void(FrameConfig&)> tools;
    double min_snr_db;
  };
  const Case cases[] = {
      {"2/0, one block, 64 kbit/s", Acmod::k2_0, false, 0, 64, [](FrameConfig&) {}, 15.0},
      {"2/0, one block, 128 kbit/s, coupling", Acmod::k2_0, false, 0, 128, [](FrameConfig& c) { c.coupling = true; },
       22.0},
      {"1/0, two blocks, 32 kbit/s, auto_tools", Acmod::k1_0, false, 1, 32,
       [](FrameConfig& c) { c.auto_tools = true; }, 18.0},
      {"3/2+LFE, one block, 384 kbit/s, coupling", Acmod::k3_2, true, 0, 384,
       [](FrameConfig& c) { c.coupling = true; }, 32.0},
      // The hybrid transform's gain words, as the SNR-offset search left
      // them, once made a frame overflow.
      {"1/0+LFE, six blocks, 64 kbit/s, AHT", Acmod::k1_0, true, 3, 64, [](FrameConfig& c) { c.aht = true; }, 40.0},
  };
  for (const Case& k : cases) {
    FrameConfig c;
    c.acmod = k.acmod;
    c.lfe = k.lfe;
    c.numblkscod = k.numblkscod;
    c.bitrate_kbps = k.kbps;
    k.tools(c);
    const Coded r = round_trip(c, Signal::kTone, k.numblkscod == 3 ? 8 : 12);
    EXPECT_TRUE(r.failure.empty()) << k.what << ": " << r.failure;
    if (r.failure.empty()) {
      EXPECT_GT(r.snr_db, k.min_snr_db) << k.what;
    }
  }
}

TEST(Eac3StepDown, RefusesAConfigurationWhoseSmallestFrameCannotFit) {
  for (const Layout& layout : kLayouts) {
    for (int numblkscod = 0; numblkscod < 4; ++numblkscod) {
      FrameConfig c;
      c.acmod = layout.acmod;
      c.lfe = layout.lfe;
      c.numblkscod = numblkscod;
      c.drc = meta::Profile{};  // a range word in every block counts
      const std::uint32_t lowest = lowest_rate(c);
      const std::string what = std::string(layout.name) + ", numblkscod " + std::to_string(numblkscod);
      ASSERT_GT(lowest, 1u) << what;
      c.bitrate_kbps = lowest - 1;
      ASSERT_EQ(validate_frame_config(c).error(), FrameError::kInvalidBitrate) << what;
      FrameEncoder refused(c);
      const auto pcm = signal(Signal::kPink, refused.channel_count(), -1, refused.samples_per_frame(), 48000.0);
      const std::vector<std::span<const float>> spans(pcm.begin(), pcm.end());
      EXPECT_EQ(refused.encode_frame(spans, {}).error(), FrameError::kInvalidBitrate) << what;
      // The range words' profile and the metadata take room of their own.
      FrameConfig plain = c;
      plain.drc.reset();
      EXPECT_LE(lowest_rate(plain), lowest) << what;
      c.bitrate_kbps = lowest;
      FrameEncoder accepted(c);
      EXPECT_TRUE(accepted.encode_frame(spans, {}).has_value()) << what;
    }
  }
  // The room check comes last: other faults are reported first.
  FrameConfig c;
  c.bitrate_kbps = 4;
  EXPECT_EQ(validate_frame_config(c).error(), FrameError::kInvalidBitrate);
  c.bsi.emplace().audprodi.emplace().mixlevel = 32;
  EXPECT_EQ(validate_frame_config(c).error(), FrameError::kInvalidBsi);
  // A variable frame size is bounded by its maximum, unless an average
  // lets a frame take what its side information needs.
  FrameConfig v;
  v.vbr.emplace().max_kbps = 4;
  EXPECT_EQ(validate_frame_config(v).error(), FrameError::kInvalidBitrate);
  v.vbr->average = VbrAverage{4, 32};
  EXPECT_TRUE(validate_frame_config(v).has_value());
}

// Silent frames of every accepted configuration: at the lowest rates of
// short frames full-bandwidth D15 exponents do not fit, and the frame takes
// the smallest frame's shape instead; it still decodes to silence. Frames
// with room keep the full-bandwidth form.
TEST(Eac3StepDown, SilentFramesAtTheLowestAcceptedRates) {
  for (const Layout& layout : kLayouts) {
    for (const std::int32_t numblkscod : {0, 1, 2, 3}) {
      FrameConfig c;
      c.acmod = layout.acmod;
      c.lfe = layout.lfe;
      c.numblkscod = numblkscod;
      for (const bool lowest : {true, false}) {
        c.bitrate_kbps = lowest ? lowest_rate(c) : 640;
        const std::string what = std::string(layout.name) + ", numblkscod " + std::to_string(numblkscod) + " at " +
                                 std::to_string(c.bitrate_kbps) + " kbit/s";
        const auto frame = build_silent_frame(c, {});
        ASSERT_TRUE(frame.has_value()) << what << ": " << describe(frame.error());
        verify::Eac3AccessUnitTrace trace;
        DecoderConfig dc;
        dc.eac3_trace = &trace;
        Eac3Decoder dec(dc);
        const auto decoded = dec.decode_substream(std::as_bytes(std::span(*frame)));
        ASSERT_TRUE(decoded && decoded->has_value()) << what;
        for (const auto& ch : (**decoded).channels) {
          EXPECT_TRUE(std::all_of(ch.begin(), ch.end(), [](float x) { return x == 0.0f; })) << what;
        }
        const auto& stream = trace.substreams().back().blocks.front().streams.front();
        if (!lowest) {
          EXPECT_EQ(stream.endmant, 253) << what;
        }
      }
    }
  }
}

TEST(Eac3StepDown, AuxBytesTheFrameCannotHoldAreRefusedAsSuch) {
  FrameConfig c;
  c.bitrate_kbps = 48;  // 96 words: 192 bytes
  FrameEncoder enc(c);
  const auto pcm = signal(Signal::kPink, 2, -1, 1536, 48000.0);
  const std::vector<std::span<const float>> spans(pcm.begin(), pcm.end());
  const std::vector<std::uint8_t> aux(200, 0x5A);
  EXPECT_EQ(enc.encode_frame(spans, aux).error(), FrameError::kInvalidObjectAudio);
  // Fewer bytes fit, the frame stepping down to make room.
  EXPECT_TRUE(enc.encode_frame(spans, std::span(aux).first(120)).has_value());
}

// The aux capacity an access-unit configuration states is what every
// unit carries whatever its audio, and no more: one byte more would not fit
// beside the smallest frame of the substream that carries them.
TEST(Eac3StepDown, EveryUnitCarriesTheAuxCapacity) {
  struct Case {
    Acmod acmod;
    bool lfe;
    std::int32_t numblkscod;
    std::uint32_t above_lowest;
  };
  for (const Case& k : {Case{Acmod::k3_2, true, 3, 0}, Case{Acmod::k3_2, true, 3, 30}, Case{Acmod::k2_0, false, 0, 20},
                        Case{Acmod::k1_0, false, 2, 12}}) {
    AccessUnitConfig u;
    u.independent.acmod = k.acmod;
    u.independent.lfe = k.lfe;
    u.independent.numblkscod = k.numblkscod;
    u.independent.bitrate_kbps = lowest_rate(u.independent) + k.above_lowest;
    const std::string what = std::to_string(u.independent.bitrate_kbps) + " kbit/s, numblkscod " +
                             std::to_string(k.numblkscod) + ", acmod " + std::to_string(static_cast<int>(k.acmod));
    const std::size_t capacity = aux_capacity(u);
    ASSERT_GT(capacity, 0u) << what;
    ASSERT_LT(capacity, kMaxAuxBytes) << what;
    const FrameConfig& c = u.independent;
    const int blocks = detail::blocks_of(c.numblkscod);
    const std::uint64_t room = 16 * detail::frame_words_for_rate(c.bitrate_kbps, c.sample_rate, blocks);
    const std::uint64_t smallest = detail::smallest_frame_bits(c) + kClosingBits + static_cast<std::uint64_t>(blocks) + 9;
    EXPECT_LE(smallest + 8 * capacity, room) << what;
    EXPECT_GT(smallest + 8 * (capacity + 1), room) << what;

    AccessUnitEncoder enc(u);
    const std::vector<std::uint8_t> aux(capacity, 0xA5);
    const long samples = 256L * blocks;
    for (Signal kind : {Signal::kBursts, Signal::kPink}) {
      const auto pcm = signal(kind, enc.channel_count(), -1, samples * 6, 48000.0);
      for (int frame = 0; frame < 6; ++frame) {
        std::vector<std::span<const float>> spans;
        for (const auto& ch : pcm) {
          spans.emplace_back(std::span(ch).subspan(static_cast<std::size_t>(frame * samples), static_cast<std::size_t>(samples)));
        }
        const auto unit = enc.encode_access_unit(spans, aux);
        EXPECT_TRUE(unit.has_value()) << what << ", frame " << frame << ": " << describe(unit.error());
      }
    }
  }
  AccessUnitConfig unplanned;
  unplanned.independent.bitrate_kbps = 5000;
  EXPECT_EQ(aux_capacity(unplanned), 0u);
}

// The access-unit encoder's substreams step down alike: a 7.1 unit of
// one-block substreams, each at the lowest rate its check accepts (the
// dependent, which carries the aux bytes, with room for them).
TEST(Eac3StepDown, AccessUnitSubstreamsAtTheirLowestRates) {
  AccessUnitConfig u;
  u.independent.acmod = Acmod::k3_2;
  u.independent.lfe = true;
  u.independent.numblkscod = 0;
  u.independent.bitrate_kbps = lowest_rate(u.independent);
  FrameConfig& d = u.dependents.emplace_back();
  d.strmtyp = StreamType::kDependent;
  d.chanmap = 0x1A00;  // Ls, Rs and the Lrs/Rrs pair
  d.acmod = Acmod::k2_2;
  d.numblkscod = 0;
  d.bitrate_kbps = lowest_rate(d) + 48;
  std::vector<verify::Eac3SubstreamTrace> traces(2);
  u.independent.trace = &traces[0];
  d.trace = &traces[1];
  ASSERT_TRUE(plan_access_unit(u).has_value());
  AccessUnitEncoder enc(u);
  std::vector<verify::Eac3AccessUnitTrace> decoded(2);
  std::vector<Eac3Decoder> decoders;
  for (auto& trace : decoded) {
    DecoderConfig dc;
    dc.eac3_trace = &trace;
    decoders.emplace_back(dc);
  }
  const std::vector<std::uint8_t> aux(20, 0xA5);
  const auto pcm = signal(Signal::kPink, 10, -1, 256L * 12, 48000.0);
  for (int frame = 0; frame < 12; ++frame) {
    std::vector<std::span<const float>> spans;
    for (const auto& ch : pcm) spans.emplace_back(std::span(ch).subspan(static_cast<std::size_t>(frame) * 256, 256));
    const auto unit = enc.encode_access_unit(spans, aux);
    ASSERT_TRUE(unit.has_value()) << "frame " << frame << ": " << describe(unit.error());
    for (std::size_t i = 0; i < 2; ++i) {
      const auto out = decoders[i].decode_substream(std::as_bytes(unit->substream(i)));
      ASSERT_TRUE(out.has_value() && out->has_value()) << frame << " " << i;
      const auto rows = verify::compare(traces[i], decoded[i].substreams().back(), static_cast<std::size_t>(frame), i);
      EXPECT_TRUE(rows.empty()) << frame << " " << i << ":\n" << verify::report(rows, decoded[i]);
    }
  }
}

TEST(Eac3StepDown, SteppedFramesAllocateOnlyTheirBytes) {
  struct Case {
    const char* what;
    Acmod acmod;
    bool lfe;
    int numblkscod;
    std::function<void(FrameConfig&)> tools;
  };
  const Case cases[] = {
      {"2/0, one block, enhanced coupling and extension", Acmod::k2_0, false, 0,
       [](FrameConfig& c) { c.coupling = c.enhanced = c.spx = true; }},
      {"3/2+LFE, six blocks, coupling and AHT", Acmod::k3_2, true, 3, [](FrameConfig& c) { c.coupling = c.aht = true; }},
      {"3/2+LFE, two blocks, auto_tools", Acmod::k3_2, true, 1, [](FrameConfig& c) { c.auto_tools = true; }},
      {"3/2+LFE, six blocks, auto_tools, 72 kbit/s", Acmod::k3_2, true, 3, [](FrameConfig& c) {
         c.auto_tools = true;
         c.bitrate_kbps = 72;
       }},
  };
  // Every way a frame is mended is taken, and none allocates.
  bool stepped = false;
  bool own_lfe = false;
  for (const Case& k : cases) {
    FrameConfig c;
    c.acmod = k.acmod;
    c.lfe = k.lfe;
    c.numblkscod = k.numblkscod;
    k.tools(c);
    if (c.bitrate_kbps == 0) c.bitrate_kbps = lowest_rate(c) + 8;
    FrameEncoder enc(c);
    const detail::EncoderState& s = detail::EncoderAccess::of(enc);
    const int samples = enc.samples_per_frame();
    const Signal kinds[] = {Signal::kPink, Signal::kBursts, Signal::kTone};
    std::vector<std::vector<std::vector<float>>> pcm;
    for (Signal kind : kinds) pcm.push_back(signal(kind, enc.channel_count(), -1, 12L * samples, 48000.0));
    pcm.push_back(material(c, test::HoleMaterial::kLoudLfe, 12));
    for (int frame = 0; frame < 16; ++frame) {
      std::vector<std::span<const float>> spans;
      for (const auto& ch : pcm[static_cast<std::size_t>(frame < 12 ? frame % 3 : 3)]) {
        spans.emplace_back(std::span(ch).subspan(static_cast<std::size_t>(frame % 12 * samples), static_cast<std::size_t>(samples)));
      }
      const std::uint64_t before = test::allocations();
      const auto bytes = enc.encode_frame(spans, {});
      const std::uint64_t after = test::allocations();
      ASSERT_TRUE(bytes.has_value()) << k.what << ", frame " << frame;
      if (frame >= 3) {
        EXPECT_LE(after - before, 1u) << k.what << ", frame " << frame;
      }
      stepped = stepped || (s.step.stepped && s.step.rung > 0);
      own_lfe = own_lfe || (s.lfe_slot >= 0 && s.frame.chfsnroffst[static_cast<std::size_t>(s.lfe_slot)] >= 0);
    }
  }
  EXPECT_TRUE(stepped);
  EXPECT_TRUE(own_lfe);
}

// 3/2+LFE, six blocks, at 256 kbit/s: broadband music in L, R, Ls and Rs,
// and a bass plucked in the centre, whose decaying blocks would leave holes
// under the exponents of the pluck. The centre's own mend fills them, and a
// frame-wide rung would take the music channels' bandwidth or exponent
// resolution, which the perceptual score judges worse than a hole dithered:
// every frame keeps its coding as decided (the exponent search weighs the frame's bits, so the
// other channels' exponents are not those beside a silent centre). Judging
// the rungs allocates nothing.
TEST(Eac3StepDown, AHoleInTheCentreCostsTheOtherChannelsNothing) {
  constexpr int kFrames = 40;
  FrameConfig c;
  c.acmod = Acmod::k3_2;
  c.lfe = true;
  c.numblkscod = 3;
  c.bitrate_kbps = 256;
  const auto pcm = material(c, test::HoleMaterial::kPluckedBass, kFrames);
  FrameEncoder enc(c);
  const detail::EncoderState& s = detail::EncoderAccess::of(enc);
  std::string stepped;
  for (int frame = 0; frame < kFrames; ++frame) {
    const auto spans = frame_of(pcm, frame, 1536);
    const std::uint64_t before = test::allocations();
    ASSERT_TRUE(enc.encode_frame(spans, FrameMetadata{}, {}).has_value()) << frame;
    if (frame > 0) {
      EXPECT_EQ(test::allocations() - before, 1u) << "frame " << frame;
    }
    if (s.step.rung != 0) stepped += " " + std::to_string(frame);
  }
  EXPECT_EQ(stepped, "") << "frames stepped";
}

// 2/0 with the same castanet-like bursts in both channels: in the bands a
// block rematrixes, the difference slot holds nothing and each channel
// decodes the sum's audio there. No transform is a hole for it, those of
// switched blocks included, and no frame steps down.
TEST(Eac3StepDown, ARematrixedChannelDecodesItsPartnersAudio) {
  for (const int numblkscod : {1, 3}) {
    for (const std::uint32_t kbps : {96u, 192u}) {
      FrameConfig c;
      c.acmod = Acmod::k2_0;
      c.numblkscod = numblkscod;
      c.bitrate_kbps = kbps;
      FrameEncoder enc(c);
      const detail::EncoderState& s = detail::EncoderAccess::of(enc);
      const int samples = enc.samples_per_frame();
      const int frames = 12 * 1536 / samples;
      auto pcm = signal(Signal::kBursts, 2, -1, static_cast<long>(frames) * samples, 48000.0);
      pcm[1] = pcm[0];
      int switched = 0;
      int rematrixed = 0;
      for (int frame = 0; frame < frames; ++frame) {
        const std::string what = std::to_string(numblkscod == 3 ? 6 : numblkscod + 1) + " blocks, " +
                                 std::to_string(kbps) + " kbit/s, frame " + std::to_string(frame);
        ASSERT_TRUE(enc.encode_frame(frame_of(pcm, frame, samples), FrameMetadata{}, {}).has_value()) << what;
        EXPECT_EQ(s.step.holes, 0) << what;
        EXPECT_EQ(s.step.rung, 0) << what;
        for (int b = 0; b < s.blocks; ++b) {
          switched += s.blksw[0][static_cast<std::size_t>(b)] ? 1 : 0;
          rematrixed += s.frame.rematflg[static_cast<std::size_t>(b)][0] != 0 ? 1 : 0;
        }
      }
      EXPECT_GT(switched, 0);
      EXPECT_GT(rematrixed, 0);
    }
  }
}

// A stepped frame leaves the next one what its coding as decided left: the
// next frame's bytes are those it would have had the frame been coded as
// decided (so frames without a hole code exactly as before the ladder).
// Every frame that steps for a hole although its coding as decided fits is
// checked so, and each case must have one: clicks late in a block over
// room tone leave such holes at these rates, with the tools chosen per
// frame or not. Every case codes the same stretch of input.
TEST(Eac3StepDown, SteppedFrameLeavesTheNextWhatItsCodingAsDecidedLeft) {
  struct Case {
    const char* what;
    Acmod acmod;
    bool lfe;
    int numblkscod;
    std::uint32_t kbps;
    bool auto_tools;
    test::HoleMaterial material;
  };
  const Case cases[] = {
      {"3/2+LFE, six blocks, 64 kbit/s", Acmod::k3_2, true, 3, 64, false, test::HoleMaterial::kClick},
      {"3/0, six blocks, 48 kbit/s", Acmod::k3_0, false, 3, 48, false, test::HoleMaterial::kClick},
      {"3/0, six blocks, auto_tools, 48 kbit/s", Acmod::k3_0, false, 3, 48, true, test::HoleMaterial::kClick},
      {"2/0, two blocks, 92 kbit/s", Acmod::k2_0, false, 1, 92, false, test::HoleMaterial::kClick},
  };
  constexpr long kSamples = 12 * 1536;
  for (const Case& k : cases) {
    FrameConfig c;
    c.acmod = k.acmod;
    c.lfe = k.lfe;
    c.numblkscod = k.numblkscod;
    c.bitrate_kbps = k.kbps;
    c.auto_tools = k.auto_tools;
    FrameEncoder stepping(c);
    const int samples = stepping.samples_per_frame();
    const int frames = static_cast<int>(kSamples / samples);
    const auto pcm = material(c, k.material, frames);
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<int> stepped;
    bool tools = false;  // some frame codes with coupling, the extension or AHT
    for (int frame = 0; frame < frames; ++frame) {
      const auto out = stepping.encode_frame(frame_of(pcm, frame, samples), FrameMetadata{}, {});
      ASSERT_TRUE(out.has_value()) << k.what << ", frame " << frame;
      bytes.push_back(*out);
      const detail::EncoderState& s = detail::EncoderAccess::of(stepping);
      if (s.step.stepped && s.step.rung > 0 && frame + 1 < frames) stepped.push_back(frame);
      tools = tools || s.frame.cplinu || s.frame.spxinu || s.frame.ahte;
    }
    if (k.auto_tools) {
      EXPECT_TRUE(tools) << k.what;
    }
    int compared = 0;
    for (std::size_t i = 0; i < stepped.size(); ++i) {
      const int at = stepped[i];
      FrameEncoder decided(c);
      for (int frame = 0; frame < at; ++frame) ASSERT_TRUE(decided.encode_frame(frame_of(pcm, frame, samples), FrameMetadata{}, {}));
      detail::EncoderState& s = detail::EncoderAccess::of(decided);
      const auto spans = frame_of(pcm, at, samples);  // the encoder reads them until the frame is coded
      detail::start_frame(s, spans, FrameMetadata{});
      const auto kept = detail::code_rung(s, {}, 0);
      if (!kept) continue;  // as decided, the frame does not fit
      const auto as_decided = detail::finish_frame(s, kept->words, {});
      ASSERT_TRUE(as_decided.has_value()) << k.what << ", frame " << at;
      EXPECT_NE(*as_decided, bytes[static_cast<std::size_t>(at)]) << k.what << ", frame " << at;
      const auto next = decided.encode_frame(frame_of(pcm, at + 1, samples), FrameMetadata{}, {});
      ASSERT_TRUE(next.has_value()) << k.what << ", frame " << at + 1;
      EXPECT_EQ(*next, bytes[static_cast<std::size_t>(at + 1)]) << k.what << ", the frame after stepped frame " << at;
      ++compared;
    }
    // What this is about: the case steps a frame whose coding as decided
    // fits, and the frame after it is compared.
    EXPECT_GT(compared, 0) << k.what;
  }
}

// An encode call undone (as the access-unit encoder undoes a unit that
// fails) leaves no trace: every frame codes as if the undone one had never
// been coded. A field of the carried state missing from the saved copy
// would let the undone frame leak into the next.
TEST(Eac3StepDown, UndoneFramesLeaveNoTrace) {
  struct Case {
    const char* what;
    std::function<void(FrameConfig&)> set;
    test::HoleMaterial real;
  };
  const Case cases[] = {
      {"2/0, two blocks, 48 kbit/s (sync position)",
       [](FrameConfig& c) {
         c.numblkscod = 1;
         c.bitrate_kbps = 48;
       },
       test::HoleMaterial::kSpeech},
      {"1/0, three blocks, 24 kbit/s (transient detectors)",
       [](FrameConfig& c) {
         c.acmod = Acmod::k1_0;
         c.numblkscod = 2;
         c.bitrate_kbps = 24;
       },
       test::HoleMaterial::kClick},
      {"2/0, 192 kbit/s (bandwidth)", [](FrameConfig&) {}, test::HoleMaterial::kSpeech},
      {"2/0, code-set search, 192 kbit/s (carried code set)", [](FrameConfig& c) { c.bit_allocation_search = 1; },
       test::HoleMaterial::kQuietBlock},
      {"3/2+LFE, auto_tools, variable size around 192 kbit/s (ring, target)",
       [](FrameConfig& c) {
         c.acmod = Acmod::k3_2;
         c.lfe = true;
         c.auto_tools = true;
         c.vbr = VbrConfig{};
         c.vbr->average = VbrAverage{192, 8};
         c.vbr->max_kbps = 384;
       },
       test::HoleMaterial::kLoudLfe},
  };
  constexpr int kFrames = 16;
  for (const Case& k : cases) {
    FrameConfig c;
    k.set(c);
    const auto real = material(c, k.real, kFrames);
    // Frames of loud noise and of silence between them: what they leave
    // differs from what the real frames leave.
    auto junk = material(c, test::HoleMaterial::kQuietBlock, kFrames);
    const int samples = 256 * (c.numblkscod == 3 ? 6 : c.numblkscod + 1);
    std::uint32_t x = 99;
    for (auto& ch : junk) {
      for (std::size_t n = 0; n < ch.size(); ++n) {
        x = x * 1664525u + 1013904223u;
        const bool loud = n / static_cast<std::size_t>(samples) % 2 == 0;
        ch[n] = loud ? static_cast<float>(0.9 * (static_cast<double>(x >> 8) / 16777216.0 * 2.0 - 1.0)) : 0.0f;
      }
    }
    FrameEncoder plain(c);
    FrameEncoder undoing(c);
    detail::EncoderState& s = detail::EncoderAccess::of(undoing);
    for (int frame = 0; frame < kFrames; ++frame) {
      const auto expected = plain.encode_frame(frame_of(real, frame, samples), FrameMetadata{}, {});
      s.save_kept();
      ASSERT_TRUE(undoing.encode_frame(frame_of(junk, frame, samples), FrameMetadata{}, {}));
      s.restore_kept();
      const auto got = undoing.encode_frame(frame_of(real, frame, samples), FrameMetadata{}, {});
      ASSERT_TRUE(expected.has_value() && got.has_value()) << k.what << ", frame " << frame;
      EXPECT_EQ(*got, *expected) << k.what << ", frame " << frame;
    }
  }
}

// With transient pre-noise processing the encoder keeps each channel's
// input, as far back as a location's processing reaches, to find clicks
// there: an undone frame (here a rattle of clicks) leaves none of its input
// in what the next frame's locations are judged by.
TEST(Eac3StepDown, AnUndoneFrameLeavesNoInputBehindForThePreNoiseLocations) {
  FrameConfig c;
  c.transient_prenoise = true;
  verify::Eac3SubstreamTrace trace;
  c.trace = &trace;
  constexpr int kFrames = 12;
  // Room tone with a click every other frame, whose processing reaches
  // into the frame before; and a rattle over silence.
  std::vector<std::vector<float>> real(2, std::vector<float>(kFrames * 1536L));
  std::vector<std::vector<float>> junk = real;
  std::uint32_t x = 7;
  for (std::size_t ch = 0; ch < 2; ++ch) {
    for (std::size_t n = 0; n < real[ch].size(); ++n) {
      x = x * 1664525u + 1013904223u;
      real[ch][n] = static_cast<float>(0.002 * (static_cast<double>(x >> 8) / 16777216.0 * 2.0 - 1.0));
      if (n % 3072 >= 1800 && n % 3072 < 1806) real[ch][n] += n % 2 != 0 ? -0.8f : 0.8f;
      junk[ch][n] = n % 56 < 6 ? (n % 2 != 0 ? -0.5f : 0.5f) : 0.0f;
    }
  }
  FrameEncoder plain(c);
  c.trace = nullptr;
  FrameEncoder undoing(c);
  detail::EncoderState& s = detail::EncoderAccess::of(undoing);
  int locations = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    const auto expected = plain.encode_frame(frame_of(real, frame, 1536), FrameMetadata{}, {});
    for (std::size_t ch = 0; trace.transproce && ch < trace.chintransproc.size(); ++ch) locations += trace.chintransproc[ch] ? 1 : 0;
    s.save_kept();
    ASSERT_TRUE(undoing.encode_frame(frame_of(junk, frame, 1536), FrameMetadata{}, {}));
    s.restore_kept();
    const auto got = undoing.encode_frame(frame_of(real, frame, 1536), FrameMetadata{}, {});
    ASSERT_TRUE(expected.has_value() && got.has_value()) << "frame " << frame;
    EXPECT_EQ(*got, *expected) << "frame " << frame;
  }
  // What this is about: the clicks are marked.
  EXPECT_GE(locations, 8);
}

}  // namespace
}  // namespace ac3::eac3
