// E-AC-3 substream encoder: entry checks, frame sizes and framing, the
// frame-metadata measurement, determinism, the trace and the per-frame
// allocations, read back with raw bit reads and the framing functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "eac3/encoder/encoder_state.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/ac3/eac3_syntax.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/verify.hpp"

namespace ac3::eac3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Channels of one frame: a sine per channel (frequency rising with the
// channel), with a click in block 3 of channel 0 when asked.
struct Pcm {
  // Owns the samples, one vector per channel; the encoder reads them only through spans.
  std::vector<std::vector<float>> data;
  // Views into data, built last in the constructor. A moved Pcm keeps them valid because moved
  // vectors keep their buffers, which matters when a Pcm is returned or stored in a growing
  // vector.
  std::vector<std::span<const float>> spans;

  // Sample times run on from frame * samples, so consecutive frames continue one waveform without
  // a phase jump. The time base is always 48 kHz, whatever rate the encoder is set to.
  Pcm(int channels, int samples, int frame, bool click = false, double level = 0.3) {
    data.assign(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(samples)));
    for (int ch = 0; ch < channels; ++ch) {
      // Channel 0 plays 220 Hz, channel 1 471 Hz and channel 2 722 Hz, so no two channels carry
      // the same tone.
      const double f = 220.0 * (ch + 1) + 31.0 * ch;
      for (int n = 0; n < samples; ++n) {
        const double t = static_cast<double>(frame * samples + n) / 48000.0;
        data[static_cast<std::size_t>(ch)][static_cast<std::size_t>(n)] =
            static_cast<float>(level * std::sin(2.0 * M_PI * f * t));
      }
    }
    // The click fills samples 868 to 875, inside block 3 (samples 768 to 1023); frames shorter
    // than four 256-sample blocks get no click.
    if (click && samples >= 1024) {
      for (int n = 0; n < 8; ++n) data[0][static_cast<std::size_t>(3 * 256 + 100 + n)] = 0.95f;
    }
    for (const auto& d : data) spans.emplace_back(d);
  }
  std::span<const std::span<const float>> view() const { return spans; }
};

// Builds input that matches the encoder's channel count and frame length, and passes an empty aux
// span. On failure the error text is logged as a test failure and an empty vector is returned, so
// later size checks fail instead of reading an empty optional.
Bytes encode_one(FrameEncoder& enc, int frame, bool click = false) {
  Pcm pcm(enc.channel_count(), enc.samples_per_frame(), frame, click);
  auto out = enc.encode_frame(pcm.view(), {});
  EXPECT_TRUE(out.has_value()) << (out ? "" : std::string(describe(out.error())));
  return out.value_or(Bytes{});
}

// Counts bits from the first byte of the frame, sync word included, so offsets from the trace or
// from read_bsi can be used directly.
unsigned bits_at(const Bytes& f, std::uint64_t bit, int n) {
  BitReader r(f);
  r.skip(static_cast<std::int64_t>(bit));
  return r.read(n);
}

// The bit after addbsie of a frame without mixing or informational
// metadata and without compr words.
struct Bsi {
  // numblkscod keeps 3 when fscod is 3, since the field there is fscod2 and the frame has six
  // blocks. convsync keeps 2, which no one-bit read returns, when the frame has no convsync.
  unsigned frmsiz = 0, numblkscod = 3, acmod = 0, convsync = 2;
  std::uint64_t audfrm = 0;  // first bit of audfrm
};

// Walks the bsi in order: sync word, strmtyp, substreamid, frmsiz, fscod, then fscod2 or
// numblkscod, then acmod; it skips lfeon, bsid and dialnorm. It reads none of the second-programme
// fields that a 1+1 frame carries after compr. The zero checks inside fail a frame whose metadata
// flags are set or whose fields sit elsewhere.
Bsi read_bsi(const Bytes& f) {
  Bsi h;
  BitReader r(f);
  r.read(16);
  const unsigned strmtyp = r.read(2);
  r.read(3);
  h.frmsiz = r.read(11);
  if (r.read(2) == 3) {
    r.read(2);
  } else {
    h.numblkscod = r.read(2);
  }
  h.acmod = r.read(3);
  r.skip(1 + 5 + 5);
  if (r.read(1)) r.read(8);
  // A dependent substream (strmtyp 1) may carry chanmape and a 16-bit chanmap.
  if (strmtyp == 1 && r.read(1)) r.read(16);
  EXPECT_EQ(r.read(2), 0u);  // mixmdate, infomdate
  // convsync exists only in an independent substream with fewer than six blocks.
  if (strmtyp == 0 && h.numblkscod != 3) h.convsync = r.read(1);
  EXPECT_EQ(r.read(1), 0u);  // addbsie
  h.audfrm = r.position();
  return h;
}

// A frame passes when its byte length is twice the expected word count and it starts with the sync
// word. The CRC over everything after the sync word must give zero, split_frames must find exactly
// one frame, and frmsiz must hold the word count minus one.
void expect_frame(const Bytes& f, std::size_t words, const std::string& what) {
  ASSERT_EQ(f.size(), 2 * words) << what;
  EXPECT_EQ(f[0], 0x0B) << what;
  EXPECT_EQ(f[1], 0x77) << what;
  EXPECT_EQ(crc16(std::span(f).subspan(2)), 0) << what;
  const auto frames = split_frames(f);
  ASSERT_TRUE(frames.has_value()) << what;
  EXPECT_EQ(frames->size(), 1u) << what;
  EXPECT_EQ(read_bsi(f).frmsiz + 1, words) << what;
}

TEST(Eac3Encoder, FramesOfEveryBlockCountAndRate) {
  const std::pair<SampleRate, unsigned> rates[] = {{SampleRate::k48000, 48000}, {SampleRate::k44100, 44100},
                                                   {SampleRate::k32000, 32000}, {SampleRate::k24000, 24000},
                                                   {SampleRate::k22050, 22050}, {SampleRate::k16000, 16000}};
  const int blocks[] = {1, 2, 3, 6};
  for (auto [rate, hz] : rates) {
    for (int n = 0; n < 4; ++n) {
      // Rates below 32 kHz are signalled through fscod2, which leaves no numblkscod field, so only
      // six-block frames are tried there.
      if (hz < 32000 && n != 3) continue;
      for (Acmod acmod : {Acmod::k1_0, Acmod::k2_0, Acmod::k3_2}) {
        FrameConfig c;
        c.sample_rate = rate;
        c.numblkscod = n;
        c.acmod = acmod;
        c.lfe = acmod == Acmod::k3_2;
        c.bitrate_kbps = acmod == Acmod::k3_2 ? (hz < 32000 ? 256 : 448) : 192;
        // Words per frame are bits per frame over 16, truncated. At 48 kHz, six blocks and 192
        // kbps, 256000 * 6 * 192 / 48000 gives 6144 bits, or 384 words. At 44100 Hz the same gives
        // 6687 bits and 417 words.
        const std::uint64_t words = std::uint64_t{256000} * static_cast<unsigned>(blocks[n]) * c.bitrate_kbps / hz / 16;
        FrameEncoder enc(c);
        for (int frame = 0; frame < 3; ++frame) {
          // Frame 1 carries the click, so each configuration is also framed with a transient.
          const Bytes f = encode_one(enc, frame, frame == 1);
          expect_frame(f, words,
                       std::to_string(hz) + " Hz, " + std::to_string(blocks[n]) + " blocks, acmod " +
                           std::to_string(static_cast<int>(acmod)) + ", frame " + std::to_string(frame));
        }
      }
    }
  }
}

TEST(Eac3Encoder, ConvsyncMarksTheFirstSyncframeOf1536Samples) {
  for (int n : {0, 1, 2}) {
    FrameConfig c;
    c.numblkscod = n;
    c.bitrate_kbps = 384;
    FrameEncoder enc(c);
    // Frames per 1536 samples: one block gives 6, two blocks give 3 and three blocks give 2. With
    // seven frames, one-block frames also wrap to a set flag at frame 6.
    const int period = 6 / (n == 0 ? 1 : n == 1 ? 2 : 3);
    for (int frame = 0; frame < 7; ++frame) {
      const Bytes f = encode_one(enc, frame);
      EXPECT_EQ(read_bsi(f).convsync, frame % period == 0 ? 1u : 0u) << "numblkscod " << n << ", frame " << frame;
    }
  }
  // A dependent substream carries none.
  FrameConfig c;
  c.numblkscod = 1;
  c.strmtyp = StreamType::kDependent;
  FrameEncoder dep(c);
  // read_bsi never reads convsync for a dependent substream. The check is that the field keeps its
  // unread value 2 while read_bsi's own checks pass with the field absent.
  EXPECT_EQ(read_bsi(encode_one(dep, 0)).convsync, 2u);
}

// Two blocks make a 512-sample frame, with six channels for 3/2 plus LFE.
TEST(Eac3Encoder, AccessorsAndLatency) {
  FrameConfig c;
  c.numblkscod = 1;
  c.transient_prenoise = true;
  c.acmod = Acmod::k3_2;
  c.lfe = true;
  FrameEncoder enc(c);
  EXPECT_EQ(enc.channel_count(), 6);
  EXPECT_EQ(enc.samples_per_frame(), 512);
  const LatencyBudget l = enc.latency();
  EXPECT_EQ(l.frame_samples, 512);
  EXPECT_EQ(l.transform_samples, 256);
  EXPECT_EQ(l.lookahead_samples, 0);
  EXPECT_EQ(l.holdback_samples, 512);
  // The total equals frame, transform, lookahead and holdback added: 512 + 256 + 0 + 512.
  EXPECT_EQ(enc.latency_samples(), 1280);
  EXPECT_EQ(enc.config().acmod, Acmod::k3_2);

  // Move construction and move assignment both keep the moved configuration and the sizes derived
  // from it.
  FrameEncoder moved(std::move(enc));
  EXPECT_EQ(moved.channel_count(), 6);
  FrameEncoder other(FrameConfig{});
  other = std::move(moved);
  EXPECT_EQ(other.samples_per_frame(), 512);
}

// Two encoders with the same configuration and input must give the same bytes frame after frame,
// click included. The output therefore depends on nothing outside each encoder's own input
// history.
TEST(Eac3Encoder, DeterministicAcrossEncoders) {
  FrameConfig c;
  c.acmod = Acmod::k3_2;
  c.lfe = true;
  c.bitrate_kbps = 384;
  c.drc = meta::Profile{-31.0, -31.0, 2.0, 6.0, 2.0, -16.0, 20.0, 1.0, 200.0};
  c.heavy = meta::HeavyConfig{-20.0, -0.5, 10.0};
  FrameEncoder a(c);
  FrameEncoder b(c);
  for (int frame = 0; frame < 5; ++frame) {
    EXPECT_EQ(encode_one(a, frame, frame == 2), encode_one(b, frame, frame == 2)) << frame;
  }
}

// tested takes the rejected calls first; if any of them changed its state, its later frames would
// differ from reference's.
TEST(Eac3Encoder, RejectedCallsChangeNothing) {
  FrameConfig c;
  c.drc = meta::Profile{-31.0, -31.0, 2.0, 6.0, 2.0, -16.0, 20.0, 1.0, 200.0};
  c.heavy = meta::HeavyConfig{-20.0, -0.5, 10.0};
  FrameEncoder reference(c);
  FrameEncoder tested(c);
  Pcm first(2, 1536, 0, true, 0.9);
  // 512 bytes of aux data is one more than the 511 accepted below.
  const std::vector<std::uint8_t> too_long(512, 0xA5);
  const std::vector<std::uint8_t> longest(511, 0xA5);

  // Oversized aux, too few spans and a short span, in both overloads:
  // each fails before the controllers, detectors or history move.
  EXPECT_EQ(tested.encode_frame(first.view(), too_long).error(), FrameError::kInvalidObjectAudio);
  EXPECT_EQ(tested.encode_frame(first.view(), FrameMetadata{}, too_long).error(), FrameError::kInvalidObjectAudio);
  // One span for a two-channel encoder.
  EXPECT_EQ(tested.encode_frame(first.view().first(1), {}).error(), FrameError::kInvalidChannelMap);
  // The second channel is one sample short of 1536.
  std::vector<std::span<const float>> short_spans = {first.spans[0], first.spans[1].first(1535)};
  EXPECT_EQ(tested.encode_frame(short_spans, {}).error(), FrameError::kInvalidChannelMap);
  EXPECT_EQ(tested.encode_frame(short_spans, FrameMetadata{}, {}).error(), FrameError::kInvalidChannelMap);

  // The loud click in frame 0 moves the DRC and heavy controllers, so equal output over three
  // frames shows both encoders started from the same state.
  for (int frame = 0; frame < 3; ++frame) {
    Pcm pcm(2, 1536, frame, frame == 0, 0.9);
    const auto expected = reference.encode_frame(pcm.view(), longest);
    const auto got = tested.encode_frame(pcm.view(), longest);
    ASSERT_TRUE(expected.has_value());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*expected, *got) << frame;
  }
}

// Both encoders write to one trace. A frame from the first leaves block 0 marked, which shows
// whether the failing second encoder clears it.
TEST(Eac3Encoder, TraceClearedOnlyByTheMetadataOverload) {
  verify::Eac3SubstreamTrace trace;
  FrameConfig c;
  c.trace = &trace;
  FrameEncoder enc(c);
  const Bytes f = encode_one(enc, 0);
  ASSERT_TRUE(trace.blocks[0].reached);
  // The default configuration gives two full-bandwidth channels and six blocks.
  EXPECT_EQ(trace.fullbw_channels, 2);
  EXPECT_EQ(trace.blocks_per_syncframe, 6);

  FrameConfig bad = c;
  // Dialnorm 0 is rejected, so every call of the failing encoder stops at its checks.
  bad.dialnorm = 0;
  FrameEncoder failing(bad);
  Pcm pcm(2, 1536, 1);
  EXPECT_EQ(failing.encode_frame(pcm.view(), {}).error(), FrameError::kInvalidDialnorm);
  EXPECT_TRUE(trace.blocks[0].reached) << "the measuring overload's checks come before the trace";
  EXPECT_EQ(failing.encode_frame(pcm.view(), FrameMetadata{}, {}).error(), FrameError::kInvalidDialnorm);
  EXPECT_FALSE(trace.blocks[0].reached);
}

// 2/1 with LFE gives four coded channels, three of them full bandwidth. Frame 0 is encoded first
// so that frame 1, with its click, is coded with history.
TEST(Eac3Encoder, TraceFollowsTheWrittenFrame) {
  verify::Eac3SubstreamTrace trace;
  FrameConfig c;
  c.acmod = Acmod::k2_1;
  c.lfe = true;
  c.bitrate_kbps = 256;
  c.trace = &trace;
  FrameEncoder enc(c);
  encode_one(enc, 0);
  const Bytes f = encode_one(enc, 1, true);
  EXPECT_EQ(trace.channels, 4);
  std::uint64_t previous = 0;
  for (int b = 0; b < 6; ++b) {
    const verify::Eac3BlockTrace& bt = trace.blocks[static_cast<std::size_t>(b)];
    ASSERT_TRUE(bt.reached) << b;
    EXPECT_TRUE(bt.bit_allocation_computed) << b;
    // Block offsets rise strictly and stay inside the frame.
    EXPECT_GT(bt.bit_offset, previous) << b;
    EXPECT_LT(bt.bit_offset, f.size() * 8) << b;
    previous = bt.bit_offset;
    // There is one stream per coded channel, LFE included, but channel records only for the three
    // full-bandwidth channels.
    ASSERT_EQ(bt.streams.size(), 4u);
    ASSERT_EQ(bt.channel_records.size(), 3u);
    EXPECT_EQ(bt.streams[3].endmant, 7);  // the LFE
    for (const auto& st : bt.streams) {
      ASSERT_EQ(st.exponents.size(), static_cast<std::size_t>(st.endmant));
      ASSERT_EQ(st.baps.size(), static_cast<std::size_t>(st.endmant));
      // No exponent exceeds 24.
      for (int k = 0; k < st.endmant; ++k) ASSERT_LE(st.exponents[static_cast<std::size_t>(k)], 24);
    }
  }
  // The click in block 3 of channel 0 is coded with short transforms.
  EXPECT_EQ(trace.blocks[3].channel_records[0].blksw, 1);
  // Block 0's bits start right after audfrm: blkswe is set, so the block
  // starts with the three block-switch flags of block 0.
  EXPECT_EQ(bits_at(f, trace.blocks[0].bit_offset, 3), 0u);
  // Block 3 starts with channel 0's block-switch flag, which the click sets.
  EXPECT_EQ(bits_at(f, trace.blocks[3].bit_offset, 1), 1u);
}

// A dependent substream carries its programme's words: dynrng and compr
// (compre set, whether or not it is the last dependent); compr2 belongs to a
// 1+1 independent alone.
TEST(Eac3Encoder, DependentSubstreamCarriesTheProgrammesWords) {
  FrameConfig c;
  c.strmtyp = StreamType::kDependent;
  c.drc = meta::Profile{};
  // Profile{} turns DRC on with default values; m then supplies the words to write.
  FrameEncoder enc(c);
  FrameMetadata m;
  // Every block gets the same dynrng word, so block 0's value can be checked against it.
  m.dynrng = {0x12, 0x12, 0x12, 0x12, 0x12, 0x12};
  m.compr = 0x40;
  // compr2 is given but must not appear, since the stream is dependent.
  m.compr2 = 0x41;
  Pcm pcm(2, 1536, 0);
  const auto f = enc.encode_frame(pcm.view(), m, {});
  ASSERT_TRUE(f.has_value());
  BitReader r(*f);
  const auto h = read_substream_header(r, f->size());
  ASSERT_TRUE(h.has_value());
  EXPECT_TRUE(h->compre);
  EXPECT_EQ(h->compr, 0x40);
  EXPECT_FALSE(h->compr2.has_value());
  // Parsing the audio frame for six blocks leaves r at block 0's first bit.
  const auto af = read_audio_frame(r, *h, 6);
  ASSERT_TRUE(af.has_value());
  // Block 0: block-switch flags when any, two dithflags, then dynrnge and the word.
  if (af->blkswe) r.skip(2);
  r.skip(2);
  // dynrnge is set, followed by the eight-bit word given in m.
  EXPECT_EQ(r.read(1), 1u);
  EXPECT_EQ(r.read(8), 0x12u);
}

// Configured values 2 and 9 set frmfgaincode; 4 and a negative value leave it clear.
TEST(Eac3Encoder, FastGainCodeConfiguration) {
  for (auto [configured, expected_flag] : {std::pair{9, 1u}, std::pair{4, 0u}, std::pair{-1, 0u}, std::pair{2, 1u}}) {
    FrameConfig c;
    c.fgaincod = configured;
    FrameEncoder enc(c);
    const Bytes f = encode_one(enc, 0);
    const Bsi h = read_bsi(f);
    // expstre, ahte, snroffststr, transproce, blkswe, dithflage, bamode, then frmfgaincode.
    EXPECT_EQ(bits_at(f, h.audfrm + 1 + 1 + 2 + 1 + 1 + 1 + 1, 1), expected_flag) << configured;
  }
}

// measure builds a fresh EncoderState on each call, so its controllers start anew every time,
// while history is one array shared across all calls.
TEST(Eac3FrameMetadata, MeasurementFollowsTheConfiguration) {
  const meta::Profile film{-31.0, -31.0, 2.0, 6.0, 2.0, -16.0, 20.0, 1.0, 200.0};
  std::array<std::array<double, 256>, 5> history{};
  auto measure = [&](const FrameConfig& c, const Pcm& pcm) {
    detail::EncoderState s(c);
    return detail::measure_frame_metadata(c, history, pcm.view(), s.drc, s.heavy, s.drc2, s.heavy2);
  };

  FrameConfig plain;
  // Without profiles the measurement gives default metadata.
  EXPECT_EQ(measure(plain, Pcm(2, 1536, 0)), FrameMetadata{});

  FrameConfig one = plain;
  // numblkscod 0 means one 256-sample block, so only dynrng[0] belongs to the frame. The quiet
  // 0.001 level draws a nonzero word.
  one.numblkscod = 0;
  one.drc = film;
  const FrameMetadata single = measure(one, Pcm(2, 256, 0, false, 0.001));
  EXPECT_NE(single.dynrng[0], 0);
  for (int b = 1; b < 6; ++b) EXPECT_EQ(single.dynrng[static_cast<std::size_t>(b)], 0);

  // 1+1 with only the second programme's profile.
  FrameConfig dual;
  dual.acmod = Acmod::kDualMono;
  dual.dialnorm2 = 31;
  dual.drc2 = film;
  const FrameMetadata second = measure(dual, Pcm(2, 1536, 0, false, 0.001));
  // The first programme has no profile, so its six words stay zero.
  EXPECT_EQ(second.dynrng, (std::array<std::uint8_t, 6>{}));
  EXPECT_NE(second.dynrng2[0], 0);
  EXPECT_FALSE(second.compr.has_value());

  // The peak guard hears a loud centre between silent fronts as the centre
  // channel plays it: a Lo/Ro level that mutes it in the downmix (lorocmixlev
  // 7) does not hide it.
  FrameConfig centre;
  centre.acmod = Acmod::k3_0;
  centre.heavy = meta::HeavyConfig{-20.0, -0.5, 10.0};
  // Level 0 makes all three channels silent; then channel 1, the centre in 3/0, is set to a
  // constant 0.99.
  Pcm loud_centre(3, 1536, 0, false, 0.0);
  for (auto& v : loud_centre.data[1]) v = 0.99f;
  Pcm quiet(3, 1536, 0, false, 0.0);
  const FrameMetadata with_centre = measure(centre, loud_centre);
  // Mixing metadata is added only for the second measurement; with_centre was measured without it.
  centre.mix_metadata.emplace();
  centre.mix_metadata->lorocmixlev = 7;
  centre.mix_metadata->ltrtsurmixlev = 3;
  centre.mix_metadata->lorosurmixlev = 3;
  const FrameMetadata without_centre = measure(centre, loud_centre);
  ASSERT_TRUE(with_centre.compr && without_centre.compr);
  EXPECT_EQ(*with_centre.compr, *without_centre.compr);
  // The loud centre gives a compr different from silence, so the equal pair above is not two empty
  // measurements.
  EXPECT_NE(without_centre.compr, measure(centre, quiet).compr);
}

// A 1+1 stream with a profile only on the second programme writes no dynrng in block 0 but does
// write dynrng2.
TEST(Eac3Encoder, SecondProgrammeWordsWrittenWithTheirOwnProfile) {
  FrameConfig c;
  c.acmod = Acmod::kDualMono;
  c.dialnorm2 = 31;
  c.drc2 = meta::Profile{-31.0, -31.0, 2.0, 6.0, 2.0, -16.0, 20.0, 1.0, 200.0};
  FrameEncoder enc(c);
  Pcm pcm(2, 1536, 0, false, 0.001);
  const auto f = enc.encode_frame(pcm.view(), {});
  ASSERT_TRUE(f.has_value());
  // bsi of 1+1: dialnorm2 and compr2e follow compre.
  BitReader r(*f);
  // 50 bits: sync word, strmtyp, substreamid, frmsiz, fscod, numblkscod, acmod, lfeon, bsid and
  // dialnorm.
  r.skip(16 + 2 + 3 + 11 + 2 + 2 + 3 + 1 + 5 + 5);
  EXPECT_EQ(r.read(1), 0u);  // compre
  r.read(5);
  EXPECT_EQ(r.read(1), 0u);  // compr2e
  EXPECT_EQ(r.read(3), 0u);  // mixmdate, infomdate, addbsie
  // audfrm without coupling: 12 flag bits, frmchexpstr x2, convexpstr x2, SNR offsets, blkstrtinfoe.
  r.skip(12 + 10 + 10 + 10 + 1);
  r.read(2);                 // dithflags (blkswe 0 for the steady signal)
  EXPECT_EQ(r.read(1), 0u);  // dynrnge: no first-programme profile
  EXPECT_EQ(r.read(1), 1u);  // dynrng2e
  EXPECT_NE(r.read(8), 0u);  // a boost for the quiet signal
}

// Three frames are encoded before counting starts, so buffers that grow on the first calls are not
// counted. The click in frame 4 keeps transient coding inside the counted frames.
TEST(Eac3Encoder, SteadyStateAllocatesOnlyTheReturnedFrame) {
  FrameConfig c;
  c.acmod = Acmod::k3_2;
  c.lfe = true;
  c.bitrate_kbps = 448;
  c.drc = meta::Profile{-31.0, -31.0, 2.0, 6.0, 2.0, -16.0, 20.0, 1.0, 200.0};
  FrameEncoder enc(c);
  std::vector<Pcm> frames;
  for (int i = 0; i < 6; ++i) frames.emplace_back(6, 1536, i, i == 4);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(enc.encode_frame(frames[static_cast<std::size_t>(i)].view(), {}).has_value());
  for (int i = 3; i < 6; ++i) {
    const std::uint64_t before = test::allocations();
    const auto f = enc.encode_frame(frames[static_cast<std::size_t>(i)].view(), {});
    const std::uint64_t after = test::allocations();
    ASSERT_TRUE(f.has_value());
    // At most one allocation per call: the returned frame.
    EXPECT_LE(after - before, 1u) << i;
  }
}

}  // namespace
}  // namespace ac3::eac3

namespace ac3::eac3 {
namespace {

// Target values run from 0 to 24; bin 5, for example, gives (35 + 1) % 25 = 11.
TEST(Eac3Exponents, RunCodedAndDecodedAsADecoderSeesIt) {
  std::array<std::uint8_t, 253> target{};
  for (std::size_t k = 0; k < target.size(); ++k) target[k] = static_cast<std::uint8_t>((k * 7 + k / 5) % 25);
  for (ExpStrategy strategy : {ExpStrategy::kD15, ExpStrategy::kD25, ExpStrategy::kD45}) {
    RunSyntax run;
    run.strategy = strategy;
    // Bins 0 to 252 are coded without coupling: codes go to exponents, baps are all zero and the
    // coupling codes stay empty.
    detail::code_channel_exponents(0, 253, run, target, false);
    ASSERT_EQ(run.decoded.size(), 253u);
    ASSERT_EQ(run.baps, std::vector<std::uint8_t>(253, 0));
    EXPECT_TRUE(run.coupling_exponents.codes.empty());
    // Prefilled with 24 so that a bin the decoder leaves unwritten cannot match a smaller coded
    // value.
    std::vector<std::uint8_t> again(253, 24);
    decode_exponents(run.exponents.first, run.exponents.codes, strategy, again);
    EXPECT_EQ(run.decoded, again);
    // Each decoded exponent is at most its target.
    for (std::size_t k = 0; k < 253; ++k) ASSERT_LE(run.decoded[k], target[k]) << k;

    // The coupling channel's bins start at its begin bin; below it they read 24.
    RunSyntax cpl;
    cpl.strategy = strategy;
    // Coupling bins 37 to 108 take the first 72 target values; decoded runs up to the end bin, so
    // it has 109 entries.
    detail::code_channel_exponents(37, 37 + 72, cpl, std::span(target).first(72), true);
    ASSERT_EQ(cpl.decoded.size(), 109u);
    EXPECT_TRUE(cpl.exponents.codes.empty());
    EXPECT_FALSE(cpl.coupling_exponents.codes.empty());
    for (std::size_t k = 0; k < 37; ++k) ASSERT_EQ(cpl.decoded[k], 24) << k;
    for (std::size_t k = 37; k < 109; ++k) ASSERT_LE(cpl.decoded[k], target[k - 37]) << k;
  }
}

}  // namespace
}  // namespace ac3::eac3

namespace ac3::eac3 {
namespace {

// The combined SNR offset and block 0's dithflags of a frame.
struct FrameChoices {
  // Coarse offset times 16 plus fine offset, so a larger coarse offset always gives a larger
  // combined value whatever the fine one; coarse 15 and fine 3 give 243.
  int offset = 0;
  std::vector<unsigned> dithflag;
};

// Parses the header and audio frame, which leaves r at block 0. It skips one block-switch flag per
// full-bandwidth channel when blkswe is set, then reads one dithflag per full-bandwidth channel.
FrameChoices choices_of(const Bytes& f) {
  BitReader r(f);
  const auto h = read_substream_header(r, f.size());
  EXPECT_TRUE(h.has_value());
  const auto af = read_audio_frame(r, *h, eac3_blocks_per_syncframe(h->numblkscod));
  EXPECT_TRUE(af.has_value());
  FrameChoices c;
  c.offset = af->frmcsnroffst * 16 + af->frmfsnroffst;
  const int nfchans = fullbw_channel_count(h->acmod);
  if (af->blkswe) r.skip(nfchans);
  for (int ch = 0; ch < nfchans; ++ch) c.dithflag.push_back(r.read(1));
  return c;
}

// Noise, loud in the low band and faint above: at a low rate most of the
// faint band gets no mantissas.
Pcm noise_frame(int channels, int frame) {
  Pcm pcm(channels, 1536, frame, false, 0.2);
  // A 32-bit linear congruential generator, seeded per frame and wrapping through unsigned
  // overflow, so each frame's noise differs yet repeats on every run.
  std::uint32_t x = 0x12345u + static_cast<std::uint32_t>(frame);
  for (auto& d : pcm.data) {
    for (auto& v : d) {
      x = x * 1664525u + 1013904223u;
      // The top 24 bits over 2^24 give a value in [0, 1). Centred and scaled, it moves each sample
      // by at most 0.001 around the 0.2 sine.
      v += 0.002f * (static_cast<float>(x >> 8) / 16777216.0f - 0.5f);
    }
  }
  return pcm;
}

// Each higher rate must raise the combined SNR offset strictly, judged on the fourth frame, after
// three frames of history. previous starts at -1, so the 64 kbps offset passes at any value from
// zero up.
TEST(Eac3Encoder, SnrOffsetGrowsWithTheRate) {
  int previous = -1;
  for (unsigned kbps : {64u, 128u, 256u, 512u}) {
    FrameConfig c;
    c.bitrate_kbps = kbps;
    FrameEncoder enc(c);
    FrameChoices last;
    for (int frame = 0; frame < 4; ++frame) {
      const Pcm pcm = noise_frame(2, frame);
      const auto f = enc.encode_frame(pcm.view(), {});
      ASSERT_TRUE(f.has_value()) << kbps;
      last = choices_of(*f);
    }
    EXPECT_GT(last.offset, previous) << kbps;
    previous = last.offset;
  }
}

TEST(Eac3Encoder, DitherFlagsFollowTheConfigurationAndTheSignal) {
  FrameConfig c;
  c.bitrate_kbps = 64;
  FrameEncoder dithered(c);
  // plain differs from dithered only in the dither setting.
  c.dither = false;
  FrameEncoder plain(c);
  bool any = false;
  for (int frame = 0; frame < 3; ++frame) {
    const Pcm pcm = noise_frame(2, frame);
    const auto a = dithered.encode_frame(pcm.view(), {});
    const auto b = plain.encode_frame(pcm.view(), {});
    ASSERT_TRUE(a.has_value() && b.has_value());
    // A single set flag anywhere in the three frames is enough for the dithered encoder.
    for (unsigned flag : choices_of(*a).dithflag) any = any || flag != 0;
    EXPECT_EQ(choices_of(*b).dithflag, (std::vector<unsigned>{0, 0})) << frame;
  }
  EXPECT_TRUE(any) << "noise in bins without mantissas is dithered";

  // Digital silence: no signal for the dither to stand in for.
  c.dither = true;
  FrameEncoder quiet(c);
  // Level 0 gives an all-zero frame.
  Pcm silence(2, 1536, 0, false, 0.0);
  const auto f = quiet.encode_frame(silence.view(), {});
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(choices_of(*f).dithflag, (std::vector<unsigned>{0, 0}));
}

}  // namespace
}  // namespace ac3::eac3
