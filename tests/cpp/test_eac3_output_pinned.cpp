// The E-AC-3 encoder's bytes and the E-AC-3 decoder's PCM, pinned as hashes
// over a spread of channel modes, block counts, tools, dither settings and
// signals, and the decoder's PCM of crafted frames. A change that is meant
// only to make the codec faster must leave every hash as it is; a mismatch
// prints the new value so that an intended change of output can be re-pinned
// deliberately.
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ac3_signals.hpp"
#include "output_hash.hpp"
#include "eac3_test_frames.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3/encoder.hpp"

namespace ac3 {
namespace {

using test::Signal;

// Decodes `frames` in order with one decoder and hashes every output
// sample's bits.
std::uint64_t decoded_hash(const std::vector<std::vector<std::uint8_t>>& frames, const DecoderConfig& config,
                           const std::string& what) {
  // A single decoder decodes every frame, so state carried between frames enters the hash and the
  // frame order matters.
  Eac3Decoder decoder(config);
  test::OutputHash h;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto decoded = decoder.decode_substream(
        {reinterpret_cast<const std::byte*>(frames[i].data()), frames[i].size()});
    EXPECT_TRUE(decoded.has_value()) << what << ", frame " << i << ": " << (decoded ? "" : describe(decoded.error()));
    // A failed decode has already been reported by the EXPECT above. It adds nothing to the hash,
    // and neither does a decode that succeeds without producing output.
    if (!decoded || !*decoded) continue;
    // Channels are hashed one after another, so a change in channel order changes the hash even
    // when every sample is the same.
    for (const auto& channel : (*decoded)->channels) h.add_floats(channel);
  }
  return h.value;
}

// `setup` edits a default FrameConfig. The two hashes pin the bytes of kFramesPerCase encoded
// frames and the PCM the decoder makes from them.
struct EncoderCase {
  const char* name;
  std::function<void(eac3::FrameConfig&)> setup;
  Signal signal;
  std::uint64_t bytes_hash;
  std::uint64_t pcm_hash;
  bool direct_transforms = false;  // the decoder's direct inverse transforms
};

// Changing this count changes every pinned hash, since both hashes cover all the frames.
constexpr int kFramesPerCase = 8;

TEST(Eac3OutputPinned, EncoderBytesAndDecodedPcmKeepTheirHashes) {
  const std::vector<EncoderCase> cases = {
      {"2/0 192 kbit/s, chord with clicks", [](eac3::FrameConfig&) {}, Signal::kChordWithClick, 0x879978d44a58623eull,
       0xce8ed8df1711917eull},
      {"2/0 192 kbit/s without dither, noise", [](eac3::FrameConfig& c) { c.dither = false; }, Signal::kNoise,
       0x2e1deb8f2fd96493ull, 0xe8d5c24b6fad8ad5ull},
      {"3/2+LFE 384 kbit/s, noise",
       [](eac3::FrameConfig& c) {
         c.acmod = Acmod::k3_2;
         c.lfe = true;
         c.bitrate_kbps = 384;
       },
       Signal::kNoise, 0xc88719fb66f57d4bull, 0xf5a2fd4507cdfa6cull},
      {"3/2+LFE 384 kbit/s without dither, direct transforms, sweep",
       [](eac3::FrameConfig& c) {
         c.acmod = Acmod::k3_2;
         c.lfe = true;
         c.bitrate_kbps = 384;
         c.dither = false;
       },
       Signal::kSweep, 0xbf3e87d63f9b2918ull, 0xe8de0c856e4f6fc1ull, true},
      {"3/2+LFE 384 kbit/s with coupling, noise",
       [](eac3::FrameConfig& c) {
         c.acmod = Acmod::k3_2;
         c.lfe = true;
         c.bitrate_kbps = 384;
         c.coupling = true;
       },
       Signal::kNoise, 0x8372e275988369d1ull, 0x36f48eecbec7c1d2ull},
      {"3/2+LFE 448 kbit/s with coupling, spectral extension and AHT, chord with clicks",
       [](eac3::FrameConfig& c) {
         c.acmod = Acmod::k3_2;
         c.lfe = true;
         c.bitrate_kbps = 448;
         c.coupling = true;
         c.cplbegf = 2;
         c.spx = true;
         c.aht = true;
       },
       Signal::kChordWithClick, 0x758c9a7369bf87ceull, 0x1bc7897f621e6855ull},
      {"2/0 96 kbit/s with coupling and spectral extension, chord with clicks",
       [](eac3::FrameConfig& c) {
         c.bitrate_kbps = 96;
         c.coupling = true;
         c.spx = true;
       },
       Signal::kChordWithClick, 0x213e966712b1f8f3ull, 0x5b3fb301a4c24db4ull},
      {"2/0 128 kbit/s with enhanced coupling and spectral extension, chord with clicks",
       [](eac3::FrameConfig& c) {
         c.bitrate_kbps = 128;
         c.coupling = true;
         c.enhanced = true;
         c.spx = true;
         c.spxbegf = 5;
       },
       Signal::kChordWithClick, 0x6f9006714609c666ull, 0x9729e8550cd3a1c3ull},
      {"1/0 1024 kbit/s with AHT and GAQ mode 3, noise",
       [](eac3::FrameConfig& c) {
         c.acmod = Acmod::k1_0;
         c.bitrate_kbps = 1024;
         c.aht = true;
         c.gaqmod = 3;
       },
       Signal::kNoise, 0x474544409e48facbull, 0xab7dab57434a7707ull},
      {"2/0 192 kbit/s with transient pre-noise processing, chord with clicks",
       [](eac3::FrameConfig& c) { c.transient_prenoise = true; }, Signal::kChordWithClick, 0xac23ee91f3259ce2ull,
       0xdc07e84e32223338ull},
      {"1/0 192 kbit/s one block, chord with clicks",
       [](eac3::FrameConfig& c) {
         c.acmod = Acmod::k1_0;
         c.numblkscod = 0;
       },
       Signal::kChordWithClick, 0x25903fafd5f8a84cull, 0x3ef93610a0b5b137ull},
      {"1+1 192 kbit/s two blocks, noise",
       [](eac3::FrameConfig& c) {
         c.acmod = Acmod::kDualMono;
         c.dialnorm2 = 31;
         c.numblkscod = 1;
       },
       Signal::kNoise, 0xe324ec33357018eeull, 0xd885b06d329e103eull},
      {"dependent 2/2 256 kbit/s, sweep",
       [](eac3::FrameConfig& c) {
         c.acmod = Acmod::k2_2;
         c.bitrate_kbps = 256;
         c.strmtyp = eac3::StreamType::kDependent;
         c.chanmap = 0x0220;
         c.last_dependent = true;
       },
       Signal::kSweep, 0x4cae865b5595b730ull, 0x7035eaf19eecb181ull},
  };

  // Each case encodes its frames, hashes their bytes, then decodes them with a fresh decoder and
  // hashes the PCM.
  for (const EncoderCase& tc : cases) {
    eac3::FrameConfig config;
    tc.setup(config);
    eac3::FrameEncoder encoder(config);
    // The encoder reports its channel count (LFE included when enabled) and its frame length.
    // These set how many signal channels are generated and where each frame starts in the signal.
    const int channels = encoder.channel_count();
    const int samples = encoder.samples_per_frame();
    test::OutputHash bytes;
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < kFramesPerCase; ++i) {
      std::vector<std::vector<float>> pcm;
      std::vector<std::span<const float>> spans;
      for (int ch = 0; ch < channels; ++ch)
        pcm.push_back(test::signal_samples(tc.signal, ch, static_cast<long>(i) * samples, samples));
      for (const auto& p : pcm) spans.emplace_back(p);
      // Default metadata and an empty third argument keep the output dependent on config and
      // signal alone.
      auto frame = encoder.encode_frame(spans, eac3::FrameMetadata{}, {});
      ASSERT_TRUE(frame.has_value()) << tc.name << ", frame " << i << ": " << describe(frame.error());
      bytes.add_bytes(*frame);
      frames.push_back(std::move(*frame));
    }
    // On a mismatch the new hash is printed as text so that it can be pinned again.
    EXPECT_EQ(bytes.value, tc.bytes_hash) << tc.name << ": encoder bytes hash " << test::hash_text(bytes.value);
    DecoderConfig dc;
    // Only the cases flagged direct_transforms turn fast_imdct off; every other case decodes with
    // the fast path.
    dc.fast_imdct = !tc.direct_transforms;
    const std::uint64_t pcm = decoded_hash(frames, dc, tc.name);
    EXPECT_EQ(pcm, tc.pcm_hash) << tc.name << ": decoded PCM hash " << test::hash_text(pcm);
  }
}

// Frames of pseudo-random mantissas from the test-side writer: every bap
// the writer reaches, bap-0 bins with and without dither, coupling, spectral
// extension and delta bit allocation.
TEST(Eac3OutputPinned, DecodedPcmOfWrittenFramesKeepsItsHash) {
  // `setup` receives each frame's seed, so a case can vary a field from frame to frame as well as
  // the mantissas.
  struct Case {
    const char* name;
    std::function<void(test::Eac3FrameSpec&, std::uint32_t)> setup;
    std::uint64_t pcm_hash;
  };
  const std::vector<Case> cases = {
      {"3/2+LFE 384 kbit/s, dither in odd frames",
       [](test::Eac3FrameSpec& s, std::uint32_t seed) {
         s.acmod = 7;
         s.lfe = true;
         s.frame_words = 768;
         s.exponent = 9;
         s.chbwcod = 36;
         s.frmcsnroffst = 10;
         s.dithflage = true;
         // Seeds 1, 3 and 5 give dithered frames and 2, 4 and 6 undithered ones, so both settings
         // share one decoder.
         s.dither = seed % 2 == 1;
       },
       0xf27b7391346d7a1cull},
      {"3/2+LFE 384 kbit/s with coupling and spectral extension",
       [](test::Eac3FrameSpec& s, std::uint32_t) {
         s.acmod = 7;
         s.lfe = true;
         s.frame_words = 768;
         s.exponent = 14;
         s.cplinu.fill(true);
         s.cplbegf = 5;
         s.spx = test::Eac3FrameSpec::Spx{};
         s.spx->begf = 5;
         s.spx->endf = 5;
       },
       0x83a57c42be19b53aull},
      {"2/0 with delta bit allocation and rematrixing",
       [](test::Eac3FrameSpec& s, std::uint32_t seed) {
         s.frame_words = 1024;
         // For seeds 1 to 6 the exponent runs 11, 12, 10, 11, 12, 10.
         s.exponent = 10 + seed % 3;
         s.chbwcod = 30;
         s.dbaflde = true;
         s.delta = {{2, 3, 5}, {4, 2, 1}};
         s.rematflg = {true, false, true, true};
       },
       0xd9ba197cd0205ec1ull},
  };
  for (const Case& tc : cases) {
    std::vector<std::vector<std::uint8_t>> frames;
    // mantissa_seed is set before `setup`, so a case could still override it. Six seeded frames
    // are decoded in order.
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
      test::Eac3FrameSpec spec;
      spec.mantissa_seed = seed;
      tc.setup(spec, seed);
      frames.push_back(test::write_eac3_frame(spec).bytes);
    }
    // A default DecoderConfig is used, so these hashes pin the decoder's default paths only.
    const std::uint64_t pcm = decoded_hash(frames, DecoderConfig{}, tc.name);
    EXPECT_EQ(pcm, tc.pcm_hash) << tc.name << ": decoded PCM hash " << test::hash_text(pcm);
  }
}

}  // namespace
}  // namespace ac3
