// Bounded, deterministic fuzzing of the stream and WAV readers: mutated
// streams and files must never be read outside their bytes, and what is
// returned must hold together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <tuple>

#include "io_stream_builder.hpp"
#include "io_wav_builder.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/io.hpp"

namespace ac3::io {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Eac3HeaderFields;

// Each fuzz test runs this many cases, and the coverage floors derive from it: more than
// kIterations / 20 = 200 parsed prefixes, and more than kIterations / 10 = 400 integer WAV reads.
constexpr int kIterations = 4000;

// Every field of a header, for comparison.
auto fields(const FrameHeader& h) {
  // Gathering the fields into one tuple lets a single ASSERT_EQ compare two headers and print both
  // on mismatch. A field added to FrameHeader but not listed here goes uncompared.
  return std::make_tuple(h.kind, h.bytes, h.bsid, h.bsmod, h.bsmod_present, h.dsurmod, h.sample_rate, h.acmod, h.lfe,
                         h.dialnorm, h.compr, h.dialnorm2, h.compr2, h.strmtyp, h.substreamid, h.numblkscod,
                         h.reduced_rate, h.chanmap, h.oba_complexity_index, h.mix_metadata, h.bit_rate_code,
                         h.bitrate_kbps);
}

// Works on its own copy and applies 1 to 4 edits, each chosen from six kinds: flip one bit,
// overwrite a byte, truncate to a random length, insert a byte, erase a byte, or plant the two
// sync bytes so that a new syncframe seems to start mid-buffer. Every kind checks size first, so
// an empty buffer can only grow by insertion.
Bytes mutate(Bytes b, std::mt19937& rng) {
  // Returns 0 when n is 0 so that rng() % 0 never runs. Index 0 is still invalid for an empty
  // vector, which is why the byte edits also test empty().
  const auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 6) {
      case 0:
        if (!b.empty()) b[pick(b.size())] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!b.empty()) b[pick(b.size())] = static_cast<std::uint8_t>(rng());
        break;
      // The new length falls in [0, size], so this edit never grows the buffer and can empty it.
      case 2: b.resize(pick(b.size() + 1)); break;
      case 3: {
        // at falls in [0, size], so an insertion at the very end is possible.
        const std::size_t at = pick(b.size() + 1);
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
        break;
      }
      case 4:
        if (!b.empty()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size())));
        break;
      case 5:
        if (b.size() >= 2) {
          // at falls in [0, size - 2], so at + 1 stays in range. For a 2-byte buffer, at is always
          // 0.
          const std::size_t at = pick(b.size() - 1);
          b[at] = 0x0B;
          b[at + 1] = 0x77;
        }
        break;
    }
  }
  return b;
}

// Seeds: streams of each shape the scanner knows, with small syncframes so
// that mutations often land in headers.
std::vector<Bytes> stream_seeds() {
  const auto stream = [](std::initializer_list<Bytes> frames) {
    Bytes out;
    for (const Bytes& f : frames) test::append(out, f);
    return out;
  };
  const Bytes ac3 = test::ac3_syncframe({.acmod = 7, .lfe = true, .compr = 3, .langcod = 1, .audprod = true});
  const Bytes ac3_dual = test::ac3_syncframe({.fscod = 1, .frmsizecod = 1, .acmod = 0, .dialnorm2 = 3, .compr2 = 9});
  const Bytes dep = test::eac3_syncframe({.strmtyp = 1, .words = 40, .acmod = 2, .lfe = false, .chanmap = 0x0200,
                                          .addbsi = Bytes{0x01, 0x05}});
  const Bytes ind0 = test::eac3_syncframe({.words = 40, .numblkscod = 1,
                                           .mixing = test::MixingFields{.mixdef = 3, .mixdeflen = 2,
                                                                      .blkmixcfg = {{1, std::nullopt}}},
                                           .info = test::InfoFields{.bsmod = 2, .audprod = true}, .convsync = true});
  const Bytes ind1 = test::eac3_syncframe({.substreamid = 1, .words = 30, .fscod = 3, .fscod2 = 1, .acmod = 0,
                                           .lfe = false, .compr2 = 4, .mixing = test::MixingFields{.paninfo2 = true},
                                           .info = test::InfoFields{.audprod2 = true}});
  const Bytes conv = test::eac3_syncframe({.strmtyp = 2, .words = 30, .numblkscod = 0, .acmod = 2, .lfe = false,
                                           .blkid = true, .frmsizecod = 5, .addbsi = Bytes{0x01, 0x02, 0x03}});
  // Small frames from the E-AC-3 encoder's syncframe writer, with mixing
  // metadata of every group and an object complexity index.
  eac3::FrameConfig config;
  config.bitrate_kbps = 48;
  config.acmod = Acmod::k1_0;
  config.chbwcod = 0;
  config.bsi = meta::BsiInfo{};
  meta::MixMetadata mix;
  mix.ltrtsurmixlev = 4;
  mix.lorosurmixlev = 4;
  mix.pgmscl = 3;
  mix.mixdef = 3;
  mix.mixdata2 = meta::MixData2{};
  mix.mixdata2->dmixscl = 2;
  mix.mixdata3 = meta::MixData3{7, std::nullopt};
  mix.paninfo = meta::PanInfo{100, 9};
  config.mix_metadata = mix;
  config.oba_complexity_index = 3;
  const auto written = eac3::build_silent_frame(config, {});
  EXPECT_TRUE(written);
  const Bytes encoded = written ? *written : Bytes{};
  return {stream({ac3, ac3, ac3_dual}), stream({ac3, dep, ac3, dep}), stream({ind0, dep, ind1, ind0, conv, dep}),
          stream({ind1, ind0, dep, ind1}), stream({encoded, dep, encoded})};
}

TEST(IoFuzz, FrameHeaderReadFromAPrefixStaysTheSame) {
  // A fixed seed makes every run identical, so the iteration number printed with a failure is
  // enough to replay it.
  std::mt19937 rng(20261214);
  const auto seeds = stream_seeds();
  int headers = 0;
  for (int i = 0; i < kIterations; ++i) {
    // Seeds are cycled by index, so each of the five seeds gets kIterations / 5 = 800 mutations.
    Bytes b = mutate(seeds[i % seeds.size()], rng);
    // Headers also start past the first syncframe.
    if (!b.empty() && rng() % 2) b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(rng() % b.size()));
    // The prefix length falls in [0, size]: it can be empty or the whole buffer.
    const std::size_t cut = b.empty() ? 0 : rng() % (b.size() + 1);
    // The property under test is that a header read from a prefix equals the one read from the
    // whole buffer. So the reader must use no bytes beyond the prefix, and a success must mean the
    // header's bytes were all there.
    const auto short_read = read_frame_header(ByteSpan(b).first(cut));
    const auto full_read = read_frame_header(b);
    if (short_read) {
      ++headers;
      ASSERT_TRUE(full_read) << "iteration " << i;
      ASSERT_EQ(fields(*short_read), fields(*full_read)) << "iteration " << i;
      // Every header has a length covering at least its sync word and codes between 1 and 6
      // channels, whatever bytes led to it.
      ASSERT_GE(short_read->bytes, 2u);
      ASSERT_GE(short_read->coded_channels(), 1);
      ASSERT_LE(short_read->coded_channels(), 6);
    } else if (short_read.error() != ScanError::kTruncated) {
      // A refusal that does not depend on the length stays.
      ASSERT_FALSE(full_read) << "iteration " << i;
      // Only kTruncated may depend on the length. Any other refusal from a prefix must come back
      // the same from the whole buffer.
      ASSERT_EQ(full_read.error(), short_read.error()) << "iteration " << i;
    }
  }
  // The count shows how often mutations still produced real headers.
  std::printf("[ fuzz ] %d of %d prefixes held a header\n", headers, kIterations);
  // A floor of 5% keeps the test from passing vacuously if mutation made every prefix unreadable.
  EXPECT_GT(headers, kIterations / 20);
}

TEST(IoFuzz, ScannedUnitsTileTheStream) {
  std::mt19937 rng(7026);
  const auto seeds = stream_seeds();
  int scanned = 0;
  for (int i = 0; i < kIterations; ++i) {
    // The first five iterations scan the seeds unmutated. Those alone make scanned reach 5, so the
    // final check needs at least one mutated stream to scan too.
    const Bytes b = i < static_cast<int>(seeds.size()) ? seeds[static_cast<std::size_t>(i)] : mutate(seeds[i % seeds.size()], rng);
    const auto s = scan(b);
    // Only streams that scan are checked; a refusal is not a failure here.
    if (!s) continue;
    ++scanned;
    // The stream-level units must be exactly programme 0's units, with the same addresses and
    // sizes, and each must have one sample count.
    ASSERT_FALSE(s->programmes.empty()) << i;
    ASSERT_EQ(s->access_units.size(), s->access_unit_samples.size()) << i;
    ASSERT_EQ(s->access_units.size(), s->programmes.front().access_units.size()) << i;
    for (std::size_t u = 0; u < s->access_units.size(); ++u) {
      ASSERT_EQ(s->access_units[u].data(), s->programmes.front().access_units[u].data()) << i;
      ASSERT_EQ(s->access_units[u].size(), s->programmes.front().access_units[u].size()) << i;
    }
    // Collects the units of all programmes so their coverage of the input can be checked together.
    std::vector<ByteSpan> all;
    int previous_id = -1;
    for (const ScannedProgramme& p : s->programmes) {
      // Strictly rising substream ids mean the programmes are sorted and none appears twice.
      ASSERT_GT(p.substreamid, previous_id) << i;
      previous_id = p.substreamid;
      ASSERT_FALSE(p.access_units.empty()) << i;
      ASSERT_GE(p.substreams_per_unit, 1u) << i;
      ASSERT_GE(p.channels, 1) << i;
      all.insert(all.end(), p.access_units.begin(), p.access_units.end());
    }
    // Each unit holds 1, 2, 3 or 6 blocks of 256 samples.
    for (const std::uint32_t n : s->access_unit_samples) ASSERT_TRUE(n == 256 || n == 512 || n == 768 || n == 1536) << i;
    // Every unit of every programme, in stream order, covers the input exactly once.
    std::sort(all.begin(), all.end(), [](ByteSpan x, ByteSpan y) { return x.data() < y.data(); });
    const std::uint8_t* at = b.data();
    for (const ByteSpan& u : all) {
      ASSERT_EQ(u.data(), at) << i;
      ASSERT_GE(u.size(), 2u) << i;
      ASSERT_EQ(u[0], 0x0B) << i;
      ASSERT_EQ(u[1], 0x77) << i;
      at += u.size();
    }
    ASSERT_EQ(at, b.data() + b.size()) << i;
  }
  std::printf("[ fuzz ] %d of %d streams scanned\n", scanned, kIterations);
  EXPECT_GT(scanned, static_cast<int>(seeds.size()));  // mutations keep some streams whole
}

// Five files: 16-bit stereo, 24-bit three-channel with a LIST chunk before the data, 8-bit mono
// whose data chunk declares 0xFFFFFFFF bytes although only 240 follow, an extensible-format 32-bit
// file, and an RF64 file with a ds64 chunk of three 8-byte little-endian fields.
std::vector<test::WavBytes> wav_seeds() {
  using test::chunk;
  using test::fmt_payload;
  using test::wave_file;
  test::WavBytes ramp;
  // Multiplying by 37 modulo 256 gives varied byte values, so samples of any width take many
  // different values.
  for (int i = 0; i < 240; ++i) ramp.push_back(static_cast<std::uint8_t>(i * 37));
  test::WavBytes ds64;
  test::put_le(ds64, 0, 8);
  test::put_le(ds64, 200, 8);
  test::put_le(ds64, 0, 8);
  return {wave_file({chunk("fmt ", fmt_payload(1, 2, 48000, 16)), chunk("data", ramp)}),
          wave_file({chunk("fmt ", fmt_payload(1, 3, 44100, 24)), chunk("LIST", {1, 2, 3}), chunk("data", ramp)}),
          wave_file({chunk("fmt ", fmt_payload(1, 1, 8000, 8)), chunk("data", ramp, 0xFFFFFFFFu)}),
          wave_file({chunk("fmt ", fmt_payload(0xFFFE, 4, 96000, 32, 1)), chunk("data", ramp)}),
          wave_file({chunk("fmt ", fmt_payload(1, 2, 48000, 32)), chunk("ds64", ds64), chunk("data", ramp, 0xFFFFFFFFu)},
                    "RF64")};
}

std::expected<WavData, WavError> read_bytes(const test::WavBytes& b) {
  // The bytes are copied into a string, embedded zeros included, and read through a binary stream
  // just as a file would be.
  std::istringstream in(std::string(b.begin(), b.end()), std::ios::binary);
  return read_wav(in);
}

// Requires at least one channel and equal channel lengths. The [-1, 1] range is checked only for
// integer PCM, since a float file may hold any value.
void expect_consistent(const WavData& w, bool integer, int i) {
  ASSERT_FALSE(w.channels.empty()) << i;
  for (const auto& ch : w.channels) {
    ASSERT_EQ(ch.size(), w.channels.front().size()) << i;
    if (!integer) continue;
    for (const float x : ch) ASSERT_TRUE(x >= -1.0f && x <= 1.0f) << i << ": " << x;
  }
}

TEST(IoFuzz, WavChannelsHoldTogether) {
  std::mt19937 rng(44100);
  const auto seeds = wav_seeds();
  int read = 0;
  for (int i = 0; i < kIterations; ++i) {
    const auto& seed = seeds[i % seeds.size()];
    // Integer files: the fmt chunk stays first and integer, while its size,
    // channel count and sample size, and everything after it, are mutated.
    test::WavBytes b = seed;
    // The fmt payload starts at offset 20, after the 12-byte RIFF header and the 8-byte chunk
    // header, and its size is the low 16 bits at 16 and 17. A 16-byte payload gives fmt_end 36.
    // The value is taken before any edit, so changing the size field does not move the region that
    // case 3 edits.
    const std::size_t fmt_end = 20 + (b[16] | (b[17] << 8));
    for (int e = 0; e < 1 + static_cast<int>(rng() % 4); ++e) {
      switch (rng() % 5) {
        // Overwrites one byte of the fmt size field, at offsets 16 to 19.
        case 0: b[16 + rng() % 4] = static_cast<std::uint8_t>(rng()); break;      // fmt size
        // Sets a byte of the channel count at offsets 22 and 23 to a value from 0 to 7.
        case 1: b[22 + rng() % 2] = static_cast<std::uint8_t>(rng() % 8); break;  // channels
        // Sets the sample size to 0, 8, 16, 24 or 32 bits. The format tag at 20 and 21 is never
        // touched, so the file stays integer.
        case 2: b[34] = static_cast<std::uint8_t>(8 * (rng() % 5)); break;        // bits
        // Writes only past the fmt chunk. The range is non-empty because the loop breaks as soon
        // as the size drops to fmt_end.
        case 3: b[fmt_end + rng() % (b.size() - fmt_end)] = static_cast<std::uint8_t>(rng()); break;
        // Truncation may cut into the fmt chunk itself. Later edits would then index past the end,
        // which is what the break below prevents.
        case 4: b.resize(rng() % (b.size() + 1)); break;
      }
      if (b.size() <= fmt_end) break;
    }
    const auto w = read_bytes(b);
    if (w) {
      ++read;
      expect_consistent(*w, true, i);
    }
    // Anything at all: no crash, and equal channel lengths.
    const auto any = read_bytes(mutate(seed, rng));
    if (any) expect_consistent(*any, false, i);
  }
  std::printf("[ fuzz ] %d of %d integer files read\n", read, kIterations);
  // At least 10% of the integer-constrained files must read, so the consistency checks actually
  // run.
  EXPECT_GT(read, kIterations / 10);
}

}  // namespace
}  // namespace ac3::io
