/*
 * Ends a syncframe by padding it with zero bits, then writing auxdatae, crcrsv and a zero crc2,
 * then filling crc2 in over the finished bytes. write_crc2 must run after close_syncframe, whose
 * zero crcrsv and crc2 it relies on.
 */
#include "foundations/encoding/syncframe_tail.hpp"

#include <cassert>

#include "kestrune/ac3/types.hpp"

namespace ac3::encoding {

void put_zero_bits(BitWriter& writer, std::int64_t bits) {
  while (bits >= 32) {
    writer.put(0, 32);
    bits -= 32;
  }
  if (bits > 0) writer.put(0, static_cast<int>(bits));
}

void close_syncframe(BitWriter& writer, int words) {
  // For example, 768 words is 12288 bits, so a writer holding 12000 bits gets 12288 - 18 - 12000 =
  // 270 zero bits.
  const std::int64_t fill = 16 * static_cast<std::int64_t>(words) - kSyncframeClosingBits -
                            static_cast<std::int64_t>(writer.bit_count());
  assert(fill >= 0);
  put_zero_bits(writer, fill);
  writer.put(0, 1);   // auxdatae
  writer.put(0, 1);   // crcrsv
  writer.put(0, 16);  // crc2, written by write_crc2
}

void write_crc2(std::span<std::uint8_t> frame) noexcept {
  const std::size_t size = frame.size();
  if (size < 4) return;
  const auto covered = std::span<const std::uint8_t>(frame).subspan(2, size - 4);
  std::uint16_t crc2 = crc16(covered);
  if (crc2 == 0x0B77) {
    frame[size - 3] |= 1u;  // crcrsv
    // Byte size - 3 lies inside the covered range 2 .. size - 3, so setting crcrsv changes the
    // CRC, which is why it is computed again.
    crc2 = crc16(covered);
  }
  frame[size - 2] = static_cast<std::uint8_t>(crc2 >> 8);
  frame[size - 1] = static_cast<std::uint8_t>(crc2 & 0xFF);
}

}  // namespace ac3::encoding
