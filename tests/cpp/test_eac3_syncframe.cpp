// E-AC-3 configuration check, syncframe writer and silent frames, read back
// with raw bit reads and the framing functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "eac3/encoder/syncframe_writer.hpp"
#include "foundations/exponents_internal.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/verify.hpp"

namespace ac3::eac3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a silent frame and records a test failure if the configuration is refused; it then
// returns an empty vector, so callers fail on their size or content checks instead of reading from
// a missing value.
Bytes silent(const FrameConfig& c, std::span<const std::uint8_t> aux = {}) {
  auto frame = build_silent_frame(c, aux);
  EXPECT_TRUE(frame.has_value());
  return frame.value_or(Bytes{});
}

// The bsi fields the tests look at, read up to the end of the bsi.
struct Header {
  // numblkscod defaults to 3 because a reduced-rate header (fscod 3) carries no numblkscod and the
  // frame then has six blocks. convsync defaults to 2, a value a one-bit field cannot hold, so a
  // test can tell that the bit was never read.
  unsigned strmtyp = 0, substreamid = 0, frmsiz = 0, fscod = 0, fscod2 = 0, numblkscod = 3;
  unsigned acmod = 0, lfeon = 0, bsid = 0, dialnorm = 0, compre = 0, compr = 0;
  unsigned chanmape = 0, chanmap = 0, mixmdate = 0, infomdate = 0, convsync = 2, addbsie = 0, addbsil = 0;
  std::vector<unsigned> addbsi;
};

// Reads a bsi without mixing or informational metadata.
Header read_header(BitReader& r) {
  Header h;
  // Every syncframe starts with the 16-bit sync word; the CRC checks below leave these two bytes
  // out.
  EXPECT_EQ(r.read(16), 0x0B77u);
  h.strmtyp = r.read(2);
  h.substreamid = r.read(3);
  h.frmsiz = r.read(11);
  h.fscod = r.read(2);
  // fscod 3 marks a reduced sample rate: fscod2 takes the place of numblkscod, and numblkscod
  // keeps its default of 3.
  if (h.fscod == 3) {
    h.fscod2 = r.read(2);
  } else {
    h.numblkscod = r.read(2);
  }
  h.acmod = r.read(3);
  h.lfeon = r.read(1);
  h.bsid = r.read(5);
  h.dialnorm = r.read(5);
  h.compre = r.read(1);
  if (h.compre) h.compr = r.read(8);
  // acmod 0 (1+1) carries a second 5-bit dialnorm and an optional 8-bit compression word for the
  // second programme; both are skipped because no test looks at them.
  if (h.acmod == 0) {
    r.read(5);
    if (r.read(1)) r.read(8);
  }
  // Only a dependent substream (strmtyp 1) has the chanmape flag and its 16-bit map.
  if (h.strmtyp == 1) {
    h.chanmape = r.read(1);
    if (h.chanmape) h.chanmap = r.read(16);
  }
  // Parsing stops short of the mixing and informational metadata, so a set flag would misalign
  // every later read; the expectations make that visible.
  h.mixmdate = r.read(1);
  EXPECT_EQ(h.mixmdate, 0u) << "read_header does not read mixing metadata";
  h.infomdate = r.read(1);
  EXPECT_EQ(h.infomdate, 0u) << "read_header does not read informational metadata";
  // convsync exists only in an independent substream with fewer than six blocks; otherwise the
  // field keeps its sentinel 2.
  if (h.strmtyp == 0 && h.numblkscod != 3) h.convsync = r.read(1);
  h.addbsie = r.read(1);
  if (h.addbsie) {
    h.addbsil = r.read(6);
    // The loop is inclusive, so addbsil + 1 bytes are read: addbsil 1 gives two bytes, as the
    // complexity-index test expects.
    for (unsigned i = 0; i <= h.addbsil; ++i) h.addbsi.push_back(r.read(8));
  }
  return h;
}

// Checks the frame length (2 bytes a word) and the CRC rules: the last two bytes hold, big-endian,
// the CRC of everything between the sync word and them; that CRC is never the sync word; and a CRC
// run over the data with its check bytes appended comes out 0. The size check of at least 6 keeps
// the subspans in range.
void expect_closed_frame(const Bytes& f, std::size_t words, const std::string& what) {
  ASSERT_EQ(f.size(), 2 * words) << what;
  ASSERT_GE(f.size(), 6u);
  const std::uint16_t crc = crc16(std::span(f).subspan(2, f.size() - 4));
  EXPECT_EQ(crc, (f[f.size() - 2] << 8) | f[f.size() - 1]) << what;
  EXPECT_NE(crc, 0x0B77) << what;
  EXPECT_EQ(crc16(std::span(f).subspan(2)), 0) << what;
}

// Emplaces mixing metadata whose two surround levels are 3, which the rule table accepts (2 is
// refused), and returns it so a case can then break exactly one field.
meta::MixMetadata& valid_mix(FrameConfig& c) {
  meta::MixMetadata& m = c.mix_metadata.emplace();
  m.ltrtsurmixlev = 3;
  m.lorosurmixlev = 3;
  return m;
}

// Each case edits a default configuration and names the error validate_frame_config must return,
// or nullopt for acceptance; the mixed cases show which rule is checked first.
TEST(Eac3FrameConfig, CheckRulesInOrder) {
  struct Case {
    const char* what;
    void (*edit)(FrameConfig&);
    std::optional<FrameError> error;
  };
  const Case cases[] = {
      {"default", [](FrameConfig&) {}, std::nullopt},
      {"numblkscod 4", [](FrameConfig& c) { c.numblkscod = 4; }, FrameError::kInvalidSubstream},
      {"numblkscod -1", [](FrameConfig& c) { c.numblkscod = -1; }, FrameError::kInvalidSubstream},
      {"24 kHz six blocks", [](FrameConfig& c) { c.sample_rate = SampleRate::k24000; }, std::nullopt},
      {"24 kHz three blocks",
       [](FrameConfig& c) {
         // Rates below 32 kHz need six blocks, so numblkscod 2 is refused while the default of six
         // blocks at 24 kHz passes.
         c.sample_rate = SampleRate::k24000;
         c.numblkscod = 2;
       },
       FrameError::kInvalidSubstream},
      {"aht with two blocks",
       [](FrameConfig& c) {
         c.aht = true;
         c.numblkscod = 1;
       },
       FrameError::kInvalidSubstream},
      {"auto_tools with one block (no AHT is chosen)",
       [](FrameConfig& c) {
         // auto_tools with one block passes, unlike aht with two blocks just above, so choosing
         // tools automatically does not bring the six-block rule in.
         c.auto_tools = true;
         c.numblkscod = 0;
       },
       std::nullopt},
      {"1024 kbit/s", [](FrameConfig& c) { c.bitrate_kbps = 1024; }, std::nullopt},
      {"1025 kbit/s", [](FrameConfig& c) { c.bitrate_kbps = 1025; }, FrameError::kInvalidBitrate},
      {"0 kbit/s", [](FrameConfig& c) { c.bitrate_kbps = 0; }, FrameError::kInvalidBitrate},
      {"one block at 1024 kbit/s",
       [](FrameConfig& c) {
         c.numblkscod = 0;
         // With six blocks at 48 kHz, 1024 kbit/s gives 256000 * 6 * 1024 / 48000 / 16 = 2048
         // words, the largest size accepted; 1025 goes over.
         c.bitrate_kbps = 1024;
       },
       std::nullopt},
      {"one block at 6144 kbit/s",
       [](FrameConfig& c) {
         c.numblkscod = 0;
         // One block is a sixth as long, so the limit rises sixfold: 256000 * 6144 / 48000 / 16 =
         // 2048 words. 6150 kbit/s gives 2050 words and is refused.
         c.bitrate_kbps = 6144;
       },
       std::nullopt},
      {"one block at 6150 kbit/s",
       [](FrameConfig& c) {
         c.numblkscod = 0;
         c.bitrate_kbps = 6150;
       },
       FrameError::kInvalidBitrate},
      {"vbr average 0", [](FrameConfig& c) { c.vbr.emplace().average = VbrAverage{0, 32}; },
       FrameError::kInvalidBitrate},
      {"vbr window 0", [](FrameConfig& c) { c.vbr.emplace().average = VbrAverage{192, 0}; },
       FrameError::kInvalidBitrate},
      {"vbr max below min",
       [](FrameConfig& c) {
         c.vbr.emplace().min_kbps = 200;
         // A minimum above the maximum is refused even though no average is set.
         c.vbr->max_kbps = 100;
       },
       FrameError::kInvalidBitrate},
      {"vbr average above max",
       [](FrameConfig& c) {
         c.vbr.emplace().max_kbps = 256;
         c.vbr->average = VbrAverage{300, 32};
       },
       FrameError::kInvalidBitrate},
      {"vbr average at max",
       [](FrameConfig& c) {
         c.vbr.emplace().max_kbps = 256;
         // The average may equal the maximum; only an average above it (300 against 256) is
         // refused.
         c.vbr->average = VbrAverage{256, 32};
       },
       std::nullopt},
      {"vbr quality only", [](FrameConfig& c) { c.vbr = VbrConfig{}; }, std::nullopt},
      {"1+1 without dialnorm2", [](FrameConfig& c) { c.acmod = Acmod::kDualMono; }, FrameError::kInvalidDialnorm},
      {"1+1 dialnorm2 32",
       [](FrameConfig& c) {
         c.acmod = Acmod::kDualMono;
         // Dual mono needs a second dialnorm, and 32 is out of range, as is 0 for the first
         // dialnorm in the rejection test, so the accepted range is 1..31.
         c.dialnorm2 = 32;
       },
       FrameError::kInvalidDialnorm},
      {"substreamid 8", [](FrameConfig& c) { c.substreamid = 8; }, FrameError::kInvalidSubstream},
      {"convertible", [](FrameConfig& c) { c.strmtyp = StreamType::kConvertible; }, FrameError::kInvalidSubstream},
      {"oba 0", [](FrameConfig& c) { c.oba_complexity_index = 0; }, FrameError::kInvalidObjectAudio},
      {"oba 17", [](FrameConfig& c) { c.oba_complexity_index = 17; }, FrameError::kInvalidObjectAudio},
      {"oba 1", [](FrameConfig& c) { c.oba_complexity_index = 1; }, std::nullopt},
      {"oba 16", [](FrameConfig& c) { c.oba_complexity_index = 16; }, std::nullopt},
      {"dependent 2/2 chanmap 0x1A00",
       [](FrameConfig& c) {
         c.strmtyp = StreamType::kDependent;
         c.acmod = Acmod::k2_2;
         // The same map passes with 2/2 and fails with 3/2 below, so the map is checked against
         // acmod and not only on its own.
         c.chanmap = 0x1A00;
       },
       std::nullopt},
      {"dependent 3/2 chanmap 0x1A00",
       [](FrameConfig& c) {
         c.strmtyp = StreamType::kDependent;
         c.acmod = Acmod::k3_2;
         c.chanmap = 0x1A00;
       },
       FrameError::kInvalidChannelMap},
      {"independent with chanmap", [](FrameConfig& c) { c.chanmap = 0xA000; }, FrameError::kInvalidSubstream},
      {"dependent with heavy",
       [](FrameConfig& c) {
         c.strmtyp = StreamType::kDependent;
         c.heavy = meta::HeavyConfig{};
       },
       FrameError::kInvalidSubstream},
      {"dependent with heavy and a good chanmap",
       [](FrameConfig& c) {
         c.strmtyp = StreamType::kDependent;
         c.acmod = Acmod::k2_2;
         c.chanmap = 0x1A00;
         // Even with a map that agrees with acmod, heavy settings in a dependent substream are
         // refused as a substream error.
         c.heavy = meta::HeavyConfig{};
       },
       FrameError::kInvalidSubstream},
      {"dependent with heavy and a bad chanmap",
       [](FrameConfig& c) {
         c.strmtyp = StreamType::kDependent;
         c.chanmap = 0x1A00;
         // Here the default 2/0 acmod disagrees with the map and the error is kInvalidChannelMap,
         // not the substream error, so the channel-map check runs before the heavy check.
         c.heavy = meta::HeavyConfig{};
       },
       FrameError::kInvalidChannelMap},
      {"surround level 2", [](FrameConfig& c) { valid_mix(c).ltrtsurmixlev = 2; }, FrameError::kInvalidMixLevel},
      {"lfe mix level 32", [](FrameConfig& c) { valid_mix(c).lfemixlevcod = 32; }, FrameError::kInvalidMixLevel},
      {"lfe mix level -1", [](FrameConfig& c) { valid_mix(c).lfemixlevcod = -1; }, FrameError::kInvalidMixLevel},
      {"pgmscl 64", [](FrameConfig& c) { valid_mix(c).pgmscl = 64; }, FrameError::kInvalidBsi},
      {"valid mixing metadata", [](FrameConfig& c) { valid_mix(c); }, std::nullopt},
      // Block mixing entries as the block count carries them: one block has
      // its entry without a flag, more one flagged entry each.
      {"block mixing entry 0 of one block",
       [](FrameConfig& c) {
         c.numblkscod = 0;
         // With one block, entry 0 must be present; the next case leaves it out and is refused.
         valid_mix(c).blkmixcfginfo.emplace()[0] = 9;
       },
       std::nullopt},
      {"block mixing entry 0 of one block absent",
       [](FrameConfig& c) {
         c.numblkscod = 0;
         valid_mix(c).blkmixcfginfo.emplace();
       },
       FrameError::kInvalidBsi},
      {"block mixing entry 2 of three blocks",
       [](FrameConfig& c) {
         c.numblkscod = 2;
         valid_mix(c).blkmixcfginfo.emplace()[2] = 9;
       },
       std::nullopt},
      {"block mixing entry 3 of three blocks",
       [](FrameConfig& c) {
         c.numblkscod = 2;
         // With three blocks, index 2 is the last entry accepted; index 3 lies past the block
         // count and is refused.
         valid_mix(c).blkmixcfginfo.emplace()[3] = 9;
       },
       FrameError::kInvalidBsi},
      {"bsi mixlevel 32",
       [](FrameConfig& c) {
         c.bsi.emplace().audprodi.emplace().mixlevel = 32;
       },
       FrameError::kInvalidBsi},
      {"chbwcod 60", [](FrameConfig& c) { c.chbwcod = 60; }, std::nullopt},
      {"chbwcod 61", [](FrameConfig& c) { c.chbwcod = 61; }, FrameError::kInvalidBsi},
      {"unknown sample rate", [](FrameConfig& c) { c.sample_rate = static_cast<SampleRate>(6); },
       FrameError::kInvalidBitrate},
  };
  // Each case starts from a fresh FrameConfig, so no edit carries over to the next case. The
  // ASSERT guards the call to error() on a result that might hold a value.
  for (const Case& k : cases) {
    FrameConfig c;
    k.edit(c);
    const auto result = validate_frame_config(c);
    if (k.error) {
      ASSERT_FALSE(result.has_value()) << k.what;
      EXPECT_EQ(result.error(), *k.error) << k.what;
    } else {
      EXPECT_TRUE(result.has_value()) << k.what;
    }
  }
}

// The block-count rules in words: each configuration named fails the check
// with kInvalidSubstream, whose text lists the rule; one that keeps them is
// not named, whatever later rule it breaks.
TEST(Eac3FrameConfig, BlockCountRefusalsNameTheRule) {
  // text holds the exact refusal block_count_refusal must return, or nullptr when no refusal is
  // expected; cause is a phrase that describe must contain.
  struct Case {
    const char* what;
    void (*edit)(FrameConfig&);
    const char* text;
    const char* cause;  // where describe(kInvalidSubstream) names the rule
  };
  const Case cases[] = {
      {"numblkscod 4", [](FrameConfig& c) { c.numblkscod = 4; }, "numblkscod must be 0..3, not 4",
       "numblkscod outside 0..3"},
      {"numblkscod -1 with aht at 16 kHz",
       [](FrameConfig& c) {
         // Three rules fail here (range, aht, rate), yet the range message is the one reported, so
         // the range check comes first.
         c.numblkscod = -1;
         c.aht = true;
         c.sample_rate = SampleRate::k16000;
       },
       "numblkscod must be 0..3, not -1", "numblkscod outside 0..3"},
      {"24 kHz two blocks",
       [](FrameConfig& c) {
         c.sample_rate = SampleRate::k24000;
         c.numblkscod = 1;
       },
       "24 kHz needs six blocks a frame (numblkscod 3), not numblkscod 1", "at 24, 22.05 or 16 kHz"},
      {"22.05 kHz one block with aht",
       [](FrameConfig& c) {
         // Both the rate rule and the aht rule fail, and the rate message wins.
         c.sample_rate = SampleRate::k22050;
         c.numblkscod = 0;
         c.aht = true;
       },
       "22.05 kHz needs six blocks a frame (numblkscod 3), not numblkscod 0", "at 24, 22.05 or 16 kHz"},
      {"16 kHz three blocks",
       [](FrameConfig& c) {
         c.sample_rate = SampleRate::k16000;
         c.numblkscod = 2;
       },
       "16 kHz needs six blocks a frame (numblkscod 3), not numblkscod 2", "at 24, 22.05 or 16 kHz"},
      {"aht with three blocks",
       [](FrameConfig& c) {
         c.aht = true;
         c.numblkscod = 2;
       },
       "aht needs six blocks a frame (numblkscod 3), not numblkscod 2", "fewer than six blocks a frame"},
      {"aht with six blocks at 16 kHz",
       [](FrameConfig& c) {
         c.aht = true;
         // aht at a reduced rate with six blocks keeps both block-count rules, so no refusal is
         // returned.
         c.sample_rate = SampleRate::k16000;
       },
       nullptr, nullptr},
      {"auto_tools with one block",
       [](FrameConfig& c) {
         c.auto_tools = true;
         c.numblkscod = 0;
       },
       nullptr, nullptr},
      {"substreamid 8 with one block",
       [](FrameConfig& c) {
         // substreamid 8 is refused by validate_frame_config, but not by the block-count check,
         // which leaves later rules alone.
         c.substreamid = 8;
         c.numblkscod = 0;
       },
       nullptr, nullptr},
  };
  const std::string_view described = describe(FrameError::kInvalidSubstream);
  for (const Case& k : cases) {
    FrameConfig c;
    k.edit(c);
    const auto refusal = block_count_refusal(c);
    if (!k.text) {
      EXPECT_FALSE(refusal.has_value()) << k.what;
      continue;
    }
    // value_or("") turns a missing refusal into a failed comparison instead of an exception.
    EXPECT_EQ(refusal.value_or(""), k.text) << k.what;
    EXPECT_EQ(validate_frame_config(c).error(), FrameError::kInvalidSubstream) << k.what;
    EXPECT_NE(described.find(k.cause), std::string_view::npos) << k.what;
  }
}

TEST(Eac3SilentFrame, DefaultConfigurationBitForBit) {
  const FrameConfig c;
  const Bytes f = silent(c);
  // The default is 192 kbit/s at 48 kHz with six blocks: 256000 * 6 * 192 / 48000 / 16 = 384
  // words, which frmsiz stores as 383.
  expect_closed_frame(f, 384, "default");
  BitReader r(f);
  const Header h = read_header(r);
  EXPECT_EQ(h.strmtyp, 0u);
  EXPECT_EQ(h.frmsiz, 383u);
  EXPECT_EQ(h.fscod, 0u);
  EXPECT_EQ(h.numblkscod, 3u);
  EXPECT_EQ(h.acmod, 2u);
  EXPECT_EQ(h.bsid, 16u);
  EXPECT_EQ(h.dialnorm, 31u);
  EXPECT_EQ(h.compre, 0u);
  EXPECT_EQ(h.addbsie, 0u);

  // audfrm: expstre, ahte, snroffststr, transproce, blkswe, dithflage,
  // bamode, frmfgaincode, dbaflde, skipflde, spxattene, cplinu, five cplstre.
  const std::vector<std::pair<int, unsigned>> audfrm = {{1, 0}, {1, 0}, {2, 0}, {1, 0}, {1, 0}, {1, 1}, {1, 1},
                                                        {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {5, 0}};
  // Each pair is (bit width, expected value), read in stream order; only dithflage and bamode are
  // set.
  for (auto [bits, value] : audfrm) EXPECT_EQ(r.read(bits), value);
  // One 5-bit frame exponent strategy per channel, then one 5-bit converter strategy per channel.
  EXPECT_EQ(r.read(5), 0u);  // frmchexpstr
  EXPECT_EQ(r.read(5), 0u);
  EXPECT_EQ(r.read(5), 0u);  // convexpstr
  EXPECT_EQ(r.read(5), 0u);
  EXPECT_EQ(r.read(6), 0u);  // frmcsnroffst
  EXPECT_EQ(r.read(4), 0u);  // frmfsnroffst
  // blkstrtinfoe, written whenever numblkscod is not 0.
  EXPECT_EQ(r.read(1), 0u);

  // Block 0.
  EXPECT_EQ(r.read(2), 0u);  // dithflag
  EXPECT_EQ(r.read(1), 0u);  // dynrnge
  EXPECT_EQ(r.read(1), 0u);  // spxinu
  EXPECT_EQ(r.read(4), 0u);  // rematflg
  // One 6-bit bandwidth code per channel; the default is 60.
  EXPECT_EQ(r.read(6), 60u);
  EXPECT_EQ(r.read(6), 60u);
  // Per channel: a 4-bit absolute exponent, then 7-bit groups. Bandwidth code 60 gives endmant 253
  // (as the trace test shows), and (253 - 1) / 3 = 84 groups: two checked on their own, then 82
  // that repeat one value.
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(r.read(4), 15u);
    EXPECT_EQ(r.read(7), 124u);
    EXPECT_EQ(r.read(7), 117u);
    for (int g = 2; g < 84; ++g) ASSERT_EQ(r.read(7), 62u) << g;
    EXPECT_EQ(r.read(2), 0u);  // gainrng
  }
  EXPECT_EQ(r.read(1), 1u);  // baie
  // The five bit-allocation parameters after baie, 11 bits in all, which other tests skip as a
  // unit.
  EXPECT_EQ(r.read(2), 2u);
  EXPECT_EQ(r.read(2), 1u);
  EXPECT_EQ(r.read(2), 1u);
  EXPECT_EQ(r.read(2), 3u);
  EXPECT_EQ(r.read(3), 7u);
  EXPECT_EQ(r.read(1), 0u);  // convsnroffste
  // Blocks 1..5: dithflag x2, dynrnge, spxstre, rematstr, baie, convsnroffste.
  for (int b = 1; b < 6; ++b) EXPECT_EQ(r.read(8), 0u) << b;
  const std::uint64_t end = r.position();
  // Every bit between the end of block 5 and the two CRC bytes must be zero, so the frame has no
  // stray data.
  for (std::uint64_t bit = end; bit < f.size() * 8 - 16; ++bit) ASSERT_EQ(r.read(1), 0u) << bit;
}

TEST(Eac3SilentFrame, ChbwcodLfeAndDrc) {
  FrameConfig c;
  c.chbwcod = 20;
  c.lfe = true;
  c.acmod = Acmod::k1_0;
  c.drc = meta::Profile{};
  const Bytes f = silent(c);
  BitReader r(f);
  read_header(r);
  // audfrm of 1/0 + LFE: no cplinu; lfeexpstr 1 then 0.
  r.skip(1 + 1 + 2 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1);
  EXPECT_EQ(r.read(5), 0u);   // frmchexpstr
  // The 6-bit LFE strategy has one bit a block: new exponents in block 0 and reuse after.
  EXPECT_EQ(r.read(6), 0x20u);  // lfeexpstr
  EXPECT_EQ(r.read(5), 0u);   // convexpstr
  // Skips the 10 SNR offset bits and blkstrtinfoe.
  r.skip(10 + 1);
  EXPECT_EQ(r.read(1), 0u);  // dithflag
  // With a DRC profile, block 0 sends its range word, which is 0 for silence.
  EXPECT_EQ(r.read(1), 1u);  // dynrnge
  EXPECT_EQ(r.read(8), 0u);  // dynrng
  EXPECT_EQ(r.read(1), 0u);  // spxinu
  EXPECT_EQ(r.read(6), 20u);
  EXPECT_EQ(r.read(4), 15u);
  EXPECT_EQ(r.read(7), 124u);
  EXPECT_EQ(r.read(7), 117u);
  // Bandwidth code 20 gives endmant 37 + 3 * (20 + 12) = 133, and (133 - 1) / 3 = 44 groups.
  for (int g = 2; g < 44; ++g) ASSERT_EQ(r.read(7), 62u) << g;
  EXPECT_EQ(r.read(2), 0u);
  // The LFE ends at bin 7, so it has (7 - 1) / 3 = 2 groups and no gainrng.
  EXPECT_EQ(r.read(4), 15u);  // LFE
  EXPECT_EQ(r.read(7), 124u);
  EXPECT_EQ(r.read(7), 117u);
  EXPECT_EQ(r.read(1), 1u);  // baie
  // Skips the 11 bit-allocation parameter bits and convsnroffste.
  r.skip(11 + 1);
  EXPECT_EQ(r.read(1), 0u);  // block 1 dithflag
  EXPECT_EQ(r.read(1), 0u);  // dynrnge: the word did not change
}

TEST(Eac3SilentFrame, Rejections) {
  FrameConfig c;
  c.dialnorm = 0;
  EXPECT_EQ(build_silent_frame(c, {}).error(), FrameError::kInvalidDialnorm);
  c.dialnorm = 32;
  c.numblkscod = 7;
  // dialnorm 32 and numblkscod 7 are both wrong, and the dialnorm error comes back, so building
  // checks dialnorm first.
  EXPECT_EQ(build_silent_frame(c, {}).error(), FrameError::kInvalidDialnorm);
  c = FrameConfig{};
  c.vbr = VbrConfig{};
  // validate_frame_config accepts a quality-only VBR configuration, but building a silent frame
  // refuses it, so building has a rule of its own.
  EXPECT_EQ(build_silent_frame(c, {}).error(), FrameError::kInvalidBitrate);
  c = FrameConfig{};
  // 256000 * 6 * 8 / 48000 / 16 = 16 words, or 256 bits, fewer than the 2 * 84 * 7 group bits
  // alone.
  c.bitrate_kbps = 8;  // 16 words: no room for two channels' exponents
  EXPECT_EQ(build_silent_frame(c, {}).error(), FrameError::kInvalidBitrate);
}

TEST(Eac3Syncframe, SampleRateCodesAndBlockCounts) {
  FrameConfig c;
  c.sample_rate = SampleRate::k16000;
  const Bytes reduced = silent(c);
  BitReader r(reduced);
  Header h = read_header(r);
  // 16 kHz is coded as fscod 3 with fscod2 2.
  EXPECT_EQ(h.fscod, 3u);
  EXPECT_EQ(h.fscod2, 2u);
  EXPECT_EQ(h.acmod, 2u);  // no numblkscod between fscod2 and acmod

  c = FrameConfig{};
  // One block at 384 kbit/s keeps the 128-word size of six blocks at 64 kbit/s: 256000 * 384 /
  // 48000 / 16 = 128.
  c.numblkscod = 0;
  c.bitrate_kbps = 384;
  const Bytes one = silent(c);
  BitReader r1(one);
  h = read_header(r1);
  EXPECT_EQ(h.fscod, 0u);
  EXPECT_EQ(h.numblkscod, 0u);
  EXPECT_EQ(h.convsync, 0u);  // present for an independent substream
  // audfrm starts at snroffststr: no expstre or ahte. Then transproce,
  // blkswe, dithflage, bamode, frmfgaincode, dbaflde, skipflde, spxattene,
  // cplinu.
  EXPECT_EQ(r1.read(2), 0u);
  // The nine flags from transproce to cplinu; 0x060 sets dithflage and bamode, as in the default
  // frame.
  EXPECT_EQ(r1.read(9), 0x060u);
  // chexpstr of block 0 for two channels: D15 each (expstre is implied).
  EXPECT_EQ(r1.read(4), 0x5u);
  EXPECT_EQ(r1.read(1), 0u);   // convexpstre
  EXPECT_EQ(r1.read(10), 0u);  // SNR offsets
  // No blkstrtinfoe with one block: block 0's dithflags, dynrnge and spxinu follow.
  EXPECT_EQ(r1.read(4), 0u);
  EXPECT_EQ(r1.read(4), 0u);  // rematflg
  EXPECT_EQ(r1.read(6), 60u);
}

TEST(Eac3Syncframe, FrameSizesScaleWithTheBlockCount) {
  const std::pair<SampleRate, unsigned> rates[] = {{SampleRate::k48000, 48000}, {SampleRate::k44100, 44100},
                                                   {SampleRate::k32000, 32000}, {SampleRate::k24000, 24000},
                                                   {SampleRate::k22050, 22050}, {SampleRate::k16000, 16000}};
  const int blocks[] = {1, 2, 3, 6};
  for (auto [rate, hz] : rates) {
    for (int n = 0; n < 4; ++n) {
      // Rates below 32 kHz are tried only with six blocks, since the rule table refuses any other
      // count there.
      if (hz < 32000 && n != 3) continue;
      for (unsigned kbps : {96u, 192u, 640u}) {
        FrameConfig c;
        c.sample_rate = rate;
        c.numblkscod = n;
        c.bitrate_kbps = kbps;
        // Bandwidth code 0 keeps the exponent data small enough for the shortest frames; one block
        // at 96 kbit/s is only 32 words.
        c.chbwcod = 0;
        // Integer division truncates, for example at 44.1 kHz, six blocks and 192 kbit/s:
        // 294912000 / 44100 = 6687, and 6687 / 16 = 417 words.
        const std::uint64_t words = std::uint64_t{256000} * blocks[n] * kbps / hz / 16;
        const std::string what = std::to_string(hz) + " Hz, " + std::to_string(blocks[n]) + " blocks, " +
                                 std::to_string(kbps) + " kbit/s";
        // frmsiz has 11 bits, so 2048 words is the limit. For example, 16 kHz at 640 kbit/s would
        // need 3840 words and is refused.
        if (words > 2048) {
          EXPECT_EQ(build_silent_frame(c, {}).error(), FrameError::kInvalidBitrate) << what;
          continue;
        }
        const Bytes f = silent(c);
        expect_closed_frame(f, words, what);
        BitReader r(f);
        EXPECT_EQ(read_header(r).frmsiz + 1, words) << what;
        // The framing functions find the frame and its size.
        const auto frames = split_frames(f);
        ASSERT_TRUE(frames.has_value()) << what;
        ASSERT_EQ(frames->size(), 1u) << what;
      }
    }
  }
  // The literal sizes of a few: the rate means the same bits per second.
  FrameConfig c;
  c.chbwcod = 0;
  c.numblkscod = 0;
  // At a fixed bitrate the size grows with the block count: 64, 128 and 192 words for one, two and
  // three blocks.
  EXPECT_EQ(silent(c).size(), 128u);  // 64 words at 192 kbit/s
  c.numblkscod = 1;
  EXPECT_EQ(silent(c).size(), 256u);
  c.numblkscod = 2;
  EXPECT_EQ(silent(c).size(), 384u);
  c.numblkscod = 3;
  c.sample_rate = SampleRate::k44100;
  EXPECT_EQ(silent(c).size(), 834u);  // 417 words
}

TEST(Eac3Syncframe, AddbsiCarriesTheComplexityIndex) {
  FrameConfig c;
  c.oba_complexity_index = 5;
  const Bytes f = silent(c);
  BitReader r(f);
  const Header h = read_header(r);
  EXPECT_EQ(h.addbsie, 1u);
  EXPECT_EQ(h.addbsil, 1u);
  // addbsil 1 means two bytes; the second byte holds the index 5.
  EXPECT_EQ(h.addbsi, (std::vector<unsigned>{0x01, 0x05}));
}

TEST(Eac3Syncframe, AuxBytesInBlockZero) {
  FrameConfig c;
  // Six blocks at 640 kbit/s give 256000 * 6 * 640 / 48000 / 16 = 1280 words, enough room for 511
  // aux bytes.
  c.bitrate_kbps = 640;
  for (std::size_t size : {std::size_t{1}, std::size_t{511}}) {
    std::vector<std::uint8_t> aux(size);
    // The pattern gives neighbouring bytes different values, so a shift by one byte would show.
    for (std::size_t i = 0; i < size; ++i) aux[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const Bytes f = silent(c, aux);
    expect_closed_frame(f, 1280, "aux");
    BitReader r(f);
    read_header(r);
    // Skips the nine audfrm bits from expstre to dbaflde.
    r.skip(1 + 1 + 2 + 1 + 1 + 1 + 1 + 1 + 1);
    EXPECT_EQ(r.read(1), 1u);  // skipflde
    // Skips spxattene, cplinu, five cplstre bits, two 5-bit frmchexpstr fields, two convexpstr
    // fields, the SNR offsets and blkstrtinfoe.
    r.skip(1 + 1 + 5 + 10 + 10 + 10 + 1);
    // Skips block 0 up to its skip field: dithflags, dynrnge, spxinu, rematflg, two bandwidth
    // codes, two channels of 84 exponent groups, baie, its 11 parameter bits and convsnroffste.
    r.skip(2 + 1 + 1 + 4 + 12 + 2 * (4 + 7 * 84 + 2) + 1 + 11 + 1);
    EXPECT_EQ(r.read(1), 1u);  // skiple
    // The 9-bit length counts bytes, so 511 is the most that fits; 512 is refused below with
    // kInvalidObjectAudio.
    EXPECT_EQ(r.read(9), size);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(r.read(8), aux[i]) << i;
    EXPECT_EQ(r.read(8), 0u);  // block 1 up to its skiple
    EXPECT_EQ(r.read(1), 0u);  // skiple of block 1
  }
  std::vector<std::uint8_t> aux(512);
  EXPECT_EQ(build_silent_frame(c, aux).error(), FrameError::kInvalidObjectAudio);
}

TEST(Eac3Syncframe, MixdefThreeTwoBitPayload) {
  meta::MixMetadata mix;
  mix.ltrtsurmixlev = 3;
  mix.lorosurmixlev = 3;
  mix.mixdef = 3;
  BitWriter payload;
  write_extended_mix_metadata(mix, payload);
  // mixdef 3 with nothing else set writes only two flag bits.
  EXPECT_EQ(payload.bit_count(), 2u);

  FrameConfig c;
  c.mix_metadata = mix;
  const Bytes f = silent(c);
  BitReader r(f);
  // Skips the header fields from the sync word to compre for 2/0 without LFE.
  r.skip(16 + 2 + 3 + 11 + 2 + 2 + 3 + 1 + 5 + 5 + 1);
  EXPECT_EQ(r.read(1), 1u);  // mixmdate; 2/0 without LFE: no level codes
  EXPECT_EQ(r.read(1), 0u);  // pgmscle
  EXPECT_EQ(r.read(1), 0u);  // extpgmscle
  EXPECT_EQ(r.read(2), 3u);  // mixdef
  // The length field stores bytes minus two: two flag bits round up to two bytes, coded as 0.
  EXPECT_EQ(r.read(5), 0u);  // mixdeflen: two bytes
  EXPECT_EQ(r.read(16), 0u);  // mixdata2e, mixdata3e and 14 fill bits
  EXPECT_EQ(r.read(1), 0u);  // frmmixcfginfoe
  EXPECT_EQ(r.read(1), 0u);  // infomdate
  EXPECT_EQ(r.read(1), 0u);  // addbsie
  EXPECT_EQ(r.read(2), 0u);  // expstre, ahte

  // A longer payload rounds up to whole bytes.
  mix.mixdata2.emplace().extpgmlscl = 4;
  mix.mixdata2->dmixscl = 9;
  mix.mixdata3.emplace().spchdat = 17;
  BitWriter longer;
  write_extended_mix_metadata(mix, longer);
  // mixdata2e, premix, seven scales (two present), addche; mixdata3e, spchdat, addspchdate.
  EXPECT_EQ(longer.bit_count(), 1u + 5u + (5u + 1u + 1u + 1u + 1u + 1u + 5u) + 1u + 1u + 5u + 1u);
  c.mix_metadata = mix;
  const Bytes g = silent(c);
  BitReader r2(g);
  // Skips to mixdeflen: header, mixmdate, pgmscle, extpgmscle and the 2-bit mixdef.
  r2.skip(16 + 2 + 3 + 11 + 2 + 2 + 3 + 1 + 5 + 5 + 1 + 1 + 1 + 1 + 2);
  EXPECT_EQ(r2.read(5), 2u);  // 29 bits: four bytes
  EXPECT_EQ(r2.read(1), 1u);  // mixdata2e
}

TEST(Eac3Syncframe, CrcReservedBitWhenCrcWouldBeSyncWord) {
  FrameConfig c;
  // 96 kbit/s with six blocks gives 192 words. One channel and bandwidth code 0 leave room for two
  // aux bytes, whose 65536 values are tried to change the CRC.
  c.bitrate_kbps = 96;
  c.chbwcod = 0;
  c.acmod = Acmod::k1_0;
  std::vector<std::uint8_t> aux(2);
  bool found = false;
  for (unsigned v = 0; v < 65536 && !found; ++v) {
    aux[0] = static_cast<std::uint8_t>(v >> 8);
    aux[1] = static_cast<std::uint8_t>(v);
    const Bytes f = silent(c, aux);
    const std::size_t n = f.size();
    // The bit just before the CRC bytes is set only in a frame whose CRC, with the bit clear,
    // would equal the sync word; frames with a clear bit are passed over.
    if ((f[n - 3] & 1u) == 0) continue;
    found = true;
    Bytes plain = f;
    // Clearing the bit brings back the sync-word CRC, which shows why the writer set it.
    plain[n - 3] &= 0xFE;
    EXPECT_EQ(crc16(std::span(plain).subspan(2, n - 4)), 0x0B77);
    expect_closed_frame(f, n / 2, "crcrsv");
  }
  EXPECT_TRUE(found);
}

TEST(Eac3Syncframe, DependentSubstreamHeader) {
  FrameConfig c;
  c.strmtyp = StreamType::kDependent;
  c.acmod = Acmod::k2_2;
  c.chanmap = 0x1A00;
  c.substreamid = 3;
  for (bool last : {false, true}) {
    c.last_dependent = last;
    const Bytes f = silent(c);
    BitReader r(f);
    const Header h = read_header(r);
    EXPECT_EQ(h.strmtyp, 1u);
    EXPECT_EQ(h.substreamid, 3u);
    // compre is set only in the last dependent substream, and its word is 0.
    EXPECT_EQ(h.compre, last ? 1u : 0u);
    EXPECT_EQ(h.compr, 0u);
    EXPECT_EQ(h.chanmape, 1u);
    EXPECT_EQ(h.chanmap, 0x1A00u);
    EXPECT_EQ(h.convsync, 2u);  // not read: no convsync in a dependent substream
  }
}

// Two full-bandwidth channels of 73 bins with quiet exponents, no mantissas.
FrameSyntax quiet_frame() {
  // Two channels of 73 bins with every exponent 24, each coded as one D15 run. Bandwidth code 0
  // matches: 37 + 3 * 12 = 73, which gives (73 - 1) / 3 = 24 groups.
  FrameSyntax frame;
  std::array<std::uint8_t, 256> quiet;
  quiet.fill(24);
  for (int ch = 0; ch < 2; ++ch) {
    ChannelSyntax slot;
    slot.end_bin = 73;
    slot.runs.resize(1);
    encode_exponents(std::span(quiet).first(73), ExpStrategy::kD15, slot.runs[0].exponents);
    slot.run_count = 1;
    frame.chansyntax.push_back(slot);
  }
  frame.chbwcod = 0;
  return frame;
}

TEST(Eac3Syncframe, SecondProgrammeRangeWordFollowsItsOwnProfile) {
  // 1+1 with only a second-programme profile: block 0 sends dynrng2 but no dynrng.
  FrameConfig c;
  c.acmod = Acmod::kDualMono;
  c.dialnorm2 = 27;
  c.drc2 = meta::Profile{};
  FrameSyntax frame = quiet_frame();
  // These words are never sent, because the configuration has no first-programme profile.
  frame.metadata.dynrng = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
  // The second-programme word changes at block 2, so it is sent in blocks 0 and 2 only.
  frame.metadata.dynrng2 = {0x20, 0x20, 0x21, 0x21, 0x21, 0x21};
  const auto f = assemble_syncframe(c, 384, frame, {});
  ASSERT_TRUE(f.has_value());
  BitReader r(*f);
  read_header(r);
  // Skips audfrm from expstre to blkstrtinfoe.
  r.skip(1 + 1 + 2 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 10 + 10 + 10 + 1);
  // Block 0.
  EXPECT_EQ(r.read(2), 0u);  // dithflag
  EXPECT_EQ(r.read(1), 0u);  // dynrnge: no first-programme profile
  EXPECT_EQ(r.read(1), 1u);  // dynrng2e
  EXPECT_EQ(r.read(8), 0x20u);
  // Skips spxinu, two bandwidth codes, two channels of 24 groups, baie, its 11 parameter bits and
  // convsnroffste.
  r.skip(1 + 2 * 6 + 2 * (4 + 7 * 24 + 2) + 1 + 11 + 1);
  // Block 1: unchanged word, not sent.
  EXPECT_EQ(r.read(2), 0u);
  EXPECT_EQ(r.read(1), 0u);
  EXPECT_EQ(r.read(1), 0u);
  r.skip(1 + 1 + 1);  // spxstre, baie, convsnroffste
  // Block 2: changed.
  EXPECT_EQ(r.read(3), 0u);
  EXPECT_EQ(r.read(1), 1u);
  EXPECT_EQ(r.read(8), 0x21u);
}

}  // namespace
}  // namespace ac3::eac3

namespace ac3::eac3 {
namespace {

TEST(Eac3Syncframe, FitsExactlyOrFailsByOneBit) {
  const FrameConfig c;
  FrameSyntax frame = quiet_frame();
  BitWriter probe;
  // Writing with a size of one word measures the bits the content needs, before any padding.
  write_syncframe(probe, c, 1, frame, {}, nullptr);
  const std::uint64_t base = probe.bit_count();
  for (int residue : {0, 1}) {
    FrameSyntax f = frame;
    // One-bit mantissa words in block 5 bring the content to 16 W - 18 + residue bits.
    std::uint64_t bits = base;
    // The loop treats 18 bits as fixed overhead. For example, with base 1000: 1018 mod 16 = 10, so
    // six one-bit words make 1024 bits, exactly 64 words; a seventh makes 1025 bits, one bit over
    // 64 words.
    while ((bits + 18) % 16 != static_cast<std::uint64_t>(residue)) {
      f.mantissas[5].push_back({1, 1});
      ++bits;
    }
    const auto words = static_cast<std::uint32_t>((bits + 18) / 16);
    const auto result = assemble_syncframe(c, words, f, {});
    if (residue == 0) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->size(), 2u * words);
      EXPECT_EQ(crc16(std::span(*result).subspan(2)), 0);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), FrameError::kInvalidBitrate);
      // One more word leaves room for the extra bit.
      EXPECT_TRUE(assemble_syncframe(c, words + 1, f, {}).has_value());
    }
  }
}

TEST(Eac3Syncframe, RangeWordsNeedTheirProfile) {
  FrameSyntax frame = quiet_frame();
  // The word changes at blocks 2 and 5, so with a profile it is sent three times.
  frame.metadata.dynrng = {0x30, 0x30, 0x31, 0x31, 0x31, 0x32};
  FrameConfig c;
  const auto without = assemble_syncframe(c, 384, frame, {});
  c.drc = meta::Profile{};
  const auto with = assemble_syncframe(c, 384, frame, {});
  ASSERT_TRUE(without.has_value() && with.has_value());
  // With the profile: the word in block 0 and at each change (blocks 2 and 5).
  EXPECT_EQ(with->size(), without->size());
  BitWriter a, b;
  write_syncframe(a, FrameConfig{}, 384, frame, {}, nullptr);
  write_syncframe(b, c, 384, frame, {}, nullptr);
  // Three 8-bit range words.
  EXPECT_EQ(b.bit_count(), a.bit_count() + 3 * 8);
}

}  // namespace
}  // namespace ac3::eac3

namespace ac3::eac3 {
namespace {

TEST(Eac3SilentFrame, CodingToolSettingsChangeNothing) {
  const auto plain = build_silent_frame(FrameConfig{}, {});
  ASSERT_TRUE(plain.has_value());
  FrameConfig c;
  c.auto_tools = true;
  c.coupling = true;
  c.cplbegf = 3;
  c.enhanced = true;
  c.spx = true;
  c.spxbegf = 2;
  c.spx_atten = true;
  c.spxattencod = 9;
  c.aht = true;
  c.gaqmod = 2;
  c.transient_prenoise = true;
  c.fgaincod = 6;
  c.bit_allocation_search = 1;
  c.dither = false;
  c.fast_mdct = false;
  const auto tooled = build_silent_frame(c, {});
  ASSERT_TRUE(tooled.has_value());
  // Identical bytes: none of these tool settings shows up in a silent frame.
  EXPECT_EQ(*tooled, *plain);
}

TEST(Eac3SilentFrame, TraceCarriesTheFrameWithoutAllocations) {
  verify::Eac3SubstreamTrace trace;
  FrameConfig c;
  c.lfe = true;
  c.trace = &trace;
  ASSERT_TRUE(build_silent_frame(c, {}).has_value());
  // Two channels plus LFE.
  EXPECT_EQ(trace.channels, 3);
  for (int b = 0; b < 6; ++b) {
    const auto& bt = trace.blocks[static_cast<std::size_t>(b)];
    ASSERT_TRUE(bt.reached);
    ASSERT_EQ(bt.streams.size(), 3u);
    EXPECT_TRUE(bt.streams[0].exponents.empty());
    EXPECT_TRUE(bt.streams[0].baps.empty());
    // Channel 0 ends at bin 253, from the default bandwidth code 60; the LFE in slot 2 ends at bin
    // 7.
    EXPECT_EQ(bt.streams[0].endmant, 253);
    EXPECT_EQ(bt.streams[2].endmant, 7);
  }
  // A rejected configuration leaves the trace as it was.
  c.vbr = VbrConfig{};
  // A configuration refused before writing leaves the trace filled in by the previous build.
  EXPECT_FALSE(build_silent_frame(c, {}).has_value());
  EXPECT_TRUE(trace.blocks[0].reached);
}

}  // namespace
}  // namespace ac3::eac3
