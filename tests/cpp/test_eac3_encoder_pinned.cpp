// The E-AC-3 encoder's bytes, pinned as hashes over a spread of modes, rates,
// frame-size controls, block counts, an access unit and the coding tools. A
// change that is meant only to make the encoder faster must leave every hash
// as it is; a mismatch prints the new value so that an intended change of
// output can be re-pinned deliberately.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ac3_signals.hpp"
#include "output_hash.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/eac3.hpp"

namespace ac3::eac3 {
namespace {

using test::Signal;

// Each case encodes this many frames and hashes the bytes of all of them, so a change in any
// frame's bytes, or in this count, moves the value every case is checked against.
constexpr int kFramesPerCase = 10;

// Starts from a default FrameConfig, so each setup that calls it replaces the whole configuration
// first and only then sets its own fields; an edit made before the call would be lost.
FrameConfig five_one(std::uint32_t kbps) {
  FrameConfig c;
  c.acmod = Acmod::k3_2;
  c.lfe = true;
  c.bitrate_kbps = kbps;
  return c;
}

// setup edits a default FrameConfig, signal selects the generated PCM for every frame, and
// bytes_hash is the value expected after hashing the bytes of all the case's frames in order.
struct EncoderCase {
  const char* name;
  std::function<void(FrameConfig&)> setup;
  Signal signal;
  std::uint64_t bytes_hash;
};

TEST(Eac3EncoderPinned, FrameBytesKeepTheirHashes) {
  const std::vector<EncoderCase> cases = {
      {"2/0 192 kbit/s, chord with clicks", [](FrameConfig&) {}, Signal::kChordWithClick, 0x2f43589db214aa71ull},
      {"2/0 192 kbit/s, noise", [](FrameConfig&) {}, Signal::kNoise, 0x82fc5d882d8d628cull},
      {"3/2+LFE 384 kbit/s, chord with clicks", [](FrameConfig& c) { c = five_one(384); },
       Signal::kChordWithClick, 0x9ac547ad10ec750aull},
      {"3/2+LFE 384 kbit/s, sweep", [](FrameConfig& c) { c = five_one(384); }, Signal::kSweep, 0x619182c86cf0f7c0ull},
      {"3/2+LFE 448 kbit/s, code-set search, noise",
       [](FrameConfig& c) {
         c = five_one(448);
         c.bit_allocation_search = 1;
       },
       Signal::kNoise, 0xb7b99c3d8c25ca23ull},
      {"3/2+LFE VBR, average 384 kbit/s up to 640, chord with clicks",
       [](FrameConfig& c) {
         c = five_one(384);
         // vbr is given an empty VbrConfig first, so the fields written through -> below have an
         // object to land in.
         c.vbr = VbrConfig{};
         c.vbr->average = VbrAverage{384, 32};
         c.vbr->max_kbps = 640;
       },
       Signal::kChordWithClick, 0xb7a625e2f88a93dcull},
      {"2/0 VBR quality 0.7, sweep",
       [](FrameConfig& c) {
         c.vbr = VbrConfig{};
         c.vbr->quality = 0.7;
       },
       Signal::kSweep, 0x9e16aa5c7252ed5dull},
      {"2/0 one block 192 kbit/s, chord with clicks", [](FrameConfig& c) { c.numblkscod = 0; },
       Signal::kChordWithClick, 0xef6dacec5f297b8full},
      {"3/2+LFE two blocks 384 kbit/s, noise",
       [](FrameConfig& c) {
         c = five_one(384);
         c.numblkscod = 1;
       },
       Signal::kNoise, 0x433b5b8cd9189b5bull},
      {"3/2+LFE 384 kbit/s, tools chosen per frame, chord with clicks",
       [](FrameConfig& c) {
         c = five_one(384);
         c.auto_tools = true;
       },
       Signal::kChordWithClick, 0xe86bfd58a8e8281aull},
      {"2/0 96 kbit/s, tools chosen per frame, sweep",
       [](FrameConfig& c) {
         c.bitrate_kbps = 96;
         c.auto_tools = true;
       },
       Signal::kSweep, 0x5792420f7c904bc0ull},
      {"3/2+LFE 256 kbit/s with coupling, extension and hybrid transform, sine",
       [](FrameConfig& c) {
         c = five_one(256);
         c.coupling = true;
         c.spx = true;
         c.aht = true;
       },
       Signal::kSine, 0x1f1d74a740d11996ull},
      {"2/0 192 kbit/s, no dither, silence",
       [](FrameConfig& c) { c.dither = false; }, Signal::kSilence, 0x190aab288170164dull},
  };

  // Each case builds a fresh encoder from a fresh config, so state carried from frame to frame
  // never reaches another case's hash.
  for (const EncoderCase& tc : cases) {
    FrameConfig config;
    tc.setup(config);
    FrameEncoder encoder(config);
    test::OutputHash bytes;
    for (int i = 0; i < kFramesPerCase; ++i) {
      test::PcmFrame pcm(tc.signal, encoder.channel_count(), i);
      auto frame = encoder.encode_frame(pcm.view(), {});
      ASSERT_TRUE(frame.has_value()) << tc.name << ", frame " << i;
      // Every frame's bytes go into one running hash, in encoding order.
      bytes.add_bytes(*frame);
    }
    // On a mismatch the message shows the new value as text, ready to replace the pinned constant
    // when the change of output is intended.
    EXPECT_EQ(bytes.value, tc.bytes_hash) << tc.name << ": encoder bytes hash " << test::hash_text(bytes.value);
  }
}

TEST(Eac3EncoderPinned, AccessUnitBytesKeepTheirHash) {
  AccessUnitConfig unit;
  unit.independent = five_one(384);
  FrameConfig side;
  side.strmtyp = StreamType::kDependent;
  side.chanmap = 0x1A00;
  side.acmod = Acmod::k2_2;
  side.bitrate_kbps = 192;
  unit.dependents.push_back(side);

  AccessUnitEncoder encoder(unit);
  ASSERT_EQ(encoder.channel_count(), 10);  // 5.1, then the dependent's 2/2
  test::OutputHash bytes;
  for (int i = 0; i < kFramesPerCase; ++i) {
    test::PcmFrame pcm(Signal::kChordWithClick, encoder.channel_count(), i);
    // The hash takes au->bytes, the whole access unit as one byte sequence, frame after frame.
    auto au = encoder.encode_access_unit(pcm.view(), {});
    ASSERT_TRUE(au.has_value()) << "7.1 access unit " << i;
    bytes.add_bytes(au->bytes);
  }
  EXPECT_EQ(bytes.value, 0x41e48944311d32cbull) << "7.1 access unit bytes hash " << test::hash_text(bytes.value);
}

}  // namespace
}  // namespace ac3::eac3
