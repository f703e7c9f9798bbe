/*
 * Tests for the MSB-first bit reader and writer. Reads and skips past the end must flag overrun
 * and clamp the position at the end rather than advance past it. Writes pack bits from the high
 * end and pad with zeros. Anything BitWriter writes must read back field for field through
 * BitReader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <vector>

#include "kestrune/ac3/bits.hpp"

namespace ac3 {
namespace {

TEST(BitReader, ReadsAndOverrun) {
  const std::uint8_t sync[] = {0x0B, 0x77};
  BitReader r(sync);
  EXPECT_EQ(r.read(16), 0x0B77u);
  EXPECT_FALSE(r.overrun());
  // Only 16 bits exist, so this read yields 0, sets overrun and leaves the position at 16.
  EXPECT_EQ(r.read(4), 0u);
  EXPECT_TRUE(r.overrun());
  EXPECT_EQ(r.position(), 16u);

  const std::uint8_t one[] = {0xA5};
  BitReader s(one);
  s.skip(6);
  // 0xA5 is 10100101. After six bits only 01 remains, which becomes the high two of the four bits
  // with zeros below, giving 0100; the position then clamps at 8.
  EXPECT_EQ(s.read(4), 0b0100u);
  EXPECT_TRUE(s.overrun());
  EXPECT_EQ(s.position(), 8u);
}

TEST(BitReader, Skip) {
  const std::uint8_t one[] = {0xFF};
  BitReader r(one);
  r.skip(0);
  // A negative skip moves nothing.
  r.skip(-3);
  EXPECT_EQ(r.position(), 0u);
  r.skip(4);
  r.skip(4);  // exactly to the end: no overrun
  EXPECT_FALSE(r.overrun());
  BitReader t(one);
  t.skip(4);
  t.skip(8);
  EXPECT_TRUE(t.overrun());
  EXPECT_EQ(t.position(), 8u);
}

TEST(BitWriter, PutAndPad) {
  BitWriter w;
  w.put(5, 3);
  // Bits pack from the top: 101 then 00001 form 10100001, or 0xA1, and the completed byte leaves
  // nothing pending.
  w.put(1, 5);
  EXPECT_EQ(w.bytes(), (std::vector<std::uint8_t>{0xA1}));
  EXPECT_EQ(w.pending(), 0);

  BitWriter s;
  s.put(0x0B77, 16);
  EXPECT_EQ(s.bytes(), (std::vector<std::uint8_t>{0x0B, 0x77}));

  BitWriter p;
  p.put(0b101, 3);
  // Padding fills the low five bits with zeros, giving 10100000.
  p.pad_to_byte();
  EXPECT_EQ(p.bit_count(), 8u);
  EXPECT_EQ(p.bytes(), (std::vector<std::uint8_t>{0xA0}));
  p.pad_to_byte();
  EXPECT_EQ(p.bit_count(), 8u);
}

TEST(BitWriterReader, RandomFieldsRoundTrip) {
  std::mt19937 rng(7);
  std::vector<std::pair<std::uint32_t, int>> fields;
  BitWriter w;
  for (int i = 0; i < 5000; ++i) {
    const int bits = static_cast<int>(rng() % 33);
    // A width of zero is handled apart because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t value = bits == 0 ? 0 : static_cast<std::uint32_t>(rng()) >> (32 - bits);
    fields.emplace_back(value, bits);
    w.put(value, bits);
  }
  // The count is taken before padding so the reader's final position can be checked against the
  // bits actually written.
  const std::uint64_t total = w.bit_count();
  w.pad_to_byte();
  BitReader r(w.bytes());
  for (auto [value, bits] : fields) ASSERT_EQ(r.read(bits), value);
  EXPECT_EQ(r.position(), total);
  EXPECT_FALSE(r.overrun());
}

// put_fields and put_each against put, field by field: runs short and long
// (past the writer's buffer), fields of every width 0..32 and negative ones,
// written after a partly filled byte and followed by more puts.
TEST(BitWriter, BulkPutsEqualPutOneByOne) {
  struct Field {
    std::int32_t bits;
    std::uint32_t code;
  };
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    BitWriter bulk;
    BitWriter single;
    const int lead = static_cast<int>(rng() % 8);
    bulk.put(0x5Au & ((1u << lead) - 1), lead);
    single.put(0x5Au & ((1u << lead) - 1), lead);
    std::vector<Field> fields(rng() % 3 == 0 ? rng() % 4 : rng() % 2000);
    for (Field& f : fields) {
      // One field in nine gets a width from -40 to 32, which covers zero and negative widths; the
      // rest use 1..16.
      f.bits = rng() % 9 == 0 ? static_cast<std::int32_t>(rng() % 33) - (rng() % 2 ? 0 : 40)
                              : static_cast<std::int32_t>(1 + rng() % 16);
      f.code = f.bits <= 0 ? 0 : static_cast<std::uint32_t>(rng()) >> (32 - f.bits);
    }
    bulk.put_fields(std::span<const Field>(fields));
    for (const Field& f : fields) single.put(f.code, f.bits);
    // A run of one width after them, as exponent groups are written.
    const int width = 1 + static_cast<int>(rng() % 16);
    std::vector<std::uint8_t> values(rng() % 600);
    // Values are masked to at most eight bits because they are stored as bytes.
    for (auto& v : values) v = static_cast<std::uint8_t>(rng() & ((1u << std::min(width, 8)) - 1));
    bulk.put_each(std::span<const std::uint8_t>(values), width);
    for (const auto v : values) single.put(v, width);
    ASSERT_EQ(bulk.bit_count(), single.bit_count()) << trial;
    ASSERT_EQ(bulk.pending(), single.pending()) << trial;
    // One more put checks that both writers resume from the same partial byte.
    bulk.put(0x3, 2);
    single.put(0x3, 2);
    bulk.pad_to_byte();
    single.pad_to_byte();
    ASSERT_EQ(bulk.bytes(), single.bytes()) << trial;
  }
}

}  // namespace
}  // namespace ac3
