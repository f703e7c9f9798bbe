/*
 * Builds AC-3 frames from test specs, decodes them and checks the result against independently
 * computed values: PCM synthesised from the builder's expected spectra, per-bin trace records,
 * parsed bit stream information, and the report and trace the decoder fills in. A second group
 * checks the decoder object itself: output latency per output mode, state carried across a move,
 * and a centre-only frame downmixed to two channels. Each decoding test uses a fresh FrameDecoder,
 * so every comparison starts from silent delay lines and a fresh dither sequence, except where one
 * decoder is deliberately reused.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "ac3_test_frames.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/ac3/transform.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace {

using test::Ac3FrameSpec;
using test::Ac3TestFrame;
using test::build_ac3_frame;

// PCM of consecutive blocks, from spectra, with the decoder's overlap-add,
// starting from silence.
std::vector<float> synthesise(const std::vector<std::array<double, 256>>& spectra, const std::vector<bool>& short_blocks) {
  // Grows by 256 samples per block, so six blocks give the 1536 samples of one frame.
  std::vector<float> pcm;
  // Holds the second half of the previous block's windowed output; it starts at zero, so the first
  // block overlaps silence just as a fresh decoder does.
  std::array<double, 256> delay{};
  std::array<double, 512> x{};
  // Each block's spectrum yields 512 windowed samples in x; short blocks go through the paired
  // 256-point transform instead of the 512-point one.
  for (std::size_t b = 0; b < spectra.size(); ++b) {
    if (short_blocks[b]) {
      imdct256_pair_windowed(spectra[b], x, true);
    } else {
      imdct512_windowed(spectra[b], x, true);
    }
    // Output sample n is the new first half plus the saved tail, doubled. For example, x[10] = 0.1
    // and delay[10] = 0.05 give 0.3f.
    for (int n = 0; n < 256; ++n) pcm.push_back(static_cast<float>(2.0 * (x[n] + delay[n])));
    // This must follow the output loop, because it overwrites the tail that loop has just read.
    for (int n = 0; n < 256; ++n) delay[n] = x[256 + n];
  }
  return pcm;
}

// Decodes the frame built from spec and, for every output channel, compares all 1536 samples with
// PCM synthesised from the builder's expected spectra for that channel across the six blocks.
void expect_spectra_decode(const Ac3FrameSpec& spec, const char* what) {
  const Ac3TestFrame frame = build_ac3_frame(spec);
  FrameDecoder decoder;
  const auto decoded = decoder.decode_frame(frame.span());
  ASSERT_TRUE(decoded.has_value()) << what << ": " << describe(decoded.error());
  // Channels come in the order of the full-bandwidth channels first and then the LFE, so for acmod
  // 7 with LFE, nf is 5 and the LFE is channel 5 of 6.
  const int nf = a52_nfchans[spec.acmod];
  const std::size_t nch = static_cast<std::size_t>(nf + (spec.lfe ? 1 : 0));
  ASSERT_EQ(decoded->channels.size(), nch) << what;
  for (std::size_t c = 0; c < nch; ++c) {
    std::vector<std::array<double, 256>> spectra;
    std::vector<bool> short_blocks;
    for (int b = 0; b < 6; ++b) {
      spectra.push_back(frame.expected[b][c]);
      // The LFE index is never below nf, so it always takes the long transform, whatever blksw
      // holds.
      short_blocks.push_back(static_cast<int>(c) < nf && spec.blocks[b].blksw[c]);
    }
    const std::vector<float> expected = synthesise(spectra, short_blocks);
    double energy = 0.0;
    // The energy check keeps a frame that decodes to pure silence from passing just because both
    // sides are zero.
    for (int i = 0; i < 1536; ++i) {
      energy += static_cast<double>(expected[i]) * expected[i];
      ASSERT_NEAR(decoded->channels[c][i], expected[i], 1e-6) << what << " channel " << c << " sample " << i;
    }
    EXPECT_GT(energy, 0.0) << what << " channel " << c;
  }
}

// Each case turns on a different part of the syntax on top of the same base; every case must
// decode to the synthesised PCM to within 1e-6.
TEST(Ac3DecoderFrames, SpectraOfWrittenFrames) {
  struct Case {
    const char* what;
    Ac3FrameSpec spec;
  };
  std::vector<Case> cases;
  Ac3FrameSpec base;
  base.csnroffst = 12;
  base.mantissa_seed = 3;
  // The base frame size code leaves room for a 2/0 frame; cases with more channels raise it.
  base.frmsizecod = 28;
  {
    Ac3FrameSpec s = base;
    s.rematflg = std::array<bool, 4>{true, false, true, true};
    cases.push_back({"2/0 with rematrixing", s});
  }
  {
    Ac3FrameSpec s = base;
    s.acmod = 7;
    s.lfe = true;
    s.frmsizecod = 36;
    s.coupling_block = 0;
    s.cplbegf = 3;
    s.cplendf = 10;
    s.mstrcplco = 1;
    s.cplcoexp = 2;
    s.cplcomant = 9;
    // One blksw flag per full-bandwidth channel, five for 3/2; blocks 1 and 4 switch different
    // channels so both transforms meet in the overlap-add.
    s.blocks[1].blksw = {true, false, false, true, false};
    s.blocks[4].blksw = {false, true, true, false, true};
    s.blocks[3].new_exponents = true;
    cases.push_back({"3/2+LFE with coupling and short blocks", s});
  }
  {
    Ac3FrameSpec s = base;
    s.coupling_block = 0;
    s.cplbegf = 0;
    s.cplendf = 6;
    s.phsflginu = true;
    // Phase flags are set for coupling bands 1 and 3 only, so both flipped and unflipped bands are
    // checked.
    s.phsflg[1] = s.phsflg[3] = true;
    s.cplcomant = 5;
    s.rematflg = std::array<bool, 4>{true, true, false, false};
    cases.push_back({"2/0 coupling with phase flags and two rematrixing bands", s});
  }
  {
    Ac3FrameSpec s = base;
    // Coupling starts in block 2 rather than block 0, so blocks 0 and 1 decode uncoupled.
    s.coupling_block = 2;
    s.cplbegf = 4;
    s.cplendf = 9;
    s.one_coupling_band = true;
    s.blocks[2].new_exponents = true;
    cases.push_back({"coupling from block 2", s});
  }
  {
    Ac3FrameSpec s = base;
    s.acmod = 0;
    s.lfe = true;
    s.strategy = ExpStrategy::kD25;
    cases.push_back({"1+1 with LFE, D25", s});
  }
  {
    Ac3FrameSpec s = base;
    s.acmod = 4;
    s.strategy = ExpStrategy::kD45;
    s.fscod = 1;
    s.frmsizecod = 29;
    s.chbwcod = 37;
    cases.push_back({"2/1 at 44.1 kHz, D45", s});
  }
  {
    Ac3FrameSpec s = base;
    s.acmod = 3;
    s.fscod = 2;
    DeltaBitAllocation d;
    d.nseg = 2;
    d.offset = {10, 3};
    d.length = {6, 9};
    d.ba = {7, 0};
    s.delta = d;
    cases.push_back({"3/0 at 32 kHz with delta bit allocation", s});
  }
  // A failed assertion inside expect_spectra_decode stops only that call, so the remaining cases
  // still run and report.
  for (const auto& c : cases) expect_spectra_decode(c.spec, c.what);
}

// With no mantissa bits, every nonzero sample in channel 0 comes from the dither generator, so the
// expected PCM is rebuilt by drawing from a fresh DitherGenerator in the decoder's order.
TEST(Ac3DecoderFrames, DitherFillsCoupledBinsWithoutBits) {
  // Every bap is 0: channel 0 is dithered below the coupling start and in its
  // coupled bins (scaled by the coupling exponent); channel 1 is silent.
  Ac3FrameSpec spec;
  spec.coupling_block = 0;
  spec.cplbegf = 2;
  spec.cplendf = 5;
  spec.dithflag = {true, false};
  spec.exponent = 7;
  spec.cplabsexp = 6;
  spec.cplcomant = 4;
  const Ac3TestFrame frame = build_ac3_frame(spec);
  FrameDecoder decoder;
  const auto decoded = decoder.decode_frame(frame.span());
  ASSERT_TRUE(decoded.has_value());

  // Coupling bins run from 37 + 12 * cplbegf to 37 + 12 * (cplendf + 3); with cplbegf 2 and
  // cplendf 5 that is bins 61 up to 133.
  const int start = 37 + 12 * 2, end = 37 + 12 * 8;
  const double co = coupling::decode_coordinate({0, 4}, 0, 4);
  DitherGenerator dither;
  // All six blocks share one generator, so block b continues the sequence where block b - 1
  // stopped; channel 1 draws nothing because its dithflag is off.
  std::vector<std::array<double, 256>> spectra(6);
  for (auto& s : spectra) {
    s.fill(0.0);
    // Below the coupling start, each dither value is scaled by 2^-7, from the spec's exponent of
    // 7.
    for (int k = 0; k < start; ++k) s[k] = dither.next() * std::ldexp(1.0, -7);
    // Coupled bins use exponent 12, twice cplabsexp, times the decoded coupling coordinate and a
    // factor of 8. The order of the draws, bins ascending, must match the decoder's or every
    // sample shifts.
    for (int k = start; k < end; ++k) s[k] = dither.next() * std::ldexp(1.0, -12) * co * 8.0;
  }
  const std::vector<float> expected = synthesise(spectra, std::vector<bool>(6, false));
  for (int i = 0; i < 1536; ++i) {
    ASSERT_NEAR(decoded->channels[0][i], expected[i], 1e-7) << i;
    // Channel 1 must be exactly zero: with neither mantissas nor dither, nothing may leak into it.
    ASSERT_EQ(decoded->channels[1][i], 0.0f) << i;
  }
}

// The trace records what every bin decoded to before rematrixing: the
// coupled channels' coupling bins as decoupled, dither where a channel's
// bins have no mantissa, exact zeros where they have neither.
TEST(Ac3DecoderFrames, TraceHoldsEachBinsDecodedValue) {
  // This is the 3/2 + LFE coupled case of SpectraOfWrittenFrames, with block 4 silent and no short
  // blocks there, compared in the frequency domain instead of as PCM.
  Ac3FrameSpec spec;
  spec.csnroffst = 12;
  spec.mantissa_seed = 3;
  spec.acmod = 7;
  spec.lfe = true;
  spec.frmsizecod = 36;
  spec.coupling_block = 0;
  spec.cplbegf = 3;
  spec.cplendf = 10;
  spec.mstrcplco = 1;
  spec.cplcoexp = 2;
  spec.cplcomant = 9;
  spec.blocks[1].blksw = {true, false, false, true, false};
  spec.blocks[3].new_exponents = true;
  spec.blocks[4].silent = true;
  {
    const Ac3TestFrame frame = build_ac3_frame(spec);
    verify::FrameTrace trace;
    DecoderConfig dc;
    dc.trace = &trace;
    FrameDecoder decoder(dc);
    ASSERT_TRUE(decoder.decode_frame(frame.span()).has_value());
    // 37 + 12 * 13 = 193 bins, the coupling end for cplendf 10; the decoupled bins extend each
    // coupled channel's record this far.
    const std::size_t cplendmant = 37 + 12 * (10 + 3);
    for (std::size_t b = 0; b < 6; ++b) {
      for (std::size_t ch = 0; ch < 6; ++ch) {
        const verify::StreamTrace& st = trace.blocks[b].streams[ch];
        // Every channel but the LFE is coupled.
        ASSERT_EQ(st.coefficients.size(), ch < 5 ? cplendmant : 7u) << "block " << b << " channel " << ch;
        for (std::size_t k = 0; k < st.coefficients.size(); ++k) {
          // Exact equality, with no tolerance: the trace is taken before the inverse transform, so
          // there is no rounding to allow for.
          ASSERT_EQ(st.coefficients[k], frame.expected[b][ch][k]) << "block " << b << " channel " << ch << " bin " << k;
        }
      }
    }
  }
  // Without any mantissa: channel 0 dithered, channel 1 silent.
  Ac3FrameSpec quiet;
  quiet.coupling_block = 0;
  quiet.cplbegf = 2;
  quiet.cplendf = 5;
  quiet.dithflag = {true, false};
  quiet.exponent = 7;
  quiet.cplabsexp = 6;
  quiet.cplcomant = 4;
  const Ac3TestFrame frame = build_ac3_frame(quiet);
  verify::FrameTrace trace;
  DecoderConfig dc;
  dc.trace = &trace;
  FrameDecoder decoder(dc);
  ASSERT_TRUE(decoder.decode_frame(frame.span()).has_value());
  // The same bounds as the dither test, 61 and 133, and the record length for both channels is the
  // coupling end, 133.
  const int start = 37 + 12 * 2, end = 37 + 12 * 8;
  const double co = coupling::decode_coordinate({0, 4}, 0, 4);
  DitherGenerator dither;
  // The generator is drawn across blocks and bins in the same order as the decoder, so block b's
  // values follow on from block b - 1's.
  for (std::size_t b = 0; b < 6; ++b) {
    const auto& dithered = trace.blocks[b].streams[0].coefficients;
    const auto& silent = trace.blocks[b].streams[1].coefficients;
    ASSERT_EQ(dithered.size(), static_cast<std::size_t>(end));
    ASSERT_EQ(silent.size(), static_cast<std::size_t>(end));
    for (int k = 0; k < end; ++k) {
      const double scale = k < start ? std::ldexp(1.0, -7) : std::ldexp(1.0, -12) * co * 8.0;
      EXPECT_DOUBLE_EQ(dithered[static_cast<std::size_t>(k)], dither.next() * scale) << "block " << b << " bin " << k;
      EXPECT_EQ(silent[static_cast<std::size_t>(k)], 0.0) << "block " << b << " bin " << k;
    }
  }
}

TEST(Ac3DecoderFrames, BitStreamInformation) {
  Ac3FrameSpec spec;
  spec.acmod = 7;
  spec.lfe = true;
  spec.fscod = 1;
  // frmsizecod 27 sits in row 13 of the bit-rate table, which is why 320 kbit/s is expected below.
  spec.frmsizecod = 27;
  spec.bsmod = 5;
  spec.cmixlev = 2;
  spec.surmixlev = 0;
  spec.dialnorm = 17;
  spec.compr = 0x33;
  spec.langcode = true;
  spec.audprodi = std::array<unsigned, 2>{20, 1};
  spec.copyrightb = true;
  spec.origbs = false;
  spec.timecod1 = std::array<unsigned, 3>{12, 34, 5};
  spec.timecod2 = std::array<unsigned, 3>{6, 29, 63};
  // Blocks 2 switch channels 1 and 4; the decoded blksw is indexed by channel and then by block,
  // hence blksw[1][2] and blksw[4][2].
  spec.blocks[2].blksw = {false, true, false, false, true};
  spec.blocks[1].dynrng = 0x81;
  FrameDecoder decoder;
  const auto f = decoder.decode_frame(build_ac3_frame(spec).span());
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->sample_rate, SampleRate::k44100);
  EXPECT_EQ(f->bitrate_kbps, 320);
  EXPECT_EQ(f->bsid, 8);
  EXPECT_EQ(f->bsmod, 5);
  EXPECT_EQ(f->bsi_info.bsmod, meta::BitstreamMode::kCommentary);
  EXPECT_EQ(f->acmod, Acmod::k3_2);
  EXPECT_TRUE(f->lfe);
  EXPECT_EQ(f->cmixlev, meta::CentreMixLevel::kMinus6dB);
  EXPECT_EQ(f->surmixlev, meta::SurroundMixLevel::kMinus3dB);
  EXPECT_EQ(f->dialnorm, 17);
  EXPECT_EQ(f->compr, std::optional<std::uint8_t>(0x33));
  EXPECT_TRUE(f->bsi_info.langcode);
  ASSERT_TRUE(f->bsi_info.audprodi.has_value());
  EXPECT_EQ(f->bsi_info.audprodi->mixlevel, 20);
  EXPECT_EQ(f->bsi_info.audprodi->roomtyp, meta::RoomType::kLarge);
  EXPECT_TRUE(f->bsi_info.copyrightb);
  EXPECT_FALSE(f->bsi_info.origbs);
  ASSERT_TRUE(f->bsi_info.timecod1.has_value());
  EXPECT_EQ(*f->bsi_info.timecod1, (meta::TimeCodeCoarse{12, 34, 5}));
  ASSERT_TRUE(f->bsi_info.timecod2.has_value());
  EXPECT_EQ(*f->bsi_info.timecod2, (meta::TimeCodeFine{6, 29, 63}));
  // No xbsi fields were written, so the alternate BSI must compare equal to a default one.
  EXPECT_EQ(f->alternate_bsi, meta::AlternateBsi{});
  EXPECT_FALSE(f->dialnorm2.has_value());
  EXPECT_EQ(f->dynrng, (std::array<std::uint8_t, 6>{0, 0x81, 0x81, 0x81, 0x81, 0x81}));
  ASSERT_EQ(f->blksw.size(), 5u);
  EXPECT_TRUE(f->blksw[1][2]);
  EXPECT_TRUE(f->blksw[4][2]);
  EXPECT_FALSE(f->blksw[1][1]);
  EXPECT_FALSE(f->concealed);

  // The same decoder is reused, so this also checks that the second programme's fields come from
  // this frame and not from the 3/2 frame before.
  Ac3FrameSpec dual;
  dual.acmod = 0;
  dual.dialnorm2 = 9;
  dual.compr2 = 0x44;
  dual.langcod2e = true;
  dual.audprodi2 = std::array<unsigned, 2>{3, 2};
  dual.blocks[0].dynrng2 = 0x12;
  const auto d = decoder.decode_frame(build_ac3_frame(dual).span());
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->dialnorm2, std::optional<std::int32_t>(9));
  EXPECT_EQ(d->compr2, std::optional<std::uint8_t>(0x44));
  EXPECT_TRUE(d->bsi_info.langcod2e);
  ASSERT_TRUE(d->bsi_info.audprodi2.has_value());
  EXPECT_EQ(d->bsi_info.audprodi2->roomtyp, meta::RoomType::kSmall);
  // dynrng2 is written in block 0 only and must still hold in block 5.
  EXPECT_EQ(d->dynrng2[5], 0x12);
}

TEST(Ac3DecoderFrames, MetadataOnly) {
  Ac3FrameSpec spec;
  spec.csnroffst = 12;
  spec.mantissa_seed = 5;
  spec.blocks[3].blksw = {true, false};
  spec.blocks[2].dynrng = 0x40;
  const Ac3TestFrame frame = build_ac3_frame(spec);
  DecoderConfig config;
  // Metadata-only decoding parses the syntax but fills no PCM, while concealment stays enabled.
  config.metadata_only = true;
  config.concealment = 1;
  FrameDecoder decoder(config);
  const auto f = decoder.decode_frame(frame.span());
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->channels.empty());
  EXPECT_EQ(f->acmod, Acmod::k2_0);
  // blksw is indexed by channel and then by block: channel 0, block 3.
  EXPECT_TRUE(f->blksw[0][3]);
  EXPECT_EQ(f->dynrng[4], 0x40);
  // Nothing was transformed, so a fade from the stored frame is silent.
  std::vector<std::uint8_t> bad = frame.bytes;
  // One flipped bit in the frame body makes this copy fail to decode, so with concealment on it
  // comes back as a concealed frame.
  bad[40] ^= 1;
  const auto c = decoder.decode_frame(std::as_bytes(std::span<const std::uint8_t>(bad)));
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(c->concealed);
  for (const auto& channel : c->channels) {
    for (float v : channel) ASSERT_EQ(v, 0.0f);
  }
}

// A 3/2 + LFE coupled frame that sets every field the report and trace record: dither flags, a
// skip field in block 2, short blocks in block 2, new exponents in block 4, and one delta segment.
Ac3FrameSpec reported_spec() {
  Ac3FrameSpec spec;
  spec.acmod = 7;
  spec.lfe = true;
  spec.frmsizecod = 36;
  spec.coupling_block = 0;
  spec.cplbegf = 4;
  spec.cplendf = 11;
  spec.csnroffst = 14;
  spec.fsnroffst = 5;
  spec.mantissa_seed = 9;
  spec.dithflag = {true, false, true, false, false};
  spec.blocks[2].skipl = 17;
  spec.blocks[2].blksw = {false, true, false, false, true};
  spec.blocks[4].new_exponents = true;
  DeltaBitAllocation d;
  d.nseg = 1;
  d.offset = {20};
  d.length = {4};
  d.ba = {6};
  spec.delta = d;
  return spec;
}

TEST(Ac3DecoderFrames, ReportAndTrace) {
  const Ac3FrameSpec spec = reported_spec();
  const Ac3TestFrame frame = build_ac3_frame(spec);
  DecodeReport report;
  // A nonzero starting value shows that the decoder clears the report rather than adding to it.
  report.emdf_count = 5;  // reset by the decoder
  verify::FrameTrace trace;
  DecoderConfig config;
  config.report = &report;
  config.trace = &trace;
  FrameDecoder decoder(config);
  ASSERT_TRUE(decoder.decode_frame(frame.span()).has_value());

  EXPECT_TRUE(report.filled);
  EXPECT_EQ(report.nfchans, 5);
  EXPECT_TRUE(report.lfeon);
  EXPECT_EQ(report.blocks, 6);
  EXPECT_TRUE(report.expstre);
  EXPECT_EQ(report.emdf_count, 0);
  for (int b = 0; b < 6; ++b) {
    const auto& r = report.block[b];
    EXPECT_EQ(r.reached, 1) << b;
    // Dither flags are packed with channel 0 in bit 0; {1,0,1,0,0} gives 0b00101.
    EXPECT_EQ(r.dithflag, 0b00101) << b;
    // Block 2's blksw {0,1,0,0,1} sets bits 1 and 4, which is 0b10010.
    EXPECT_EQ(r.blksw, b == 2 ? 0b10010 : 0) << b;
    EXPECT_EQ(r.cplinu, 1) << b;
    EXPECT_EQ(r.delta, 1) << b;
    EXPECT_EQ(r.rematrixing, 0) << b;
    EXPECT_EQ(r.skiple, b == 2 ? 1 : 0) << b;
    EXPECT_EQ(r.skipl, b == 2 ? 17 : 0) << b;
    // Exponents are new in block 0 and in block 4 (new_exponents) and reused elsewhere, which the
    // report gives as strategy 1 and 0.
    const std::uint8_t strategy = (b == 0 || b == 4) ? 1 : 0;
    EXPECT_EQ(r.expstr, (std::array<std::uint8_t, 6>{strategy, strategy, strategy, strategy, strategy, strategy}))
        << b;
    EXPECT_EQ(r.cplexpstr, strategy) << b;
  }

  EXPECT_EQ(trace.fullbw_channels, 5);
  EXPECT_EQ(trace.channels, 6);
  // cplbegf 4 gives 37 + 12 * 4 = 85; cplendf 11 gives 37 + 12 * 14 = 205.
  const int cplstrtmant = 37 + 12 * 4, cplendmant = 37 + 12 * 14;
  for (int b = 0; b < 6; ++b) {
    const auto& t = trace.blocks[b];
    EXPECT_TRUE(t.reached);
    EXPECT_TRUE(t.bit_allocation_computed);
    // A block's recorded offset is the bit position of its first field, the blksw of channel 0.
    EXPECT_EQ(t.bit_offset, frame.fields.at("b" + std::to_string(b) + ".blksw.0").position) << b;
    // The delta allocation is sent in block 0 only; later blocks reuse it, so deltbaie is 1 just
    // there while every block reports delta in use.
    EXPECT_EQ(t.deltbaie, b == 0 ? 1 : 0);
    ASSERT_EQ(t.streams.size(), 7u);  // five channels, the LFE, the coupling channel
    for (int ch = 0; ch < 5; ++ch) {
      // Coupled channels carry exponents only up to the coupling start; above it, their values
      // come from the coupling channel.
      EXPECT_EQ(t.streams[ch].exponents.size(), static_cast<std::size_t>(cplstrtmant));
      EXPECT_EQ(t.streams[ch].delta.nseg, 1);
      // The SNR offset combines csnroffst and fsnroffst as 4 * (16 * (csnroffst - 15) +
      // fsnroffst): 4 * (16 * (14 - 15) + 5) = -44.
      EXPECT_EQ(t.streams[ch].snr_offset, 4 * (16 * (14 - 15) + 5));
    }
    // The LFE record is 7 bins long and carries no delta segments, since the delta belongs to the
    // full-bandwidth channels.
    EXPECT_EQ(t.streams[5].exponents.size(), 7u);
    EXPECT_EQ(t.streams[5].delta.nseg, 0);
    const auto& cpl = t.streams[6];
    ASSERT_EQ(cpl.exponents.size(), static_cast<std::size_t>(cplendmant));
    EXPECT_EQ(cpl.exponents[0], 24);
    // The coupling channel's first coded exponent is twice cplabsexp.
    EXPECT_EQ(cpl.exponents[cplstrtmant], 2 * spec.cplabsexp);
    // The coupling record starts at bin 0 but has no allocation below the coupling start.
    EXPECT_EQ(cpl.baps[cplstrtmant - 1], 0);
    EXPECT_NE(cpl.mask[bin_to_band(cplstrtmant)], 0);
    EXPECT_EQ(cpl.mask[0], 0);
  }

  // A later frame that runs out part-way leaves both records as far as it got.
  Ac3FrameSpec long_skips = spec;
  // With skip fields of 511 bytes in two blocks and overflow allowed, the builder writes more than
  // the frame holds, so the tail of the syntax falls past the last byte.
  long_skips.blocks[2].skipl = 511;
  long_skips.blocks[3].skipl = 511;
  long_skips.allow_overflow = true;
  const Ac3TestFrame cut = build_ac3_frame(long_skips);
  int last = 0;  // the block during which the frame runs out
  // Advances while the next block's first field still lies inside the frame's bits. For example,
  // if block 3 starts past the end, the loop stops with last at 2, the block the decoder is in
  // when the data runs out.
  while (last < 5 && cut.fields.at("b" + std::to_string(last + 1) + ".blksw.0").position < cut.bytes.size() * 8) {
    ++last;
  }
  ASSERT_LT(last, 5);
  const auto failed = decoder.decode_frame(cut.span());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), DecodeError::kTruncated);
  // The same decoder and the same report and trace are reused, so these records are this frame's
  // and end exactly at the block where it ran out.
  EXPECT_EQ(report.block[last].reached, 1);
  EXPECT_EQ(report.block[last + 1].reached, 0);
  EXPECT_TRUE(trace.blocks[last].reached);
  EXPECT_FALSE(trace.blocks[last + 1].reached);
  // A block that was never reached has no stream records at all, not even empty ones.
  EXPECT_TRUE(trace.blocks[last + 1].streams.empty());
}

}  // namespace
}  // namespace ac3

namespace ac3 {
namespace {

TEST(Ac3DecoderObject, OutputLatency) {
  struct Case {
    OutputMode mode;
    bool phase_shift;
    int latency;
  };
  // Only Lt/Rt output with the phase shift has a delay of 63 samples; an out-of-range mode value
  // falls back to zero latency.
  const Case cases[] = {{OutputMode::kLtRt, true, 63},     {OutputMode::kLtRt, false, 0},
                        {OutputMode::kLoRo, true, 0},      {OutputMode::kAsCoded, true, 0},
                        {static_cast<OutputMode>(9), true, 0}};
  for (const Case& c : cases) {
    DecoderConfig config;
    config.output.mode = c.mode;
    config.output.phase_shift = c.phase_shift;
    EXPECT_EQ(FrameDecoder(config).output_latency_samples(), c.latency) << int(c.mode) << " " << c.phase_shift;
  }
  EXPECT_EQ(FrameDecoder().output_latency_samples(), 0);
}

TEST(Ac3DecoderObject, MovedDecoderContinuesTheStream) {
  Ac3FrameSpec spec;
  spec.csnroffst = 12;
  spec.dithflag = {true, false};
  std::vector<Ac3TestFrame> frames;
  // The three frames differ only in their mantissas, so any mismatch comes from state carried
  // between frames.
  for (unsigned seed = 1; seed <= 3; ++seed) {
    spec.mantissa_seed = seed;
    frames.push_back(build_ac3_frame(spec));
  }
  FrameDecoder one;
  std::vector<DecodedFrame> reference;
  // One decoder decodes the three frames in sequence; its output is the reference for the moved
  // decoders.
  for (const auto& f : frames) reference.push_back(*one.decode_frame(f.span()));

  FrameDecoder first;
  ASSERT_TRUE(first.decode_frame(frames[0].span()).has_value());
  // The move happens between frames 0 and 1, and the assignment between frames 1 and 2, so both
  // the constructor and the assignment must carry the state.
  FrameDecoder second(std::move(first));
  const auto b = second.decode_frame(frames[1].span());
  FrameDecoder third;
  third = std::move(second);
  std::vector<std::vector<float>> pcm(2, std::vector<float>(1536));
  std::vector<std::span<float>> out(pcm.begin(), pcm.end());
  // Writing into caller spans leaves the returned channels empty, while metadata such as the two
  // blksw rows of 2/0 is still filled.
  const auto c = third.decode_frame_into(frames[2].span(), out);
  ASSERT_TRUE(b.has_value());
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(b->channels, reference[1].channels);
  EXPECT_EQ(pcm, reference[2].channels);  // delay lines and dither carried over
  EXPECT_TRUE(c->channels.empty());
  EXPECT_EQ(c->blksw.size(), 2u);
}

}  // namespace
}  // namespace ac3

namespace ac3 {
namespace {

TEST(Ac3DecoderObject, CentreFrameDownmixedToTwoChannels) {
  Ac3FrameSpec spec;
  // acmod 1 has a single full-bandwidth channel, so the plain decode gives one channel to downmix
  // from.
  spec.acmod = 1;
  spec.csnroffst = 12;
  spec.mantissa_seed = 8;
  const Ac3TestFrame frame = build_ac3_frame(spec);
  FrameDecoder plain;
  const auto centre = plain.decode_frame(frame.span());
  ASSERT_TRUE(centre.has_value());
  for (const OutputMode mode : {OutputMode::kLoRo, OutputMode::kLtRt}) {
    DecoderConfig config;
    config.output.mode = mode;
    // Without the phase shift, Lt/Rt and Lo/Ro must give identical outputs for a frame with only a
    // centre channel.
    config.output.phase_shift = false;
    FrameDecoder vectors(config);
    const auto a = vectors.decode_frame(frame.span());
    ASSERT_TRUE(a.has_value());
    ASSERT_EQ(a->channels.size(), 2u);
    FrameDecoder spans(config);
    // The 9.0 prefill shows that every sample of both spans is overwritten.
    std::vector<std::vector<float>> pcm(2, std::vector<float>(1536, 9.0f));
    std::vector<std::span<float>> out(pcm.begin(), pcm.end());
    ASSERT_TRUE(spans.decode_frame_into(frame.span(), out).has_value());
    for (int i = 0; i < 1536; ++i) {
      // Each output is the centre sample times 1/√2, worked in double and rounded to float once,
      // and it must match bit for bit on both APIs.
      const float expected = static_cast<float>(static_cast<double>(centre->channels[0][i]) * 0.7071067811865476);
      ASSERT_EQ(a->channels[0][i], expected) << int(mode) << " " << i;
      ASSERT_EQ(a->channels[1][i], expected) << int(mode) << " " << i;
      ASSERT_EQ(pcm[0][i], expected) << int(mode) << " " << i;
      ASSERT_EQ(pcm[1][i], expected) << int(mode) << " " << i;
    }
  }
}

}  // namespace
}  // namespace ac3
