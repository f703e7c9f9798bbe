// The AC-3 encoder's bytes and the AC-3 decoder's PCM, pinned as hashes over
// a spread of modes, rates, rate-control searches and signals. A change that
// is meant only to make the codec faster must leave every hash as it is; a
// mismatch prints the new value so that an intended change of output can be
// re-pinned deliberately.
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "ac3_signals.hpp"
#include "output_hash.hpp"
#include "ac3_test_frames.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/meta.hpp"

namespace ac3 {
namespace {

using test::Signal;

// Decodes `frames` in order and hashes every output sample's bits.
std::uint64_t decoded_hash(const std::vector<std::vector<std::uint8_t>>& frames, const std::string& what) {
  // One decoder handles the whole sequence, so each frame is decoded with the state the earlier
  // frames left, and reordering the frames changes the hash.
  FrameDecoder decoder;
  test::OutputHash h;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto decoded = decoder.decode_frame(std::as_bytes(std::span<const std::uint8_t>(frames[i])));
    // A frame that fails to decode fails the test and adds nothing to the hash; the remaining
    // frames are still decoded.
    EXPECT_TRUE(decoded.has_value()) << what << ", frame " << i;
    if (!decoded) continue;
    // Channels are hashed in the order the decoder returns them, so reordering channels changes
    // the hash even when the samples are identical.
    for (const auto& channel : decoded->channels) h.add_floats(channel);
  }
  return h.value;
}

// One pinned encoder run: setup edits a default EncoderConfig and signal picks the test PCM. The
// two hashes cover the encoded bytes and the PCM decoded back from them.
struct EncoderCase {
  const char* name;
  std::function<void(EncoderConfig&)> setup;
  Signal signal;
  std::uint64_t bytes_hash;
  std::uint64_t pcm_hash;
  bool non_finite = false;  // a NaN and an infinity in some frames' samples
};

// Frames encoded per case. The hashes cover all of them, so changing this count changes every
// pinned value.
constexpr int kFramesPerCase = 10;

TEST(Ac3OutputPinned, EncoderBytesAndDecodedPcmKeepTheirHashes) {
  // Shared by both DRC words of the dual mono case, whose setup lambda captures it by reference.
  const meta::Profile film{-31.0, -26.0, 2.0, 6.0, 2.0, -16.0, 20.0, 10.0, 1000.0};
  const std::vector<EncoderCase> cases = {
      {"2/0 192 kbit/s, chord with clicks", [](EncoderConfig&) {}, Signal::kChordWithClick, 0x7709bc2ded4bc1f5ull,
       0x07c6f591d940c90bull},
      {"2/0 192 kbit/s, noise", [](EncoderConfig&) {}, Signal::kNoise, 0x21a1c7823edbc1f0ull,
       0xf26e7869dd3770f3ull},
      {"2/0 44.1 kHz 192 kbit/s, code-set search by noise, sweep",
       [](EncoderConfig& c) {
         c.sample_rate = SampleRate::k44100;
         // As the case names say, bit_allocation_search 1 searches the code set by noise and 2 by
         // masking.
         c.bit_allocation_search = 1;
       },
       Signal::kSweep, 0x97e852628bc87166ull, 0x9bb7297c28f5e585ull},
      {"2/0 128 kbit/s with coupling, chord with clicks",
       [](EncoderConfig& c) {
         c.bitrate_kbps = 128;
         c.coupling = true;
       },
       Signal::kChordWithClick, 0x09f09fbd5c880418ull, 0x86a81e594bd728adull},
      {"3/2+LFE 448 kbit/s, chord with clicks",
       [](EncoderConfig& c) {
         c.acmod = Acmod::k3_2;
         c.lfe = true;
         c.bitrate_kbps = 448;
       },
       Signal::kChordWithClick, 0x67497f049abf7c35ull, 0xadc9db0149832328ull},
      {"3/2+LFE 384 kbit/s with coupling, noise",
       [](EncoderConfig& c) {
         c.acmod = Acmod::k3_2;
         c.lfe = true;
         c.coupling = true;
         c.bitrate_kbps = 384;
       },
       Signal::kNoise, 0xaf3506c26e781dedull, 0xde71016c0f5efc58ull},
      {"3/2+LFE 32 kHz 448 kbit/s, code-set search by masking, sweep",
       [](EncoderConfig& c) {
         c.sample_rate = SampleRate::k32000;
         c.acmod = Acmod::k3_2;
         c.lfe = true;
         c.bitrate_kbps = 448;
         c.bit_allocation_search = 2;
       },
       Signal::kSweep, 0x718fe4e9a99652e1ull, 0x76fe5bd9b5796e99ull},
      {"3/2+LFE 44.1 kHz 320 kbit/s with coupling, code-set search by noise, chord",
       [](EncoderConfig& c) {
         c.sample_rate = SampleRate::k44100;
         c.acmod = Acmod::k3_2;
         c.lfe = true;
         c.coupling = true;
         c.bitrate_kbps = 320;
         c.bit_allocation_search = 1;
       },
       Signal::kChordWithClick, 0x0cec5d7d4fd5aecfull, 0x7087907c85a654a2ull},
      {"1/0+LFE 96 kbit/s, noise",
       [](EncoderConfig& c) {
         c.acmod = Acmod::k1_0;
         c.lfe = true;
         c.bitrate_kbps = 96;
       },
       Signal::kNoise, 0xb5960ea06c3855d8ull, 0x0cd4819d785088cbull},
      {"1/0+LFE 32 kHz 64 kbit/s, sine",
       [](EncoderConfig& c) {
         c.sample_rate = SampleRate::k32000;
         c.acmod = Acmod::k1_0;
         c.lfe = true;
         c.bitrate_kbps = 64;
       },
       Signal::kSine, 0xedc9816b4bd06586ull, 0x8dace0f62e1fda8bull},
      {"dual mono 128 kbit/s with both DRC words, chord with clicks",
       [&](EncoderConfig& c) {
         c.acmod = Acmod::kDualMono;
         c.dialnorm2 = 24;
         // The same profile feeds the DRC of both programmes.
         c.drc = film;
         c.drc2 = film;
         c.heavy = meta::HeavyConfig{-20.0, -3.0, 20.0};
         c.bitrate_kbps = 128;
       },
       Signal::kChordWithClick, 0xe3e2e1fd6b8336f4ull, 0xdfdf5a8b23ff8ec8ull},
      {"dual mono 44.1 kHz 96 kbit/s, code-set search by masking, noise",
       [](EncoderConfig& c) {
         c.sample_rate = SampleRate::k44100;
         c.acmod = Acmod::kDualMono;
         c.dialnorm2 = 31;
         c.bitrate_kbps = 96;
         c.bit_allocation_search = 2;
       },
       Signal::kNoise, 0x7d7ec19c6ef0e85bull, 0xd2c69ed670141fbcull},
      {"2/0 256 kbit/s, fixed bandwidth, direct transforms, no dither, silence",
       [](EncoderConfig& c) {
         c.bitrate_kbps = 256;
         c.chbwcod = 40;
         // Turning off fast_mdct selects the direct transforms named in the case.
         c.fast_mdct = false;
         c.dither = false;
       },
       Signal::kSilence, 0xa1a74a7dbfcae101ull, 0x7114b9852317a325ull},
      {"3/1 96 kbit/s with coupling (delta allocation dropped to fit), sweep",
       [](EncoderConfig& c) {
         // As the name says, 3/1 with coupling at 96 kbit/s fits only once the delta allocation is
         // dropped.
         c.acmod = Acmod::k3_1;
         c.coupling = true;
         c.bitrate_kbps = 96;
       },
       Signal::kSweep, 0x37024e38c7d7afb6ull, 0x3298d51abf4e0dadull},
      // Its frames code at low SNR offsets and leave no loud block without
      // audio: they keep their coding as decided.
      {"2/0 64 kbit/s with coupling, chord with clicks",
       [](EncoderConfig& c) {
         c.bitrate_kbps = 64;
         c.coupling = true;
       },
       Signal::kChordWithClick, 0x3fc46f9498b5034bull, 0x1686fffb36fd5c82ull},
      {"2/0 192 kbit/s with samples that are not finite, chord with clicks", [](EncoderConfig&) {},
       Signal::kChordWithClick, 0xe0d050e8d4fc7a7cull, 0x04cec8ffec43a50full, true},
  };

  for (const EncoderCase& tc : cases) {
    EncoderConfig config;
    tc.setup(config);
    // A fresh encoder per case, so no state carries from one case into the next; within a case,
    // all frames share this encoder.
    FrameEncoder encoder(config);
    const double rate = sample_rate_hz(config.sample_rate);
    test::OutputHash bytes;
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < kFramesPerCase; ++i) {
      // Each frame's PCM is built from the case's signal, the encoder's channel count, the frame
      // index i and the sample rate.
      test::PcmFrame pcm(tc.signal, encoder.channel_count(), i, rate);
      // Frames 1, 4 and 7 get a NaN in channel 0 at sample 700 and an infinity in channel 1 at
      // sample 1300, and the encoder must still produce a frame for them.
      if (tc.non_finite && i % 3 == 1) {
        pcm.samples[0][700] = std::numeric_limits<float>::quiet_NaN();
        pcm.samples[1][1300] = std::numeric_limits<float>::infinity();
      }
      auto frame = encoder.encode_frame(pcm.view());
      // ASSERT ends the whole test at the first frame that fails to encode, so later cases are not
      // run.
      ASSERT_TRUE(frame.has_value()) << tc.name << ", frame " << i << ": " << describe(frame.error());
      // The bytes are hashed before the frame is moved into frames for decoding.
      bytes.add_bytes(*frame);
      frames.push_back(std::move(*frame));
    }
    // The bytes hash is checked with EXPECT before decoding, so one case can report both
    // mismatches.
    EXPECT_EQ(bytes.value, tc.bytes_hash) << tc.name << ": encoder bytes hash " << test::hash_text(bytes.value);
    // The decoder receives the encoder's own output, so pcm_hash depends on both halves of the
    // codec.
    const std::uint64_t pcm = decoded_hash(frames, tc.name);
    EXPECT_EQ(pcm, tc.pcm_hash) << tc.name << ": decoded PCM hash " << test::hash_text(pcm);
  }
}

// Frames of pseudo-random mantissas at the largest offset that fits, with
// short blocks, exponents renewed in block 3 and, for 3/2, coupling.
TEST(Ac3OutputPinned, DecodedPcmOfWrittenFramesKeepsItsHash) {
  // acmod and frmsizecod hold raw bitstream codes. Going by the names, 2, 7 and 1 are used for
  // 2/0, 3/2 and 1/0, and frmsizecod 20, 30 and 12 for 192, 448 and 96 kbit/s.
  struct Case {
    const char* name;
    unsigned acmod;
    bool lfe;
    unsigned frmsizecod;
    bool coupling;
    std::uint64_t pcm_hash;
  };
  const Case cases[] = {
      {"2/0 192 kbit/s", 2, false, 20, false, 0x9e1314a992ba5852ull},
      {"3/2+LFE 448 kbit/s with coupling", 7, true, 30, true, 0xbe34a46d9114ae12ull},
      {"1/0 96 kbit/s", 1, false, 12, false, 0xb384489eaa0d5835ull},
  };
  for (const Case& tc : cases) {
    std::vector<std::vector<std::uint8_t>> frames;
    // Eight frames, one per seed from 1 to 8, decoded as a single sequence.
    for (unsigned seed = 1; seed <= 8; ++seed) {
      test::Ac3FrameSpec spec;
      spec.acmod = tc.acmod;
      spec.lfe = tc.lfe;
      spec.frmsizecod = tc.frmsizecod;
      spec.chbwcod = 36;
      // The exponent cycles 7, 8, 9, 6 as seed runs 1, 2, 3, 4.
      spec.exponent = 6 + seed % 4;
      spec.mantissa_seed = seed;
      // Only the second flag varies: it is set on even seeds.
      spec.dithflag = {true, seed % 2 == 0, true, false, true};
      // Every frame renews its exponents in block 3.
      spec.blocks[3].new_exponents = true;
      // The block-switch pattern lands in block seed % 6: blocks 1 to 5 for seeds 1 to 5, block 0
      // for seed 6, then blocks 1 and 2 for seeds 7 and 8.
      spec.blocks[seed % 6].blksw = {true, false, true, false, false};
      if (tc.coupling) {
        // Coupling starts in block 0 and spans cplbegf 9 to cplendf 15.
        spec.coupling_block = 0;
        spec.cplbegf = 9;
        spec.cplendf = 15;
        spec.cplcomant = 7;
      }
      frames.push_back(test::build_filled_ac3_frame(spec).bytes);
    }
    // All eight frames go through one decoder, so the hash also covers the state carried between
    // frames.
    const std::uint64_t pcm = decoded_hash(frames, tc.name);
    EXPECT_EQ(pcm, tc.pcm_hash) << tc.name << ": decoded PCM hash " << test::hash_text(pcm);
  }
}

}  // namespace
}  // namespace ac3
