// Test-side helpers that build syncframe headers and whole frames with valid CRCs.
#pragma once

#include <cstdint>
#include <vector>

#include "kestrune/ac3/types.hpp"

namespace ac3::test {

// An AC-3 syncframe of the given size code: header, zero payload, and both
// CRC words set so that crc1 covers the first 5/8 and crc2 the whole frame.
inline std::vector<std::uint8_t> ac3_frame(unsigned fscod, unsigned frmsizecod, unsigned bsid = 8) {
  const unsigned words = ac3_frame_words(fscod, frmsizecod);
  std::vector<std::uint8_t> f(words * 2, 0);
  f[0] = 0x0B;
  f[1] = 0x77;
  f[4] = static_cast<std::uint8_t>((fscod << 6) | frmsizecod);
  f[5] = static_cast<std::uint8_t>(bsid << 3);
  // crc2 over bytes 2..end must leave the register at 0: append the register
  // value of everything before it.
  const std::uint16_t reg = crc16(std::span<const std::uint8_t>(f).subspan(2, f.size() - 4));
  f[f.size() - 2] = static_cast<std::uint8_t>(reg >> 8);
  f[f.size() - 1] = static_cast<std::uint8_t>(reg & 0xFF);
  return f;
}

// An E-AC-3 frame header (bsid 16) of `words` 16-bit words with a zero payload.
inline std::vector<std::uint8_t> eac3_frame(unsigned strmtyp, unsigned substreamid, unsigned words) {
  std::vector<std::uint8_t> f(words * 2, 0);
  const unsigned frmsiz = words - 1;
  f[0] = 0x0B;
  f[1] = 0x77;
  f[2] = static_cast<std::uint8_t>((strmtyp << 6) | (substreamid << 3) | ((frmsiz >> 8) & 7));
  f[3] = static_cast<std::uint8_t>(frmsiz & 0xFF);
  f[4] = 0x00;
  f[5] = static_cast<std::uint8_t>(16 << 3);
  return f;
}

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace ac3::test
