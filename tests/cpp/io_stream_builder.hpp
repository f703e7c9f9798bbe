// Test-side writers of AC-3 and E-AC-3 syncframe headers, field by field in
// bit stream order, each followed by a zero payload up to the frame length.
// No CRC is set: stream inspection checks none.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kestrune/ac3/bits.hpp"
#include "kestrune/ac3/types.hpp"

namespace ac3::test {

// The defaults give bsid 8 and acmod 2 without LFE. Each optional field writes its presence bit,
// then its value only when set.
struct Ac3HeaderFields {
  unsigned fscod = 0;
  unsigned frmsizecod = 0;  // 32 kbit/s
  unsigned bsid = 8;
  unsigned bsmod = 0;
  unsigned acmod = 2;
  unsigned dsurmod = 0;
  bool lfe = false;
  unsigned dialnorm = 27;
  std::optional<unsigned> compr{};
  std::optional<unsigned> langcod{};
  bool audprod = false;
  unsigned dialnorm2 = 24;
  std::optional<unsigned> compr2{};
};

// The whole syncframe: its length comes from fscod and frmsizecod.
inline std::vector<std::uint8_t> ac3_syncframe(const Ac3HeaderFields& s) {
  BitWriter w;
  w.put(0x0B77, 16);
  w.put(0, 16);  // crc1
  w.put(s.fscod, 2);
  w.put(s.frmsizecod, 6);
  w.put(s.bsid, 5);
  w.put(s.bsmod, 3);
  w.put(s.acmod, 3);
  // These fields depend on acmod. cmixlev is written when acmod is odd and not 1 (3, 5, 7),
  // surmixlev when bit 2 is set (4 to 7), dsurmod only at 2, and the second dialnorm/compr pair
  // only at 0.
  if ((s.acmod & 1) && s.acmod != 1) w.put(1, 2);  // cmixlev
  if (s.acmod & 4) w.put(1, 2);                    // surmixlev
  if (s.acmod == 2) w.put(s.dsurmod, 2);
  w.put(s.lfe, 1);
  w.put(s.dialnorm, 5);
  w.put(s.compr.has_value(), 1);
  if (s.compr) w.put(*s.compr, 8);
  w.put(s.langcod.has_value(), 1);
  if (s.langcod) w.put(*s.langcod, 8);
  w.put(s.audprod, 1);
  // audprod is followed by a fixed 7-bit value, not a caller-chosen one.
  if (s.audprod) w.put(0x55, 7);
  if (s.acmod == 0) {
    w.put(s.dialnorm2, 5);
    w.put(s.compr2.has_value(), 1);
    if (s.compr2) w.put(*s.compr2, 8);
  }
  w.pad_to_byte();
  std::vector<std::uint8_t> frame = std::move(w).bytes();
  // Out-of-range codes still go into the header as given, but the frame length falls back to code
  // 0, so ac3_frame_words gets an index it accepts. The max keeps a header that is longer than the
  // nominal frame whole.
  const unsigned fscod = s.fscod < 3 ? s.fscod : 0;
  const unsigned frmsizecod = s.frmsizecod <= 37 ? s.frmsizecod : 0;
  frame.resize(std::max<std::size_t>(frame.size(), 2u * ac3_frame_words(fscod, frmsizecod)), 0);
  return frame;
}

// Read only when Eac3HeaderFields::mixing is set. Apart from lfemixlevcod, every field is written
// only for strmtyp 0.
struct MixingFields {
  std::optional<unsigned> lfemixlevcod{};  // with lfe
  std::optional<unsigned> pgmscl{};
  std::optional<unsigned> pgmscl2{};  // acmod 0
  std::optional<unsigned> extpgmscl{};
  unsigned mixdef = 0;
  unsigned mixdeflen = 0;  // mixdef 3
  bool paninfo = false;    // acmod < 2
  bool paninfo2 = false;   // acmod 0
  // frmmixcfginfoe; per block, a code or nothing (one entry for numblkscod 0).
  std::optional<std::vector<std::optional<unsigned>>> blkmixcfg{};
};

struct InfoFields {
  unsigned bsmod = 0;
  unsigned dsurmod = 0;  // acmod 2
  bool audprod = false;
  bool audprod2 = false;  // acmod 0
};

// The defaults describe independent substream 0, 768 words long, acmod 7 with LFE, bsid 16 and
// numblkscod 3.
struct Eac3HeaderFields {
  unsigned strmtyp = 0;
  unsigned substreamid = 0;
  unsigned words = 768;  // syncframe length in 16-bit words
  unsigned fscod = 0;
  unsigned fscod2 = 0;      // with fscod 3
  unsigned numblkscod = 3;  // with fscod 0..2
  unsigned acmod = 7;
  bool lfe = true;
  unsigned bsid = 16;
  unsigned dialnorm = 27;
  std::optional<unsigned> compr{};
  unsigned dialnorm2 = 24;
  std::optional<unsigned> compr2{};
  std::optional<unsigned> chanmap{};  // strmtyp 1
  std::optional<MixingFields> mixing{};
  std::optional<InfoFields> info{};
  bool convsync = false;
  bool blkid = false;               // strmtyp 2 with numblkscod below 3
  unsigned frmsizecod = 0;          // strmtyp 2
  std::optional<std::vector<std::uint8_t>> addbsi{};  // 1 to 64 bytes
};

inline std::vector<std::uint8_t> eac3_header_bytes(const Eac3HeaderFields& s) {
  BitWriter w;
  w.put(0x0B77, 16);
  w.put(s.strmtyp, 2);
  w.put(s.substreamid, 3);
  // The field carries the length minus one, so the default 768 words writes 767.
  w.put(s.words - 1, 11);
  w.put(s.fscod, 2);
  // With fscod 3 the two bits carry fscod2 and the block count is taken as code 3. That code then
  // steers convsync, blkid and blkmixcfg below; for example, fscod 3 with numblkscod 0 still
  // writes no convsync bit.
  const unsigned numblkscod = s.fscod == 3 ? 3 : s.numblkscod;
  w.put(s.fscod == 3 ? s.fscod2 : s.numblkscod, 2);
  w.put(s.acmod, 3);
  w.put(s.lfe, 1);
  w.put(s.bsid, 5);
  w.put(s.dialnorm, 5);
  w.put(s.compr.has_value(), 1);
  if (s.compr) w.put(*s.compr, 8);
  if (s.acmod == 0) {
    w.put(s.dialnorm2, 5);
    w.put(s.compr2.has_value(), 1);
    if (s.compr2) w.put(*s.compr2, 8);
  }
  if (s.strmtyp == 1) {
    w.put(s.chanmap.has_value(), 1);
    if (s.chanmap) w.put(*s.chanmap, 16);
  }
  w.put(s.mixing.has_value(), 1);
  if (s.mixing) {
    const MixingFields& m = *s.mixing;
    // The downmix levels use fixed bit patterns. They are present by the same acmod rules as in
    // ac3_syncframe, with dmixmod added for any acmod above 2.
    if (s.acmod > 2) w.put(2, 2);                       // dmixmod
    if ((s.acmod & 1) && s.acmod > 2) w.put(0x2D, 6);   // centre levels
    if (s.acmod & 4) w.put(0x24, 6);                    // surround levels
    if (s.lfe) {
      w.put(m.lfemixlevcod.has_value(), 1);
      if (m.lfemixlevcod) w.put(*m.lfemixlevcod, 5);
    }
    if (s.strmtyp == 0) {
      w.put(m.pgmscl.has_value(), 1);
      if (m.pgmscl) w.put(*m.pgmscl, 6);
      if (s.acmod == 0) {
        w.put(m.pgmscl2.has_value(), 1);
        if (m.pgmscl2) w.put(*m.pgmscl2, 6);
      }
      w.put(m.extpgmscl.has_value(), 1);
      if (m.extpgmscl) w.put(*m.extpgmscl, 6);
      w.put(m.mixdef, 2);
      if (m.mixdef == 1) w.put(0x1F, 5);
      if (m.mixdef == 2) w.put(0xABC, 12);
      if (m.mixdef == 3) {
        w.put(m.mixdeflen, 5);
        for (unsigned i = 0; i < m.mixdeflen + 2; ++i) w.put(0xA5, 8);
      }
      if (s.acmod < 2) {
        w.put(m.paninfo, 1);
        if (m.paninfo) w.put(0x3FFF, 14);
        if (s.acmod == 0) {
          w.put(m.paninfo2, 1);
          if (m.paninfo2) w.put(0x3FFF, 14);
        }
      }
      w.put(m.blkmixcfg.has_value(), 1);
      if (m.blkmixcfg) {
        // With a single block there is one 5-bit code and no presence bit; at(0) throws on an
        // empty vector, and an empty entry writes 0. Otherwise each entry given, however many
        // there are, gets a presence bit and then its code.
        if (numblkscod == 0) {
          w.put(m.blkmixcfg->at(0).value_or(0), 5);
        } else {
          for (const auto& code : *m.blkmixcfg) {
            w.put(code.has_value(), 1);
            if (code) w.put(*code, 5);
          }
        }
      }
    }
  }
  w.put(s.info.has_value(), 1);
  if (s.info) {
    const InfoFields& i = *s.info;
    w.put(i.bsmod, 3);
    w.put(3, 2);  // copyrightb, origbs
    if (s.acmod == 2) {
      w.put(i.dsurmod, 2);
      w.put(1, 2);  // dheadphonmod
    }
    if (s.acmod >= 6) w.put(1, 2);  // dsurexmod
    w.put(i.audprod, 1);
    if (i.audprod) w.put(0xC3, 8);
    if (s.acmod == 0) {
      w.put(i.audprod2, 1);
      if (i.audprod2) w.put(0xC3, 8);
    }
    if (s.fscod != 3) w.put(1, 1);  // sourcefscod
  }
  // convsync is written only for strmtyp 0 when the block code is below 3.
  if (s.strmtyp == 0 && numblkscod != 3) w.put(s.convsync, 1);
  if (s.strmtyp == 2) {
    // At numblkscod 3, blkid is implied and not written, so frmsizecod always follows. Below 3,
    // s.blkid is written and decides whether frmsizecod follows.
    const bool blkid = numblkscod == 3 || s.blkid;
    if (numblkscod != 3) w.put(s.blkid, 1);
    if (blkid) w.put(s.frmsizecod, 6);
  }
  w.put(s.addbsi.has_value(), 1);
  if (s.addbsi) {
    // Stores the size minus one in 6 bits, so 64 bytes writes 63.
    w.put(static_cast<unsigned>(s.addbsi->size() - 1), 6);
    for (const std::uint8_t b : *s.addbsi) w.put(b, 8);
  }
  w.pad_to_byte();
  return std::move(w).bytes();
}

// The header padded with zeros to the syncframe length (or longer, when the
// header itself is longer).
inline std::vector<std::uint8_t> eac3_syncframe(const Eac3HeaderFields& s) {
  std::vector<std::uint8_t> frame = eac3_header_bytes(s);
  // Two bytes per word, so 768 words makes a 1536-byte frame.
  frame.resize(std::max<std::size_t>(frame.size(), 2u * s.words), 0);
  return frame;
}

// Concatenates frames so tests can build a stream of several syncframes.
inline void append(std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& frame) {
  stream.insert(stream.end(), frame.begin(), frame.end());
}

}  // namespace ac3::test
