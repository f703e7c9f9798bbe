// Test-side E-AC-3 syncframe writer: syncinfo, bsi and the audio frame
// element from a plain description, zero bytes for the audio blocks, and the
// closing CRC word. It records where named fields sit so that a test can
// damage them and reseal the CRC.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrune/ac3/bits.hpp"
#include "kestrune/ac3/exponents.hpp"
#include "kestrune/ac3/types.hpp"
#include "kestrune/meta/bsi.hpp"

namespace ac3::test {

struct Eac3FrameSpec {
  // syncinfo and bsi
  unsigned strmtyp = 0;
  unsigned substreamid = 0;
  unsigned frame_words = 256;  // frmsiz + 1
  unsigned fscod = 0;
  unsigned fscod2 = 0;         // with fscod 3
  unsigned numblkscod = 3;     // not coded with fscod 3
  unsigned acmod = 2;
  bool lfe = false;
  unsigned bsid = 16;
  unsigned dialnorm = 27;
  std::optional<std::uint8_t> compr;  // compre; in a dependent substream the last-dependent mark
  unsigned dialnorm2 = 25;
  std::optional<std::uint8_t> compr2;
  std::optional<std::uint16_t> chanmap;  // dependent substreams
  std::optional<meta::MixMetadata> mix;
  int mixdeflen = -1;                    // mixdef 3: -1 for the length the groups need
  std::optional<meta::BsiInfo> info;
  unsigned convsync = 0;
  unsigned blkid = 1;      // convertible substreams of fewer than six blocks
  unsigned frmsizecod = 0; // convertible substreams with blkid
  std::vector<std::uint8_t> addbsi;  // addbsie when not empty (1..64 bytes)

  // audio frame element
  bool expstre = true;   // coded with six blocks only
  bool ahte = false;     // coded with six blocks only
  unsigned snroffststr = 0;
  bool transproce = false;
  bool blkswe = false;
  bool dithflage = false;
  bool bamode = false;
  bool frmfgaincode = false;
  bool dbaflde = false;
  bool skipflde = false;
  bool spxattene = false;
  std::array<bool, 6> cplstre{true, false, false, false, false, false};  // block 0 is implied
  std::array<bool, 6> cplinu{};
  std::array<std::array<unsigned, 5>, 6> chexpstr{};  // per block, with expstre
  std::array<unsigned, 6> cplexpstr{};                // per block, with expstre
  std::array<unsigned, 5> frmchexpstr{};              // without expstre
  unsigned frmcplexpstr = 0;                          // without expstre
  std::array<unsigned, 6> lfeexpstr{};
  bool convexpstre = true;  // coded by independent substreams of fewer than six blocks
  std::array<unsigned, 5> convexpstr{};
  bool cplahtinu = false;
  std::array<bool, 5> chahtinu{};
  bool lfeahtinu = false;
  unsigned frmcsnroffst = 15;
  unsigned frmfsnroffst = 0;
  std::array<bool, 5> chintransproc{};
  std::array<unsigned, 5> transprocloc{};
  std::array<unsigned, 5> transproclen{};
  std::array<int, 5> spxattencod{-1, -1, -1, -1, -1};  // -1: chinspxatten 0
  bool blkstrtinfoe = false;
};

class Eac3TestFrame {
 public:
  std::vector<std::uint8_t> bytes;
  std::map<std::string, std::size_t> field_bits;  // first bit of each named field

  std::span<const std::byte> view() const noexcept {
    return {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()};
  }
  // Rewrites the closing CRC word so that the frame checks again.
  void reseal() {
    const std::size_t n = bytes.size();
    const std::uint16_t crc = crc16(std::span<const std::uint8_t>(bytes).subspan(2, n - 4));
    bytes[n - 2] = static_cast<std::uint8_t>(crc >> 8);
    bytes[n - 1] = static_cast<std::uint8_t>(crc & 0xFF);
  }
  // Overwrites `width` bits at the named field with `value`.
  void set_field(const std::string& name, unsigned value, int width) { set_bits(field_bits.at(name), value, width); }
  void set_bits(std::size_t bit, unsigned value, int width) {
    for (int i = 0; i < width; ++i) {
      const std::size_t p = bit + static_cast<std::size_t>(i);
      const unsigned v = (value >> (width - 1 - i)) & 1u;
      auto& byte = bytes.at(p / 8);
      const auto mask = static_cast<std::uint8_t>(0x80u >> (p % 8));
      byte = static_cast<std::uint8_t>(v ? (byte | mask) : (byte & ~mask));
    }
  }
};

namespace eac3_detail {

inline int nfchans_of(unsigned acmod) { return a52_nfchans[acmod & 7]; }
inline unsigned numblkscod_of(const Eac3FrameSpec& s) { return s.fscod == 3 ? 3 : s.numblkscod; }
inline int blocks_of(const Eac3FrameSpec& s) { return std::array{1, 2, 3, 6}[numblkscod_of(s) & 3]; }

class Writer {
 public:
  Eac3TestFrame frame;
  BitWriter w;

  void put(const char* name, unsigned value, int width) {
    if (name) frame.field_bits[name] = w.bit_count();
    w.put(value, width);
  }
  void put(unsigned value, int width) { w.put(value, width); }
  void mark(const char* name) { frame.field_bits[name] = w.bit_count(); }
  template <typename T>
  void optional_field(const std::optional<T>& v, int width) {
    put(v ? 1 : 0, 1);
    if (v) put(static_cast<unsigned>(*v), width);
  }
};

inline void write_premix(Writer& o, const meta::PremixCompression& p) {
  o.put(p.premixcmpsel, 1);
  o.put(p.drcsrc, 1);
  o.put(static_cast<unsigned>(p.premixcmpscl), 3);
}

inline void write_mixdef3(Writer& o, const Eac3FrameSpec& s, const meta::MixMetadata& m) {
  Writer g;
  if (m.mixdata2) {
    const auto& d = *m.mixdata2;
    g.put(1, 1);
    write_premix(g, d.premix);
    for (const auto* v : {&d.extpgmlscl, &d.extpgmcscl, &d.extpgmrscl, &d.extpgmlsscl, &d.extpgmrsscl,
                          &d.extpgmlfescl, &d.dmixscl})
      g.optional_field(*v, 4);
    g.put(d.addche, 1);
    if (d.addche) {
      g.optional_field(d.extpgmaux1scl, 4);
      g.optional_field(d.extpgmaux2scl, 4);
    }
  } else {
    g.put(0, 1);
  }
  if (m.mixdata3) {
    const auto& d = *m.mixdata3;
    g.put(1, 1);
    g.put(static_cast<unsigned>(d.spchdat), 5);
    g.put(d.addspchdat ? 1 : 0, 1);
    if (d.addspchdat) {
      g.put(static_cast<unsigned>(d.addspchdat->spchdat1), 5);
      g.put(static_cast<unsigned>(d.addspchdat->spchan1att), 2);
      g.put(d.addspchdat->addspdat1 ? 1 : 0, 1);
      if (d.addspchdat->addspdat1) {
        g.put(static_cast<unsigned>(d.addspchdat->addspdat1->spchdat2), 5);
        g.put(static_cast<unsigned>(d.addspchdat->addspdat1->spchan2att), 3);
      }
    }
  } else {
    g.put(0, 1);
  }
  const auto group_bits = static_cast<int>(g.w.bit_count());
  const int mixdeflen = s.mixdeflen >= 0 ? s.mixdeflen : std::max(0, (group_bits + 7) / 8 - 2);
  o.put("mixdeflen", static_cast<unsigned>(mixdeflen), 5);
  const int field_bits = 8 * (mixdeflen + 2);
  // The groups as written, then zero fill to the announced length.
  g.w.pad_to_byte();
  const auto& gb = g.w.bytes();
  for (int i = 0; i < group_bits; ++i) o.put((gb[i / 8] >> (7 - i % 8)) & 1u, 1);
  o.mark("mixdef_end");
  for (int i = group_bits; i < field_bits; ++i) o.put(0, 1);
}

inline void write_mixing(Writer& o, const Eac3FrameSpec& s, const meta::MixMetadata& m) {
  if (s.acmod > 2) {
    o.put(m.dmixmod, 2);
    if (s.acmod & 1) {
      o.put(m.ltrtcmixlev, 3);
      o.put(m.lorocmixlev, 3);
    }
    if (s.acmod & 4) {
      o.put(m.ltrtsurmixlev, 3);
      o.put(m.lorosurmixlev, 3);
    }
  }
  if (s.lfe) o.optional_field(m.lfemixlevcod, 5);
  if (s.strmtyp != 0) return;
  o.optional_field(m.pgmscl, 6);
  if (s.acmod == 0) o.optional_field(m.pgmscl2, 6);
  o.optional_field(m.extpgmscl, 6);
  o.put(m.mixdef, 2);
  if (m.mixdef == 1) write_premix(o, m.premix);
  if (m.mixdef == 2) o.put(m.mixdata, 12);
  if (m.mixdef == 3) write_mixdef3(o, s, m);
  const auto pan = [&](const std::optional<meta::PanInfo>& p) {
    o.put(p ? 1 : 0, 1);
    if (p) {
      o.put(static_cast<unsigned>(p->panmean), 8);
      o.put(static_cast<unsigned>(p->paninfo), 6);
    }
  };
  if (s.acmod < 2) {
    pan(m.paninfo);
    if (s.acmod == 0) pan(m.paninfo2);
  }
  o.put(m.blkmixcfginfo ? 1 : 0, 1);
  if (m.blkmixcfginfo) {
    if (numblkscod_of(s) == 0) {
      o.put(static_cast<unsigned>((*m.blkmixcfginfo)[0].value_or(0)), 5);
    } else {
      const int blocks = blocks_of(s);
      for (int b = 0; b < blocks; ++b) o.optional_field((*m.blkmixcfginfo)[b], 5);
    }
  }
}

inline void write_info(Writer& o, const Eac3FrameSpec& s, const meta::BsiInfo& i) {
  o.put(static_cast<unsigned>(i.bsmod), 3);
  o.put(i.copyrightb, 1);
  o.put(i.origbs, 1);
  if (s.acmod == 2) {
    o.put("dsurmod", static_cast<unsigned>(i.dsurmod), 2);
    o.put(static_cast<unsigned>(i.dheadphonmod), 2);
  }
  if (s.acmod >= 6) o.put("dsurexmod", static_cast<unsigned>(i.dsurexmod), 2);
  const auto prod = [&](const std::optional<meta::AudioProductionInfo>& p) {
    o.put(p ? 1 : 0, 1);
    if (p) {
      o.put(static_cast<unsigned>(p->mixlevel), 5);
      o.put("roomtyp", static_cast<unsigned>(p->roomtyp), 2);
      o.put(static_cast<unsigned>(p->adconvtyp), 1);
    }
  };
  prod(i.audprodi);
  if (s.acmod == 0) prod(i.audprodi2);
  if (s.fscod < 3) o.put(i.sourcefscod, 1);
}

inline void write_audio_frame(Writer& o, const Eac3FrameSpec& s) {
  const int blocks = blocks_of(s);
  const int nf = nfchans_of(s.acmod);
  const bool six = blocks == 6;
  const bool expstre = six ? s.expstre : true;
  const bool ahte = six && s.ahte;
  if (six) {
    o.put("expstre", s.expstre, 1);
    o.put("ahte", s.ahte, 1);
  }
  o.put("snroffststr", s.snroffststr, 2);
  for (bool f : {s.transproce, s.blkswe, s.dithflage, s.bamode, s.frmfgaincode, s.dbaflde, s.skipflde, s.spxattene})
    o.put(f, 1);
  std::array<bool, 6> cplinu{};
  std::array<bool, 6> cplstre{};
  if (s.acmod > 1) {
    o.put("cplinu0", s.cplinu[0], 1);
    cplinu[0] = s.cplinu[0];
    cplstre[0] = true;
    for (int b = 1; b < blocks; ++b) {
      cplstre[b] = s.cplstre[b];
      o.put(s.cplstre[b], 1);
      if (s.cplstre[b]) o.put(s.cplinu[b], 1);
      cplinu[b] = s.cplstre[b] ? s.cplinu[b] : cplinu[b - 1];
    }
  }
  std::array<unsigned, 6> cplexpstr{};
  std::array<std::array<unsigned, 5>, 6> chexpstr{};
  if (expstre) {
    o.mark("expstr");
    for (int b = 0; b < blocks; ++b) {
      if (cplinu[b]) {
        o.put(s.cplexpstr[b], 2);
        cplexpstr[b] = s.cplexpstr[b];
      }
      for (int ch = 0; ch < nf; ++ch) {
        o.put(s.chexpstr[b][ch], 2);
        chexpstr[b][ch] = s.chexpstr[b][ch];
      }
    }
  } else {
    if (std::find(cplinu.begin(), cplinu.end(), true) != cplinu.end()) {
      o.put("frmcplexpstr", s.frmcplexpstr, 5);
      for (int b = 0; b < 6; ++b)
        if (cplinu[b]) cplexpstr[b] = static_cast<unsigned>(a52_frame_exponent_strategies[s.frmcplexpstr][b]);
    }
    for (int ch = 0; ch < nf; ++ch) {
      o.put(s.frmchexpstr[ch], 5);
      for (int b = 0; b < 6; ++b) chexpstr[b][ch] = static_cast<unsigned>(a52_frame_exponent_strategies[s.frmchexpstr[ch]][b]);
    }
  }
  if (s.lfe)
    for (int b = 0; b < blocks; ++b) o.put(s.lfeexpstr[b], 1);
  if (s.strmtyp == 0) {
    const bool convexpstre = six || s.convexpstre;
    if (!six) o.put("convexpstre", s.convexpstre, 1);
    if (convexpstre)
      for (int ch = 0; ch < nf; ++ch) o.put(s.convexpstr[ch], 5);
  }
  if (ahte) {
    o.mark("aht");
    int ncplblks = 0, ncplregs = 0;
    for (int b = 0; b < blocks; ++b) {
      ncplblks += cplinu[b];
      ncplregs += (cplstre[b] || cplexpstr[b] != 0) ? 1 : 0;
    }
    if (ncplblks == blocks && ncplregs == 1) o.put(s.cplahtinu, 1);
    for (int ch = 0; ch < nf; ++ch) {
      int regions = 0;
      for (int b = 0; b < blocks; ++b) regions += chexpstr[b][ch] != 0;
      if (regions == 1) o.put(s.chahtinu[ch], 1);
    }
    if (s.lfe) {
      int regions = 0;
      for (int b = 0; b < blocks; ++b) regions += s.lfeexpstr[b] != 0;
      if (regions == 1) o.put(s.lfeahtinu, 1);
    }
  }
  if (s.snroffststr == 0) {
    o.put("frmcsnroffst", s.frmcsnroffst, 6);
    o.put(s.frmfsnroffst, 4);
  }
  if (s.transproce) {
    for (int ch = 0; ch < nf; ++ch) {
      o.put(s.chintransproc[ch], 1);
      if (s.chintransproc[ch]) {
        o.put(s.transprocloc[ch], 10);
        o.put(s.transproclen[ch], 8);
      }
    }
  }
  if (s.spxattene) {
    for (int ch = 0; ch < nf; ++ch) {
      o.put(s.spxattencod[ch] >= 0, 1);
      if (s.spxattencod[ch] >= 0) o.put(static_cast<unsigned>(s.spxattencod[ch]), 5);
    }
  }
  if (numblkscod_of(s) != 0) o.put("blkstrtinfoe", s.blkstrtinfoe, 1);
  if (s.blkstrtinfoe && numblkscod_of(s) != 0) {
    const int bits = (blocks - 1) * (4 + std::bit_width(s.frame_words - 1));
    for (int i = 0; i < bits; ++i) o.put(1, 1);  // block start offsets, ignored by readers
  }
  o.mark("block0");
}

}  // namespace eac3_detail

// Writes the syncframe: fields, zero audio blocks up to frame_words words,
// and the CRC word. Throws when the fields do not fit the frame size.
inline Eac3TestFrame write_eac3_frame(const Eac3FrameSpec& s) {
  eac3_detail::Writer o;
  o.put("syncword", 0x0B77, 16);
  o.put("strmtyp", s.strmtyp, 2);
  o.put("substreamid", s.substreamid, 3);
  o.put("frmsiz", s.frame_words - 1, 11);
  o.put("fscod", s.fscod, 2);
  if (s.fscod == 3) {
    o.put("fscod2", s.fscod2, 2);
  } else {
    o.put("numblkscod", s.numblkscod, 2);
  }
  o.put("acmod", s.acmod, 3);
  o.put("lfeon", s.lfe, 1);
  o.put("bsid", s.bsid, 5);
  o.put("dialnorm", s.dialnorm, 5);
  o.put("compre", s.compr ? 1 : 0, 1);
  if (s.compr) o.put(*s.compr, 8);
  if (s.acmod == 0) {
    o.put("dialnorm2", s.dialnorm2, 5);
    o.optional_field(s.compr2, 8);
  }
  if (s.strmtyp == 1) o.optional_field(s.chanmap, 16);
  o.put("mixmdate", s.mix ? 1 : 0, 1);
  if (s.mix) eac3_detail::write_mixing(o, s, *s.mix);
  o.put("infomdate", s.info ? 1 : 0, 1);
  if (s.info) eac3_detail::write_info(o, s, *s.info);
  const unsigned numblkscod = eac3_detail::numblkscod_of(s);
  if (s.strmtyp == 0 && numblkscod != 3) o.put("convsync", s.convsync, 1);
  if (s.strmtyp == 2) {
    const unsigned blkid = numblkscod == 3 ? 1 : s.blkid;
    if (numblkscod != 3) o.put(blkid, 1);
    if (blkid) o.put(s.frmsizecod, 6);
  }
  o.put("addbsie", s.addbsi.empty() ? 0 : 1, 1);
  if (!s.addbsi.empty()) {
    o.put(static_cast<unsigned>(s.addbsi.size() - 1), 6);
    for (auto b : s.addbsi) o.put(b, 8);
  }
  o.mark("audfrm");
  eac3_detail::write_audio_frame(o, s);

  const std::size_t frame_bytes = 2 * static_cast<std::size_t>(s.frame_words);
  if (o.w.bit_count() > 8 * (frame_bytes - 2)) throw std::length_error("fields do not fit the frame size");
  o.w.pad_to_byte();
  Eac3TestFrame frame = std::move(o.frame);
  frame.bytes = std::move(o.w).bytes();
  frame.bytes.resize(frame_bytes, 0);
  frame.reseal();
  return frame;
}

}  // namespace ac3::test
