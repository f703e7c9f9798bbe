// AC-3 frame encoder: configuration checks, frame sizes, CRC words,
// determinism and the trace, without a decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ac3/encoder_stages.hpp"
#include "ac3_signals.hpp"
#include "allocation_counter.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace {

using test::PcmFrame;
using test::Signal;

// A CRC over a range that ends with its own CRC word comes out 0 when that word is right, which is
// how both checks below use it.
std::uint16_t crc_over(const std::vector<std::uint8_t>& f, std::size_t first, std::size_t end) {
  return crc16(std::span<const std::uint8_t>(f).subspan(first, end - first));
}

// Checks what every syncframe must satisfy: sync word, size of Table 5.18
// for its own fscod and frmsizecod, both CRC words, and no sync word in crc2.
void expect_valid_syncframe(const std::vector<std::uint8_t>& f, const EncoderConfig& c, const std::string& what) {
  ASSERT_GE(f.size(), 8u) << what;
  EXPECT_EQ(f[0], 0x0B) << what;
  EXPECT_EQ(f[1], 0x77) << what;
  // fscod is the top two bits of byte 4 and frmsizecod the low six.
  const unsigned fscod = f[4] >> 6;
  const unsigned frmsizecod = f[4] & 0x3F;
  EXPECT_EQ(fscod, static_cast<unsigned>(c.sample_rate)) << what;
  ASSERT_LE(frmsizecod, 37u) << what;
  EXPECT_EQ(a52_nominal_bitrates[frmsizecod / 2], c.bitrate_kbps) << what;
  EXPECT_EQ(f.size(), 2u * ac3_frame_words(fscod, frmsizecod)) << what;
  const std::size_t words = f.size() / 2;
  // crc1 covers the first five-eighths of the frame, counted in words as words/2 + words/8 and
  // then doubled to bytes. For example, 417 words give 208 + 52 = 260 words, which is 520 bytes.
  const std::size_t five_eighths = 2 * (words / 2 + words / 8);
  // Both CRCs start after the two sync bytes.
  EXPECT_EQ(crc_over(f, 2, five_eighths), 0) << what << ": crc1";
  EXPECT_EQ(crc_over(f, 2, f.size()), 0) << what << ": crc2";
  // The last word is crc2, and it must not equal the sync word.
  EXPECT_NE((f[f.size() - 2] << 8) | f[f.size() - 1], 0x0B77) << what;
}

// Frame i's PCM is generated from index i so the signal runs on across frames; encoding stops at
// the first failure, so callers check the count.
std::vector<std::vector<std::uint8_t>> encode_frames(const EncoderConfig& c, Signal kind, int frames,
                                                     double rate = 48000.0) {
  FrameEncoder enc(c);
  std::vector<std::vector<std::uint8_t>> out;
  for (int i = 0; i < frames; ++i) {
    PcmFrame pcm(kind, enc.channel_count(), i, rate);
    auto r = enc.encode_frame(pcm.view());
    EXPECT_TRUE(r.has_value()) << "frame " << i << ": " << (r ? "" : describe(r.error()));
    if (!r) break;
    out.push_back(std::move(*r));
  }
  return out;
}

TEST(Ac3EncoderChecks, ConfigurationErrorsInOrder) {
  struct Case {
    const char* name;
    std::function<void(EncoderConfig&)> change;
    std::optional<FrameError> error;
  };
  // Cases that combine two faults fix the order of checks: bit rate before dialnorm, and dialnorm
  // before BSI.
  const Case cases[] = {
      {"default", [](EncoderConfig&) {}, std::nullopt},
      {"200 kbit/s", [](EncoderConfig& c) { c.bitrate_kbps = 200; }, FrameError::kInvalidBitrate},
      {"0 kbit/s", [](EncoderConfig& c) { c.bitrate_kbps = 0; }, FrameError::kInvalidBitrate},
      {"24 kHz", [](EncoderConfig& c) { c.sample_rate = SampleRate::k24000; }, FrameError::kInvalidBitrate},
      {"22.05 kHz", [](EncoderConfig& c) { c.sample_rate = SampleRate::k22050; }, FrameError::kInvalidBitrate},
      {"16 kHz", [](EncoderConfig& c) { c.sample_rate = SampleRate::k16000; }, FrameError::kInvalidBitrate},
      {"bad rate before bad dialnorm",
       [](EncoderConfig& c) {
         c.bitrate_kbps = 200;
         c.dialnorm = 0;
       },
       FrameError::kInvalidBitrate},
      {"dialnorm 0", [](EncoderConfig& c) { c.dialnorm = 0; }, FrameError::kInvalidDialnorm},
      {"dialnorm 32", [](EncoderConfig& c) { c.dialnorm = 32; }, FrameError::kInvalidDialnorm},
      {"dual mono without dialnorm2", [](EncoderConfig& c) { c.acmod = Acmod::kDualMono; },
       FrameError::kInvalidDialnorm},
      {"dual mono with dialnorm2 0",
       [](EncoderConfig& c) {
         c.acmod = Acmod::kDualMono;
         c.dialnorm2 = 0;
       },
       FrameError::kInvalidDialnorm},
      {"dual mono with dialnorm2 27",
       [](EncoderConfig& c) {
         c.acmod = Acmod::kDualMono;
         c.dialnorm2 = 27;
       },
       std::nullopt},
      {"2/0 ignores a bad dialnorm2", [](EncoderConfig& c) { c.dialnorm2 = 99; }, std::nullopt},
      {"time code hours 24", [](EncoderConfig& c) { c.bsi.timecod1 = meta::TimeCodeCoarse{24, 0, 0}; },
       FrameError::kInvalidBsi},
      {"mixlevel 32", [](EncoderConfig& c) { c.bsi.audprodi = meta::AudioProductionInfo{32}; },
       FrameError::kInvalidBsi},
      {"bad dialnorm before bad bsi",
       [](EncoderConfig& c) {
         c.dialnorm = 32;
         c.bsi.audprodi = meta::AudioProductionInfo{32};
       },
       FrameError::kInvalidDialnorm},
      {"alternate bsi with reserved surround level",
       [](EncoderConfig& c) {
         meta::AlternateBsi a;
         a.xbsi1e = true;
         a.mix.ltrtsurmixlev = 2;
         a.mix.lorosurmixlev = 4;
         c.alternate_bsi = a;
       },
       FrameError::kInvalidBsi},
      {"alternate bsi with a time code",
       [](EncoderConfig& c) {
         c.alternate_bsi = meta::AlternateBsi{};
         c.bsi.timecod2 = meta::TimeCodeFine{1, 2, 3};
       },
       FrameError::kInvalidBsi},
      {"alternate bsi alone", [](EncoderConfig& c) { c.alternate_bsi = meta::AlternateBsi{}; }, std::nullopt},
      {"chbwcod 60", [](EncoderConfig& c) { c.chbwcod = 60; }, std::nullopt},
      {"chbwcod 61", [](EncoderConfig& c) { c.chbwcod = 61; }, FrameError::kInvalidBsi},
      {"fgaincod 7", [](EncoderConfig& c) { c.fgaincod = 7; }, std::nullopt},
      {"fgaincod 8", [](EncoderConfig& c) { c.fgaincod = 8; }, FrameError::kInvalidBsi},
  };
  for (const Case& tc : cases) {
    EncoderConfig c;
    tc.change(c);
    verify::FrameTrace trace;
    // The trace is filled with junk before each call to show that even a rejected call resets it.
    trace.channels = 99;
    trace.blocks[2].reached = true;
    c.trace = &trace;
    FrameEncoder enc(c);
    // A second call must fail in the same way, so a rejection leaves nothing that changes the next
    // result.
    for (int call = 0; call < 2; ++call) {
      PcmFrame pcm(Signal::kSine, enc.channel_count(), call);
      const auto r = enc.encode_frame(pcm.view());
      if (tc.error) {
        ASSERT_FALSE(r.has_value()) << tc.name;
        EXPECT_EQ(r.error(), *tc.error) << tc.name;
        // The trace is cleared even by a call that fails its checks.
        EXPECT_EQ(trace.channels, 0) << tc.name;
        EXPECT_FALSE(trace.blocks[2].reached) << tc.name;
      } else {
        ASSERT_TRUE(r.has_value()) << tc.name << ": " << describe(r.error());
        expect_valid_syncframe(*r, c, tc.name);
      }
      trace.channels = 99;
      trace.blocks[2].reached = true;
    }
  }
}

TEST(Ac3EncoderChecks, ChannelSpansAreChecked) {
  struct Case {
    const char* name;
    int spans;
    int short_channel;  // -1: none
    std::size_t short_length;
  };
  const Case cases[] = {
      {"one span of three", 1, -1, 0},
      {"no spans", 0, -1, 0},
      {"last channel 1535 samples", 3, 2, 1535},
      {"first channel empty", 3, 0, 0},
  };
  EncoderConfig c;
  // 2/0 with LFE takes three channel spans; every case below gives fewer or shorter ones.
  c.acmod = Acmod::k2_0;
  c.lfe = true;
  for (const Case& tc : cases) {
    FrameEncoder enc(c);
    PcmFrame pcm(Signal::kNoise, 3, 0);
    // Takes only the first tc.spans spans; the short_channel cases then cut one of the three.
    std::vector<std::span<const float>> spans(pcm.spans.begin(), pcm.spans.begin() + tc.spans);
    if (tc.short_channel >= 0) spans[static_cast<std::size_t>(tc.short_channel)] = spans[static_cast<std::size_t>(tc.short_channel)].first(tc.short_length);
    const auto r = enc.encode_frame(spans);
    ASSERT_FALSE(r.has_value()) << tc.name;
    EXPECT_EQ(r.error(), FrameError::kInvalidChannelMap) << tc.name;
  }
  // Longer spans and extra spans are read only as far as the frame needs.
  FrameEncoder enc(c);
  std::vector<std::vector<float>> longer;
  // Four spans of 2000 samples for three channels: only the first three and their first 1536
  // samples are used.
  for (int ch = 0; ch < 4; ++ch) longer.push_back(test::signal_samples(Signal::kSine, ch, 0, 2000));
  std::vector<std::span<const float>> spans(longer.begin(), longer.end());
  EXPECT_TRUE(enc.encode_frame(spans).has_value());
}

TEST(Ac3EncoderChecks, FailedCallsLeaveTheStateAlone) {
  // A call rejected for its PCM must not advance the sample history, the
  // detectors or the frame-size accumulator: the frames that follow are
  // the frames of a fresh encoder.
  for (SampleRate rate : {SampleRate::k48000, SampleRate::k44100}) {
    EncoderConfig c;
    c.sample_rate = rate;
    FrameEncoder fresh(c);
    FrameEncoder failed(c);
    // One channel where two are needed, so this call is rejected for its PCM.
    PcmFrame bad(Signal::kChordWithClick, 1, 7);
    EXPECT_FALSE(failed.encode_frame(bad.view()).has_value());
    for (int i = 0; i < 4; ++i) {
      PcmFrame pcm(Signal::kChordWithClick, 2, i);
      const auto a = fresh.encode_frame(pcm.view());
      const auto b = failed.encode_frame(pcm.view());
      ASSERT_TRUE(a && b);
      // The frames must match byte for byte, including the 44.1 kHz frame-size alternation.
      EXPECT_EQ(*a, *b) << "frame " << i;
    }
  }
}

TEST(Ac3EncoderChecks, ObjectAccessors) {
  struct Case {
    Acmod acmod;
    bool lfe;
    int channels;
  };
  // 1/0 with LFE gives two channels, the LFE counting as one.
  const Case cases[] = {{Acmod::k2_0, false, 2}, {Acmod::k3_2, true, 6}, {Acmod::kDualMono, false, 2},
                        {Acmod::k1_0, true, 2}, {Acmod::k2_1, false, 3}};
  for (const Case& tc : cases) {
    EncoderConfig c;
    c.acmod = tc.acmod;
    c.lfe = tc.lfe;
    c.bitrate_kbps = 384;
    const FrameEncoder enc(c);
    EXPECT_EQ(enc.channel_count(), tc.channels);
    // 1792 = 1536 frame samples plus 256 transform samples, with no lookahead or holdback.
    EXPECT_EQ(enc.latency_samples(), 1792);
    const LatencyBudget l = enc.latency();
    EXPECT_EQ(l.frame_samples, 1536);
    EXPECT_EQ(l.transform_samples, 256);
    EXPECT_EQ(l.lookahead_samples, 0);
    EXPECT_EQ(l.holdback_samples, 0);
    EXPECT_EQ(enc.config().bitrate_kbps, 384);
    EXPECT_EQ(enc.config().acmod, tc.acmod);
  }
}

TEST(Ac3EncoderFrames, SizesAndCrcsAcrossModesRatesAndMetadata) {
  struct Case {
    const char* name;
    std::function<void(EncoderConfig&)> change;
    Signal signal;
  };
  meta::Profile film{-31.0, -26.0, 2.0, 6.0, 2.0, -16.0, 20.0, 10.0, 1000.0};
  meta::HeavyConfig heavy{-20.0, -3.0, 20.0};
  std::vector<Case> cases;
  // Every nominal bit rate from 64 kbit/s upward is tried with 2/0 noise.
  for (std::int32_t kbps : a52_nominal_bitrates) {
    if (kbps < 64) continue;  // a noisy 2/0 frame needs more room than 48 kbit/s give
    cases.push_back({"2/0 at 48 kHz", [kbps](EncoderConfig& c) { c.bitrate_kbps = kbps; }, Signal::kNoise});
  }
  for (std::int32_t kbps : {32, 40, 48}) {
    cases.push_back({"1/0 sine at a low rate",
                     [kbps](EncoderConfig& c) {
                       c.acmod = Acmod::k1_0;
                       c.bitrate_kbps = kbps;
                     },
                     Signal::kSine});
  }
  for (SampleRate rate : {SampleRate::k32000, SampleRate::k44100}) {
    for (std::int32_t kbps : {96, 192, 640}) {
      cases.push_back({"3/2+LFE with coupling",
                       [rate, kbps](EncoderConfig& c) {
                         c.sample_rate = rate;
                         c.acmod = Acmod::k3_2;
                         c.lfe = true;
                         c.coupling = true;
                         c.bitrate_kbps = kbps;
                       },
                       Signal::kChordWithClick});
    }
  }
  for (Acmod acmod : {Acmod::k3_0, Acmod::k2_1, Acmod::k3_1, Acmod::k2_2}) {
    cases.push_back({"other modes with coupling and LFE",
                     [acmod](EncoderConfig& c) {
                       c.acmod = acmod;
                       c.lfe = true;
                       c.coupling = true;
                       c.bitrate_kbps = 320;
                     },
                     Signal::kSweep});
  }
  cases.push_back({"every optional bsi field of 2/0",
                   [&](EncoderConfig& c) {
                     c.drc = film;
                     c.heavy = heavy;
                     c.bsi.langcode = true;
                     c.bsi.audprodi = meta::AudioProductionInfo{20, meta::RoomType::kSmall};
                     c.bsi.timecod1 = meta::TimeCodeCoarse{12, 34, 5};
                     c.bsi.timecod2 = meta::TimeCodeFine{6, 29, 63};
                     c.bsi.dsurmod = meta::SurroundMode::kOn;
                   },
                   Signal::kChordWithClick});
  cases.push_back({"dual mono with both programmes' fields",
                   [&](EncoderConfig& c) {
                     c.acmod = Acmod::kDualMono;
                     c.dialnorm2 = 24;
                     c.drc = film;
                     c.drc2 = film;
                     c.heavy = heavy;
                     c.heavy2 = heavy;
                     c.bsi.langcode = true;
                     c.bsi.langcod2e = true;
                     c.bsi.audprodi = meta::AudioProductionInfo{3, meta::RoomType::kLarge};
                     c.bsi.audprodi2 = meta::AudioProductionInfo{31, meta::RoomType::kSmall};
                     c.coupling = true;  // never used for dual mono
                   },
                   Signal::kNoise});
  cases.push_back({"dual mono with the first programme's DRC only",
                   [&](EncoderConfig& c) {
                     c.acmod = Acmod::kDualMono;
                     c.dialnorm2 = 31;
                     c.drc = film;
                     c.heavy = heavy;
                   },
                   Signal::kSine});
  cases.push_back({"Annex D fields",
                   [](EncoderConfig& c) {
                     meta::AlternateBsi a;
                     a.xbsi1e = true;
                     a.xbsi2e = true;
                     a.mix.dmixmod = 2;
                     a.mix.ltrtcmixlev = 5;
                     a.mix.ltrtsurmixlev = 6;
                     a.mix.lorocmixlev = 3;
                     a.mix.lorosurmixlev = 7;
                     a.encinfo = true;
                     c.alternate_bsi = a;
                     c.acmod = Acmod::k3_2;
                     c.bitrate_kbps = 448;
                   },
                   Signal::kSweep});
  cases.push_back({"fixed bandwidth and coupling range",
                   [](EncoderConfig& c) {
                     c.chbwcod = 36;
                     c.coupling = true;
                     c.cplbegf = 12;
                     // The begin and end here are not in order; the case only requires that valid
                     // frames still come out.
                     c.cplendf = 5;
                     c.fgaincod = 0;
                   },
                   Signal::kSine});
  cases.push_back({"direct transforms, no dither",
                   [](EncoderConfig& c) {
                     c.fast_mdct = false;
                     c.dither = false;
                     c.lfe = true;
                   },
                   Signal::kChordWithClick});
  for (std::uint8_t mode : {1, 2}) {
    cases.push_back({"code-set search",
                     [mode](EncoderConfig& c) {
                       c.bit_allocation_search = mode;
                       c.acmod = Acmod::k3_2;
                       c.lfe = true;
                       c.coupling = true;
                       c.bitrate_kbps = 384;
                     },
                     Signal::kChordWithClick});
  }

  for (const Case& tc : cases) {
    EncoderConfig c;
    tc.change(c);
    const std::string what = std::string(tc.name) + " at " + std::to_string(c.bitrate_kbps) + " kbit/s, fscod " +
                             std::to_string(static_cast<int>(c.sample_rate));
    // The PCM is generated at the configured rate so the signal's frequencies match it.
    const auto frames = encode_frames(c, tc.signal, 5, sample_rate_hz(c.sample_rate));
    ASSERT_EQ(frames.size(), 5u) << what;
    for (const auto& f : frames) expect_valid_syncframe(f, c, what);
  }
}

TEST(Ac3EncoderFrames, SilenceAtEveryRateFitsItsFrame) {
  // Digital silence leaves almost the whole frame spare: the skip fields and
  // fill must still add up to the exact size.
  for (SampleRate rate : {SampleRate::k48000, SampleRate::k44100, SampleRate::k32000}) {
    for (std::int32_t kbps : a52_nominal_bitrates) {
      EncoderConfig c;
      c.sample_rate = rate;
      c.bitrate_kbps = kbps;
      c.acmod = Acmod::k1_0;
      // At high rates silence leaves most of the frame empty; validity includes the exact size
      // from the table.
      const auto frames = encode_frames(c, Signal::kSilence, 2);
      ASSERT_EQ(frames.size(), 2u);
      for (const auto& f : frames) expect_valid_syncframe(f, c, "silence at " + std::to_string(kbps));
    }
  }
}

TEST(Ac3EncoderFrames, FramesAt44100FollowTheExactRate) {
  for (std::int32_t kbps : {32, 192, 640}) {
    EncoderConfig c;
    c.sample_rate = SampleRate::k44100;
    c.bitrate_kbps = kbps;
    if (kbps == 32) c.acmod = Acmod::k1_0;
    const auto frames = encode_frames(c, Signal::kSine, 60, 44100.0);
    ASSERT_EQ(frames.size(), 60u);
    const int row = static_cast<int>(std::find(a52_nominal_bitrates.begin(), a52_nominal_bitrates.end(), kbps) -
                                     a52_nominal_bitrates.begin());
    // Column 1 of the size table is 44.1 kHz; an odd frmsizecod adds one word to that row's size.
    const unsigned table = a52_frame_size_table[static_cast<std::size_t>(row)][1];
    std::uint64_t words = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const auto& f = frames[i];
      const unsigned frmsizecod = f[4] & 0x3F;
      words += f.size() / 2;
      EXPECT_EQ(frmsizecod / 2, static_cast<unsigned>(row));
      EXPECT_EQ(f.size() / 2, table + (frmsizecod & 1u)) << "frame " << i;
      // The words emitted so far never run ahead of the exact rate, and
      // never lag it by a whole word.
      const std::uint64_t exact = (i + 1) * static_cast<std::uint64_t>(kbps) * 1536000u / (16u * 44100u);
      EXPECT_EQ(words, exact) << "frame " << i;
    }
    // Frame 0's exact total rounds down to the table size, so it takes the even code.
    EXPECT_EQ(frames[0].size() / 2, table) << "the first frame takes the smaller size";
  }
}

TEST(Ac3EncoderFrames, At192KbpsAnd44100FramesAre417Or418Words) {
  EncoderConfig c;
  c.sample_rate = SampleRate::k44100;
  const auto frames = encode_frames(c, Signal::kSweep, 30, 44100.0);
  ASSERT_EQ(frames.size(), 30u);
  // At 192 kbit/s the totals of 417 and then 835 words make the first frame 417 words with
  // frmsizecod 20 and the second 418 words with frmsizecod 21.
  EXPECT_EQ(frames[0].size(), 2u * 417u);
  EXPECT_EQ(frames[0][4] & 0x3F, 20);
  EXPECT_EQ(frames[1].size(), 2u * 418u);
  EXPECT_EQ(frames[1][4] & 0x3F, 21);
  for (const auto& f : frames) EXPECT_TRUE(f.size() == 834u || f.size() == 836u);
}

TEST(Ac3EncoderFrames, SideInformationThatCannotFitIsAnError) {
  // 3/2 with LFE and full bandwidth at 32 kbit/s: the exponents alone exceed
  // the 1024-bit frame; every call fails, and the encoder stays usable.
  EncoderConfig c;
  c.acmod = Acmod::k3_2;
  c.lfe = true;
  c.chbwcod = 60;
  c.bitrate_kbps = 32;
  verify::FrameTrace trace;
  c.trace = &trace;
  FrameEncoder enc(c);
  for (int i = 0; i < 3; ++i) {
    PcmFrame pcm(Signal::kNoise, 6, i);
    const auto r = enc.encode_frame(pcm.view());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), FrameError::kInvalidBitrate);
    // The refusal comes before any audio block is coded.
    EXPECT_FALSE(trace.blocks[0].reached);
  }
}

// Every optional word of the bit stream information, and dynamic-range
// words for every programme.
void fill_metadata(EncoderConfig& c) {
  // The same profile values are used by the other tests.
  const meta::Profile film{-31.0, -26.0, 2.0, 6.0, 2.0, -16.0, 20.0, 10.0, 1000.0};
  c.drc = film;
  c.heavy = meta::HeavyConfig{-20.0, -3.0, 20.0};
  c.bsi.langcode = true;
  c.bsi.audprodi = meta::AudioProductionInfo{17, meta::RoomType::kLarge};
  c.bsi.timecod1 = meta::TimeCodeCoarse{23, 59, 7};
  c.bsi.timecod2 = meta::TimeCodeFine{7, 29, 63};
  // Second-programme fields apply only to dual mono.
  if (c.acmod == Acmod::kDualMono) {
    c.dialnorm2 = 31;
    c.drc2 = film;
    c.heavy2 = c.heavy;
    c.bsi.langcod2e = true;
    c.bsi.audprodi2 = meta::AudioProductionInfo{5, meta::RoomType::kSmall};
  }
}

// Frame `frame` of noise whose level swings from block to block (every
// dynamic-range word changes) with clicks that switch blocks.
PcmFrame swinging_noise(int channels, int frame) {
  PcmFrame pcm(Signal::kNoise, channels, frame);
  const PcmFrame clicks(Signal::kChordWithClick, channels, frame);
  for (std::size_t ch = 0; ch < pcm.samples.size(); ++ch) {
    for (std::size_t i = 0; i < 1536; ++i) {
      // Gain alternates every 256 samples, one audio block, between 3.0 and 0.05, so each block's
      // dynamic-range word differs from the one before.
      pcm.samples[ch][i] = pcm.samples[ch][i] * ((i / 256) % 2 == 0 ? 3.0f : 0.05f) + clicks.samples[ch][i];
    }
  }
  return pcm;
}

TEST(Ac3EncoderChecks, SmallestFrameMustHoldTheSideInformation) {
  // Every frame of an accepted configuration codes, so a configuration whose
  // smallest frame (narrowest bandwidth, one D45 exponent set per channel,
  // no coupling, every optional word in every block) cannot hold its side
  // information is refused on every call, before any frame. With the
  // bandwidth left to the encoder that never happens, even at 32 kbit/s
  // with every optional word; a configured bandwidth too wide for the rate
  // is refused, and the widest one accepted codes every frame.
  int refused_modes = 0;
  for (int acmod = 0; acmod < 8; ++acmod) {
    for (bool lfe : {false, true}) {
      for (SampleRate rate : {SampleRate::k48000, SampleRate::k44100, SampleRate::k32000}) {
        EncoderConfig c;
        c.acmod = static_cast<Acmod>(acmod);
        c.lfe = lfe;
        c.sample_rate = rate;
        c.bitrate_kbps = 32;
        c.coupling = true;
        fill_metadata(c);
        const std::string what = "acmod " + std::to_string(acmod) + (lfe ? "+LFE" : "") + ", fscod " +
                                 std::to_string(static_cast<int>(rate));
        FrameEncoder automatic(c);
        for (int i = 0; i < 3; ++i) {
          const auto r = automatic.encode_frame(swinging_noise(automatic.channel_count(), i).view());
          ASSERT_TRUE(r.has_value()) << what << ", frame " << i << ": " << describe(r.error());
        }
        // The bandwidth search runs at 48 kHz only; the other rates only check automatic
        // bandwidth.
        if (rate != SampleRate::k48000) continue;

        // The widest configured bandwidth that is accepted.
        int widest = -1;
        // Tries every chbwcod from 0 to 60 with a silent frame, keeping the highest one that is
        // accepted.
        for (int chbwcod = 0; chbwcod <= 60; ++chbwcod) {
          EncoderConfig fixed = c;
          fixed.chbwcod = chbwcod;
          FrameEncoder enc(fixed);
          if (enc.encode_frame(PcmFrame(Signal::kSilence, enc.channel_count(), 0).view()).has_value()) widest = chbwcod;
        }
        ASSERT_GE(widest, 0) << what;
        EncoderConfig fixed = c;
        fixed.chbwcod = widest;
        FrameEncoder enc(fixed);
        // The widest accepted bandwidth must code six frames of loud, switching noise too, not
        // just the silent probe.
        for (int i = 0; i < 6; ++i) {
          const auto r = enc.encode_frame(swinging_noise(enc.channel_count(), i).view());
          ASSERT_TRUE(r.has_value()) << what << ", chbwcod " << widest << ", frame " << i << ": " << describe(r.error());
          expect_valid_syncframe(*r, fixed, what);
        }
        if (widest == 60) continue;
        ++refused_modes;
        // One step wider must be refused on the first call, with silence and with noise alike,
        // since the check depends on the configuration and not on the signal.
        fixed.chbwcod = widest + 1;
        verify::FrameTrace trace;
        fixed.trace = &trace;
        FrameEncoder refused(fixed);
        for (Signal signal : {Signal::kSilence, Signal::kNoise}) {
          const auto r = refused.encode_frame(PcmFrame(signal, refused.channel_count(), 0).view());
          ASSERT_FALSE(r.has_value()) << what << ", chbwcod " << widest + 1;
          EXPECT_EQ(r.error(), FrameError::kInvalidBitrate) << what;
          EXPECT_FALSE(trace.blocks[0].reached) << what;
        }
      }
    }
  }
  // 3/2 with LFE at full bandwidth is one configuration that cannot fit.
  EXPECT_GT(refused_modes, 0);
}

TEST(Ac3EncoderFrames, CrcReservedBitAvoidsASyncWordInCrc2) {
  // Frames whose crc2 would be 0x0B77: the payload is steered to that value
  // by two bytes just before crcrsv.
  for (std::size_t words : {64u, 384u, 1393u}) {
    std::vector<std::uint8_t> f(2 * words, 0);
    // An arbitrary non-constant payload; only the bytes set below matter to the CRCs.
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 37 + 11);
    f[0] = 0x0B;
    f[1] = 0x77;
    f[2] = f[3] = 0;
    const std::size_t size = f.size();
    // The low bit of the third-to-last byte is crcrsv; it starts clear so the encoder can be seen
    // to set it.
    f[size - 3] &= 0xFE;  // crcrsv
    f[size - 2] = f[size - 1] = 0;
    // These two bytes are steered later to force crc2 to the sync word.
    f[size - 5] = f[size - 4] = 0;
    // crc1 first: it is covered by crc2 and does not depend on the bytes
    // steered below, which lie past the first five-eighths.
    detail::write_crc_words(f);
    f[size - 2] = f[size - 1] = 0;
    // crc(bytes 2 .. size-3) is linear in the 16 bits at size-5, size-4,
    // which enter 24 bits before the register is read.
    const std::uint16_t base = crc16(std::span<const std::uint8_t>(f).subspan(2, size - 4));
    const std::uint16_t v = detail::crc_multiply(static_cast<std::uint16_t>(base ^ 0x0B77), detail::crc_inverse_power(24));
    f[size - 5] = static_cast<std::uint8_t>(v >> 8);
    f[size - 4] = static_cast<std::uint8_t>(v & 0xFF);
    ASSERT_EQ(crc16(std::span<const std::uint8_t>(f).subspan(2, size - 4)), 0x0B77);

    // On this payload crc2 would be the sync word, so write_crc_words must set crcrsv and with it
    // change crc2.
    detail::write_crc_words(f);
    EXPECT_EQ(f[size - 3] & 1, 1) << "crcrsv";
    EXPECT_NE((f[size - 2] << 8) | f[size - 1], 0x0B77);
    const std::size_t five_eighths = 2 * (words / 2 + words / 8);
    EXPECT_EQ(crc_over(f, 2, five_eighths), 0);
    EXPECT_EQ(crc_over(f, 2, size), 0);
  }
}

TEST(Ac3EncoderFrames, DeterministicAndMovable) {
  EncoderConfig c;
  c.acmod = Acmod::k3_2;
  c.lfe = true;
  c.coupling = true;
  c.bitrate_kbps = 448;
  // The same DRC profile as the other tests, so the dynamic-range state takes part in the
  // comparison.
  c.drc = meta::Profile{-31.0, -26.0, 2.0, 6.0, 2.0, -16.0, 20.0, 10.0, 1000.0};
  c.bit_allocation_search = 2;
  FrameEncoder a(c);
  FrameEncoder b(c);
  for (int i = 0; i < 4; ++i) {
    PcmFrame pcm(Signal::kChordWithClick, 6, i);
    EXPECT_EQ(a.encode_frame(pcm.view()).value(), b.encode_frame(pcm.view()).value()) << "frame " << i;
  }
  // The encoder moved to carries on exactly as the one moved from would have.
  FrameEncoder moved(std::move(a));
  // Built with a different, default configuration, which the move assignment must replace
  // completely.
  FrameEncoder assigned(EncoderConfig{});
  assigned = std::move(moved);
  for (int i = 4; i < 8; ++i) {
    PcmFrame pcm(Signal::kChordWithClick, 6, i);
    EXPECT_EQ(assigned.encode_frame(pcm.view()).value(), b.encode_frame(pcm.view()).value()) << "frame " << i;
  }
}

TEST(Ac3EncoderTrace, BlocksAreReachedInOrderWithOneStreamPerSlot) {
  struct Case {
    const char* name;
    std::function<void(EncoderConfig&)> change;
    // 40 bits of syncinfo plus the BSI, which is 27 bits for 2/0 and 29 for 3/2; the 1/0 and
    // dual-mono cases add their optional fields' bits.
    std::uint64_t block0_offset;  // syncinfo + bsi
    std::size_t slots;
  };
  const Case cases[] = {
      {"2/0", [](EncoderConfig&) {}, 40 + 27, 2},
      {"3/2+LFE", [](EncoderConfig& c) { c.acmod = Acmod::k3_2; c.lfe = true; c.bitrate_kbps = 448; }, 40 + 29, 6},
      {"3/2+LFE coupled",
       [](EncoderConfig& c) {
         c.acmod = Acmod::k3_2;
         c.lfe = true;
         c.coupling = true;
         c.bitrate_kbps = 448;
       },
       40 + 29, 7},
      {"1/0 with heavy compression and a time code",
       [](EncoderConfig& c) {
         c.acmod = Acmod::k1_0;
         c.heavy = meta::HeavyConfig{-20.0, -3.0, 20.0};
         c.bsi.timecod2 = meta::TimeCodeFine{};
       },
       40 + 25 + 8 + 14, 1},
      {"1+1 with language codes",
       [](EncoderConfig& c) {
         c.acmod = Acmod::kDualMono;
         c.dialnorm2 = 20;
         c.bsi.langcode = true;
         c.bsi.langcod2e = true;
       },
       40 + 25 + 8 + 8 + 8, 2},
  };
  for (const Case& tc : cases) {
    EncoderConfig c;
    tc.change(c);
    verify::FrameTrace trace;
    c.trace = &trace;
    FrameEncoder enc(c);
    // A steady sine after a first frame: coupling stays on.
    for (int i = 0; i < 2; ++i) {
      PcmFrame pcm(Signal::kSine, enc.channel_count(), i);
      ASSERT_TRUE(enc.encode_frame(pcm.view()).has_value()) << tc.name;
    }
    EXPECT_EQ(trace.fullbw_channels, fullbw_channel_count(c.acmod)) << tc.name;
    EXPECT_EQ(trace.channels, enc.channel_count()) << tc.name;
    EXPECT_EQ(trace.blocks[0].bit_offset, tc.block0_offset) << tc.name;
    for (int b = 0; b < 6; ++b) {
      const verify::BlockTrace& bt = trace.blocks[static_cast<std::size_t>(b)];
      EXPECT_TRUE(bt.reached) << tc.name;
      EXPECT_TRUE(bt.bit_allocation_computed) << tc.name;
      if (b > 0) {
        EXPECT_GT(bt.bit_offset, trace.blocks[static_cast<std::size_t>(b - 1)].bit_offset) << tc.name;
      }
      ASSERT_EQ(bt.streams.size(), tc.slots) << tc.name;
      for (const verify::StreamTrace& st : bt.streams) {
        EXPECT_EQ(st.exponents.size(), st.baps.size()) << tc.name;
        // The encoder's trace records an SNR offset of 0 in every stream for this signal.
        EXPECT_EQ(st.snr_offset, 0) << tc.name;
      }
    }
  }
}

TEST(Ac3EncoderTrace, SilenceCodesOneRunWithoutDelta) {
  EncoderConfig c;
  c.acmod = Acmod::k3_2;
  c.lfe = true;
  c.bitrate_kbps = 384;
  verify::FrameTrace trace;
  c.trace = &trace;
  FrameEncoder enc(c);
  PcmFrame pcm(Signal::kSilence, 6, 0);
  ASSERT_TRUE(enc.encode_frame(pcm.view()).has_value());
  for (int b = 0; b < 6; ++b) {
    const verify::BlockTrace& bt = trace.blocks[static_cast<std::size_t>(b)];
    EXPECT_EQ(bt.deltbaie, 0);
    for (std::size_t s = 0; s < bt.streams.size(); ++s) {
      const verify::StreamTrace& st = bt.streams[s];
      // Every block's exponents and allocations equal block 0's, so silence codes one exponent run
      // reused by all six blocks.
      EXPECT_EQ(st.exponents, trace.blocks[0].streams[s].exponents) << "one run over all six blocks";
      EXPECT_EQ(st.baps, trace.blocks[0].streams[s].baps);
      // The first exponent is capped at 15 and the others climb from it by
      // at most 2 per group to 24.
      ASSERT_FALSE(st.exponents.empty());
      EXPECT_EQ(st.exponents[0], 15);
      EXPECT_EQ(st.exponents.back(), 24);
      EXPECT_EQ(st.delta.nseg, 0);
    }
  }
}

TEST(Ac3EncoderPerformance, SteadyFramesAllocateOnlyTheirOutput) {
  struct Case {
    const char* name;
    std::function<void(EncoderConfig&)> change;
  };
  const Case cases[] = {
      {"2/0 at 192 kbit/s", [](EncoderConfig&) {}},
      {"3/2+LFE at 448 kbit/s with coupling and DRC",
       [](EncoderConfig& c) {
         c.acmod = Acmod::k3_2;
         c.lfe = true;
         c.coupling = true;
         c.bitrate_kbps = 448;
         c.drc = meta::Profile{-31.0, -26.0, 2.0, 6.0, 2.0, -16.0, 20.0, 10.0, 1000.0};
         c.heavy = meta::HeavyConfig{-20.0, -3.0, 20.0};
       }},
      {"1+1 at 44.1 kHz", [](EncoderConfig& c) {
         c.acmod = Acmod::kDualMono;
         c.dialnorm2 = 31;
         c.sample_rate = SampleRate::k44100;
       }},
      // Frames whose side information does not fit and are stepped down.
      {"3/0 at 32 kbit/s with coupling", [](EncoderConfig& c) {
         c.acmod = Acmod::k3_0;
         c.coupling = true;
         c.bitrate_kbps = 32;
       }},
      // Frames that leave holes, stepped down from the rate control's state
      // as they found it, its masking model included, and LFE allocations
      // raised.
      {"3/2+LFE at 48 kbit/s with coupling, code-set search by masking", [](EncoderConfig& c) {
         c.acmod = Acmod::k3_2;
         c.lfe = true;
         c.coupling = true;
         c.bitrate_kbps = 48;
         c.bit_allocation_search = 2;
       }},
  };
  for (const Case& tc : cases) {
    EncoderConfig c;
    tc.change(c);
    FrameEncoder enc(c);
    std::vector<PcmFrame> pcm;
    // Every third frame has clicks, so block switching and its buffers are exercised during the
    // measured frames.
    for (int i = 0; i < 12; ++i) pcm.emplace_back(i % 3 == 0 ? Signal::kChordWithClick : Signal::kNoise, enc.channel_count(), i);
    // The first four frames let every internal buffer reach its size before measuring starts.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(enc.encode_frame(pcm[static_cast<std::size_t>(i)].view()).has_value());
    for (int i = 4; i < 12; ++i) {
      const std::uint64_t before = test::allocations();
      auto r = enc.encode_frame(pcm[static_cast<std::size_t>(i)].view());
      const std::uint64_t after = test::allocations();
      ASSERT_TRUE(r.has_value());
      // Exactly one allocation per call, the returned frame vector, in every case including those
      // that step the allocation down.
      EXPECT_EQ(after - before, 1u) << tc.name << ", frame " << i << ": only the returned vector";
    }
  }
}

}  // namespace
}  // namespace ac3
