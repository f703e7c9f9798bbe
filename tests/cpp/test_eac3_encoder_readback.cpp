// E-AC-3 encoder frames read back by the decoder's header and audio frame
// readers and by the decoder itself in metadata-only mode: every bsi field
// the configuration sets comes back, and the audio frame element ends where
// the encoder's trace says block 0 begins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "eac3/encoder/encoder_state.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/eac3_syntax.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/verify.hpp"

namespace ac3::eac3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// name labels failures, edit changes a default FrameConfig, and aux is passed to encode_frame and
// build_silent_frame; a non-empty aux is expected to set skipflde.
struct Case {
  std::string name;
  std::function<void(FrameConfig&)> edit;
  std::vector<std::uint8_t> aux;
};

// Both surround mix levels; the cases that write mixing metadata start from this and add their own
// fields.
meta::MixMetadata surround_levels() {
  meta::MixMetadata m;
  m.ltrtsurmixlev = 4;
  m.lorosurmixlev = 5;
  return m;
}

// Builds the list anew on each call, so both tests get their own copies; every edit starts from a
// default FrameConfig.
std::vector<Case> cases() {
  std::vector<Case> list;
  list.push_back({"default", [](FrameConfig&) {}, {}});
  list.push_back({"3/2 with LFE and every independent mixing field",
                  [](FrameConfig& c) {
                    c.acmod = Acmod::k3_2;
                    c.lfe = true;
                    c.bitrate_kbps = 448;
                    c.drc = meta::Profile{-31.0, -31.0, 2.0, 6.0, 2.0, -16.0, 20.0, 1.0, 200.0};
                    c.heavy = meta::HeavyConfig{-20.0, -0.5, 10.0};
                    meta::MixMetadata m = surround_levels();
                    m.dmixmod = 2;
                    m.ltrtcmixlev = 3;
                    m.lorocmixlev = 6;
                    m.lfemixlevcod = 17;
                    m.pgmscl = 40;
                    m.extpgmscl = 12;
                    m.mixdef = 1;
                    m.premix.premixcmpsel = true;
                    m.premix.premixcmpscl = 5;
                    // blkmixcfginfo is engaged before it is indexed; only entries 0 and 4 are
                    // written, the rest keep their default values.
                    m.blkmixcfginfo.emplace();
                    (*m.blkmixcfginfo)[0] = 3;
                    (*m.blkmixcfginfo)[4] = 31;
                    c.mix_metadata = m;
                    meta::BsiInfo b;
                    b.bsmod = meta::BitstreamMode::kMe;
                    b.copyrightb = true;
                    b.origbs = false;
                    b.dsurexmod = meta::SurroundExMode::kEx;
                    b.audprodi = meta::AudioProductionInfo{25, meta::RoomType::kSmall, meta::AdConverterType::kHdcd};
                    b.sourcefscod = true;
                    c.bsi = b;
                  },
                  {}});
  // Dual mono carries a second programme's dialnorm, DRC, heavy compression and mix data; the
  // readback expects dialnorm2 only in this mode and compr2 exactly when heavy2 is set.
  list.push_back({"1+1 with both programmes' words and mixdef 3",
                  [](FrameConfig& c) {
                    c.acmod = Acmod::kDualMono;
                    c.dialnorm = 24;
                    c.dialnorm2 = 27;
                    c.drc = meta::Profile{-31.0, -31.0, 2.0, 6.0, 2.0, -16.0, 20.0, 1.0, 200.0};
                    c.drc2 = c.drc;
                    c.heavy = meta::HeavyConfig{-20.0, -0.5, 10.0};
                    c.heavy2 = c.heavy;
                    meta::MixMetadata m = surround_levels();
                    m.pgmscl2 = 9;
                    m.mixdef = 3;
                    m.mixdata2.emplace();
                    m.mixdata2->premix.drcsrc = true;
                    m.mixdata2->extpgmcscl = 7;
                    m.mixdata2->addche = true;
                    m.mixdata2->extpgmaux2scl = 2;
                    m.mixdata3.emplace();
                    m.mixdata3->spchdat = 21;
                    m.mixdata3->addspchdat.emplace();
                    m.mixdata3->addspchdat->spchdat1 = 4;
                    m.mixdata3->addspchdat->spchan1att = 3;
                    m.mixdata3->addspchdat->addspdat1 = meta::SpeechData2{30, 6};
                    m.paninfo = meta::PanInfo{120, 33};
                    m.paninfo2 = meta::PanInfo{239, 63};
                    c.mix_metadata = m;
                    meta::BsiInfo b;
                    b.audprodi2 = meta::AudioProductionInfo{3, meta::RoomType::kLarge, meta::AdConverterType::kStandard};
                    c.bsi = b;
                  },
                  {}});
  list.push_back({"1/0 one block, mixdef 2",
                  [](FrameConfig& c) {
                    c.acmod = Acmod::k1_0;
                    c.numblkscod = 0;
                    c.bitrate_kbps = 256;
                    meta::MixMetadata m = surround_levels();
                    m.mixdef = 2;
                    m.mixdata = 0xABC;
                    m.paninfo = meta::PanInfo{1, 2};
                    m.blkmixcfginfo.emplace();
                    (*m.blkmixcfginfo)[0] = 19;
                    c.mix_metadata = m;
                  },
                  {}});
  list.push_back({"2/0 two blocks at 44.1 kHz with surround modes",
                  [](FrameConfig& c) {
                    c.numblkscod = 1;
                    c.sample_rate = SampleRate::k44100;
                    c.bitrate_kbps = 320;
                    meta::BsiInfo b;
                    b.dsurmod = meta::SurroundMode::kOn;
                    b.dheadphonmod = meta::HeadphoneMode::kOff;
                    c.bsi = b;
                  },
                  {}});
  // A dependent substream: the readback checks compre against last_dependent instead of the compr
  // fields, and of its mixing metadata only dmixmod and the two surround levels.
  list.push_back({"last dependent 2/2 with chanmap and levels",
                  [](FrameConfig& c) {
                    c.strmtyp = StreamType::kDependent;
                    c.substreamid = 2;
                    c.acmod = Acmod::k2_2;
                    c.chanmap = 0x1A00;
                    c.last_dependent = true;
                    c.bitrate_kbps = 256;
                    meta::MixMetadata m = surround_levels();
                    m.dmixmod = 1;
                    c.mix_metadata = m;
                  },
                  {}});
  list.push_back({"16 kHz 2/1 with informational metadata",
                  [](FrameConfig& c) {
                    c.sample_rate = SampleRate::k16000;
                    c.acmod = Acmod::k2_1;
                    c.bitrate_kbps = 96;
                    meta::BsiInfo b;
                    b.bsmod = meta::BitstreamMode::kCommentary;
                    c.bsi = b;
                  },
                  {}});
  // 100 auxiliary bytes, so this case expects skipflde set in the audio frame.
  list.push_back({"three blocks, object audio index and aux",
                  [](FrameConfig& c) {
                    c.numblkscod = 2;
                    c.oba_complexity_index = 7;
                    c.bitrate_kbps = 384;
                  },
                  std::vector<std::uint8_t>(100, 0x5A)});
  // A configured gain code that is non-negative and not 4 makes the readback expect frmfgaincode;
  // transient_prenoise makes it expect the frame-1 click flagged.
  list.push_back({"fast-gain code and pre-noise information",
                  [](FrameConfig& c) {
                    c.fgaincod = 9;
                    c.transient_prenoise = true;
                  },
                  {}});
  return list;
}

// Sines at 0.25 of full scale, 300 + 170·ch Hz, so channel 1 is at 470 Hz; the time runs on from
// frame·samples, so consecutive frames join without a jump. With 1536 samples, frame 1 starts at t
// = 1536 / 48000 = 0.032 s.
struct Pcm {
  std::vector<std::vector<float>> data;
  std::vector<std::span<const float>> spans;
  Pcm(int channels, int samples, int frame) {
    data.assign(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(samples)));
    for (int ch = 0; ch < channels; ++ch) {
      for (int n = 0; n < samples; ++n) {
        const double t = static_cast<double>(frame * samples + n) / 48000.0;
        data[static_cast<std::size_t>(ch)][static_cast<std::size_t>(n)] =
            static_cast<float>(0.25 * std::sin(2.0 * M_PI * (300.0 + 170.0 * ch) * t));
      }
    }
    // A click in the first block of the second frame of channel 0.
    if (frame == 1) {
      // Samples 140 to 145 of channel 0 are set to 0.9 only in frame 1.
      for (int n = 0; n < 6; ++n) data[0][static_cast<std::size_t>(140 + n)] = 0.9f;
    }
    // The spans are made after every sample is written and refer into data's vectors.
    for (const auto& d : data) spans.emplace_back(d);
  }
};

// The configured mixing metadata with the fields the coding mode does not
// carry taken from what the reader filled in for them.
std::optional<meta::MixMetadata> written_mix(const FrameConfig& c, const std::optional<meta::MixMetadata>& read) {
  // With no configured or no read metadata there is nothing to merge, and the configured value is
  // returned as it is for direct comparison.
  if (!c.mix_metadata || !read) return c.mix_metadata;
  meta::MixMetadata m = *c.mix_metadata;
  const auto acmod = static_cast<unsigned>(c.acmod);
  // acmod codes up to 2 have no downmix mode field, so the reader's value stands in the
  // expectation.
  if (acmod <= 2) m.dmixmod = read->dmixmod;
  // The centre levels are carried only for an odd acmod above 2, with a centre among three front
  // channels: acmod 7 keeps the configured levels, acmod 2 takes the reader's.
  if (!((acmod & 1) != 0 && acmod > 2)) {
    m.ltrtcmixlev = read->ltrtcmixlev;
    m.lorocmixlev = read->lorocmixlev;
  }
  // The surround levels are carried only when bit 2 of acmod is set, that is for codes 4 and up.
  if ((acmod & 4) == 0) {
    m.ltrtsurmixlev = read->ltrtsurmixlev;
    m.lorosurmixlev = read->lorosurmixlev;
  }
  // Without an LFE channel the LFE mix level is not written, so the reader's value is expected.
  if (!c.lfe) m.lfemixlevcod = read->lfemixlevcod;
  return m;
}

TEST(Eac3EncoderReadback, HeaderAndAudioFrameComeBackAsWritten) {
  for (const Case& k : cases()) {
    FrameConfig c;
    k.edit(c);
    verify::Eac3SubstreamTrace trace;
    c.trace = &trace;
    FrameEncoder enc(c);
    verify::Eac3AccessUnitTrace decoded_trace;
    DecoderConfig dc;
    // Metadata-only decoding still fills the decoder trace that is compared with the encoder's
    // below.
    dc.metadata_only = true;
    dc.eac3_trace = &decoded_trace;
    Eac3Decoder decoder(dc);
    for (int frame = 0; frame < 3; ++frame) {
      const std::string what = k.name + ", frame " + std::to_string(frame);
      // A fresh Pcm for each frame; passing the frame index keeps the sine continuous and puts the
      // click in frame 1 only.
      Pcm pcm(enc.channel_count(), enc.samples_per_frame(), frame);
      const auto out = enc.encode_frame(pcm.spans, k.aux);
      ASSERT_TRUE(out.has_value()) << what << ": " << describe(out.error());
      const Bytes& f = *out;

      // One reader for the header and then the audio frame: read_audio_frame continues where the
      // header stopped, so its end position can be checked against the trace.
      BitReader r(f);
      const auto h = read_substream_header(r, f.size());
      ASSERT_TRUE(h.has_value()) << what;
      EXPECT_EQ(h->strmtyp, c.strmtyp) << what;
      EXPECT_EQ(h->substreamid, c.substreamid) << what;
      // E-AC-3 frames carry bsid 16.
      EXPECT_EQ(h->bsid, 16) << what;
      // frame_words counts 16-bit words, so twice it is the frame's size in bytes.
      EXPECT_EQ(h->frame_words * 2u, f.size()) << what;
      EXPECT_EQ(h->sample_rate, c.sample_rate) << what;
      EXPECT_EQ(h->numblkscod, c.numblkscod) << what;
      EXPECT_EQ(h->acmod, c.acmod) << what;
      EXPECT_EQ(h->lfe, c.lfe) << what;
      EXPECT_EQ(h->dialnorm, c.dialnorm) << what;
      // dialnorm2 is expected only in dual mono; in every other mode the reader must leave it
      // empty.
      EXPECT_EQ(h->dialnorm2, c.acmod == Acmod::kDualMono ? c.dialnorm2 : std::nullopt) << what;
      // Independent substreams carry the compr words only with heavy compression configured;
      // dependent ones are checked on compre instead.
      if (c.strmtyp == StreamType::kIndependent) {
        EXPECT_EQ(h->compr.has_value(), c.heavy.has_value()) << what;
        EXPECT_EQ(h->compr2.has_value(), c.heavy2.has_value()) << what;
      } else {
        EXPECT_EQ(h->compre, c.last_dependent) << what;
      }
      EXPECT_EQ(h->chanmap, c.chanmap) << what;
      if (c.strmtyp == StreamType::kIndependent) {
        // Compared with written_mix, so the fields the coding mode does not carry take the
        // reader's values and are not counted as mismatches.
        EXPECT_EQ(h->mix_metadata, written_mix(c, h->mix_metadata)) << what;
      } else if (c.mix_metadata) {
        ASSERT_TRUE(h->mix_metadata.has_value()) << what;
        EXPECT_EQ(h->mix_metadata->dmixmod, c.mix_metadata->dmixmod) << what;
        EXPECT_EQ(h->mix_metadata->ltrtsurmixlev, c.mix_metadata->ltrtsurmixlev) << what;
        EXPECT_EQ(h->mix_metadata->lorosurmixlev, c.mix_metadata->lorosurmixlev) << what;
      }
      EXPECT_EQ(h->bsi_info, c.bsi) << what;

      // numblkscod codes 0 to 3 give 1, 2, 3 and 6 blocks per frame.
      const int blocks = eac3_blocks_per_syncframe(c.numblkscod);
      const auto af = read_audio_frame(r, *h, blocks);
      ASSERT_TRUE(af.has_value()) << what;
      // After the audio frame element the reader must stand exactly at the bit offset where the
      // encoder's trace places block 0.
      EXPECT_EQ(r.position(), trace.blocks[0].bit_offset) << what << ": audio block 0 starts where the trace says";
      // One SNR offset for the frame, unless a channel has its own (a loud
      // block would otherwise get no mantissa): then offsets per block and
      // channel, and fast-gain codes when its gain code is its own too.
      const FrameSyntax& written = detail::EncoderAccess::of(enc).frame;
      // snroffststr 2 when some channel has its own offsets, otherwise 0; the expectation comes
      // from the frame the encoder actually wrote, not from the configuration.
      EXPECT_EQ(af->snroffststr, written.own_offsets() ? 2 : 0) << what;
      EXPECT_TRUE(af->dithflage) << what;
      EXPECT_TRUE(af->bamode) << what;
      EXPECT_EQ(af->skipflde, !k.aux.empty()) << what;
      // Also set when the written frame sends fast-gain codes itself, whatever was configured.
      EXPECT_EQ(af->frmfgaincode, (c.fgaincod >= 0 && c.fgaincod != 4) || written.fgaincodes_sent()) << what;
      EXPECT_EQ(af->transproce, trace.transproce) << what;
      if (c.transient_prenoise && frame == 1) {
        EXPECT_TRUE(trace.transproce) << what << ": the click is flagged";
      }
      const int nfchans = fullbw_channel_count(c.acmod);
      for (int b = 0; b < blocks; ++b) {
        // The first frame codes every channel as one D15 run; later frames
        // split where the strategy search finds it cheaper, but block 0
        // always starts a run.
        for (int ch = 0; ch < nfchans; ++ch) {
          // 1 is a D15 run start and 0 a block that reuses the previous exponents; frame 0 expects
          // exactly [1, 0, 0, …] per channel.
          const int expstr = af->chexpstr[static_cast<std::size_t>(b)][static_cast<std::size_t>(ch)];
          if (frame == 0) {
            EXPECT_EQ(expstr, b == 0 ? 1 : 0) << what << ", block " << b << ", channel " << ch;
          } else if (b == 0) {
            EXPECT_NE(expstr, 0) << what << ", channel " << ch;
          }
        }
        // The LFE follows the same rule, checked only where it is fixed: every block of frame 0
        // and block 0 of later frames.
        if (c.lfe && (frame == 0 || b == 0)) {
          EXPECT_EQ(af->lfeexpstr[static_cast<std::size_t>(b)], b == 0 ? 1 : 0) << what;
        }
        // No case turns coupling on, so no block may use it.
        EXPECT_EQ(af->cplinu[static_cast<std::size_t>(b)], 0) << what;
      }
      // blkswe is expected exactly when some channel switches to short blocks in some block of the
      // encoder's trace.
      bool short_blocks = false;
      for (int b = 0; b < blocks; ++b) {
        for (const auto& ct : trace.blocks[static_cast<std::size_t>(b)].channel_records) short_blocks |= ct.blksw != 0;
      }
      EXPECT_EQ(af->blkswe, short_blocks) << what;

      // The decoder itself accepts the frame and reports the same header.
      const auto decoded = decoder.decode_substream(std::as_bytes(std::span(f)));
      ASSERT_TRUE(decoded.has_value()) << what << ": " << describe(decoded.error());
      ASSERT_TRUE(decoded->has_value()) << what;
      EXPECT_EQ((*decoded)->dialnorm, c.dialnorm) << what;
      EXPECT_EQ((*decoded)->numblkscod, c.numblkscod) << what;
      // last_dependent is reported only for dependent substreams; an independent one reports false
      // even with the flag configured.
      EXPECT_EQ((*decoded)->last_dependent, c.strmtyp == StreamType::kDependent && c.last_dependent) << what;
      // The two traces agree field by field, audio blocks included: even
      // metadata-only decoding reads every block's bit allocation.
      // Dependent substreams join the open unit.
      ASSERT_FALSE(decoded_trace.substreams().empty()) << what;
      // A dependent substream is added to the unit still open, so the frame's trace is the last
      // one, and its index is passed to compare.
      const std::size_t position = decoded_trace.substreams().size() - 1;
      const verify::Eac3SubstreamTrace& d = decoded_trace.substreams()[position];
      const auto rows = verify::compare(trace, d, static_cast<std::size_t>(frame), static_cast<int>(position));
      EXPECT_TRUE(rows.empty()) << what << ":\n" << verify::report(rows, decoded_trace);
      // Beyond what the comparison looks at: the channel counts, and the
      // per-channel vectors whole, channels without processing included.
      EXPECT_EQ(d.fullbw_channels, trace.fullbw_channels) << what;
      EXPECT_EQ(d.channels, trace.channels) << what;
      EXPECT_EQ(d.transprocloc, trace.transprocloc) << what;
      EXPECT_EQ(d.transproclen, trace.transproclen) << what;
    }
  }
}

TEST(Eac3EncoderReadback, SilentFramesReadBack) {
  for (const Case& k : cases()) {
    FrameConfig c;
    k.edit(c);
    if (c.acmod == Acmod::k3_2) c.bitrate_kbps = 640;
    // A silent frame built straight from the configuration, aux included, is expected to read back
    // with coarse and fine SNR offsets of 0, no frame fast-gain code and no transient flag.
    const auto f = build_silent_frame(c, k.aux);
    ASSERT_TRUE(f.has_value()) << k.name;
    BitReader r(*f);
    const auto h = read_substream_header(r, f->size());
    ASSERT_TRUE(h.has_value()) << k.name;
    EXPECT_EQ(h->dialnorm, c.dialnorm) << k.name;
    const auto af = read_audio_frame(r, *h, eac3_blocks_per_syncframe(c.numblkscod));
    ASSERT_TRUE(af.has_value()) << k.name;
    EXPECT_EQ(af->frmcsnroffst, 0) << k.name;
    EXPECT_EQ(af->frmfsnroffst, 0) << k.name;
    EXPECT_FALSE(af->frmfgaincode) << k.name;
    EXPECT_FALSE(af->transproce) << k.name;
  }
}

}  // namespace
}  // namespace ac3::eac3
