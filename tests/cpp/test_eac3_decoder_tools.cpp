// The coding tools of E-AC-3 audio blocks through the decoder, with crafted
// frames from the test-side writer: rematrixing, standard and enhanced
// coupling, spectral extension, the adaptive hybrid transform, delta bit
// allocation, and the block syntax's error table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "eac3_test_frames.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace {

using test::Eac3FrameSpec;
using test::Eac3TestFrame;
using test::write_eac3_frame;

// A 2/0 frame of pseudo-random mantissas over exponents near 12, dither off.
Eac3FrameSpec noisy_stereo() {
  // Dither off means every decoder produces the same PCM from this frame, so outputs can be
  // compared exactly. The fixed mantissa seed gives the same frame on every call.
  Eac3FrameSpec s;
  s.frame_words = 1024;
  s.exponent = 12;
  s.mantissa_seed = 7;
  s.dithflage = true;
  s.dither = false;
  return s;
}

// A fresh decoder is built on each call, so no state carries over between calls. An empty result
// means either a decode error or a success with no substream; the tests treat empty as failure.
std::vector<std::vector<float>> decode_pcm(const Eac3TestFrame& frame, DecoderConfig config = {}) {
  Eac3Decoder decoder(config);
  const auto result = decoder.decode_substream(frame.view());
  EXPECT_TRUE(result.has_value()) << describe(result.error());
  if (!result || !*result) return {};
  return (*result)->channels;
}

double energy(const std::vector<float>& x) {
  double e = 0.0;
  for (float v : x) e += static_cast<double>(v) * v;
  return e;
}

// An ASSERT failure here returns only from this helper, not from the calling test, which goes on
// to its remaining checks.
void expect_finite_and_audible(const std::vector<std::vector<float>>& pcm) {
  ASSERT_FALSE(pcm.empty());
  for (const auto& channel : pcm) {
    for (float v : channel) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(energy(channel), 0.0);
  }
}

TEST(Eac3DecoderTools, RematrixingGivesSumAndDifference) {
  // Bins below 13, which no rematrixing band covers, decode as exact zeros,
  // so by linearity the rematrixed frame is the plain frame's sum and
  // difference.
  Eac3FrameSpec plain = noisy_stereo();
  plain.quiet_below = 13;
  Eac3FrameSpec rematrixed = plain;
  rematrixed.rematflg = {true, true, true, true};
  DecodeReport report;
  DecoderConfig config;
  config.report = &report;
  // Only the rematrixed decode writes into report, so the rematrixing check below concerns frame b
  // alone.
  const auto a = decode_pcm(write_eac3_frame(plain));
  const auto b = decode_pcm(write_eac3_frame(rematrixed), config);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  expect_finite_and_audible(a);
  EXPECT_EQ(report.block[0].rematrixing, 1);
  double worst = 0.0;
  double peak = 0.0;
  for (std::size_t n = 0; n < a[0].size(); ++n) {
    const double sum = a[0][n] + a[1][n];
    const double difference = a[0][n] - a[1][n];
    // worst tracks the largest deviation over both channels: b's left against a's sum, and b's
    // right against a's difference.
    worst = std::max({worst, std::fabs(b[0][n] - sum), std::fabs(b[1][n] - difference)});
    peak = std::max(peak, static_cast<double>(std::fabs(a[0][n])));
  }
  // The bound is relative to a's peak on channel 0, so it scales with the decoded level rather
  // than fixing an absolute error.
  EXPECT_LT(worst, 1e-5 * peak);
}

TEST(Eac3DecoderTools, CoupledChannelsShareTheCouplingChannel) {
  // Nothing of either channel below the coupling start: both channels are
  // the coupling channel times the same coordinates.
  Eac3FrameSpec s = noisy_stereo();
  s.cplinu.fill(true);
  // quiet_below 61 matches the coupling start bin 61 checked below, so each channel holds nothing
  // of its own below the coupled region.
  s.quiet_below = 61;
  s.cplcoexp = 1;
  s.cplcomant = 5;
  verify::Eac3AccessUnitTrace trace;
  DecoderConfig config;
  config.eac3_trace = &trace;
  const auto pcm = decode_pcm(write_eac3_frame(s), config);
  expect_finite_and_audible(pcm);
  // Exact equality is expected: identical coupling coordinates applied to one coupling channel
  // leave no rounding difference.
  EXPECT_EQ(pcm[0], pcm[1]);
  // The third block of the frame is inspected; the coupling start and end bins are checked there
  // along with the third exponent stream's start.
  const auto& block = trace.substream(0).blocks[2];
  EXPECT_EQ(block.cplinu, 1);
  EXPECT_EQ(block.cplstrtmant, 61);
  EXPECT_EQ(block.cplendmant, 169);
  ASSERT_EQ(block.streams.size(), 3u);
  EXPECT_EQ(block.streams[2].start_bin, 61);
  ASSERT_EQ(block.channel_records.size(), 2u);
  EXPECT_EQ(block.channel_records[1].cplco.size(), 9u);
}

TEST(Eac3DecoderTools, SpectralExtensionFillsTheRegionAboveItsBeginBin) {
  Eac3FrameSpec s = noisy_stereo();
  s.spx = Eac3FrameSpec::Spx{};
  Eac3FrameSpec faint = s;
  // Both frames differ only in coordinates, so the energy ratio below isolates what spectral
  // extension adds.
  faint.spx->spxcoexp = 15;  // coordinates near zero: the region stays nearly empty
  faint.spx->spxcomant = 0;
  verify::Eac3AccessUnitTrace trace;
  DecoderConfig config;
  config.eac3_trace = &trace;
  const auto loud = decode_pcm(write_eac3_frame(s), config);
  const auto quiet = decode_pcm(write_eac3_frame(faint));
  expect_finite_and_audible(loud);
  EXPECT_GT(energy(loud[0]), 1.5 * energy(quiet[0]));
  const auto& block = trace.substream(0).blocks[0];
  EXPECT_EQ(block.spxinu, 1);
  // The extension covers bins 73 to 133 and copies from bin 25 upward. The channel's own mantissas
  // end at the extension's begin bin, as endmant 73 shows.
  EXPECT_EQ(block.spx_start_bin, 73);
  EXPECT_EQ(block.spx_end_bin, 133);
  EXPECT_EQ(block.spx_copy_start_bin, 25);
  EXPECT_EQ(block.streams[0].endmant, 73);
  EXPECT_EQ(block.channel_records[0].spxco.size(), 4u);
  EXPECT_EQ(block.channel_records[0].spxblnd, 8);
}

TEST(Eac3DecoderTools, ToolCombinationsDecodeAndTwoDecodersAgree) {
  std::vector<std::pair<std::string, Eac3FrameSpec>> cases;
  {
    Eac3FrameSpec s = noisy_stereo();
    // acmod 7 is 3/2. The LFE and five channels need the larger 2048-word frame.
    s.acmod = 7;
    s.lfe = true;
    s.frame_words = 2048;
    s.cplinu.fill(true);
    s.ecpl = Eac3FrameSpec::Ecpl{};
    // The case is stored as a copy, so the edits to s that follow change only the second case.
    cases.emplace_back("3/2 enhanced coupling", s);
    s.ecpl->angle_interpolation = true;
    s.ecpl->transient = true;
    s.spx = Eac3FrameSpec::Spx{};
    s.spx->begf = 5;
    cases.emplace_back("3/2 enhanced coupling and spectral extension", s);
  }
  {
    Eac3FrameSpec s = noisy_stereo();
    s.cplinu.fill(true);
    s.spx = Eac3FrameSpec::Spx{};
    // Rematrixing is enabled in alternate bands only.
    s.rematflg = {true, false, true, false};
    cases.emplace_back("2/0 coupling, spectral extension, rematrixing", s);
  }
  for (const auto& [name, spec] : cases) {
    SCOPED_TRACE(name);
    const Eac3TestFrame frame = write_eac3_frame(spec);
    DecodeReport report;
    DecoderConfig config;
    config.report = &report;
    const auto a = decode_pcm(frame, config);
    expect_finite_and_audible(a);
    // The report flags must mirror exactly whether each spec enabled enhanced coupling and
    // spectral extension.
    EXPECT_EQ(report.block[0].ecplinu, spec.ecpl ? 1 : 0);
    EXPECT_EQ(report.block[0].spxinu, spec.spx ? 1 : 0);
    // The second decode_pcm uses another fresh decoder, so this checks that two decoders agree
    // exactly.
    EXPECT_EQ(decode_pcm(frame), a);
  }
}

TEST(Eac3DecoderTools, VectorQuantisedAhtBinsAreZeroedAndReported) {
  Eac3FrameSpec s = noisy_stereo();
  // The adaptive hybrid transform is set up with the frame-level exponent strategy instead of
  // per-block strategies; per-channel AHT use is then switched on for both channels.
  s.expstre = false;
  s.frmchexpstr = {0, 0};
  s.ahte = true;
  s.chahtinu = {true, true};
  DecodeReport report;
  int events = 0;
  DecoderConfig config;
  config.report = &report;
  config.event_user = &events;
  config.on_event = [](const DecodeEvent* event, void* user) {
    if (event->kind == DecodeEvent::kAhtCodebookMissing) ++*static_cast<int*>(user);
  };
  verify::Eac3AccessUnitTrace trace;
  config.eac3_trace = &trace;
  const auto pcm = decode_pcm(write_eac3_frame(s), config);
  expect_finite_and_audible(pcm);
  EXPECT_EQ(report.ahtinu[0], 1);
  EXPECT_EQ(report.ahtinu[1], 1);
  EXPECT_GT(report.aht_vq_bins, 0);
  // One event is expected per decode, even though aht_vq_bins counts many bins.
  EXPECT_EQ(events, 1);
  const auto& stream = trace.substream(0).blocks[0].streams[0];
  EXPECT_EQ(stream.ahtinu, 1);
  EXPECT_EQ(stream.chgaqmod, 0);
  // There is one AHT gain per mantissa, up to the stream's endmant.
  EXPECT_EQ(stream.aht_gains.size(), static_cast<std::size_t>(stream.endmant));
  int vector_bins = 0;
  for (auto h : stream.baps) vector_bins += h >= 1 && h <= 7 ? 1 : 0;
  EXPECT_GT(vector_bins, 0);

  // Without AHT bins of hebap 1..7 nothing is reported.
  Eac3FrameSpec silent = s;
  silent.exponent = 24;
  silent.mantissa_seed.reset();
  // The decoder never resets this counter, so it is cleared by hand. The report is reused, and
  // this decode must overwrite aht_vq_bins with 0.
  events = 0;
  decode_pcm(write_eac3_frame(silent), config);
  EXPECT_EQ(report.aht_vq_bins, 0);
  EXPECT_EQ(events, 0);
}

// The gains of gain-adaptive quantisation as the trace records them, and
// frames whose mantissas escape to large codes decoding in step.
TEST(Eac3DecoderTools, GainAdaptiveQuantisation) {
  struct Case {
    unsigned gaqmod;
    unsigned code;
    // gains is a repeating triplet: each GAQ bin in turn takes gains[seen % 3].
    std::array<int, 3> gains;  // of consecutive GAQ bins
    int endbap;
  };
  const Case cases[] = {
      {1, 1, {2, 2, 2}, 12}, {2, 1, {4, 4, 4}, 17}, {2, 0, {1, 1, 1}, 17},
      {3, 26, {4, 4, 4}, 17}, {3, 31, {1, 2, 2}, 17}, {3, 5, {1, 2, 4}, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "gaqmod " << c.gaqmod << " code " << c.code);
    Eac3FrameSpec s = noisy_stereo();
    s.exponent = 6;
    // A lower exponent and a higher coarse SNR offset than noisy_stereo raise the bit allocation.
    // The check at the end needs more than three bins in the GAQ range.
    s.frmcsnroffst = 18;
    s.frame_words = 2048;
    s.expstre = false;
    s.frmchexpstr = {0, 0};
    s.ahte = true;
    s.chahtinu = {true, true};
    s.gaqmod = c.gaqmod;
    s.gaq_code = c.code;
    verify::Eac3AccessUnitTrace trace;
    DecoderConfig config;
    config.eac3_trace = &trace;
    const Eac3TestFrame frame = write_eac3_frame(s);
    expect_finite_and_audible(decode_pcm(frame, config));
    // The second channel's stream is checked.
    const auto& stream = trace.substream(0).blocks[0].streams[1];
    EXPECT_EQ(stream.chgaqmod, static_cast<int>(c.gaqmod));
    ASSERT_EQ(stream.aht_gains.size(), stream.baps.size());
    int seen = 0;
    for (std::size_t k = 0; k < stream.baps.size(); ++k) {
      // GAQ bins have a bap from 8 up to but not including endbap: 12 for gaqmod 1, 17 for modes 2
      // and 3.
      const bool gaq = stream.baps[k] >= 8 && stream.baps[k] < c.endbap;
      // Example: with code 5, successive GAQ bins expect gains 1, 2, 4, 1, 2, 4 and so on. Every
      // other bin must have gain 1.
      EXPECT_EQ(stream.aht_gains[k], gaq ? c.gains[static_cast<std::size_t>(seen % 3)] : 1) << k;
      seen += gaq ? 1 : 0;
    }
    EXPECT_GT(seen, 3) << testing::PrintToString(stream.baps);
  }
}

TEST(Eac3DecoderTools, DeltaBitAllocationSegments) {
  Eac3FrameSpec s = noisy_stereo();
  s.dbaflde = true;
  // Each segment is {offset, length, ba}: the first is offset 2, length 5, ba 6, and the second is
  // offset 1, length 3, ba 1.
  s.delta = {{2, 5, 6}, {1, 3, 1}};
  verify::Eac3AccessUnitTrace trace;
  DecodeReport report;
  DecoderConfig config;
  config.eac3_trace = &trace;
  config.report = &report;
  expect_finite_and_audible(decode_pcm(write_eac3_frame(s), config));
  for (int b = 0; b < 6; ++b) {
    const auto& delta = trace.substream(0).blocks[static_cast<std::size_t>(b)].streams[0].delta;
    EXPECT_EQ(delta.nseg, 2) << b;  // block 0's segments hold for the frame
    EXPECT_EQ(delta.offset[0], 2);
    EXPECT_EQ(delta.length[1], 3);
    EXPECT_EQ(delta.ba[0], 6);
    EXPECT_EQ(trace.substream(0).blocks[static_cast<std::size_t>(b)].streams[1].delta.nseg, 0);
    EXPECT_EQ(report.block[static_cast<std::size_t>(b)].delta, 1);
  }
  EXPECT_EQ(trace.substream(0).blocks[0].deltbaie, 1);
  // Delta information is sent only in block 0, yet the trace and report show it in effect for all
  // six blocks.
  EXPECT_EQ(trace.substream(0).blocks[1].deltbaie, 0);
}

// The block syntax's rejections, each from a frame that decodes when whole.
TEST(Eac3DecoderTools, BlockSyntaxErrors) {
  struct Case {
    const char* name;
    Eac3FrameSpec spec;
    std::function<void(Eac3TestFrame&)> damage;
    DecodeError expected;
  };
  const Eac3FrameSpec stereo = noisy_stereo();
  Eac3FrameSpec coupled = stereo;
  coupled.cplinu.fill(true);
  Eac3FrameSpec leaving = coupled;  // coupling off from block 3, exponents reused
  leaving.cplstre = {true, false, false, true, false, false};
  leaving.cplinu = {true, true, true, false, false, false};
  Eac3FrameSpec extended = stereo;
  extended.spx = Eac3FrameSpec::Spx{};
  Eac3FrameSpec enhanced = stereo;
  enhanced.acmod = 7;
  enhanced.frame_words = 2048;
  enhanced.cplinu.fill(true);
  enhanced.ecpl = Eac3FrameSpec::Ecpl{};
  Eac3FrameSpec delta = stereo;
  delta.dbaflde = true;
  // Bands run from 31 for 15 bands to 46, then offset 0 for 4 more bands to 50. too_far's length 5
  // reaches 51.
  delta.delta = {{31, 15, 1}, {0, 4, 1}};  // ends exactly at band 50
  Eac3FrameSpec too_far = delta;
  too_far.delta = {{31, 15, 1}, {0, 5, 1}};
  // set builds a damage step that overwrites a named field with value at width bits. Its captures
  // are by value, so the step outlives this scope.
  const auto set = [](const char* field, unsigned value, int width) {
    return [=](Eac3TestFrame& f) { f.set_field(field, value, width); };
  };
  const Case cases[] = {
      {"exponent reuse in block 0", stereo, [](Eac3TestFrame& f) { f.set_bits(f.field_bits.at("expstr"), 0, 2); },
       DecodeError::kInvalidStream},
      {"coupling exponent reuse in block 0", coupled,
       [](Eac3TestFrame& f) { f.set_bits(f.field_bits.at("expstr"), 0, 2); }, DecodeError::kInvalidStream},
      {"chbwcod 61", stereo, set("chbwcod0_0", 61, 6), DecodeError::kInvalidStream},
      {"group code 125", stereo, set("expgroup0_0", 125, 7), DecodeError::kInvalidStream},
      {"exponent below 0", stereo,
       [](Eac3TestFrame& f) {
         f.set_field("absexp0_0", 0, 4);
         f.set_field("expgroup0_0", 0, 7);  // three steps of -2 from 0
       },
       DecodeError::kInvalidStream},
      {"exponent above 24", stereo,
       [](Eac3TestFrame& f) {
         const std::size_t at = f.field_bits.at("expgroup0_0");
         f.set_bits(at, 124, 7);  // 15 + 6 = 21
         f.set_bits(at + 7, 124, 7);  // past 24
       },
       DecodeError::kInvalidStream},
      {"coupling sub-band count not positive", coupled, set("cplbegf0", 15, 4), DecodeError::kInvalidStream},
      {"channel leaves coupling with reused exponents", leaving, {}, DecodeError::kInvalidStream},
      {"spectral extension begin not below end", extended, set("spxbegf", 7, 3), DecodeError::kInvalidStream},
      {"spectral extension copy from above its begin bin", extended,
       [](Eac3TestFrame& f) {
         f.set_field("spxstrtf", 3, 2);  // copy start 61
         f.set_field("spxbegf", 0, 3);   // begin bin 49
       },
       DecodeError::kInvalidStream},
      {"enhanced coupling begin not below end", enhanced, set("ecplbegf0", 15, 4), DecodeError::kInvalidStream},
      {"deltbae 3", delta, set("deltbae0_1", 3, 2), DecodeError::kReservedValue},
      {"deltbae 0 in block 0", delta, set("deltbae0_1", 0, 2), DecodeError::kInvalidStream},
      {"delta segments past band 50", too_far, {}, DecodeError::kInvalidStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Eac3TestFrame frame = write_eac3_frame(c.spec);
    if (c.damage) {
      // The undamaged frame decodes.
      ASSERT_FALSE(decode_pcm(frame).empty());
      c.damage(frame);
      // The frame is resealed after damage, so the decoder reports the syntax error under test,
      // not kBadCrc.
      frame.reseal();
    }
    Eac3Decoder decoder;
    const auto result = decoder.decode_substream(frame.view());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected);
  }
  // The accepted neighbours: chbwcod 60, segments ending at band 50.
  Eac3FrameSpec wide = stereo;
  // A bandwidth code of 60 puts more mantissas in each channel, so this frame is given 2048 words.
  wide.chbwcod = 60;
  wide.frame_words = 2048;
  EXPECT_FALSE(decode_pcm(write_eac3_frame(wide)).empty());
  EXPECT_FALSE(decode_pcm(write_eac3_frame(delta)).empty());
}

TEST(Eac3DecoderTools, FrameEndingInsideItsLastBlockIsTruncated) {
  Eac3FrameSpec s = noisy_stereo();
  Eac3TestFrame frame = write_eac3_frame(s);
  const std::size_t block5 = frame.field_bits.at("block5");
  // Example: if block 5 starts at bit 16000, words is 1001 and the frame keeps 2002 bytes. frmsiz
  // holds the word count minus one in 11 bits.
  const std::size_t words = block5 / 16 + 1;  // ends a little after block 5 starts
  frame.bytes.resize(2 * words);
  frame.set_field("frmsiz", static_cast<unsigned>(words - 1), 11);
  frame.reseal();
  Eac3Decoder decoder;
  const auto result = decoder.decode_substream(frame.view());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DecodeError::kTruncated);
}

}  // namespace
}  // namespace ac3
