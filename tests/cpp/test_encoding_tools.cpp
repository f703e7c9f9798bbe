// The encoding tools both encoders share.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "foundations/encoding/syncframe_tail.hpp"
#include "kestrune/ac3/types.hpp"

namespace ac3 {
namespace {

std::uint16_t crc_from(std::span<const std::uint8_t> frame, std::size_t first) {
  return crc16(frame.subspan(first));
}

// A frame of `words` words whose contents end `fill` bits before the
// closing bits, with a pseudo-random payload after the sync word.
std::vector<std::uint8_t> closed_frame(int words, int fill) {
  BitWriter w;
  w.put(0x0B77, 16);
  std::uint32_t x = 0x9E3779B9u;
  std::int64_t left = 16 * static_cast<std::int64_t>(words) - encoding::kSyncframeClosingBits - fill - 16;
  while (left > 0) {
    x = x * 1664525u + 1013904223u;
    const int n = left >= 13 ? 13 : static_cast<int>(left);
    w.put((x >> 7) & ((1u << n) - 1), n);
    left -= n;
  }
  encoding::close_syncframe(w, words);
  EXPECT_EQ(w.pending(), 0);
  return std::move(w).bytes();
}

TEST(EncodingSyncframeTail, ClosesToTheFrameSizeWithACheckingCrc2) {
  struct Case {
    int words;
    int fill;  // zero bits the contents leave before the closing bits
  };
  for (const Case c : {Case{3, 0}, Case{64, 0}, Case{64, 37}, Case{384, 1}, Case{1393, 800}}) {
    std::vector<std::uint8_t> f = closed_frame(c.words, c.fill);
    ASSERT_EQ(f.size(), 2u * static_cast<std::size_t>(c.words)) << c.words;
    // auxdatae, crcrsv and crc2 are zero before the CRC, and so is the fill.
    EXPECT_EQ(f[f.size() - 3] & 0x3, 0) << c.words;
    EXPECT_EQ(f[f.size() - 2] | f[f.size() - 1], 0) << c.words;
    encoding::write_crc2(f);
    EXPECT_EQ(crc_from(f, 2), 0) << c.words;
    EXPECT_EQ(f[f.size() - 3] & 1, 0) << c.words << ": crcrsv";
  }
}

TEST(EncodingSyncframeTail, Crc2NeverReadsAsASyncWord) {
  // Two bytes before the closing bits are chosen so that the CRC of bytes
  // 2 .. size - 3 is 0x0B77; the tail then sets crcrsv and a different crc2.
  for (int words : {4, 64, 1393}) {
    std::vector<std::uint8_t> f = closed_frame(words, 0);
    const std::size_t size = f.size();
    const std::uint16_t prefix = crc16(std::span<const std::uint8_t>(f).subspan(2, size - 7));
    bool steered = false;
    for (std::uint32_t v = 0; v < 0x10000 && !steered; ++v) {
      std::uint16_t r = crc16_update(prefix, static_cast<std::uint8_t>(v >> 8));
      r = crc16_update(r, static_cast<std::uint8_t>(v & 0xFF));
      if (crc16_update(r, f[size - 3]) == 0x0B77) {
        f[size - 5] = static_cast<std::uint8_t>(v >> 8);
        f[size - 4] = static_cast<std::uint8_t>(v & 0xFF);
        steered = true;
      }
    }
    ASSERT_TRUE(steered);
    ASSERT_EQ(crc16(std::span<const std::uint8_t>(f).subspan(2, size - 4)), 0x0B77);
    encoding::write_crc2(f);
    EXPECT_EQ(f[size - 3] & 1, 1) << words << ": crcrsv";
    EXPECT_NE((f[size - 2] << 8) | f[size - 1], 0x0B77) << words;
    EXPECT_EQ(crc_from(f, 2), 0) << words;
  }
}

}  // namespace
}  // namespace ac3
