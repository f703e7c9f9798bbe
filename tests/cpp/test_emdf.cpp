#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "kestrune/emdf.hpp"

namespace ac3::emdf {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Shifts bytes right by `bits` (0..7) behind `lead` filler bytes, the filler
// bits being `fill` (all zero or all one).
Bytes behind_filler(const Bytes& body, int lead, int bits, bool fill) {
  BitWriter w;
  for (int i = 0; i < lead; ++i) w.put(fill ? 0xFF : 0x00, 8);
  w.put(fill ? (1u << bits) - 1 : 0, bits);
  for (std::uint8_t b : body) w.put(b, 8);
  w.pad_to_byte();
  return std::move(w).bytes();
}

// A container around a body written bit by bit: the sync word, the length
// and the body, padded to a whole byte.
Bytes container_around(BitWriter& w) {
  w.pad_to_byte();
  const Bytes& body = w.bytes();
  Bytes c(4 + body.size());
  c[0] = 0x58;
  c[1] = 0x38;
  c[3] = static_cast<std::uint8_t>(body.size());
  std::copy(body.begin(), body.end(), c.begin() + 4);
  return c;
}

// The start of a payload with id 11 as the writer codes its configuration:
// the container version and key id, the id, and the configuration with
// group id 0; its size comes next.
void put_payload_11_start(BitWriter& w) {
  w.put(0, 5);
  w.put(11, 5);
  w.put(0b0010000000000000u >> 3, 13);
}

// The body 0xAB of a payload whose size was written, the terminator of the
// payload list and the protection: lengths 32 and 8 bits, both zero.
void put_ab_and_end(BitWriter& w) {
  w.put(0xAB, 8);
  w.put(0, 5);
  w.put(0b1001, 4);
  w.put(0, 32);
  w.put(0, 8);
}

TEST(EmdfVariableBits, SizesAndForms) {
  struct Case {
    std::uint32_t value;
    int n;
    std::uint32_t bits;
  };
  for (const Case& c : {Case{255, 8, 9}, Case{256, 8, 18}, Case{0, 2, 3}, Case{65791, 8, 18},
                        Case{65792, 8, 27}, Case{3, 2, 3}, Case{4, 2, 6}, Case{0xFFFFFFFFu, 2, 48},
                        Case{0xFFFFFFFFu, 8, 36}}) {
    EXPECT_EQ(variable_bits_size(c.value, c.n), c.bits) << c.value << " " << c.n;
    BitWriter w;
    put_variable_bits(w, c.value, c.n);
    EXPECT_EQ(w.bit_count(), c.bits) << c.value;
  }
  for (int n : {0, -1, 17}) {
    BitWriter w;
    put_variable_bits(w, 5, n);
    EXPECT_EQ(w.bit_count(), 0u);
    EXPECT_EQ(variable_bits_size(5, n), 0u);
  }
  // 256 is groups 0, 0; 300 is groups 0, 44.
  BitWriter w;
  put_variable_bits(w, 256, 8);
  put_variable_bits(w, 300, 8);
  w.pad_to_byte();
  BitReader r(w.bytes());
  EXPECT_EQ(r.read(9), 0b000000001u);
  EXPECT_EQ(r.read(9), 0b000000000u);
  EXPECT_EQ(r.read(9), 0b000000001u);
  EXPECT_EQ(r.read(9), 44u << 1);
}

TEST(EmdfContainer, WriterVectors) {
  EXPECT_EQ(build_container({}, 0),
            (Bytes{0x58, 0x38, 0x00, 0x07, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00}));
  const std::uint8_t body[] = {0xAB};
  const Payload one[] = {{11, body}};
  EXPECT_EQ(build_container(one, 0), (Bytes{0x58, 0x38, 0x00, 0x0c, 0x02, 0xc8, 0x20, 0x00, 0x15,
                                            0x58, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

void expect_single_ab(const ParseResult& result) {
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value());
  ASSERT_EQ((*result)->size(), 1u);
  const ParsedPayload& p = (**result)[0];
  EXPECT_EQ(p.id, 11u);
  EXPECT_EQ(p.bytes, Bytes{0xAB});
  EXPECT_EQ(p.groupid, 0);
  EXPECT_TRUE(p.payload_frame_aligned);
  EXPECT_EQ(p.smploffst, -1);
  EXPECT_EQ(p.duration, -1);
  EXPECT_EQ(p.priority, 0u);
  EXPECT_FALSE(p.discard_unknown_payload);
}

TEST(EmdfContainer, ReadsAtEveryBitOffsetBehindFiller) {
  const ParseResult empty = parse_container(build_container({}, 0));
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(empty->has_value());
  EXPECT_TRUE((*empty)->empty());

  const std::uint8_t body[] = {0xAB};
  const Payload one[] = {{11, body}};
  const Bytes container = build_container(one, 0);
  expect_single_ab(parse_container(container));
  for (int offset = 0; offset < 16; ++offset) {
    for (bool fill : {false, true}) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " fill " << fill);
      expect_single_ab(parse_container(behind_filler(container, offset / 8, offset % 8, fill)));
    }
  }
}

TEST(EmdfContainer, ErrorTable) {
  const std::uint8_t body[] = {0xAB};
  const Payload one[] = {{11, body}};
  const Bytes good = build_container(one, 0);

  // No container at all: nothing, not an error.
  for (const Bytes& data : {Bytes{}, Bytes{0x58}, Bytes{0x58, 0x37}, Bytes(64, 0x00)}) {
    const ParseResult r = parse_container(data);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
  }

  struct Case {
    const char* name;
    Bytes data;
    ParseError error;
  };
  std::vector<Case> cases;
  // Length field claims one byte more than the data holds.
  Bytes longer = good;
  longer[3] += 1;
  cases.push_back({"length past the data", longer, ParseError::kTruncated});
  cases.push_back({"length field cut short", Bytes{0x58, 0x38, 0x00}, ParseError::kTruncated});
  for (std::uint8_t version = 1; version < 4; ++version) {
    Bytes v = good;
    v[4] = static_cast<std::uint8_t>(v[4] | (version << 6));
    cases.push_back({"version", v, ParseError::kUnsupported});
  }
  // The body stops right after the payload: the list ends on zero bits and
  // the primary protection length reads as the reserved 0.
  {
    BitWriter w;
    put_payload_11_start(w);
    w.put(1, 9);  // size 1
    w.put(0xAB, 8);
    const Bytes c = container_around(w);
    cases.push_back({"no terminator", c, ParseError::kUnsupported});
  }
  // A payload whose size runs past the end of the data.
  {
    BitWriter w;
    put_payload_11_start(w);
    put_variable_bits(w, 40, 8);  // 40 bytes claimed, 10 present in all
    put_ab_and_end(w);
    const Bytes c = container_around(w);
    cases.push_back({"payload past the end", c, ParseError::kTruncated});
  }
  // Protection bits cut short.
  {
    Bytes cut = good;
    cut.resize(cut.size() - 3);
    cut[3] -= 3;
    cases.push_back({"protection past the end", cut, ParseError::kTruncated});
  }
  // Primary protection length 0.
  {
    Bytes zero = good;
    zero[10] &= 0x0F;  // bits after the terminator: 0010 0100 -> primary 00
    zero[10] |= 0x00;
    cases.push_back({"primary protection 0", zero, ParseError::kUnsupported});
  }
  for (const Case& c : cases) {
    const ParseResult r = parse_container(c.data);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(EmdfContainer, ReadsEveryConfigurationElement) {
  // A payload written with sample offset, duration, codec data and the
  // discard flag, then one with the duplicate flags and priority.
  BitWriter w;
  w.put(0, 2);
  w.put(7, 3);  // key_id 7 and its variable_bits(3)
  put_variable_bits(w, 9, 3);
  w.put(31, 5);  // escaped id 31 + 4
  put_variable_bits(w, 4, 5);
  w.put(1, 1);
  w.put(1234, 11);
  w.put(0, 1);
  w.put(1, 1);
  put_variable_bits(w, 5000, 11);
  w.put(0, 1);  // no group id
  w.put(1, 1);
  w.put(0x5A, 8);
  w.put(0, 1);  // discard 0; with smploffste: priority and proc_allowed
  w.put(17, 5);
  w.put(3, 2);
  put_variable_bits(w, 2, 8);
  w.put(0xCA, 8);
  w.put(0xFE, 8);
  w.put(3, 5);
  w.put(0, 1);
  w.put(0, 1);
  w.put(1, 1);
  put_variable_bits(w, 6, 2);
  w.put(0, 1);
  w.put(0, 1);
  w.put(1, 1);  // frame aligned
  w.put(1, 1);
  w.put(1, 1);
  w.put(4, 5);
  w.put(1, 2);
  put_variable_bits(w, 0, 8);
  w.put(9, 5);  // discard set: the configuration ends at once
  w.put(0, 4);
  w.put(1, 1);
  put_variable_bits(w, 0, 8);
  w.put(0, 5);
  w.put(3, 2);
  w.put(3, 2);
  for (int i = 0; i < 8; ++i) w.put(0, 32);  // 128 + 128 protection bits
  const Bytes c = container_around(w);

  const ParseResult r = parse_container(c);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->has_value());
  const auto& list = **r;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, 35u);
  EXPECT_EQ(list[0].smploffst, 1234);
  EXPECT_EQ(list[0].duration, 5000);
  EXPECT_EQ(list[0].groupid, -1);
  EXPECT_TRUE(list[0].codecdatae);
  EXPECT_FALSE(list[0].payload_frame_aligned);
  EXPECT_EQ(list[0].priority, 17u);
  EXPECT_EQ(list[0].proc_allowed, 3u);
  EXPECT_EQ(list[0].bytes, (Bytes{0xCA, 0xFE}));
  EXPECT_EQ(list[1].id, 3u);
  EXPECT_EQ(list[1].groupid, 6);
  EXPECT_TRUE(list[1].payload_frame_aligned);
  EXPECT_TRUE(list[1].create_duplicate);
  EXPECT_TRUE(list[1].remove_duplicate);
  EXPECT_EQ(list[1].priority, 4u);
  EXPECT_EQ(list[1].proc_allowed, 1u);
  EXPECT_TRUE(list[1].bytes.empty());
  EXPECT_EQ(list[2].id, 9u);
  EXPECT_TRUE(list[2].discard_unknown_payload);
  EXPECT_FALSE(list[2].payload_frame_aligned);
  EXPECT_EQ(list[2].priority, 0u);
}

TEST(EmdfContainer, HugeSizeFieldIsTruncatedNotWrapped) {
  // A size of 2^32 + 1 bytes: a 32-bit product or value would wrap to a
  // size that fits.
  BitWriter w;
  put_payload_11_start(w);
  // variable_bits(8) of 2^32 + 1: five groups.
  const std::uint64_t value = (std::uint64_t{1} << 32) + 1;
  std::uint64_t base = 0, span = 256;
  int groups = 1;
  while (value >= base + span) {
    base += span;
    span <<= 8;
    ++groups;
  }
  const std::uint64_t rem = value - base;
  for (int i = groups - 1; i >= 0; --i) {
    w.put(static_cast<std::uint32_t>((rem >> (8 * i)) & 0xFF), 8);
    w.put(i > 0 ? 1 : 0, 1);
  }
  put_ab_and_end(w);
  const Bytes c = container_around(w);
  const ParseResult r = parse_container(c);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ParseError::kTruncated);
}

TEST(EmdfContainer, RandomRoundTrip) {
  std::mt19937 rng(23);
  for (int trial = 0; trial < 300; ++trial) {
    const int count = static_cast<int>(rng() % 5);
    std::vector<Bytes> bodies(static_cast<std::size_t>(count));
    std::vector<Payload> payloads;
    for (int i = 0; i < count; ++i) {
      bodies[static_cast<std::size_t>(i)].resize(rng() % 300);
      for (auto& b : bodies[static_cast<std::size_t>(i)]) b = static_cast<std::uint8_t>(rng());
      const std::uint32_t id = rng() % 4 == 0 ? 31 + rng() % 1000 : 1 + rng() % 30;
      payloads.push_back({id, bodies[static_cast<std::size_t>(i)]});
    }
    const int groupid = static_cast<int>(rng() % 40);
    const Bytes c = build_container(payloads, groupid);
    const ParseResult r = parse_container(c);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->has_value());
    ASSERT_EQ((*r)->size(), payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      const ParsedPayload& p = (**r)[i];
      EXPECT_EQ(p.id, payloads[i].id);
      EXPECT_EQ(p.groupid, groupid);
      EXPECT_TRUE(p.payload_frame_aligned);
      EXPECT_EQ(p.bytes, bodies[i]);
    }
  }
}

TEST(EmdfContainer, WriterLeavesOutIdZero) {
  const std::uint8_t body[] = {0xAB};
  const Payload payloads[] = {{0, body}, {14, body}};
  const ParseResult r = parse_container(build_container(payloads, 1));
  ASSERT_TRUE(r.has_value() && r->has_value());
  ASSERT_EQ((*r)->size(), 1u);
  EXPECT_EQ((**r)[0].id, 14u);
}

}  // namespace
}  // namespace ac3::emdf
