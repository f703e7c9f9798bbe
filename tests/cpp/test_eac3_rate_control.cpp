// E-AC-3 rate control: frame sizes from bit counts, the variable-frame-size
// cap and target, the SNR offset written (the largest that fits, with baps
// exactly those a decoder computes from it), the code-set search, and round
// trips through the decoder at constant and variable frame size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/rate_control.hpp"
#include "eac3/encoder/syncframe_writer.hpp"
#include "foundations/encoding/code_sets.hpp"
#include "foundations/encoding/snr_offset_search.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/verify.hpp"

namespace ac3::eac3 {
namespace {

using detail::EncoderAccess;
using detail::EncoderState;

// Tones per channel (a low one in the LFE slot), optionally with noise.
std::vector<std::vector<float>> tones(int channels, int samples, int frame, double noise = 0.0, int lfe = -1,
                                      double level = 0.3) {
  // One row of `samples` floats per channel, every sample written by the loop below.
  std::vector<std::vector<float>> d(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(samples)));
  // The noise generator is seeded from the frame number, so each frame gets different but
  // repeatable noise.
  std::uint32_t x = 0xFEEDu + static_cast<std::uint32_t>(frame);
  for (int ch = 0; ch < channels; ++ch) {
    // The LFE slot gets a 60 Hz tone; the others step up by 140 Hz from 330 Hz, so channel 1 sits
    // at 470 Hz and channel 2 at 610 Hz.
    const double hz = ch == lfe ? 60.0 : 330.0 + 140.0 * ch;
    for (int n = 0; n < samples; ++n) {
      // A 32-bit linear congruential step; unsigned arithmetic wraps modulo 2^32.
      x = x * 1664525u + 1013904223u;
      // Time runs on from frame to frame at 48 kHz, so consecutive frame numbers with the same
      // length continue the tone's phase.
      const double t = static_cast<double>(frame * samples + n) / 48000.0;
      // The top 24 bits of x over 2^24 lie in [0, 1); less 0.5 this is uniform noise in [-0.5,
      // 0.5) scaled by `noise`.
      d[static_cast<std::size_t>(ch)][static_cast<std::size_t>(n)] = static_cast<float>(
          level * std::sin(2.0 * M_PI * hz * t) + noise * (static_cast<double>(x >> 8) / 16777216.0 - 0.5));
    }
  }
  return d;
}

// The first argument is the bits that stay, the second the mantissa bits, the third the fixed size
// in 16-bit words, and 18 closing bits are added: 600 + 382 + 18 = 1000 bits round up to 63 words.
TEST(Eac3RateControl, FrameWordsForBits) {
  using detail::frame_words_for_bits;
  auto r = frame_words_for_bits(600, 400 - 18, 100u);  // need 1000 bits
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->words, 63u);  // the natural size, not the fixed one
  EXPECT_FALSE(r->budget.has_value());
  // 1500 + 182 + 18 = 1700 bits exceed the 1600 of 100 words, so the fixed size is kept and the
  // mantissas get 1600 - 1500 - 18 = 82 bits.
  r = frame_words_for_bits(1500, 182, 100u);  // need 1700
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->words, 100u);
  EXPECT_EQ(r->budget, 82);
  // 1590 + 18 = 1608 bits exceed 1600 even with no mantissa bits, so no size is given.
  EXPECT_FALSE(frame_words_for_bits(1590, 92, 100u).has_value());
  // 0 acts as 1 word, above 2048 as 2048.
  EXPECT_FALSE(frame_words_for_bits(0, 100, 0u).has_value());
  // 0 + 40000 + 18 bits exceed the 32768 bits of 2048 words, so the frame is held at 2048.
  EXPECT_EQ(frame_words_for_bits(0, 40000, 5000u)->words, 2048u);
  // Without a fixed size: the natural size up to 2048 words.
  EXPECT_EQ(frame_words_for_bits(100, 32768 - 118, std::nullopt)->words, 2048u);
  EXPECT_FALSE(frame_words_for_bits(100, 32768 - 117, std::nullopt).has_value());
}

TEST(Eac3RateControl, FirstSearchBisectsInTenSteps) {
  // The cost is 100 bits per offset step, so the expected offset is the budget over 100, clamped
  // to 0..1023 and 0 for a negative budget: 700 gives 7, 123456 and 2^30 give 1023. Ten
  // evaluations suffice to bisect 1024 values.
  for (std::int64_t budget : {-5, 0, 1, 700, 5000, 123456, 1 << 30}) {
    int evaluations = 0;
    const auto c = ac3::encoding::search_snr_offset(-1, budget, [&](int v) {
      ++evaluations;
      return static_cast<std::int64_t>(v) * 100;
    });
    EXPECT_LE(evaluations, 10) << budget;
    EXPECT_EQ(c.offset, std::clamp<std::int64_t>(budget < 0 ? 0 : budget / 100, 0, 1023)) << budget;
  }
}

TEST(Eac3RateControl, VariableFrameSizeState) {
  FrameConfig c;
  c.vbr = VbrConfig{};
  // 192 kbit/s over 1536-sample frames at 48 kHz is 6144 bits, 384 words; a window of 32 frames
  // leaves 31 earlier frames in the ring, each starting at the average.
  c.vbr->average = VbrAverage{192, 32};
  FrameEncoder enc(c);
  EncoderState& s = EncoderAccess::of(enc);
  ASSERT_TRUE(s.vbr.has_value());
  EXPECT_EQ(s.vbr->average_words, 384u);
  ASSERT_EQ(s.vbr->ring.size(), 31u);
  for (std::uint32_t w : s.vbr->ring) EXPECT_EQ(w, 384u);
  s.blocks = 6;
  EXPECT_EQ(detail::vbr_frame_words(s, 1000), 384u);  // 384 x 32 - 384 x 31
  // (8000 + 18) / 16 = 501.1 rounds up to 502 words, above the 384 the ring allows.
  EXPECT_EQ(detail::vbr_frame_words(s, 8000), 502u);  // raised to what the side information needs

  detail::VbrState v = *s.vbr;
  v.target = 500.0;
  v.target_set = true;
  // Traced from the expectations: 300 words, 84 under the average, raise the target by 84 / 6 =
  // 14; the frame replaces the ring's oldest entry and the position moves on by one.
  detail::update_vbr_state(v, 300, false);
  EXPECT_DOUBLE_EQ(v.target, 514.0);
  EXPECT_EQ(v.sum, 384u * 30 + 300);
  EXPECT_EQ(v.position, 1u);
  // With the last argument true the same 300 words leave the target at 514, while 450 words, 66
  // over the average, lower it by 66 / 6 = 11 to 503.
  detail::update_vbr_state(v, 300, true);
  EXPECT_DOUBLE_EQ(v.target, 514.0);
  detail::update_vbr_state(v, 450, true);
  EXPECT_DOUBLE_EQ(v.target, 503.0);
  // Three updates have moved the position to 3; 28 more make 31, the ring's size, which brings it
  // back to 0.
  for (int i = 0; i < 28; ++i) detail::update_vbr_state(v, 384, false);
  EXPECT_EQ(v.position, 0u);  // the ring wrapped
}

// Parses the substream header and the audio frame element of an encoded frame and returns the
// combined SNR offset it carries.
int written_offset(const std::vector<std::uint8_t>& f) {
  BitReader r(f);
  const auto h = read_substream_header(r, f.size());
  EXPECT_TRUE(h.has_value());
  const auto af = read_audio_frame(r, *h, eac3_blocks_per_syncframe(h->numblkscod));
  EXPECT_TRUE(af.has_value());
  // Each coarse step counts sixteen fine steps, so coarse 32 with fine 0 reads as 512.
  return af->frmcsnroffst * 16 + af->frmfsnroffst;
}

TEST(Eac3RateControl, QualitySetsTheOffset) {
  struct Case {
    double quality;
    int offset;
  };
  // The offset follows quality times 1024, clamped to 0..1023: 0.5 gives 512, 0.25 gives 256, 2.0
  // gives 1023 and -1.0 gives 0.
  for (const Case q : {Case{0.5, 512}, Case{2.0, 1023}, Case{-1.0, 0}, Case{0.25, 256}}) {
    FrameConfig c;
    c.vbr = VbrConfig{};
    c.vbr->quality = q.quality;
    FrameEncoder enc(c);
    for (int frame = 0; frame < 3; ++frame) {
      // Quiet tones at level 0.01; frames the encoder still constrained are not checked against
      // the quality's offset.
      const auto pcm = tones(2, 1536, frame, 0.0, -1, 0.01);
      const std::vector<std::span<const float>> spans(pcm.begin(), pcm.end());
      const auto f = enc.encode_frame(spans, {});
      ASSERT_TRUE(f.has_value()) << q.quality;
      if (!EncoderAccess::of(enc).constrained) {
        EXPECT_EQ(written_offset(*f), q.offset) << q.quality;
      }
    }
  }
  // A loud wide frame at the highest quality would need more than 2048
  // words: its mantissas are cut to 2048 words instead.
  FrameConfig c;
  c.vbr = VbrConfig{};
  c.vbr->quality = 1.0;
  c.chbwcod = 60;
  FrameEncoder enc(c);
  const auto pcm = tones(2, 1536, 0, 0.5);
  const std::vector<std::span<const float>> spans(pcm.begin(), pcm.end());
  const auto f = enc.encode_frame(spans, {});
  ASSERT_TRUE(f.has_value());
  // 4096 bytes are the 2048-word cap.
  EXPECT_EQ(f->size(), 4096u);
  EXPECT_TRUE(EncoderAccess::of(enc).constrained);
}

// Mantissa bits of the frame's runs with baps at combined offset v as a
// decoder computes them, and those baps.
std::int64_t bits_at(EncoderState& s, int v, bool check_written) {
  const FrameSyntax& f = s.frame;
  std::vector<std::vector<std::uint8_t>> baps;
  for (const ChannelSyntax& ch : f.chansyntax) {
    for (int r = 0; r < ch.run_count; ++r) {
      const RunSyntax& run = ch.runs[static_cast<std::size_t>(r)];
      std::vector<std::uint8_t> b(run.decoded.size(), 0);
      BitAllocRegion region;
      region.start = ch.start_bin;
      // Combined offset 0 reaches the allocation as the region's zero flag.
      region.zero = v == 0;
      region.delta = run.delta;
      // The combined offset is split back into coarse (v >> 4) and fine (v & 15): 517 gives 32 and
      // 5.
      compute_bit_allocation(run.decoded, s.config.sample_rate, f.bitalloc, v >> 4, v & 15, b, region);
      // Only at the written offset must the computed baps equal those stored in the run; the probe
      // at v + 1 skips the check.
      if (check_written) {
        EXPECT_EQ(b, run.baps) << "the baps written are those of the written offset";
      }
      baps.push_back(std::move(b));
    }
  }
  std::int64_t total = 0;
  for (int blk = 0; blk < s.blocks; ++blk) {
    std::vector<std::span<const std::uint8_t>> spans;
    std::size_t index = 0;
    for (const ChannelSyntax& ch : f.chansyntax) {
      // `index` is this channel's first run in the flattened list, and block_run picks which of
      // its runs this block uses.
      const auto& b = baps[index + static_cast<std::size_t>(ch.block_run[static_cast<std::size_t>(blk)])];
      // Bins below the channel's start bin are dropped before counting.
      spans.push_back(std::span<const std::uint8_t>(b).subspan(static_cast<std::size_t>(ch.start_bin)));
      index += static_cast<std::size_t>(ch.run_count);
    }
    total += mantissa_bits_per_block(spans);
  }
  return total;
}

TEST(Eac3RateControl, WrittenOffsetIsTheLargestThatFits) {
  struct Case {
    std::string name;
    Acmod acmod;
    bool lfe;
    int numblkscod;
    unsigned kbps;
    std::uint8_t search;
  };
  const Case cases[] = {
      {"2/0 192", Acmod::k2_0, false, 3, 192, 0},
      {"3/2 LFE 384", Acmod::k3_2, true, 3, 384, 0},
      {"2/0 64 code sets", Acmod::k2_0, false, 3, 64, 1},
      {"1/0 one block", Acmod::k1_0, false, 0, 192, 0},
      {"3/0 two blocks code sets", Acmod::k3_0, false, 1, 256, 1},
  };
  for (const Case& k : cases) {
    FrameConfig c;
    c.acmod = k.acmod;
    c.lfe = k.lfe;
    c.numblkscod = k.numblkscod;
    c.bitrate_kbps = k.kbps;
    c.bit_allocation_search = k.search;
    FrameEncoder enc(c);
    EncoderState& s = EncoderAccess::of(enc);
    for (int frame = 0; frame < 5; ++frame) {
      // With LFE the low tone goes to index 5, the sixth channel of 3/2 with LFE.
      const auto pcm = tones(enc.channel_count(), enc.samples_per_frame(), frame, 0.05, k.lfe ? 5 : -1);
      const std::vector<std::span<const float>> spans(pcm.begin(), pcm.end());
      const auto f = enc.encode_frame(spans, {});
      ASSERT_TRUE(f.has_value()) << k.name;
      const int v = written_offset(*f);
      // The budget: the frame less its side information and closing bits.
      FrameSyntax bare = s.frame;
      // With the mantissas cleared, the written frame's bit count is its side information alone.
      for (auto& m : bare.mantissas) m.clear();
      BitWriter w;
      write_syncframe(w, c, 1, bare, {}, nullptr);
      // Words are bytes over two: a 768-byte frame gives 6144 bits, less the side information and
      // 18 closing bits.
      const std::int64_t budget = 16 * static_cast<std::int64_t>(f->size() / 2) - static_cast<std::int64_t>(w.bit_count()) - 18;
      const std::int64_t at = bits_at(s, v, true);
      EXPECT_LE(at, budget) << k.name << " frame " << frame;
      // 1023 is the largest offset, so only below it must the next offset overflow the budget.
      if (v < 1023) {
        EXPECT_GT(bits_at(s, v + 1, false), budget) << k.name << " frame " << frame << " offset " << v;
      }
    }
  }
}

TEST(Eac3RateControl, CodeSetSearchTriesOtherSets) {
  // A low rate takes the lower dB-per-bit code now and then, a high one the
  // rate-adaptive fast gain; the chosen set is carried to the next frame.
  for (unsigned kbps : {32u, 256u}) {
    FrameConfig c;
    c.bitrate_kbps = kbps;
    c.bit_allocation_search = 1;
    FrameEncoder enc(c);
    bool other = false;
    for (int frame = 0; frame < 6; ++frame) {
      const auto pcm = tones(2, 1536, frame, 0.3);
      const std::vector<std::span<const float>> spans(pcm.begin(), pcm.end());
      ASSERT_TRUE(enc.encode_frame(spans, {}).has_value());
      const EncoderState& s = EncoderAccess::of(enc);
      // Any frame whose codes differ from dbpbcod 3 with fgaincod 4 counts as another set.
      other = other || !(s.frame.bitalloc.dbpbcod == 3 && s.frame.bitalloc.fgaincod == 4);
      EXPECT_TRUE(ac3::encoding::same_bit_allocation_codes(s.carried_codes, s.frame.bitalloc));
      // The fast gain code flag is set exactly when fgaincod is not 4.
      EXPECT_EQ(s.frame.fgaincode, s.frame.bitalloc.fgaincod != 4);
    }
    EXPECT_TRUE(other) << kbps;
  }
}

// One round-trip configuration; vbr left empty means constant frame size, and search defaults to
// 0.
struct RoundTrip {
  std::string name;
  Acmod acmod;
  bool lfe;
  unsigned kbps;
  std::optional<VbrConfig> vbr;
  std::uint8_t search = 0;
};

TEST(Eac3RateControl, RoundTripsAtConstantAndVariableFrameSize) {
  VbrConfig quality;
  quality.quality = 0.6;
  VbrConfig average;
  // As in the state test, the second number is the window in frames, here 16.
  average.average = VbrAverage{384, 16};
  average.max_kbps = 640;
  VbrConfig capped;
  capped.quality = 0.9;
  capped.max_kbps = 128;
  capped.min_kbps = 32;
  const RoundTrip cases[] = {
      {"2/0 CBR 192", Acmod::k2_0, false, 192, std::nullopt},
      {"3/2 LFE CBR 384", Acmod::k3_2, true, 384, std::nullopt},
      {"2/0 CBR 128 code sets", Acmod::k2_0, false, 128, std::nullopt, 1},
      {"2/0 VBR quality", Acmod::k2_0, false, 192, quality},
      {"3/2 LFE VBR average", Acmod::k3_2, true, 384, average},
      {"2/0 VBR capped", Acmod::k2_0, false, 192, capped},
  };
  for (const RoundTrip& k : cases) {
    for (const bool silent : {false, true}) {
      // The encoder fills `encoded` and the decoder `decoded` with field traces, compared after
      // every frame.
      verify::Eac3SubstreamTrace encoded;
      FrameConfig c;
      c.acmod = k.acmod;
      c.lfe = k.lfe;
      c.bitrate_kbps = k.kbps;
      c.vbr = k.vbr;
      c.bit_allocation_search = k.search;
      c.trace = &encoded;
      FrameEncoder enc(c);
      verify::Eac3AccessUnitTrace decoded;
      DecoderConfig dc;
      dc.eac3_trace = &decoded;
      Eac3Decoder dec(dc);
      const auto n = static_cast<std::size_t>(enc.channel_count());
      std::vector<std::vector<float>> sent(n), received(n);
      for (int frame = 0; frame < 8; ++frame) {
        const std::string what = k.name + (silent ? " silence" : "") + ", frame " + std::to_string(frame);
        const auto pcm = tones(enc.channel_count(), 1536, frame, 0.0, k.lfe ? 5 : -1, silent ? 0.0 : 0.3);
        const std::vector<std::span<const float>> spans(pcm.begin(), pcm.end());
        const auto f = enc.encode_frame(spans, {});
        ASSERT_TRUE(f.has_value()) << what;
        const auto out = dec.decode_substream(std::as_bytes(std::span(*f)));
        // The decode must succeed and yield output: both the outer result and the inner optional
        // hold a value.
        ASSERT_TRUE(out.has_value() && out->has_value()) << what;
        const auto rows = verify::compare(encoded, decoded.substreams().back(), static_cast<std::size_t>(frame), 0);
        EXPECT_TRUE(rows.empty()) << what << ":\n" << verify::report(rows, decoded);
        for (std::size_t ch = 0; ch < n; ++ch) {
          sent[ch].insert(sent[ch].end(), pcm[ch].begin(), pcm[ch].end());
          received[ch].insert(received[ch].end(), (*out)->channels[ch].begin(), (*out)->channels[ch].end());
        }
      }
      for (std::size_t ch = 0; ch < n; ++ch) {
        if (silent) {
          // Silence must decode to exact zeros in every channel of every frame.
          for (float v : received[ch]) ASSERT_EQ(v, 0.0f) << k.name << " channel " << ch;
          continue;
        }
        double signal = 0.0, noise = 0.0;
        // The first 1536 decoded samples are skipped, and each decoded sample is compared with the
        // input 256 samples earlier.
        for (std::size_t i = 1536; i < received[ch].size(); ++i) {
          const double x = sent[ch][i - 256];
          signal += x * x;
          noise += (received[ch][i] - x) * (received[ch][i] - x);
        }
        // The 1e-30 floor keeps the ratio finite when the output matches exactly; the SNR must
        // exceed 40 dB.
        EXPECT_GT(10.0 * std::log10(signal / std::max(noise, 1e-30)), 40.0) << k.name << " channel " << ch;
      }
    }
  }
}

}  // namespace
}  // namespace ac3::eac3
