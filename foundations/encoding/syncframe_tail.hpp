// The end of a syncframe, written alike by both encoders: zero fill up to
// the frame's size, auxdatae, crcrsv and crc2.
#pragma once

#include <cstdint>
#include <span>

#include "kestrune/ac3/bits.hpp"

namespace ac3::encoding {

// auxdatae (1 bit), crcrsv (1 bit) and crc2 (16 bits) close every syncframe.
inline constexpr int kSyncframeClosingBits = 18;

// Appends `bits` zero bits; nothing when `bits` is 0 or less.
void put_zero_bits(BitWriter& writer, std::int64_t bits);

// Fills a syncframe of `words` 16-bit words with zero bits up to its closing
// bits, then writes auxdatae = 0, crcrsv = 0 and a zero crc2: the writer then
// holds exactly 2 x words bytes. The caller has checked that the frame's
// contents fit, i.e. the writer holds at most 16 x words - 18 bits.
void close_syncframe(BitWriter& writer, int words);

// Writes crc2 into the last two bytes of a closed syncframe (crcrsv and crc2
// still 0): the CRC of bytes 2 .. size - 3, big-endian, so that the CRC of
// bytes 2 .. size - 1 is 0. A crc2 that would read as the sync word 0x0B77
// is avoided by setting crcrsv (the last bit of byte size - 3) and computing
// it again. A span shorter than 4 bytes holds no crc2 and is left alone.
void write_crc2(std::span<std::uint8_t> frame) noexcept;

}  // namespace ac3::encoding
