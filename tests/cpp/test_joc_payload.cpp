/*
 * Checks the joint object coding payload: the coefficient quantizer and its inverse, the
 * slot-to-band maps, the completeness and prefix-freedom of the Huffman codebooks, and the payload
 * writer and parser. The helpers use BitWriter to lay out bitstreams bit by bit, so parse_payload
 * can be fed exact layouts: valid ones, ones cut short, and ones with fields out of range. Fixed
 * vectors pin the bit order, and a seeded random round trip checks that the parser and builder
 * invert each other up to quantization.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "kestrune/ac3/bits.hpp"
#include "kestrune/joc.hpp"

namespace ac3::oba::joc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the codeword's low `length` bits, most significant first, as `text` in the codebook test
// reads them; the index is not range-checked against the book.
void put_code(BitWriter& w, std::span<const CodeWord> book, int index) {
  w.put(book[static_cast<std::size_t>(index)].word, book[static_cast<std::size_t>(index)].length);
}

// The 30-bit header of a payload.
void put_header(BitWriter& w, int dmx, int objects, int ext = 0, std::uint32_t sequence = 0) {
  // Field widths are 3 + 6 + 3 + 8 + 10 = 30 bits. The object count is stored minus one, so 17
  // still fits in 6 bits and only the parser's limit rejects it. The 8 zero bits cover the 3-bit
  // and 5-bit fields that the clip-gain test writes by hand, which SixByteVectorBothWays reads
  // back as clip gain 1.0.
  w.put(static_cast<std::uint32_t>(dmx), 3);
  w.put(static_cast<std::uint32_t>(objects - 1), 6);
  w.put(static_cast<std::uint32_t>(ext), 3);
  w.put(0, 8);
  w.put(sequence, 10);
}

TEST(JocQuantizer, Table) {
  struct Case {
    double x;
    bool fine;
    std::int32_t q;
  };
  // Coarse indices run 0..95 around centre 48, fine ones 0..191 around 96. A coarse step is
  // 0.2001953125, so 0.10009765625 is half a step and rounds away from zero (49 and 47). NaN lands
  // on the centre, and out-of-range values and infinities clamp to the ends.
  for (const Case& c : {Case{0.0, false, 48}, Case{0.0, true, 96}, Case{0.10009765625, false, 49},
                        Case{-0.10009765625, false, 47}, Case{10.0, false, 95}, Case{-10.0, true, 0},
                        Case{-10.0, false, 0}, Case{10.0, true, 191}, Case{0.2001953125, false, 49},
                        Case{std::numeric_limits<double>::quiet_NaN(), false, 48},
                        Case{std::numeric_limits<double>::infinity(), true, 191},
                        Case{-std::numeric_limits<double>::infinity(), true, 0}}) {
    EXPECT_EQ(quantize(c.x, c.fine), c.q) << c.x << " fine " << c.fine;
  }
  // Dequantizing gives (q - centre) * step; for example (95 - 48) * 0.2001953125 = 9.4091796875.
  // Fine steps are half as wide, so index 0 gives -9.609375 in both modes.
  EXPECT_EQ(dequantize(95, false), 9.4091796875);
  EXPECT_EQ(dequantize(0, true), -9.609375);
  EXPECT_EQ(dequantize(0, false), -9.609375);
  EXPECT_EQ(dequantize(191, true), 9.50927734375);
  EXPECT_EQ(dequantize(50, false), 0.400390625);
  EXPECT_EQ(dequantize(100, true), 0.400390625);
  // Every index survives dequantize then quantize, which the round-trip test relies on.
  for (int q = 0; q < 192; ++q) EXPECT_EQ(quantize(dequantize(q, true), true), q);
  for (int q = 0; q < 96; ++q) EXPECT_EQ(quantize(dequantize(q, false), false), q);
}

// For every band configuration the 64-slot map starts at band 0, ends at the last band, and steps
// up exactly at each band's first slot.
TEST(JocBands, SlotMaps) {
  for (int config = 0; config < kBandConfigurations; ++config) {
    const auto map = slot_to_band(config);
    EXPECT_EQ(map[0], 0);
    EXPECT_EQ(map[63], kBandCounts[static_cast<std::size_t>(config)] - 1);
    for (int b = 0; b < kBandCounts[static_cast<std::size_t>(config)]; ++b) {
      const int first = kBandFirstSlots[static_cast<std::size_t>(config)][static_cast<std::size_t>(b)];
      EXPECT_EQ(map[static_cast<std::size_t>(first)], b) << config;
      if (first > 0) {
        EXPECT_EQ(map[static_cast<std::size_t>(first - 1)], b - 1) << config;
      }
    }
  }
  EXPECT_EQ(slot_to_band(7)[47], 21);
  EXPECT_EQ(slot_to_band(1)[13], 1);
}

// Summing 2^-length over the words to exactly 1 shows the code is complete; the sorted adjacent
// check shows it is prefix-free.
TEST(JocCodebooks, CompletePrefixFreeWithTheFixedRows) {
  struct Book {
    bool sparse, fine;
    std::size_t size;
    int longest;
    std::map<int, const char*> fixed;
  };
  const Book books[] = {
      {false, false, 96, 23, {{0, "0"}, {1, "11"}, {2, "1011"}, {94, "10100"}, {95, "100"}}},
      {false, true, 192, 24, {{0, "0"}, {1, "100"}, {2, "1101"}, {190, "1110"}, {191, "101"}}},
      {true, false, 96, 16, {{0, "0"}, {1, "100"}, {2, "1110"}, {94, "1101"}, {95, "101"}}},
      {true, true, 192, 18, {{0, "1"}, {1, "001"}, {2, "0111"}, {190, "00000"}, {191, "010"}}},
  };
  auto text = [](const CodeWord& w) {
    std::string s;
    // Prints the word's low `length` bits, most significant first, which is the order put_code
    // emits them.
    for (int bit = w.length - 1; bit >= 0; --bit) s += ((w.word >> bit) & 1u) ? '1' : '0';
    return s;
  };
  auto check = [&](std::span<const CodeWord> words, int longest, const char* name) {
    SCOPED_TRACE(name);
    // Kraft sum in units of 2^-32: exactly 2^32.
    std::uint64_t kraft = 0;
    std::vector<std::string> texts;
    for (const CodeWord& w : words) {
      ASSERT_GE(w.length, 1);
      ASSERT_LE(w.length, 32);
      ASSERT_LT(static_cast<std::uint64_t>(w.word), std::uint64_t{1} << w.length);
      // A word of length L adds 2^(32-L), so a 1-bit word adds 2^31; the sum is exact in 64 bits
      // since lengths are at most 32.
      kraft += std::uint64_t{1} << (32 - w.length);
      texts.push_back(text(w));
    }
    EXPECT_EQ(kraft, std::uint64_t{1} << 32);
    // After sorting, any word that is a prefix of another sorts directly before some word it
    // prefixes, so checking neighbours is enough.
    std::sort(texts.begin(), texts.end());
    for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
      EXPECT_FALSE(texts[i + 1].starts_with(texts[i])) << texts[i] << " / " << texts[i + 1];
    }
    if (longest > 0) {
      EXPECT_EQ(std::max_element(words.begin(), words.end(),
                                 [](auto& a, auto& b) { return a.length < b.length; })->length,
                longest);
    }
  };
  for (const Book& b : books) {
    const std::span<const CodeWord> words = coefficient_codebook(b.sparse, b.fine);
    ASSERT_EQ(words.size(), b.size);
    check(words, b.longest, b.sparse ? (b.fine ? "sparse fine" : "sparse coarse") : (b.fine ? "dense fine" : "dense coarse"));
    // Rows are indexed by the difference modulo the book size, so row 95 of a coarse book stands
    // for -1.
    for (const auto& [d, word] : b.fixed) EXPECT_EQ(text(words[static_cast<std::size_t>(d)]), word) << d;
    // Short words at small differences in either direction.
    const std::size_t F = b.size;
    // Word lengths may not shrink as the difference moves away from zero, in either direction: row
    // F - d is difference -d.
    for (std::size_t d = 1; d + 1 < F / 2; ++d) {
      EXPECT_LE(words[d].length, words[d + 1].length) << d;
      EXPECT_LE(words[F - d].length, words[F - d - 1].length) << d;
    }
  }
  const std::span<const CodeWord> five = channel_codebook(5);
  const std::span<const CodeWord> seven = channel_codebook(7);
  ASSERT_EQ(five.size(), 5u);
  ASSERT_EQ(seven.size(), 7u);
  check(five, 3, "channels 5");
  check(seven, 4, "channels 7");
  const char* five_words[] = {"0", "110", "101", "100", "111"};
  const char* seven_words[] = {"0", "1000", "111", "110", "1001", "1010", "1011"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(text(five[static_cast<std::size_t>(i)]), five_words[i]);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(text(seven[static_cast<std::size_t>(i)]), seven_words[i]);
}

// Band configuration 0 has a single band, so one object over five bed channels needs five
// coefficients.
FrameParameters one_object_frame() {
  FrameParameters p;
  p.num_objects = 1;
  p.num_bed_channels = 5;
  p.num_bands_idx = 0;
  p.matrix.assign(5, 0.0);
  return p;
}

TEST(JocPayload, SixByteVectorBothWays) {
  // Only bit 30, the first after the header, is set; it is the object's present flag. The five
  // zero coefficients are five 1-bit "0" words, giving 43 bits padded to six bytes.
  const Bytes expected{0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
  const std::optional<Bytes> written = build_payload(one_object_frame());
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, expected);

  const std::optional<FrameParameters> read = parse_payload(expected);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->num_objects, 1);
  EXPECT_EQ(read->num_bed_channels, 5);
  EXPECT_EQ(read->clip_gain, 1.0);
  EXPECT_EQ(read->sequence, 0u);
  EXPECT_EQ(read->num_bands_idx, 0);
  ASSERT_EQ(read->objects.size(), 1u);
  EXPECT_TRUE(read->objects[0].present);
  EXPECT_EQ(read->objects[0].num_dpoints, 1);
  EXPECT_EQ(read->matrix, std::vector<double>(5, 0.0));
}

TEST(JocPayload, Rejections) {
  const Bytes good{0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
  std::vector<std::pair<const char*, Bytes>> cases;
  for (std::uint8_t dmx = 5; dmx < 8; ++dmx) {
    Bytes b = good;
    // The downmix configuration is the top three bits of the first byte; 0, 1 and 3 are accepted
    // elsewhere in this file.
    b[0] = static_cast<std::uint8_t>(dmx << 5);
    cases.push_back({"downmix configuration 5..7", b});
  }
  {
    BitWriter w;
    put_header(w, 0, 17);
    w.pad_to_byte();
    cases.push_back({"17 objects", std::move(w).bytes()});
  }
  for (int ext = 1; ext < 8; ++ext) {
    BitWriter w;
    put_header(w, 0, 1, ext);
    // Present, band configuration 0, dense, coarse, no slope and one data point, followed by five
    // 1-bit zero-difference words: a valid body behind a non-zero extension field.
    w.put(0b10000000, 8);
    w.put(0, 5);
    w.pad_to_byte();
    cases.push_back({"extension configuration", std::move(w).bytes()});
  }
  {
    Bytes b = good;
    // Only the padding up to the next byte boundary may follow the data.
    b.push_back(0x00);
    cases.push_back({"a whole extra byte", b});
  }
  cases.push_back({"cut inside the header", Bytes{0x00}});
  cases.push_back({"empty", Bytes{}});
  {
    // Coefficients cut short: three bands of a 5-channel object need 15
    // words; the data ends after the header and object bits.
    BitWriter w;
    put_header(w, 0, 1);
    // Present, band configuration 1 (three bands), dense, coarse, no slope, one data point.
    w.put(0b1001'0000, 8);
    w.put(0b1111111, 7);  // a run of ones: inside a dense coarse word at the end
    w.pad_to_byte();
    cases.push_back({"cut inside the coefficients", std::move(w).bytes()});
  }
  {
    // Sparse data whose first channel index is not below the channel count.
    BitWriter w;
    put_header(w, 0, 1);
    // Present, one band, sparse, coarse, no slope, one data point; the 3-bit first channel then
    // follows.
    w.put(0b1'000'1'0'0'0, 8);
    w.put(5, 3);
    w.put(0, 1);
    w.pad_to_byte();
    cases.push_back({"sparse first channel 5 of 5", std::move(w).bytes()});
  }
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(parse_payload(bytes)) << name;

  // The 43-bit payload with its five padding bits is accepted.
  EXPECT_TRUE(parse_payload(good));
}

TEST(JocPayload, WriterRefusesWhatThePayloadCannotCarry) {
  struct Case {
    const char* name;
    void (*change)(FrameParameters&);
  };
  const Case cases[] = {
      {"no objects", [](FrameParameters& p) { p.num_objects = 0; p.matrix.clear(); }},
      {"negative objects", [](FrameParameters& p) { p.num_objects = -3; }},
      {"17 objects", [](FrameParameters& p) { p.num_objects = 17; p.matrix.assign(17 * 5, 0.0); }},
      {"7 bed channels", [](FrameParameters& p) { p.num_bed_channels = 7; p.matrix.assign(7, 0.0); }},
      {"band configuration 8", [](FrameParameters& p) { p.num_bands_idx = 8; }},
      {"band configuration -1", [](FrameParameters& p) { p.num_bands_idx = -1; }},
      {"sequence 1024", [](FrameParameters& p) { p.sequence = 1024; }},
      {"matrix too short", [](FrameParameters& p) { p.matrix.resize(4); }},
      {"objects of another count", [](FrameParameters& p) { p.objects.resize(2); }},
      {"absent object", [](FrameParameters& p) { p.objects.resize(1); p.objects[0].present = false; }},
      {"object of another band count",
       [](FrameParameters& p) { p.objects.resize(1); p.objects[0].num_bands_idx = 1; }},
  };
  for (const Case& c : cases) {
    FrameParameters p = one_object_frame();
    c.change(p);
    EXPECT_FALSE(build_payload(p)) << c.name;
  }
  // Sixteen objects and sequence 1023 are the largest values the 6-bit and 10-bit fields carry.
  FrameParameters sixteen = one_object_frame();
  sixteen.num_objects = 16;
  sixteen.matrix.assign(16 * 5, 0.5);
  sixteen.sequence = 1023;
  EXPECT_TRUE(build_payload(sixteen));
}

TEST(JocPayload, SparseDataPlacesOneChannelPerBand) {
  // One object, three bands, sparse coarse over five channels: band 0 on
  // channel 2, band 1 on channel 3 (difference 1), band 2 on channel 3
  // (difference 0: the channel of the previous band plus 0).
  BitWriter w;
  put_header(w, 0, 1);
  w.put(1, 1);
  w.put(1, 3);  // three bands
  w.put(1, 1);  // sparse
  w.put(0, 1);
  w.put(0, 1);
  w.put(0, 1);
  // The 3-bit first channel, then one channel-codebook word per later band: here differences 1 and
  // 0.
  w.put(2, 3);
  put_code(w, channel_codebook(5), 1);
  put_code(w, channel_codebook(5), 0);
  const auto book = coefficient_codebook(true, false);
  put_code(w, book, 2);   // band 0: 50 + 2 = 52
  put_code(w, book, 95);  // band 1, new channel: 50 + 95 = 49 (mod 96)
  put_code(w, book, 1);   // band 2, same channel: 49 + 1 = 50
  w.pad_to_byte();
  const std::optional<FrameParameters> p = parse_payload(w.bytes());
  ASSERT_TRUE(p);
  ASSERT_EQ(p->matrix.size(), 15u);
  // Here the matrix is indexed channel * 3 + band. Positions no band selects read as coarse index
  // 50, or fine index 100 in the seven-channel case.
  std::vector<double> expected(15, dequantize(50, false));
  expected[2 * 3 + 0] = dequantize(52, false);
  expected[3 * 3 + 1] = dequantize(49, false);
  expected[3 * 3 + 2] = dequantize(50, false);
  EXPECT_EQ(p->matrix, expected);
  EXPECT_TRUE(p->objects[0].sparse);

  // Seven channels: channel 6 plus difference 3 wraps to channel 2.
  BitWriter s;
  put_header(s, 1, 1);
  // Downmix configuration 1 gives seven bed channels.
  s.put(0b1'001'1'1'0'0, 8);  // three bands, sparse, fine
  s.put(6, 3);
  // Channel 6 + 3 = 9 wraps to 2, then 2 + 6 = 8 wraps to 1.
  put_code(s, channel_codebook(7), 3);
  put_code(s, channel_codebook(7), 6);
  const auto fine = coefficient_codebook(true, true);
  put_code(s, fine, 0);
  put_code(s, fine, 0);
  // 100 + 191 = 291, which is 99 modulo 192.
  put_code(s, fine, 191);
  s.pad_to_byte();
  const std::optional<FrameParameters> q = parse_payload(s.bytes());
  ASSERT_TRUE(q);
  EXPECT_EQ(q->num_bed_channels, 7);
  EXPECT_TRUE(q->fine_quant);
  ASSERT_EQ(q->matrix.size(), 21u);
  std::vector<double> seven(21, dequantize(100, true));
  seven[6 * 3 + 0] = dequantize(100, true);
  seven[2 * 3 + 1] = dequantize(100, true);
  seven[1 * 3 + 2] = dequantize(99, true);  // channel 2 + 6 = 8 -> 1
  EXPECT_EQ(q->matrix, seven);
}

TEST(JocPayload, AbsentObjectsDataPointsAndClipGain) {
  // Three objects: absent; present with two data points and slope offsets
  // (one band, coarse); absent. Clip gain x = 1, y = 16: 1.5 * 2 = 3.
  BitWriter w;
  // The header is written field by field so the clip-gain fields can be non-zero.
  w.put(3, 3);  // five channels
  w.put(2, 6);
  w.put(0, 3);
  w.put(1, 3);
  w.put(16, 5);
  w.put(77, 10);
  w.put(0, 1);
  w.put(1, 1);
  w.put(0, 3);
  w.put(0, 1);
  w.put(0, 1);
  w.put(1, 1);  // slope
  w.put(1, 1);  // two data points
  // The two 5-bit offsets are read back one higher, as 5 and 32.
  w.put(4, 5);
  w.put(31, 5);
  w.put(0, 1);
  const auto book = coefficient_codebook(false, false);
  for (int point = 0; point < 2; ++point) {
    // Each dense word is a difference from centre 48, for both data points; for example point 1,
    // channel 2 writes row 12, which reads as index 60.
    for (int c = 0; c < 5; ++c) put_code(w, book, point * 10 + c);
  }
  w.pad_to_byte();
  const std::optional<FrameParameters> p = parse_payload(w.bytes());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->dmx_config_idx, 3);
  EXPECT_EQ(p->num_bed_channels, 5);
  EXPECT_EQ(p->clip_gain, 3.0);
  EXPECT_EQ(p->sequence, 77u);
  ASSERT_EQ(p->objects.size(), 3u);
  EXPECT_FALSE(p->objects[0].present);
  EXPECT_EQ(p->objects[0].num_dpoints, 0);
  EXPECT_EQ(p->num_bands_idx, 4);  // object 0 absent
  EXPECT_FALSE(p->fine_quant);
  EXPECT_TRUE(p->objects[1].slope);
  EXPECT_EQ(p->objects[1].num_dpoints, 2);
  EXPECT_EQ(p->objects[1].dpoint_offset, (std::array<std::int32_t, 2>{5, 32}));
  EXPECT_FALSE(p->objects[2].present);
  ASSERT_EQ(p->matrix.size(), 10u);
  for (int point = 0; point < 2; ++point) {
    for (int c = 0; c < 5; ++c) {
      EXPECT_EQ(p->matrix[static_cast<std::size_t>(point * 5 + c)], dequantize(48 + point * 10 + c, false));
    }
  }
}

TEST(JocPayload, RandomRoundTrip) {
  // The fixed seed makes every trial reproducible. The ±11 range runs past the ±9.6 quantizer
  // ends, so clamping is exercised, and about a third of the values are exact zeros.
  std::mt19937 rng(14);
  std::uniform_real_distribution<double> coefficient(-11.0, 11.0);
  for (int trial = 0; trial < 400; ++trial) {
    FrameParameters p;
    p.num_objects = 1 + static_cast<int>(rng() % 16);
    p.num_bands_idx = static_cast<int>(rng() % 8);
    p.fine_quant = rng() % 2 == 1;
    p.sequence = rng() % 1024;
    const int bands = kBandCounts[static_cast<std::size_t>(p.num_bands_idx)];
    p.matrix.resize(static_cast<std::size_t>(p.num_objects * 5 * bands));
    for (double& v : p.matrix) v = rng() % 3 == 0 ? 0.0 : coefficient(rng);
    const std::optional<Bytes> bytes = build_payload(p);
    ASSERT_TRUE(bytes);
    const std::optional<FrameParameters> q = parse_payload(*bytes);
    ASSERT_TRUE(q) << trial;
    EXPECT_EQ(q->num_objects, p.num_objects);
    EXPECT_EQ(q->num_bed_channels, 5);
    EXPECT_EQ(q->num_bands_idx, p.num_bands_idx);
    EXPECT_EQ(q->fine_quant, p.fine_quant);
    EXPECT_EQ(q->sequence, p.sequence);
    ASSERT_EQ(q->matrix.size(), p.matrix.size());
    for (std::size_t i = 0; i < p.matrix.size(); ++i) {
      // Equality is exact because the parser returns the dequantized index, not the original
      // value.
      ASSERT_EQ(q->matrix[i], dequantize(quantize(p.matrix[i], p.fine_quant), p.fine_quant)) << i;
    }
    // A record as read writes back to the same payload.
    const std::optional<Bytes> again = build_payload(*q);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *bytes);
  }
}

}  // namespace
}  // namespace ac3::oba::joc
