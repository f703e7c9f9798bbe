// Test-side AC-3 syncframe writer: builds valid frames with simple, constant
// exponents and either zero or pseudo-random mantissas, records where each
// named field sits so that a test can damage it, and reseals the CRC words.
#pragma once

#include <algorithm>
#include <cmath>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/ac3/bits.hpp"
#include "kestrune/ac3/exponents.hpp"
#include "kestrune/ac3/mantissa.hpp"
#include "kestrune/ac3/types.hpp"
#include "kestrune/coupling.hpp"

namespace ac3::test {

// Options for one of the six audio blocks. Block 0 sends exponents whatever new_exponents says,
// and a later block with new_exponents false reuses the exponents kept from an earlier block.
struct Ac3BlockSpec {
  // Indexed by full-bandwidth channel. Only the first nf entries are written, so in 1/0 only entry
  // 0 counts.
  std::array<bool, 5> blksw{};
  std::optional<std::uint8_t> dynrng;
  std::optional<std::uint8_t> dynrng2;
  bool new_exponents = false;  // block 0 always sends exponents
  int skipl = -1;              // bytes of skip field; -1 for none
  // The bins keep their pointers and their mantissa bits; only the values become zero, and the
  // random draws still happen, so later blocks get the same values as without it.
  bool silent = false;         // every mantissa of the block codes zero
};

// Describes a whole syncframe. With the defaults it is a 2/0 frame without coupling, and because
// both SNR offsets are 0 it carries no mantissas and every expected bin is zero.
struct Ac3FrameSpec {
  // syncinfo and bit stream information
  unsigned fscod = 0;
  // Together with fscod it sets the frame length through ac3_frame_words; a build throws when the
  // written content does not fit that length.
  unsigned frmsizecod = 20;  // 192 kbit/s
  unsigned bsid = 8;
  unsigned bsmod = 0;
  // Sets nf through a52_nfchans and which bsi fields appear: cmixlev when odd and not 1, surmixlev
  // when bit 2 is set, dsurmod for 2, and the second dialnorm and compr set for 0.
  unsigned acmod = 2;
  bool lfe = false;
  unsigned cmixlev = 1;
  unsigned surmixlev = 1;
  unsigned dsurmod = 0;
  unsigned dialnorm = 27;
  std::optional<std::uint8_t> compr;
  bool langcode = false;
  std::optional<std::array<unsigned, 2>> audprodi;  // mixlevel, roomtyp
  unsigned dialnorm2 = 27;
  std::optional<std::uint8_t> compr2;
  bool langcod2e = false;
  std::optional<std::array<unsigned, 2>> audprodi2;
  bool copyrightb = false;
  bool origbs = true;
  std::optional<std::array<unsigned, 3>> timecod1;  // hours, minutes, eight-second units
  std::optional<std::array<unsigned, 3>> timecod2;  // seconds, frames, fractions
  std::optional<std::array<unsigned, 5>> xbsi1;     // dmixmod, ltrtcmixlev, ltrtsurmixlev, lorocmixlev, lorosurmixlev
  std::optional<std::array<unsigned, 5>> xbsi2;     // dsurexmod, dheadphonmod, adconvtyp, xbsi2, encinfo
  // When 0 or more, addbsil + 1 bytes of 0xA5 follow the 6-bit length.
  int addbsil = -1;                                 // -1: no addbsi

  // audio blocks
  std::array<Ac3BlockSpec, 6> blocks{};
  // One setting per full-bandwidth channel, repeated in all six blocks.
  std::array<bool, 5> dithflag{};
  // Gives each uncoupled channel the end bin 73 + 3 * chbwcod, 133 for the default 20; it is sent
  // only while coupling is off.
  unsigned chbwcod = 20;
  ExpStrategy strategy = ExpStrategy::kD15;
  unsigned exponent = 10;      // every full-bandwidth and LFE bin
  unsigned cplabsexp = 5;      // every coupling bin has exponent 2 x cplabsexp
  // coupling: strategy sent in this block (-1: never in use)
  int coupling_block = -1;
  unsigned cplbegf = 2;
  unsigned cplendf = 8;
  bool phsflginu = false;
  bool one_coupling_band = false;  // cplbndstrc all 1
  // mstrcplco, cplcoexp and cplcomant are sent unchanged for every channel and band, so one
  // coordinate value covers them all.
  unsigned mstrcplco = 0;
  unsigned cplcoexp = 0;
  unsigned cplcomant = 0;
  // Indexed by coupling band; written only for 2/0 with phsflginu, and it flips channel 1 in the
  // expected spectrum.
  std::array<bool, 18> phsflg{};
  // 2/0 rematrixing flags sent in block 0
  std::optional<std::array<bool, 4>> rematflg;
  // bit allocation
  unsigned csnroffst = 0;  // with every fsnroffst 0, no bin carries a mantissa
  unsigned fsnroffst = 0;
  // Written as the fast gain code of every channel, including the coupling channel, and given to
  // default_bit_alloc_codes.
  unsigned fgaincod = 4;
  // The same segments are written for every full-bandwidth channel; the coupling channel gets
  // cpldeltbae 2 and no segments.
  std::optional<DeltaBitAllocation> delta;  // full-bandwidth channels, block 0
  std::uint32_t mantissa_seed = 0;          // 0: zero mantissas; else pseudo-random ones
  bool allow_overflow = false;              // cut content that does not fit instead of failing
};

// position is the bit offset from the start of the frame, taken from the BitWriter's count when
// the field was written.
struct Field {
  std::uint64_t position = 0;
  int width = 0;
};

// fields is keyed by names that detail::key builds, such as "b0.csnroffst" or "b3.exps.105".
struct Ac3TestFrame {
  std::vector<std::uint8_t> bytes;
  std::map<std::string, Field> fields;
  // The spectrum a decoder rebuilds for each block and channel before dynamic
  // range control and the inverse transform (undithered bins).
  std::array<std::vector<std::array<double, 256>>, 6> expected;

  std::span<const std::byte> span() const { return std::as_bytes(std::span<const std::uint8_t>(bytes)); }
};

// Returns by value, so a test can damage the copy and leave the frame as built.
inline std::vector<std::uint8_t> frame_bytes_copy(const Ac3TestFrame& f) { return f.bytes; }

// Overwrites `width` bits at bit `position`, most significant bit first.
inline void set_bits(std::vector<std::uint8_t>& bytes, std::uint64_t position, int width, std::uint32_t value) {
  for (int i = 0; i < width; ++i) {
    const std::uint64_t p = position + static_cast<std::uint64_t>(i);
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (p & 7));
    if ((value >> (width - 1 - i)) & 1u) {
      bytes[p >> 3] |= mask;
    } else {
      bytes[p >> 3] &= static_cast<std::uint8_t>(~mask);
    }
  }
}

// Recomputes crc1 (zeroing the register at the 5/8 point) and crc2 (zeroing
// it at the end), avoiding 0x0B77 in crc2 through crcrsv.
inline void seal(std::vector<std::uint8_t>& f) {
  // For a 384-word frame, fs58 is 192 + 48 = 240 words, so crc1 covers bytes 4 to 479.
  const std::size_t words = f.size() / 2;
  const std::size_t fs58 = (words >> 1) + (words >> 3);
  // crc1 = CRC(bytes 4 .. 2 fs58 - 1) divided by x^(8 L + 16), L those bytes.
  std::uint32_t r = crc16(std::span<const std::uint8_t>(f).subspan(4, 2 * fs58 - 4));
  const std::size_t steps = 8 * (2 * fs58 - 4) + 16;
  // Each step multiplies the register by x^-1 modulo x^16 + x^15 + x^2 + 1 (0x18005). When the low
  // bit is set, adding the polynomial makes it even before the shift. For 476 bytes this runs 8 *
  // 476 + 16 = 3824 times.
  for (std::size_t i = 0; i < steps; ++i) r = (r & 1u) ? ((r ^ 0x18005u) >> 1) : (r >> 1);
  f[2] = static_cast<std::uint8_t>(r >> 8);
  f[3] = static_cast<std::uint8_t>(r & 0xFF);
  // It covers bytes 2 to size - 3, crc1 included, so crc1 must be written first. It also returns
  // the value, so that the sync-word check below can test it.
  const auto write_crc2 = [&f] {
    const std::uint16_t reg = crc16(std::span<const std::uint8_t>(f).subspan(2, f.size() - 4));
    f[f.size() - 2] = static_cast<std::uint8_t>(reg >> 8);
    f[f.size() - 1] = static_cast<std::uint8_t>(reg & 0xFF);
    return reg;
  };
  // crcrsv is the last bit before crc2. It is cleared first, and set only when the first crc2
  // would equal the sync word, after which crc2 is computed again.
  f[f.size() - 3] &= 0xFE;  // crcrsv
  if (write_crc2() == 0x0B77) {
    f[f.size() - 3] |= 0x01;
    write_crc2();
  }
}

// Overwrites a recorded field and reseals the frame.
inline void patch(Ac3TestFrame& frame, const std::string& name, std::uint32_t value) {
  // Only fields written with a name can be patched; an unknown name throws std::logic_error. After
  // the reseal, the damaged frame still passes both CRC checks.
  const auto it = frame.fields.find(name);
  if (it == frame.fields.end()) throw std::logic_error("no field " + name);
  set_bits(frame.bytes, it->second.position, it->second.width, value);
  seal(frame.bytes);
}

namespace detail {

// Wraps a BitWriter and records each named put into the frame's field map, which it holds by
// reference, so that map must outlive the Writer.
class Writer {
 public:
  explicit Writer(std::map<std::string, Field>& fields) : fields_(fields) {}

  // The value is masked to width bits, so writing 0x1F in 4 bits gives 0xF. The width-32 case
  // avoids shifting 1u by 32. Writing a name again moves its record to the latest position.
  void put(std::uint32_t value, int width, const std::string& name = {}) {
    if (!name.empty()) fields_[name] = Field{w_.bit_count(), width};
    w_.put(value & (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1)), width);
  }
  BitWriter& bits() { return w_; }

 private:
  std::map<std::string, Field>& fields_;
  BitWriter w_;
};

// key(3, "exps", 105) gives "b3.exps.105"; a negative index leaves the suffix out.
inline std::string key(int b, const char* field, int index = -1) {
  std::string s = "b" + std::to_string(b) + "." + field;
  if (index >= 0) s += "." + std::to_string(index);
  return s;
}

// Gives the number of 7-bit exponent groups for a channel that ends at bin `end`. For end 133: D15
// gives 44, D25 gives 22 and any other strategy gives 11.
inline int groups(ExpStrategy strategy, int end) {
  switch (strategy) {
    case ExpStrategy::kD15: return (end - 1) / 3;
    case ExpStrategy::kD25: return (end + 2) / 6;
    default: return (end + 8) / 12;
  }
}

// Gives the bins per exponent of a group, so one 7-bit group covers 3 * group_size bins.
inline int group_size(ExpStrategy strategy) {
  return strategy == ExpStrategy::kD15 ? 1 : strategy == ExpStrategy::kD25 ? 2 : 4;
}

}  // namespace detail

// Writes the frame field by field, keeping the exponents and end bins that persist across blocks
// as a decoder does, and works out each block's expected spectrum from the same pointers. It
// throws std::length_error when the content does not fit and allow_overflow is false.
inline Ac3TestFrame build_ac3_frame(const Ac3FrameSpec& spec) {
  using detail::key;
  Ac3TestFrame frame;
  detail::Writer w(frame.fields);
  const int acmod = static_cast<int>(spec.acmod);
  // Only the low three bits of acmod select the channel count.
  const int nf = a52_nfchans[spec.acmod & 7];
  const int nch = nf + (spec.lfe ? 1 : 0);
  // The coupling channel takes the slot after the LFE: 2 in 2/0, and 6 in 3/2 with LFE, which is
  // why the per-slot arrays have seven entries.
  const int cpl = nch;  // slot of the coupling channel

  // syncinfo
  w.put(0x0B77, 16);
  // crc1 is a placeholder here; seal fills it in.
  w.put(0, 16);
  w.put(spec.fscod, 2, "fscod");
  w.put(spec.frmsizecod, 6, "frmsizecod");
  // bsi
  w.put(spec.bsid, 5, "bsid");
  w.put(spec.bsmod, 3, "bsmod");
  w.put(spec.acmod, 3, "acmod");
  if ((acmod & 1) && acmod != 1) w.put(spec.cmixlev, 2, "cmixlev");
  if (acmod & 4) w.put(spec.surmixlev, 2, "surmixlev");
  if (acmod == 2) w.put(spec.dsurmod, 2, "dsurmod");
  w.put(spec.lfe ? 1 : 0, 1, "lfeon");
  w.put(spec.dialnorm, 5, "dialnorm");
  w.put(spec.compr ? 1 : 0, 1);
  if (spec.compr) w.put(*spec.compr, 8, "compr");
  w.put(spec.langcode ? 1 : 0, 1);
  if (spec.langcode) w.put(0xFF, 8);
  w.put(spec.audprodi ? 1 : 0, 1);
  if (spec.audprodi) {
    w.put((*spec.audprodi)[0], 5, "mixlevel");
    w.put((*spec.audprodi)[1], 2, "roomtyp");
  }
  if (acmod == 0) {
    w.put(spec.dialnorm2, 5, "dialnorm2");
    w.put(spec.compr2 ? 1 : 0, 1);
    if (spec.compr2) w.put(*spec.compr2, 8, "compr2");
    w.put(spec.langcod2e ? 1 : 0, 1);
    if (spec.langcod2e) w.put(0xFF, 8);
    w.put(spec.audprodi2 ? 1 : 0, 1);
    if (spec.audprodi2) {
      w.put((*spec.audprodi2)[0], 5, "mixlevel2");
      w.put((*spec.audprodi2)[1], 2, "roomtyp2");
    }
  }
  w.put(spec.copyrightb ? 1 : 0, 1);
  w.put(spec.origbs ? 1 : 0, 1);
  // bsid 6 replaces the two timecode fields with xbsi1 and xbsi2.
  if (spec.bsid != 6) {
    w.put(spec.timecod1 ? 1 : 0, 1);
    if (spec.timecod1) {
      w.put((*spec.timecod1)[0], 5);
      w.put((*spec.timecod1)[1], 6);
      w.put((*spec.timecod1)[2], 3);
    }
    w.put(spec.timecod2 ? 1 : 0, 1);
    if (spec.timecod2) {
      w.put((*spec.timecod2)[0], 3);
      w.put((*spec.timecod2)[1], 5);
      w.put((*spec.timecod2)[2], 6);
    }
  } else {
    w.put(spec.xbsi1 ? 1 : 0, 1);
    if (spec.xbsi1) {
      const auto& x = *spec.xbsi1;
      w.put(x[0], 2, "dmixmod");
      w.put(x[1], 3);
      w.put(x[2], 3);
      w.put(x[3], 3);
      w.put(x[4], 3);
    }
    w.put(spec.xbsi2 ? 1 : 0, 1);
    if (spec.xbsi2) {
      const auto& x = *spec.xbsi2;
      w.put(x[0], 2);
      w.put(x[1], 2, "dheadphonmod");
      w.put(x[2], 1);
      w.put(x[3], 8);
      w.put(x[4], 1);
    }
  }
  w.put(spec.addbsil >= 0 ? 1 : 0, 1);
  if (spec.addbsil >= 0) {
    w.put(static_cast<std::uint32_t>(spec.addbsil), 6, "addbsil");
    // Writes addbsil + 1 bytes, hence the <=.
    for (int i = 0; i <= spec.addbsil; ++i) w.put(0xA5, 8);
  }

  // Per-slot state that persists across blocks, as a decoder keeps it.
  std::array<std::vector<std::uint8_t>, 7> exps;
  std::array<int, 7> end{};
  for (int ch = 0; ch < nf; ++ch) end[ch] = 73 + 3 * static_cast<int>(spec.chbwcod);
  if (spec.lfe) end[nf] = 7;
  bool cplinu = false;
  const int cplstrtmant = 37 + 12 * static_cast<int>(spec.cplbegf);
  const int cplendmant = 37 + 12 * (static_cast<int>(spec.cplendf) + 3);
  const int ncplsubnd = 3 + static_cast<int>(spec.cplendf) - static_cast<int>(spec.cplbegf);
  // With every cplbndstrc bit set to 1, all subbands merge into a single band, so only one
  // coordinate is sent per channel.
  const int ncplbnd = spec.one_coupling_band ? 1 : std::max(ncplsubnd, 1);
  int remat_count = 0;  // flags sent in block 0; they stay in force
  // Seeded per frame, so the same spec always gives the same bytes. With seed 0, no value is
  // drawn.
  std::mt19937 random(spec.mantissa_seed);
  MantissaBlockWriter mantissas;

  for (int b = 0; b < 6; ++b) {
    const Ac3BlockSpec& blk = spec.blocks[b];
    for (int ch = 0; ch < nf; ++ch) w.put(blk.blksw[ch] ? 1 : 0, 1, key(b, "blksw", ch));
    for (int ch = 0; ch < nf; ++ch) w.put(spec.dithflag[ch] ? 1 : 0, 1, key(b, "dithflag", ch));
    w.put(blk.dynrng ? 1 : 0, 1);
    if (blk.dynrng) w.put(*blk.dynrng, 8, key(b, "dynrng"));
    if (acmod == 0) {
      w.put(blk.dynrng2 ? 1 : 0, 1);
      if (blk.dynrng2) w.put(*blk.dynrng2, 8, key(b, "dynrng2"));
    }
    // coupling strategy
    const bool strategy = b == 0 || b == spec.coupling_block;
    w.put(strategy ? 1 : 0, 1, key(b, "cplstre"));
    if (strategy) {
      cplinu = b == spec.coupling_block;
      w.put(cplinu ? 1 : 0, 1, key(b, "cplinu"));
      if (cplinu) {
        for (int ch = 0; ch < nf; ++ch) w.put(1, 1, key(b, "chincpl", ch));
        if (acmod == 2) w.put(spec.phsflginu ? 1 : 0, 1);
        w.put(spec.cplbegf, 4, key(b, "cplbegf"));
        w.put(spec.cplendf, 4, key(b, "cplendf"));
        for (int s = 1; s < ncplsubnd; ++s) w.put(spec.one_coupling_band ? 1 : 0, 1);
        // From here on, full-bandwidth channels stop at cplstrtmant, and the coupling slot ends at
        // cplendmant.
        for (int ch = 0; ch < nf; ++ch) end[ch] = cplstrtmant;
        end[cpl] = cplendmant;
      }
    }
    if (cplinu) {
      for (int ch = 0; ch < nf; ++ch) {
        // Coordinates are new only in the coupling block; later blocks send a 0 flag and reuse
        // them.
        const bool coe = b == spec.coupling_block;
        w.put(coe ? 1 : 0, 1);
        if (!coe) continue;
        w.put(spec.mstrcplco, 2);
        for (int bnd = 0; bnd < ncplbnd; ++bnd) {
          w.put(spec.cplcoexp, 4, key(b, "cplcoexp", ch * 18 + bnd));
          w.put(spec.cplcomant, 4);
        }
      }
      if (acmod == 2 && spec.phsflginu && b == spec.coupling_block) {
        for (int bnd = 0; bnd < ncplbnd; ++bnd) w.put(spec.phsflg[bnd] ? 1 : 0, 1);
      }
    }
    if (acmod == 2) {
      const bool send = b == 0 && spec.rematflg.has_value();
      w.put(send ? 1 : 0, 1, key(b, "rematstr"));
      if (send) {
        int nrematbd = 4;
        // Fewer rematrixing bands exist when coupling starts low: cplbegf 0 gives 2, 1 or 2 gives
        // 3, and more gives 4.
        if (cplinu) nrematbd = spec.cplbegf > 2 ? 4 : spec.cplbegf > 0 ? 3 : 2;
        for (int i = 0; i < nrematbd; ++i) w.put((*spec.rematflg)[i] ? 1 : 0, 1);
        remat_count = nrematbd;
      }
    }
    // exponent strategies
    const bool new_exps = b == 0 || blk.new_exponents;
    // This also forces coupling exponents in the block where coupling starts, so exps[cpl] exists
    // before its first bit allocation.
    const bool new_cpl_exps = cplinu && (new_exps || b == spec.coupling_block);
    if (cplinu) w.put(new_cpl_exps ? static_cast<unsigned>(spec.strategy) : 0, 2, key(b, "cplexpstr"));
    for (int ch = 0; ch < nf; ++ch) w.put(new_exps ? static_cast<unsigned>(spec.strategy) : 0, 2, key(b, "chexpstr", ch));
    if (spec.lfe) w.put(new_exps ? 1 : 0, 1, key(b, "lfeexpstr"));
    if (new_exps) {
      for (int ch = 0; ch < nf; ++ch) {
        if (!cplinu) w.put(spec.chbwcod, 6, key(b, "chbwcod", ch));
      }
    }
    // exponents: constant values, every group code 62 (no change)
    if (new_cpl_exps) {
      // With cplbegf 2 and cplendf 8, the coupling slot has 108 bins, which gives 36, 18 or 9
      // groups for D15, D25 or D45.
      const int ngrps = (cplendmant - cplstrtmant) / (3 * detail::group_size(spec.strategy));
      w.put(spec.cplabsexp, 4, key(b, "cplabsexp"));
      for (int g = 0; g < ngrps; ++g) w.put(62, 7, key(b, "cplexps", g));
      // The bins below cplstrtmant are given 24; the allocation starts at cplstrtmant and never
      // reads them.
      exps[cpl].assign(static_cast<std::size_t>(cplendmant), 24);
      std::fill(exps[cpl].begin() + cplstrtmant, exps[cpl].end(), static_cast<std::uint8_t>(2 * spec.cplabsexp));
    }
    if (new_exps) {
      for (int ch = 0; ch < nch; ++ch) {
        const bool lfe = ch == nf;
        // The LFE's seven bins always take two groups.
        const int ngrps = lfe ? 2 : detail::groups(spec.strategy, end[ch]);
        w.put(spec.exponent, 4, key(b, "absexp", ch));
        for (int g = 0; g < ngrps; ++g) w.put(62, 7, key(b, "exps", ch * 100 + g));
        if (!lfe) w.put(0, 2);  // gainrng
        exps[ch].assign(static_cast<std::size_t>(std::max(end[ch], 0)), static_cast<std::uint8_t>(spec.exponent));
      }
    }
    // bit-allocation parameters in block 0, and again where coupling starts
    const bool parameters = b == 0 || b == spec.coupling_block;
    w.put(parameters ? 1 : 0, 1, key(b, "baie"));
    if (parameters) {
      // Five fixed bit-allocation codes. The allocation below takes its codes from
      // default_bit_alloc_codes rather than from these bits, so changing one without the other
      // makes expected differ from what a decoder computes.
      w.put(2, 2);
      w.put(1, 2);
      w.put(1, 2);
      w.put(2, 2);
      w.put(4, 3);
    }
    w.put(parameters ? 1 : 0, 1, key(b, "snroffste"));
    if (parameters) {
      w.put(spec.csnroffst, 6, key(b, "csnroffst"));
      if (cplinu) {
        // The coupling channel's fine offset and gain come before those of the other channels.
        w.put(spec.fsnroffst, 4);
        w.put(spec.fgaincod, 3);
      }
      for (int ch = 0; ch < nch; ++ch) {
        w.put(spec.fsnroffst, 4);
        w.put(spec.fgaincod, 3);
      }
    }
    if (cplinu) w.put(0, 1, key(b, "cplleake"));
    // delta bit allocation in block 0 only
    const bool deltas = b == 0 && spec.delta.has_value();
    w.put(deltas ? 1 : 0, 1, key(b, "deltbaie"));
    if (deltas) {
      if (cplinu) w.put(2, 2, key(b, "cpldeltbae"));
      for (int ch = 0; ch < nf; ++ch) w.put(1, 2, key(b, "deltbae", ch));
      for (int ch = 0; ch < nf; ++ch) {
        const DeltaBitAllocation& d = *spec.delta;
        // Written as nseg - 1 in 3 bits, so nseg must be 1 to 8.
        w.put(static_cast<std::uint32_t>(d.nseg - 1), 3, key(b, "deltnseg", ch));
        for (int s = 0; s < d.nseg; ++s) {
          w.put(d.offset[s], 5, key(b, "deltoffst", ch * 8 + s));
          w.put(d.length[s], 4, key(b, "deltlen", ch * 8 + s));
          w.put(d.ba[s], 3);
        }
      }
    }
    w.put(blk.skipl >= 0 ? 1 : 0, 1, key(b, "skiple"));
    if (blk.skipl >= 0) {
      // A 9-bit byte count, then that many 0x5A bytes.
      w.put(static_cast<std::uint32_t>(blk.skipl), 9, key(b, "skipl"));
      for (int i = 0; i < blk.skipl; ++i) w.put(0x5A, 8);
    }

    // mantissas, when the offsets give any bin bits
    std::array<std::array<double, 256>, 7> spectrum{};
    frame.expected[b].assign(static_cast<std::size_t>(nch), std::array<double, 256>{});
    const bool zero = spec.csnroffst == 0 && spec.fsnroffst == 0;
    if (zero) continue;
    std::array<std::vector<std::uint8_t>, 7> baps;
    // When coupling is in use, last is the coupling slot, which comes after the LFE, so the LFE is
    // still included.
    const int last = cplinu ? cpl : nch - 1;
    for (int slot = 0; slot <= last; ++slot) {
      BitAllocCodes codes = a52::default_bit_alloc_codes(static_cast<std::int32_t>(spec.fgaincod));
      BitAllocRegion region;
      region.start = slot == cpl ? cplstrtmant : 0;
      region.coupling = slot == cpl;
      if (slot < nf && spec.delta) region.delta = *spec.delta;
      baps[slot].assign(exps[slot].size(), 0);
      compute_bit_allocation(exps[slot], static_cast<SampleRate>(spec.fscod), codes, static_cast<int>(spec.csnroffst),
                             static_cast<int>(spec.fsnroffst), baps[slot], region);
    }
    mantissas.reset();
    // The order of the add_bins calls is the bit stream's mantissa order. Each bin's expected
    // value is the quantised and then dequantised mantissa scaled by 2^-exponent.
    const auto add_bins = [&](int slot, int first, int last_bin) {
      for (int k = first; k < last_bin; ++k) {
        const int bap = baps[slot][k];
        if (bap == 0) continue;
        std::int32_t m = 0;
        // A uniform draw in [-2^24, 2^24). Values are drawn only for bins with a nonzero pointer,
        // so changing the offsets moves values to other bins.
        if (spec.mantissa_seed != 0) m = static_cast<std::int32_t>(random() % (1u << 25)) - (1 << 24);
        if (blk.silent) m = 0;
        mantissas.add(m, bap);
        spectrum[slot][k] = std::ldexp(dequantize_mantissa(quantize_mantissa(m, bap), bap), -exps[slot][k]);
      }
    };
    bool coupling_done = false;
    for (int ch = 0; ch < nf; ++ch) {
      add_bins(ch, 0, end[ch]);
      if (cplinu && !coupling_done) {
        // Coupling mantissas follow those of the first full-bandwidth channel, since every channel
        // is coupled.
        add_bins(cpl, cplstrtmant, cplendmant);
        coupling_done = true;
      }
    }
    if (spec.lfe) add_bins(nf, 0, 7);
    mantissas.finish_block();
    for (const auto& word : mantissas.words()) w.put(word.code, word.bits);

    // What a decoder makes of it: decoupling, then 2/0 rematrixing.
    if (cplinu) {
      const double co = coupling::decode_coordinate(
          coupling::Coordinate{static_cast<std::uint8_t>(spec.cplcoexp), static_cast<std::uint8_t>(spec.cplcomant)},
          static_cast<int>(spec.mstrcplco), 4);
      for (int ch = 0; ch < nf; ++ch) {
        for (int sb = 0; sb < ncplsubnd; ++sb) {
          const int band = spec.one_coupling_band ? 0 : sb;
          const bool flip = acmod == 2 && ch == 1 && spec.phsflginu && spec.phsflg[band];
          for (int k = cplstrtmant + 12 * sb; k < std::min(cplendmant, cplstrtmant + 12 * sb + 12); ++k) {
            // Each channel's coupled bins are the coupling bins times one coordinate. Channel 1 is
            // negated in bands whose phase flag is set.
            spectrum[ch][k] = spectrum[cpl][k] * co * 8.0 * (flip ? -1.0 : 1.0);
          }
        }
      }
    }
    if (acmod == 2 && spec.rematflg) {
      // Bin ranges of the four rematrixing bands. Each upper bound is clipped to the lower end bin
      // of the two channels: with end 61, band 2 covers bins 37 to 60.
      constexpr int limits[4][2] = {{13, 24}, {25, 36}, {37, 60}, {61, 252}};
      for (int i = 0; i < remat_count; ++i) {
        if (!(*spec.rematflg)[i]) continue;
        for (int k = limits[i][0]; k <= std::min(limits[i][1], std::min(end[0], end[1]) - 1); ++k) {
          const double l = spectrum[0][k], r = spectrum[1][k];
          spectrum[0][k] = l + r;
          spectrum[1][k] = l - r;
        }
      }
    }
    for (int ch = 0; ch < nch; ++ch) frame.expected[b][ch] = spectrum[ch];
  }

  // Fill to the frame length (auxdatae and crcrsv 0), then the CRC words.
  const std::size_t size = 2 * static_cast<std::size_t>(ac3_frame_words(spec.fscod & 3, spec.frmsizecod));
  BitWriter& bits = w.bits();
  bits.pad_to_byte();
  std::vector<std::uint8_t> bytes = bits.bytes();
  // The last two bytes are kept for crc2. With allow_overflow set, content beyond that point is
  // cut off.
  if (bytes.size() > size - 2) {
    if (!spec.allow_overflow) throw std::length_error("test frame content does not fit its frame size");
    bytes.resize(size - 2);
  }
  // The zero fill makes auxdatae and crcrsv 0.
  bytes.resize(size, 0);
  frame.bytes = std::move(bytes);
  seal(frame.bytes);
  return frame;
}

// The largest csnroffst (with fsnroffst 0) whose frame fits, for realistic
// frames with pseudo-random mantissas.
inline Ac3TestFrame build_filled_ac3_frame(Ac3FrameSpec spec) {
  // Tries csnroffst from 63 down and returns the first frame that builds. The spec is taken by
  // value, so the caller's copy is unchanged and fsnroffst stays as given. With allow_overflow
  // set, the first try at 63 always succeeds.
  for (int c = 63; c > 0; --c) {
    spec.csnroffst = static_cast<unsigned>(c);
    try {
      return build_ac3_frame(spec);
    } catch (const std::length_error&) {
    }
  }
  // The last try, at 0, is not caught, so a frame that cannot fit at all throws.
  spec.csnroffst = 0;
  return build_ac3_frame(spec);
}

// A 3/2+LFE frame at 448 kbit/s with dialnorm 20 and pseudo-random
// mantissas: the AC-3 syncframe that the E-AC-3 decoder's tests hand it.
inline Ac3TestFrame build_5_1_ac3_frame() {
  Ac3FrameSpec spec;
  spec.acmod = 7;
  spec.lfe = true;
  spec.frmsizecod = 30;
  spec.dialnorm = 20;
  spec.mantissa_seed = 5;
  // A fixed offset rather than a search; if the content outgrew 448 kbit/s, this would throw
  // std::length_error.
  spec.csnroffst = 12;
  return build_ac3_frame(spec);
}

}  // namespace ac3::test
