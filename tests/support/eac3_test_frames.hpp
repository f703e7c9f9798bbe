// Test-side E-AC-3 syncframe writer: syncinfo, bsi and the audio frame
// element from a plain description, audio blocks that decode to silence
// (standard coupling where the description uses it), and the closing CRC
// word. It records where named fields sit so that a test can damage them and
// reseal the CRC.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/ac3/bits.hpp"
#include "kestrune/ac3/exponents.hpp"
#include "kestrune/ac3/mantissa.hpp"
#include "kestrune/coupling.hpp"
#include "kestrune/eac3/aht.hpp"
#include "kestrune/ac3/types.hpp"
#include "kestrune/meta/bsi.hpp"

namespace ac3::test {

// Fields are grouped as the writer emits them: syncinfo and bsi, the audio frame element, then the
// audio blocks. The defaults give an independent substream (strmtyp 0) of six blocks (numblkscod
// 3) in 2/0 (acmod 2) with coupling off in every block (cplinu all false).
struct Eac3FrameSpec {
  // syncinfo and bsi
  unsigned strmtyp = 0;
  unsigned substreamid = 0;
  // Written as frmsiz = frame_words - 1 in 11 bits. The finished frame is 2 * frame_words bytes,
  // so 256 gives 512 bytes.
  unsigned frame_words = 256;  // frmsiz + 1
  unsigned fscod = 0;
  // Only fscod 3 writes fscod2 in place of numblkscod, and numblkscod_of then treats the frame as
  // six blocks whatever numblkscod holds.
  unsigned fscod2 = 0;         // with fscod 3
  unsigned numblkscod = 3;     // not coded with fscod 3
  unsigned acmod = 2;
  bool lfe = false;
  unsigned bsid = 16;
  unsigned dialnorm = 27;
  // When set, compre is 1 and the byte follows in 8 bits; when empty, only a 0 flag is written.
  std::optional<std::uint8_t> compr;  // compre; in a dependent substream the last-dependent mark
  unsigned dialnorm2 = 25;
  std::optional<std::uint8_t> compr2;
  // Only strmtyp 1 writes it, as a chanmape flag and then 16 bits.
  std::optional<std::uint16_t> chanmap;  // dependent substreams
  std::optional<meta::MixMetadata> mix;
  // Example: if the mixdata2 and mixdata3 groups take 2 bits, (2 + 7) / 8 - 2 = -1, clamped to 0,
  // and the field is 16 bits long.
  int mixdeflen = -1;                    // mixdef 3: -1 for the length the groups need
  std::optional<meta::BsiInfo> info;
  unsigned convsync = 0;
  // Only strmtyp 2 writes it, and only with fewer than six blocks; with six blocks it is taken as
  // 1, so frmsizecod always follows.
  unsigned blkid = 1;      // convertible substreams of fewer than six blocks
  unsigned frmsizecod = 0; // convertible substreams with blkid
  // Written as its size minus 1 in 6 bits, then one byte per entry.
  std::vector<std::uint8_t> addbsi;  // addbsie when not empty (1..64 bytes)

  // audio frame element
  bool expstre = true;   // coded with six blocks only
  // Ignored with fewer than six blocks, where AHT is never coded.
  bool ahte = false;     // coded with six blocks only
  // 0 puts frmcsnroffst and frmfsnroffst in the audio frame element. Any other value makes block 0
  // send zero offsets, and every block's mantissas are then zero-coded.
  unsigned snroffststr = 0;
  bool transproce = false;
  bool blkswe = false;
  bool dithflage = false;
  bool bamode = false;
  bool frmfgaincode = false;
  bool dbaflde = false;
  bool skipflde = false;
  bool spxattene = false;
  // Entry 0 is never read: block 0 always counts as sending the strategy. The array is used only
  // when acmod > 1.
  std::array<bool, 6> cplstre{true, false, false, false, false, false};  // block 0 is implied
  // A block whose cplstre is false takes cplinu from the block before it, not from this array.
  std::array<bool, 6> cplinu{};
  // Per block, with expstre; block 0 sends D45 exponents by default.
  std::array<std::array<unsigned, 5>, 6> chexpstr{{{3, 3, 3, 3, 3}}};
  // Only entry 0 is 3; later entries are 0 (reuse). They are written only for blocks that use
  // coupling.
  std::array<unsigned, 6> cplexpstr{3};  // per block, with expstre
  // Each entry is a 5-bit index into a52_frame_exponent_strategies, which gives the strategy of
  // all six blocks.
  std::array<unsigned, 5> frmchexpstr{};              // without expstre
  unsigned frmcplexpstr = 0;                          // without expstre
  // Block 0 sends the LFE exponents and blocks 1 to 5 reuse them.
  std::array<unsigned, 6> lfeexpstr{1};
  // With six blocks the flag is implied on: it is not written, and convexpstr is sent for every
  // channel.
  bool convexpstre = true;  // coded by independent substreams of fewer than six blocks
  std::array<unsigned, 5> convexpstr{};
  bool cplahtinu = false;
  // Written only when a channel has exactly one block that sends exponents. Otherwise the value
  // here is ignored.
  std::array<bool, 5> chahtinu{};
  bool lfeahtinu = false;
  // When both frame offsets are 0 the mantissas are zero-coded (see write_audio_blocks).
  unsigned frmcsnroffst = 15;
  unsigned frmfsnroffst = 0;
  std::array<bool, 5> chintransproc{};
  std::array<unsigned, 5> transprocloc{};
  std::array<unsigned, 5> transproclen{};
  // One entry per full-bandwidth channel. A value of 0 or more is sent as chinspxatten 1 with a
  // 5-bit code.
  std::array<int, 5> spxattencod{-1, -1, -1, -1, -1};  // -1: chinspxatten 0
  bool blkstrtinfoe = false;

  // audio blocks
  unsigned chbwcod = 0;  // channels outside coupling end at bin 73 + 3 x chbwcod
  // The coupling start is 37 + 12 x cplbegf, so 2 gives 61.
  unsigned cplbegf = 2;  // standard coupling from bin 61
  // The coupling end is 37 + 12 x (cplendf + 3), so 8 gives 169. With spectral extension, cplendf
  // is derived from spx begf instead.
  unsigned cplendf = 8;  // to bin 169
  // Delta bit allocation of channel 0 in block 0 (with dbaflde): deltoffst,
  // deltlen, deltba per segment; the other channels send code 2 (none).
  std::vector<std::array<unsigned, 3>> delta;
  // Keeps only the fields up to the end of the audio frame element, so tests of bsi or
  // frame-element parsing need no valid blocks.
  bool audio_blocks = true;  // false: zero bytes after the audio frame element
  // Every exponent climbs from 15 to this value (24: silent blocks).
  unsigned exponent = 24;
  // Pseudo-random mantissas (and AHT codes) in place of zero codes.
  std::optional<std::uint32_t> mantissa_seed;
  // Spectral extension in every block, sent in block 0 for every channel.
  struct Spx {
    // Sent in block 0 as spxstrtf (2 bits). Later blocks send spxstre 0 and reuse it.
    unsigned strtf = 0;
    // begf below 6 maps to sub-band begf + 2, otherwise to 2 x begf - 3. The default 2 gives
    // sub-band 4, so extension starts at bin 25 + 12 x 4 = 73.
    unsigned begf = 2;
    // endf below 3 maps to sub-band endf + 5, otherwise to 2 x endf + 3. The default 3 gives
    // sub-band 9.
    unsigned endf = 3;
    // Sent as each channel's 5-bit spxblnd, followed by mstrspxco (2 bits).
    unsigned blend = 8;
    unsigned mstrspxco = 0;
    // spxcoexp (4 bits) and spxcomant (2 bits) are repeated for every extension band of every
    // channel in block 0.
    unsigned spxcoexp = 1;
    unsigned spxcomant = 2;
  };
  std::optional<Spx> spx;
  // Enhanced coupling in place of standard coupling where coupling is in use.
  struct Ecpl {
    // Mapped to a sub-band index as 2e below 3, e + 2 below 13, otherwise 2e - 10. The start bin
    // is kEdges at that index.
    unsigned begf = 3;  // sub-band 5, bin 49
    // The end index is endf + 7, so 5 gives index 12 and cplend = kEdges[12] = 133. With spectral
    // extension it is derived from spx begf instead.
    unsigned endf = 5;  // sub-band 12, bin 121
    bool angle_interpolation = false;
    // Sent in 5 bits for every enhanced-coupling band of each channel, in the first block of a
    // coupled run.
    unsigned amp = 4;
    // angle (6 bits) and chaos (3 bits) are sent per band only for channels after the first.
    unsigned angle = 8;
    unsigned chaos = 1;
    // One bit per block for every channel after the first.
    bool transient = false;
  };
  std::optional<Ecpl> ecpl;
  // Only 2/0 writes the flags, and only in block 0. How many are written (0 to 4) depends on where
  // coupling or extension starts.
  std::array<bool, 4> rematflg{};  // 2/0: block 0's flags
  // Written per channel in every block, but only when dithflage is set.
  bool dither = true;              // dithflag of every channel, with dithflage
  // Only block 0 sends it; later blocks send a 0 flag.
  std::optional<std::uint8_t> dynrng;   // block 0's dynrng, in force for the frame
  std::optional<std::uint8_t> dynrng2;  // block 0's dynrng2 (1+1)
  // Bins below this one keep exponents near 24 and zero mantissas: with
  // dither off they decode to exact zeros.
  int quiet_below = 0;
  // AHT channels: gaqmod and the gain code of every GAQ bin (1 bit for
  // gaqmod 1 and 2, one 5-bit code per three bins for 3), repeated.
  unsigned gaqmod = 0;
  // For gaqmod 3 the code is read as three base-3 digits, each mapped to a gain by {1, 2, 4, 1}.
  // Example: 5 gives digits 0, 1, 2, so the gains are 1, 2, 4.
  unsigned gaq_code = 0;
  // Each coupling band sends cplcoexp and cplcomant in 4 bits each, in the first block of a
  // coupled run.
  unsigned cplcoexp = 0;           // standard coupling coordinates (mstrcplco 0)
  unsigned cplcomant = 0;
};

// Holds a finished frame. field_bits gives bit offsets from the start of the syncword. A name
// written more than once (for example "roomtyp" when both audprodi groups are present) keeps its
// last offset.
class Eac3TestFrame {
 public:
  std::vector<std::uint8_t> bytes;
  std::map<std::string, std::size_t> field_bits;  // first bit of each named field

  // Gives the same storage as bytes, with no copy.
  std::span<const std::byte> view() const noexcept {
    return {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()};
  }
  // Rewrites the closing CRC word so that the frame checks again.
  void reseal() {
    // The CRC covers everything after the 2-byte syncword up to the last 2 bytes, then is stored
    // high byte first. The frame must be at least 4 bytes long.
    const std::size_t n = bytes.size();
    const std::uint16_t crc = crc16(std::span<const std::uint8_t>(bytes).subspan(2, n - 4));
    bytes[n - 2] = static_cast<std::uint8_t>(crc >> 8);
    bytes[n - 1] = static_cast<std::uint8_t>(crc & 0xFF);
  }
  // Overwrites `width` bits at the named field with `value`.
  void set_field(const std::string& name, unsigned value, int width) { set_bits(field_bits.at(name), value, width); }
  // Writes MSB first, where bit 0 is the top bit of byte 0. Example: bit 10, width 3, value 5
  // (binary 101) touches byte 1 with masks 0x20, 0x10 and 0x08, so they are set, cleared and set.
  // Bits past the end make bytes.at throw.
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

// Only the low three bits of acmod index the channel-count table.
inline int nfchans_of(unsigned acmod) { return a52_nfchans[acmod & 7]; }
inline unsigned numblkscod_of(const Eac3FrameSpec& s) { return s.fscod == 3 ? 3 : s.numblkscod; }
// Maps numblkscod 0, 1, 2, 3 to 1, 2, 3, 6 blocks.
inline int blocks_of(const Eac3FrameSpec& s) { return std::array{1, 2, 3, 6}[numblkscod_of(s) & 3]; }

// Pairs the bit writer with the frame under construction, so each named put records its start
// offset before the bits are written.
class Writer {
 public:
  Eac3TestFrame frame;
  BitWriter w;

  // A null name writes without recording. A repeated name moves the record to the newest position.
  void put(const char* name, unsigned value, int width) {
    if (name) frame.field_bits[name] = w.bit_count();
    w.put(value, width);
  }
  void put(unsigned value, int width) { w.put(value, width); }
  // Records the current offset without writing, marking where a section or group begins.
  void mark(const char* name) { frame.field_bits[name] = w.bit_count(); }
  template <typename T>
  void optional_field(const std::optional<T>& v, int width) {
    put(v ? 1 : 0, 1);
    if (v) put(static_cast<unsigned>(*v), width);
  }
};

// Writes premixcmpsel, drcsrc and premixcmpscl in 1, 1 and 3 bits.
inline void write_premix(Writer& o, const meta::PremixCompression& p) {
  o.put(p.premixcmpsel, 1);
  o.put(p.drcsrc, 1);
  o.put(static_cast<unsigned>(p.premixcmpscl), 3);
}

// The groups are written into a scratch Writer first, so their length is known before mixdeflen
// goes into o. The bits are then copied, "mixdef_end" is marked right after them, and zero bits
// fill the field to 8 x (mixdeflen + 2) bits. If a given mixdeflen is shorter than the groups, all
// the groups are still copied and no fill follows.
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
  // Taken before pad_to_byte, so the padding bits are not counted as group bits.
  const auto group_bits = static_cast<int>(g.w.bit_count());
  const int mixdeflen = s.mixdeflen >= 0 ? s.mixdeflen : std::max(0, (group_bits + 7) / 8 - 2);
  o.put("mixdeflen", static_cast<unsigned>(mixdeflen), 5);
  const int field_bits = 8 * (mixdeflen + 2);
  // The groups as written, then zero fill to the announced length.
  g.w.pad_to_byte();
  const auto& gb = g.w.bytes();
  // Copies the groups one bit at a time, MSB first, out of the scratch bytes.
  for (int i = 0; i < group_bits; ++i) o.put((gb[i / 8] >> (7 - i % 8)) & 1u, 1);
  o.mark("mixdef_end");
  for (int i = group_bits; i < field_bits; ++i) o.put(0, 1);
}

inline void write_mixing(Writer& o, const Eac3FrameSpec& s, const meta::MixMetadata& m) {
  // dmixmod appears only with more than two front channels. The centre levels need an odd acmod
  // (centre present), and the surround levels need acmod bit 2.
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
  // Dependent substreams stop here, after the LFE mix level.
  if (s.strmtyp != 0) return;
  o.optional_field(m.pgmscl, 6);
  if (s.acmod == 0) o.optional_field(m.pgmscl2, 6);
  o.optional_field(m.extpgmscl, 6);
  o.put(m.mixdef, 2);
  if (m.mixdef == 1) write_premix(o, m.premix);
  if (m.mixdef == 2) o.put(m.mixdata, 12);
  if (m.mixdef == 3) write_mixdef3(o, s, m);
  // Writes a paninfoe bit, then panmean (8 bits) and paninfo (6 bits).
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
    // With one block a bare 5-bit value is sent, defaulting to 0 when block 0 has none. Otherwise
    // each block gets a flag and an optional 5-bit value, so the optional array must have at least
    // blocks entries.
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
  // dsurmod and dheadphonmod are written only for 2/0, and dsurexmod only for acmod 6 and 7.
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
  // sourcefscod is absent when fscod is 3.
  if (s.fscod < 3) o.put(i.sourcefscod, 1);
}

struct BandLayoutCount {
  int count = 0;
};

// Carries what write_audio_frame resolved to write_audio_blocks: coupling use after block-to-block
// inheritance, and exponent strategies expanded from frame codes where expstre is off.
struct BlockShape {
  int nf = 0;
  int blocks = 0;
  std::array<bool, 6> cplinu{};
  std::array<bool, 6> cplstre{};
  std::array<unsigned, 6> cplexpstr{};
  std::array<std::array<unsigned, 5>, 6> chexpstr{};
  std::array<bool, 5> ahtinu{};  // full-bandwidth channels
  bool lfeaht = false;
  bool cplaht = false;
};

// Writes the audio frame element in bitstream order and returns the resolved per-block state. With
// fewer than six blocks, expstre is forced on and AHT off, and neither flag is written.
inline BlockShape write_audio_frame(Writer& o, const Eac3FrameSpec& s) {
  const int blocks = blocks_of(s);
  const int nf = nfchans_of(s.acmod);
  const bool six = blocks == 6;
  const bool expstre = six ? s.expstre : true;
  const bool ahte = six && s.ahte;
  BlockShape shape;
  if (six) {
    o.put("expstre", s.expstre, 1);
    o.put("ahte", s.ahte, 1);
  }
  o.put("snroffststr", s.snroffststr, 2);
  // The eight one-bit enables are written in this fixed order.
  for (bool f : {s.transproce, s.blkswe, s.dithflage, s.bamode, s.frmfgaincode, s.dbaflde, s.skipflde, s.spxattene})
    o.put(f, 1);
  std::array<bool, 6> cplinu{};
  std::array<bool, 6> cplstre{};
  // Coupling strategy is coded only for acmod 2 and above. Block 0 always carries cplinu, and each
  // later block carries cplstre and, if set, a new cplinu.
  if (s.acmod > 1) {
    o.put("cplinu0", s.cplinu[0], 1);
    cplinu[0] = s.cplinu[0];
    cplstre[0] = true;
    for (int b = 1; b < blocks; ++b) {
      cplstre[b] = s.cplstre[b];
      o.put(s.cplstre[b], 1);
      if (s.cplstre[b]) o.put(s.cplinu[b], 1);
      // Example: cplstre {1, 0, 1} with cplinu {1, x, 0} gives coupling in blocks 0 and 1 only.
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
    // frmcplexpstr is written only when some block uses coupling. Each 5-bit code selects a table
    // row that gives the strategy of all six blocks.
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
    // Six-block independent substreams always send convexpstr, with no enable bit.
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
      // A block counts as a coupling region if it sends a coupling strategy or new coupling
      // exponents. Block 0 always counts, so only one sending block passes the test below.
      ncplregs += (cplstre[b] || cplexpstr[b] != 0) ? 1 : 0;
    }
    // cplahtinu is coded only when every block is coupled and coupling exponents are sent once.
    // Otherwise shape.cplaht stays false.
    if (ncplblks == blocks && ncplregs == 1) {
      o.put(s.cplahtinu, 1);
      shape.cplaht = s.cplahtinu;
    }
    for (int ch = 0; ch < nf; ++ch) {
      int regions = 0;
      for (int b = 0; b < blocks; ++b) regions += chexpstr[b][ch] != 0;
      // Exactly one block with a non-reuse strategy means the channel's exponents are sent once.
      // Only then does its chahtinu bit appear.
      if (regions == 1) {
        o.put(s.chahtinu[ch], 1);
        shape.ahtinu[ch] = s.chahtinu[ch];
      }
    }
    if (s.lfe) {
      int regions = 0;
      for (int b = 0; b < blocks; ++b) regions += s.lfeexpstr[b] != 0;
      if (regions == 1) {
        o.put(s.lfeahtinu, 1);
        shape.lfeaht = s.lfeahtinu;
      }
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
    // Example: six blocks with frame_words 256 give bit_width(255) = 8, so 5 x (4 + 8) = 60 bits
    // of ones.
    const int bits = (blocks - 1) * (4 + std::bit_width(s.frame_words - 1));
    for (int i = 0; i < bits; ++i) o.put(1, 1);  // block start offsets, ignored by readers
  }
  // "block0" marks the end of the audio frame element, which is the start of the first block.
  o.mark("block0");
  shape.nf = nf;
  shape.blocks = blocks;
  shape.cplinu = cplinu;
  shape.cplstre = cplstre;
  shape.cplexpstr = cplexpstr;
  shape.chexpstr = chexpstr;
  return shape;
}

// The blocks' exponents climb from the first value to `target` and stay
// there (with 24, every mantissa of a block with a plain SNR offset is 0).
// `out` receives the decoded exponents of `size`-bin groups from bin `at`.
inline void write_exponent_groups(Writer& o, int first, int target, int groups, int size, std::span<std::uint8_t> out,
                                  int at, int quiet_below = 0) {
  int value = first;
  for (int g = 0; g < groups; ++g) {
    int code = 0;
    for (int i = 0; i < 3; ++i) {
      // Bins below quiet_below aim at 24, so that the climb to `target`
      // starts at quiet_below.
      const int aim = at + size <= quiet_below ? 24 : target;
      const int d = std::clamp(aim - value, -2, 2);
      value += d;
      code = 5 * code + d + 2;
      for (int k = 0; k < size; ++k, ++at)
        if (at < static_cast<int>(out.size())) out[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(value);
    }
    o.put(static_cast<unsigned>(code), 7);
  }
}

// The arguments are the strategy (1 to 3) and the exclusive end bin, with bin 0 carried by the
// absolute exponent. Example: end 73 gives 24 groups with strategy 1 and (73 + 8) / 12 = 6 groups
// of 12 bins with strategy 3.
inline int exponent_group_count(unsigned strategy, int end) {
  return strategy == 1 ? (end - 1) / 3 : strategy == 2 ? (end + 2) / 6 : (end + 8) / 12;
}

// Example: ("absexp", 0, 1) gives "absexp0_1", and ("block", 3) gives "block3".
inline std::string field_name(const char* what, int b, int ch = -1) {
  std::string name = std::string(what) + std::to_string(b);
  if (ch >= 0) name += "_" + std::to_string(ch);
  return name;
}

// Writes each block's side information in bitstream order, then mantissas sized by the same bit
// allocation a decoder computes from the written exponents. exps keeps each slot's decoded
// exponents across blocks, so blocks that reuse exponents allocate from earlier values. One
// generator serves the whole frame, so a seed fixes every mantissa.
inline void write_audio_blocks(Writer& o, const Eac3FrameSpec& s, const BlockShape& f) {
  const int nf = f.nf;
  const bool lfe = s.lfe;
  std::mt19937 rng(s.mantissa_seed.value_or(0));
  const bool noisy = s.mantissa_seed.has_value();
  // Spectral extension.
  int spxbegin_sub = 0, spxend_sub = 0, spxbegin = 0;
  BandLayoutCount spxbands;
  if (s.spx) {
    // Example: the default begf 2 and endf 3 give sub-bands 4 and 9 and a start bin of 73.
    spxbegin_sub = s.spx->begf < 6 ? static_cast<int>(s.spx->begf) + 2 : 2 * static_cast<int>(s.spx->begf) - 3;
    spxend_sub = s.spx->endf < 3 ? static_cast<int>(s.spx->endf) + 5 : 2 * static_cast<int>(s.spx->endf) + 3;
    spxbegin = 25 + 12 * spxbegin_sub;
    constexpr std::array<bool, 18> kSpxDefault{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
    spxbands.count = 1;
    // A band starts at the first sub-band and at every later one whose default structure flag is
    // 0. For sub-bands 5 to 8 that gives 1 + 3 = 4 bands.
    for (int k = spxbegin_sub + 1; k < spxend_sub; ++k) spxbands.count += kSpxDefault[k] ? 0 : 1;
  }
  // Coupling: standard or enhanced.
  const bool ecpl = s.ecpl.has_value();
  int cplendf = static_cast<int>(s.cplendf);
  // With spectral extension, coupling ends where extension begins. Example: begf 2 gives cplendf
  // 0, so cplend = 37 + 12 x 3 = 73, equal to spxbegin.
  if (s.spx) cplendf = s.spx->begf < 6 ? static_cast<int>(s.spx->begf) - 2 : 2 * static_cast<int>(s.spx->begf) - 7;
  // Default example: 3 + 8 - 2 = 9 sub-bands, which is 12 bins each from 61 to 169.
  const int cplsubbands = 3 + cplendf - static_cast<int>(s.cplbegf);
  std::array<bool, 18> structure{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1};
  std::array<bool, 18> relative{};
  for (int k = 0; k < cplsubbands && static_cast<int>(s.cplbegf) + k < 18; ++k) relative[k] = structure[s.cplbegf + k];
  int cplbands = coupling::group_bands(static_cast<int>(s.cplbegf), cplsubbands, relative).count;
  int cplstrt = 37 + 12 * static_cast<int>(s.cplbegf);
  int cplend = 37 + 12 * (cplendf + 3);
  if (ecpl) {
    const int e = static_cast<int>(s.ecpl->begf);
    const int begin = e < 3 ? 2 * e : e < 13 ? e + 2 : 2 * e - 10;
    int finish = static_cast<int>(s.ecpl->endf) + 7;
    if (s.spx) finish = s.spx->begf < 6 ? static_cast<int>(s.spx->begf) + 5 : 2 * static_cast<int>(s.spx->begf);
    constexpr std::array<int, 23> kEdges{13, 19, 25, 31, 37, 49, 61, 73, 85, 97, 109, 121,
                                         133, 145, 157, 169, 181, 193, 205, 217, 229, 241, 253};
    constexpr std::array<bool, 22> kEcplDefault{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1};
    cplstrt = kEdges[static_cast<std::size_t>(begin)];
    cplend = kEdges[static_cast<std::size_t>(finish)];
    cplbands = 1;
    // A band starts at the first sub-band and at every later one whose default flag is 0.
    for (int k = begin + 1; k < finish; ++k) cplbands += kEcplDefault[static_cast<std::size_t>(k)] ? 0 : 1;
  }
  const int target = static_cast<int>(s.exponent);
  // Set only in blocks that send a channel's exponents, so reuse blocks keep the earlier end bin.
  std::array<int, 6> end{};  // per channel slot: channels, LFE at nf
  std::array<std::array<std::uint8_t, 256>, 7> exps{};  // channels, LFE at nf, coupling at 6
  // Coordinates and leak values are sent in full in the first block of each coupled run. A block
  // without coupling resets both flags.
  bool first_cplcos = true;
  bool first_leak = true;
  for (int b = 0; b < f.blocks; ++b) {
    o.mark(field_name("block", b).c_str());
    if (s.blkswe)
      for (int ch = 0; ch < nf; ++ch) o.put(0, 1);
    if (s.dithflage)
      for (int ch = 0; ch < nf; ++ch) o.put(s.dither, 1);
    const auto range_word = [&](const std::optional<std::uint8_t>& word) {
      // Only block 0 sends a range word.
      o.put(b == 0 && word ? 1 : 0, 1);
      if (b == 0 && word) o.put(*word, 8);
    };
    range_word(s.dynrng);
    if (s.acmod == 0) range_word(s.dynrng2);
    // Block 0 sends spxinu; later blocks send spxstre 0 and keep block 0's extension settings.
    if (b > 0) {
      o.put(0, 1);  // spxstre
    } else {
      o.put(field_name("spxinu", b).c_str(), s.spx ? 1 : 0, 1);
      if (s.spx) {
        if (s.acmod != 1)
          for (int ch = 0; ch < nf; ++ch) o.put(1, 1);
        o.put("spxstrtf", s.spx->strtf, 2);
        o.put("spxbegf", s.spx->begf, 3);
        o.put("spxendf", s.spx->endf, 3);
        o.put(0, 1);  // spxbndstrce: the default structure
      }
    }
    if (s.spx) {
      for (int ch = 0; ch < nf; ++ch) {
        if (b > 0) {
          o.put(0, 1);  // spxcoe
          continue;
        }
        o.put(s.spx->blend, 5);
        o.put(s.spx->mstrspxco, 2);
        for (int j = 0; j < spxbands.count; ++j) {
          o.put(s.spx->spxcoexp, 4);
          o.put(s.spx->spxcomant, 2);
        }
      }
    }
    const bool cpl = f.cplinu[b];
    // Coupling strategy fields are sent only where a block sends cplstre and uses coupling.
    // Outside 2/0 every channel is put in coupling; in 2/0 both channels are implied.
    if (cpl && f.cplstre[b]) {
      o.put("ecplinu", ecpl ? 1 : 0, 1);
      if (s.acmod != 2)
        for (int ch = 0; ch < nf; ++ch) o.put(1, 1);
      if (!ecpl) {
        if (s.acmod == 2) o.put(0, 1);  // phsflginu
        o.put(field_name("cplbegf", b).c_str(), s.cplbegf, 4);
        if (!s.spx) o.put(field_name("cplendf", b).c_str(), s.cplendf, 4);
      } else {
        o.put(field_name("ecplbegf", b).c_str(), s.ecpl->begf, 4);
        if (!s.spx) o.put(field_name("ecplendf", b).c_str(), s.ecpl->endf, 4);
      }
      o.put(0, 1);  // band structure: the default
    }
    if (!cpl) first_cplcos = true;
    if (cpl && !ecpl) {
      for (int ch = 0; ch < nf; ++ch) {
        if (!first_cplcos) {
          o.put(0, 1);  // cplcoe
          continue;
        }
        // The first coupled block sends no cplcoe flag, and the 2 zero bits are mstrcplco.
        o.put(0, 2);
        for (int j = 0; j < cplbands; ++j) {
          o.put(s.cplcoexp, 4);
          o.put(s.cplcomant, 4);
        }
      }
    } else if (cpl) {
      o.put(s.ecpl->angle_interpolation, 1);
      for (int ch = 0; ch < nf; ++ch) {
        if (!first_cplcos) {
          o.put(0, 1);               // ecplparam1e
          // The second flag is coded only for channels after the first, which carry angle and
          // chaos.
          if (ch > 0) o.put(0, 1);   // ecplparam2e
        } else {
          for (int j = 0; j < cplbands; ++j) o.put(s.ecpl->amp, 5);
          if (ch > 0) {
            for (int j = 0; j < cplbands; ++j) {
              o.put(s.ecpl->angle, 6);
              o.put(s.ecpl->chaos, 3);
            }
          }
        }
        if (ch > 0) o.put(s.ecpl->transient, 1);
      }
    }
    if (cpl) first_cplcos = false;
    if (s.acmod == 2) {
      if (b > 0) {
        o.put(0, 1);
      } else {
        int n = 4;
        // The rematrixing band count follows the coupling start. Standard cplbegf 0 gives 2 bands,
        // 1 or 2 gives 3, and higher gives 4. Enhanced begf 0 to 4 gives 0 to 3 bands, and without
        // coupling, extension begf below 2 gives 3.
        if (cpl && !ecpl) n = s.cplbegf == 0 ? 2 : s.cplbegf <= 2 ? 3 : 4;
        if (cpl && ecpl) n = s.ecpl->begf < 5 ? std::array{0, 1, 2, 3, 3}[s.ecpl->begf] : 4;
        if (!cpl && s.spx && s.spx->begf < 2) n = 3;
        o.mark("rematflg");
        for (int i = 0; i < n; ++i) o.put(s.rematflg[static_cast<std::size_t>(i)], 1);
      }
    }
    for (int ch = 0; ch < nf; ++ch) {
      const bool plain = !cpl && !s.spx;
      if (f.chexpstr[b][ch] != 0 && plain) o.put(field_name("chbwcod", b, ch).c_str(), s.chbwcod, 6);
      // The channel ends at the coupling start, the extension start or 73 + 3 x chbwcod, in that
      // order of precedence.
      if (f.chexpstr[b][ch] != 0) end[ch] = cpl ? cplstrt : s.spx ? spxbegin : 73 + 3 * static_cast<int>(s.chbwcod);
    }
    if (cpl && f.cplexpstr[b] != 0) {
      // A coupling absolute exponent of 12 stands for 24, since the standard doubles it; the
      // groups therefore start from 24. Default example: (169 - 61) / 12 = 9 groups.
      o.put(field_name("cplabsexp", b).c_str(), 12, 4);
      const int g = f.cplexpstr[b] == 1 ? 1 : f.cplexpstr[b] == 2 ? 2 : 4;
      write_exponent_groups(o, 24, target, (cplend - cplstrt) / (3 * g), g, exps[6], cplstrt);
    }
    for (int ch = 0; ch < nf; ++ch) {
      if (f.chexpstr[b][ch] == 0) continue;
      o.put(field_name("absexp", b, ch).c_str(), 15, 4);
      o.mark(field_name("expgroup", b, ch).c_str());
      const unsigned strategy = f.chexpstr[b][ch];
      // The DC bin takes the absolute exponent, and the groups cover bins 1 onward.
      exps[ch][0] = 15;
      write_exponent_groups(o, 15, target, exponent_group_count(strategy, end[ch]),
                            strategy == 1 ? 1 : strategy == 2 ? 2 : 4, exps[ch], 1, s.quiet_below);
      o.put(0, 2);  // gainrng
    }
    if (lfe && s.lfeexpstr[b]) {
      o.put(field_name("absexp", b, nf).c_str(), 15, 4);
      exps[nf][0] = 15;
      // The LFE always sends two groups with strategy 1, covering bins 1 to 6, which matches the
      // LFE end of bin 7 used below.
      write_exponent_groups(o, 15, target, 2, 1, exps[nf], 1);
    }
    if (s.bamode) o.put(0, 1);  // baie
    if (s.snroffststr != 0) {
      if (b > 0) {
        o.put(0, 1);
      } else {
        o.put(field_name("csnroffst", b).c_str(), 0, 6);
        // snroffststr 1 sends one fine offset. Any other value sends one for coupling (if in use),
        // then one per channel and the LFE.
        if (s.snroffststr == 1) {
          o.put(0, 4);
        } else {
          if (cpl) o.put(0, 4);
          for (int ch = 0; ch < nf + (lfe ? 1 : 0); ++ch) o.put(0, 4);
        }
      }
    }
    if (s.frmfgaincode) o.put(0, 1);
    if (s.strmtyp == 0) o.put(0, 1);  // convsnroffste
    // The first coupled block sends cplfleak and cplsleak with no flag. Later coupled blocks send
    // cplleake 0.
    if (cpl) {
      if (!first_leak) {
        o.put(0, 1);
      } else {
        o.put(0, 3);
        o.put(0, 3);
      }
      first_leak = false;
    } else {
      first_leak = true;
    }
    if (s.dbaflde) {
      // Only block 0 carries the delta data. Channel 0 gets deltbae 1 (new), the others 2, and
      // coupling also 2.
      const bool send = b == 0 && !s.delta.empty();
      o.put(field_name("deltbaie", b).c_str(), send, 1);
      if (send) {
        if (cpl) o.put(field_name("cpldeltbae", b).c_str(), 2, 2);
        for (int ch = 0; ch < nf; ++ch) o.put(field_name("deltbae", b, ch).c_str(), ch == 0 ? 1 : 2, 2);
        // deltnseg is the segment count minus 1 in 3 bits, so at most eight segments fit.
        o.put(static_cast<unsigned>(s.delta.size() - 1), 3);
        for (const auto& seg : s.delta) {
          o.put(seg[0], 5);
          o.put(seg[1], 4);
          o.put(seg[2], 3);
        }
      }
    }
    if (s.skipflde) o.put(0, 1);
    // Mantissas at the decoder's bit allocation.
    const bool zero = s.snroffststr != 0 || (s.frmcsnroffst == 0 && s.frmfsnroffst == 0);
    const BitAllocCodes codes{2, 1, 1, 2, 7, 4};
    const int csnr = s.snroffststr == 0 ? static_cast<int>(s.frmcsnroffst) : 0;
    const int fsnr = s.snroffststr == 0 ? static_cast<int>(s.frmfsnroffst) : 0;
    // fscod 3 selects the reduced rates 3 + fscod2.
    const SampleRate rate = s.fscod == 3 ? static_cast<SampleRate>(3 + s.fscod2) : static_cast<SampleRate>(s.fscod);
    MantissaBlockWriter mw;
    std::array<std::uint8_t, 256> baps{};
    const auto random_bits = [&](int bits) -> std::uint32_t {
      if (!noisy || bits <= 0) return 0;
      // The mask keeps the low `bits` bits; 32 bits wraps 0u - 1u to all ones.
      return static_cast<std::uint32_t>(rng()) & ((bits >= 32 ? 0u : (1u << bits)) - 1u);
    };
    // Runs the bit allocation for one exponent slot over bins [start, stop) and appends that
    // region's mantissas. The delta segments are given only for channel 0's slot.
    const auto plain = [&](int slot, int start, int stop, bool aht, bool coupling, bool first_cpl_delta) {
      BitAllocRegion region;
      region.start = start;
      region.coupling = coupling;
      region.zero = zero;
      region.aht = aht;
      if (first_cpl_delta && !s.delta.empty() && s.dbaflde) {
        region.delta.nseg = static_cast<std::int32_t>(s.delta.size());
        for (std::size_t i = 0; i < s.delta.size() && i < 8; ++i) {
          region.delta.offset[i] = static_cast<std::uint8_t>(s.delta[i][0]);
          region.delta.length[i] = static_cast<std::uint8_t>(s.delta[i][1]);
          region.delta.ba[i] = static_cast<std::uint8_t>(s.delta[i][2]);
        }
      }
      baps.fill(0);
      compute_bit_allocation(std::span<const std::uint8_t>(exps[slot]).first(static_cast<std::size_t>(stop)), rate,
                             codes, csnr, fsnr, baps, region);
      if (!aht) {
        for (int k = start; k < stop; ++k) {
          // Noisy mantissas are uniform 25-bit signed values in [-2^24, 2^24), at or above
          // quiet_below. Below it the mantissas stay 0.
          const auto m = noisy && k >= s.quiet_below ? static_cast<std::int32_t>(rng() % (1u << 25)) - (1 << 24) : 0;
          mw.add(m, baps[k]);
        }
        return;
      }
      // AHT regions carry all their mantissas in block 0; later blocks add nothing for them.
      if (b != 0) return;
      mw.add_raw(s.gaqmod, 2);
      // Gains of the GAQ bins (hebap 8 up to 11, or 16 for gaqmod 2 and 3).
      const int endbap = s.gaqmod < 2 ? 12 : 17;
      std::array<int, 256> gain{};
      gain.fill(1);
      std::vector<int> gaq_bins;
      for (int k = start; k < stop; ++k)
        if (s.gaqmod > 0 && baps[k] >= 8 && baps[k] < endbap) gaq_bins.push_back(k);
      if (s.gaqmod == 1 || s.gaqmod == 2) {
        for (int k : gaq_bins) {
          mw.add_raw(s.gaq_code & 1u, 1);
          // Gain 2 for gaqmod 1 and gain 4 for gaqmod 2 apply to every GAQ bin when the code's low
          // bit is set.
          if (s.gaq_code & 1u) gain[static_cast<std::size_t>(k)] = s.gaqmod == 1 ? 2 : 4;
        }
      } else if (s.gaqmod == 3) {
        constexpr std::array<int, 4> kByDigit{1, 2, 4, 1};
        for (std::size_t i = 0; i < gaq_bins.size(); i += 3) {
          mw.add_raw(s.gaq_code, 5);
          const std::array<unsigned, 3> digits{s.gaq_code / 9, (s.gaq_code % 9) / 3, s.gaq_code % 3};
          for (std::size_t j = 0; j < 3 && i + j < gaq_bins.size(); ++j)
            gain[static_cast<std::size_t>(gaq_bins[i + j])] = kByDigit[digits[j]];
        }
      }
      for (int k = start; k < stop; ++k) {
        const int h = baps[k];
        if (h >= 1 && h <= 7) {
          mw.add_raw(random_bits(eac3::aht_bin_bits(h)), eac3::aht_bin_bits(h));
        } else if (h >= 8) {
          // A bin with hebap 8 or above carries six codes of m bits each. Gain 2 or 4 shortens
          // them by 1 or 2 bits.
          const int m = eac3::aht_bin_bits(h) / 6;
          const int g = gain[static_cast<std::size_t>(k)];
          const int small = g == 1 ? m : g == 2 ? m - 1 : m - 2;
          for (int i = 0; i < 6; ++i) {
            const std::uint32_t code = random_bits(small);
            mw.add_raw(code, small);
            // The most negative small code escapes to a large one.
            if (g > 1 && code == (1u << (small - 1))) mw.add_raw(random_bits(g == 2 ? m - 1 : m), g == 2 ? m - 1 : m);
          }
        }
      }
    };
    bool cpl_done = false;
    // The coupling channel's mantissas go right after the first channel's, once per block.
    for (int ch = 0; ch < nf; ++ch) {
      plain(ch, 0, end[ch], f.ahtinu[ch], false, ch == 0);
      if (cpl && !cpl_done) {
        plain(6, cplstrt, cplend, f.cplaht, true, false);
        cpl_done = true;
      }
    }
    // The LFE always uses bins 0 to 6.
    if (lfe) plain(nf, 0, 7, f.lfeaht, false, false);
    mw.finish_block();
    for (const auto& w : mw.words()) o.put(w.code, w.bits);
  }
}

}  // namespace eac3_detail

// Writes the syncframe: fields, silent audio blocks, zero bytes up to
// frame_words words, and the CRC word. Throws when the fields do not fit the frame size.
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
  // Only acmod 0 (1+1) sends dialnorm2 and compr2.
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
  // Only independent substreams of fewer than six blocks carry convsync.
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
  const eac3_detail::BlockShape shape = eac3_detail::write_audio_frame(o, s);
  if (s.audio_blocks) eac3_detail::write_audio_blocks(o, s, shape);

  const std::size_t frame_bytes = 2 * static_cast<std::size_t>(s.frame_words);
  // The check runs before padding and keeps the last 2 bytes free for the CRC word. Example: 256
  // words allow 4080 bits of fields.
  if (o.w.bit_count() > 8 * (frame_bytes - 2)) throw std::length_error("fields do not fit the frame size");
  o.w.pad_to_byte();
  Eac3TestFrame frame = std::move(o.frame);
  frame.bytes = std::move(o.w).bytes();
  // Zero bytes fill the frame to its announced size before the CRC is computed over it.
  frame.bytes.resize(frame_bytes, 0);
  frame.reseal();
  return frame;
}

// 2/0 of `numblkscod` with pseudo-random mantissas and no dither: every
// decoder gives the same PCM, and hardly a sample decodes to an exact zero.
inline Eac3FrameSpec undithered_stereo(unsigned numblkscod, std::uint32_t seed) {
  // Example: seed 7 with numblkscod 3 gives six blocks in a 2048-byte frame. dithflage is set so
  // that each block writes a dithflag of 0 for both channels.
  Eac3FrameSpec s;
  s.acmod = 2;
  s.numblkscod = numblkscod;
  s.frame_words = 1024;
  s.exponent = 12;
  s.mantissa_seed = seed;
  s.dithflage = true;
  s.dither = false;
  return s;
}

}  // namespace ac3::test
