// One E-AC-3 audio block (A/52 Annex E audblk): block switching, dither,
// dynamic range, spectral extension and coupling strategies and
// coordinates, rematrixing, exponents, bit-allocation parameters, SNR
// offsets, fast gains, leak codes, delta bit allocation, the skip field,
// the bit allocation, the mantissas and the standard-coupling undo.
#include <algorithm>
#include <array>
#include <cmath>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "eac3/decoder/block_syntax.hpp"
#include "foundations/syntax/coupling_fields.hpp"
#include "foundations/syntax/delta_segments.hpp"
#include "foundations/syntax/exponent_groups.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/exponents.hpp"
#include "kestrune/coupling.hpp"
#include "kestrune/verify.hpp"

namespace ac3::eac3_decoder_detail {

namespace {

int bits(BitReader& r, int n) { return static_cast<int>(r.read(n)); }

// Default band structures, by sub-band number, for frames that send none.
constexpr std::array<bool, kSpxSubbands + 1> kDefaultSpxStructure{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
// Each structure table is indexed by absolute subband number. Callers take a subspan from the
// first subband in use, so entry 0 of that subspan is never read as a band break.
constexpr std::array<bool, kCplSubbands + 1> kDefaultCplStructure{0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                                                                  1, 1, 0, 1, 1, 1, 1, 1, 0};
constexpr std::array<bool, kEcplSubbands> kDefaultEcplStructure{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                                                                1, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1};

// For each group code 0..124, the lowest and highest running sum of its
// three differences and their total, so that a group is checked in one
// step, and the three running sums, also as one word in which each counts
// by its place (1, 256, 65536), so that a group is expanded in one.
struct GroupSteps {
  // low and high are the smallest and largest running sums of the group. Adding them to the
  // incoming exponent tests the whole group against 0..24 at once.
  std::int8_t low = 0;
  std::int8_t high = 0;
  std::int8_t total = 0;
  std::array<std::int8_t, 3> sum{};
  std::int32_t placed = 0;
};
// A code splits into three base-5 digits, code/25, (code%25)/5 and code%5, each mapping to a
// difference of digit − 2. For code 7 the digits are 0,1,2, the differences −2,−1,0, the sums
// −2,−3,−3, low −3, high −2, total −3, and placed = −2 − 768 − 196608 = −197378.
constexpr std::array<GroupSteps, 125> kGroupSteps = [] {
  std::array<GroupSteps, 125> t{};
  for (int code = 0; code < 125; ++code) {
    GroupSteps& s = t[static_cast<std::size_t>(code)];
    int sum = 0;
    // The starting bounds lie outside any reachable sum (−6..6), so the first difference replaces
    // both.
    int low = 8;
    int high = -8;
    int i = 0;
    for (const int d : {code / 25, (code % 25) / 5, code % 5}) {
      sum += d - 2;
      low = std::min(low, sum);
      high = std::max(high, sum);
      s.sum[static_cast<std::size_t>(i++)] = static_cast<std::int8_t>(sum);
    }
    s.low = static_cast<std::int8_t>(low);
    s.high = static_cast<std::int8_t>(high);
    s.total = static_cast<std::int8_t>(sum);
    s.placed = s.sum[0] + 256 * s.sum[1] + 65536 * s.sum[2];
  }
  return t;
}();

// The exponents of `codes` from the running exponent `value`, each `g`
// times from out[pos] on and none at or past out[end], the bins up to `end`
// that the groups leave short zero. Every code is checked to be a valid
// group whose exponents lie within 0..24 (false, with out partly written,
// when one is not). A group whose bins all lie before `end` is written as
// whole words: with its exponents within 0..24, the repeated exponent plus
// the placed running sums has exactly the group's exponents as its bytes,
// and zeros above them, which the next group or the zero tail overwrites.
template <int g>
bool expand_checked(int value, std::span<const std::uint8_t> codes, std::uint8_t* out, int pos, int end) noexcept {
  // The words are stored little-endian, so byte i of a word lands in bin pos+i.
  static_assert(std::endian::native == std::endian::little);
  for (const std::uint8_t code : codes) {
    const GroupSteps& step = kGroupSteps[code];
    // The check runs before the group is written. Because every exponent of the group is then
    // 0..24, no byte of the summed word borrows from or carries into its neighbour.
    if (value + step.low < 0 || value + step.high > 24) return false;
    const std::int64_t s0 = step.sum[0];
    const std::int64_t s1 = step.sum[1];
    const std::int64_t s2 = step.sum[2];
    const std::int64_t v = value;
    if (g == 1 && pos + 4 <= end) {
      // For value 10 and code 7: 10 × 0x010101 − 197378 = 0x070708. Its bytes are 8, 7, 7, 0 (bins
      // value−2, value−3, value−3), and the zero fourth byte is later overwritten.
      const auto word = static_cast<std::uint32_t>(value * 0x010101 + step.placed);
      std::memcpy(out + pos, &word, 4);
    } else if (g == 2 && pos + 8 <= end) {
      // Each exponent is repeated over two bins: bytes 0–1 hold value+s0, bytes 2–3 value+s1,
      // bytes 4–5 value+s2, and the top two bytes are zero.
      const auto word =
          static_cast<std::uint64_t>(v * 0x010101010101 + s0 * 0x0101 + s1 * 0x01010000 + s2 * 0x010100000000);
      std::memcpy(out + pos, &word, 8);
    } else if (g == 4 && pos + 12 <= end) {
      // Twelve bins: the low word holds four copies each of value+s0 and value+s1, and the high
      // word holds four copies of value+s2.
      const auto low = static_cast<std::uint64_t>(v * 0x0101010101010101 + s0 * 0x01010101 + s1 * 0x0101010100000000);
      const auto high = static_cast<std::uint32_t>((value + step.sum[2]) * 0x01010101);
      std::memcpy(out + pos, &low, 8);
      std::memcpy(out + pos + 8, &high, 4);
    } else {
      // A group that reaches `end`: bin by bin, up to it.
      for (int k = 0; k < 3 * g; ++k)
        if (pos + k < end) out[pos + k] = static_cast<std::uint8_t>(value + step.sum[static_cast<std::size_t>(k / g)]);
    }
    value += step.total;
    pos += 3 * g;
  }
  // Bins from the last group up to end are zeroed, so a short run of codes never leaves stale
  // exponents below end.
  for (; pos < end; ++pos) out[pos] = 0;
  return true;
}

// The group size is dispatched at run time to the templated versions; any size other than 1 or 2
// is treated as 4.
bool expand_checked(int g, int value, std::span<const std::uint8_t> codes, std::uint8_t* out, int pos,
                    int end) noexcept {
  switch (g) {
    case 1: return expand_checked<1>(value, codes, out, pos, end);
    case 2: return expand_checked<2>(value, codes, out, pos, end);
    default: return expand_checked<4>(value, codes, out, pos, end);
  }
}

// Spectral-extension strategy (block 0, or spxstre set).
std::expected<void, DecodeError> read_spx_strategy(BlockContext& c) {
  BitReader& r = c.reader;
  FrameParse& p = c.parse;
  SpxState& spx = p.spx;
  spx.inuse = r.read(1) != 0;
  if (!spx.inuse) {
    spx.chinspx = {};
    return {};
  }
  // In 1/0 mode the single channel is always extended, and no bit is read for it.
  for (int ch = 0; ch < c.nfchans; ++ch) spx.chinspx[ch] = c.header.acmod == Acmod::k1_0 || r.read(1) != 0;
  const int strtf = bits(r, 2);
  const int begf = bits(r, 3);
  const int endf = bits(r, 3);
  spx.begf = begf;
  // Subband numbers from the codes: begf 7 gives begin 2×7−3 = 11, and endf 2 gives end 2+5 = 7.
  // Each subband covers 12 bins from bin 25, so strtf 1 copies from bin 37.
  spx.begin_subband = begf < 6 ? begf + 2 : 2 * begf - 3;
  spx.end_subband = endf < 3 ? endf + 5 : 2 * endf + 3;
  if (spx.begin_subband >= spx.end_subband) return std::unexpected(DecodeError::kInvalidStream);
  spx.copy_start = 25 + 12 * strtf;
  spx.begin = 25 + 12 * spx.begin_subband;
  spx.end = 25 + 12 * spx.end_subband;
  // The copy must come from below the region it fills.
  if (spx.copy_start >= spx.begin) return std::unexpected(DecodeError::kInvalidStream);
  // A sent structure sets only subbands after the first of the range and stays in force for the
  // frame's later blocks. The defaults apply only until a structure has been sent.
  if (r.read(1)) {
    for (int s = spx.begin_subband + 1; s < spx.end_subband; ++s) p.spxbndstrc[s] = r.read(1) != 0;
    p.spx_structure_sent = true;
  } else if (!p.spx_structure_sent) {
    p.spxbndstrc = kDefaultSpxStructure;
  }
  const int subbands = spx.end_subband - spx.begin_subband;
  spx.bands = eac3::group_bands(spx.begin, subbands, 12,
                                std::span<const bool>(p.spxbndstrc).subspan(static_cast<std::size_t>(spx.begin_subband)));
  if (spx.bands.count == 0) return std::unexpected(DecodeError::kInvalidStream);
  return {};
}

void read_spx_coordinates(BlockContext& c) {
  BitReader& r = c.reader;
  FrameParse& p = c.parse;
  SpxState& spx = p.spx;
  for (int ch = 0; ch < c.nfchans; ++ch) {
    // A channel outside extension is marked so that, when it next enters, its coordinates are read
    // without a freshness flag.
    if (!spx.inuse || !spx.chinspx[ch]) {
      p.first_spxcos[ch] = true;
      continue;
    }
    bool fresh = true;
    if (p.first_spxcos[ch]) {
      p.first_spxcos[ch] = false;
    } else {
      // After its first extended block, a channel sends a flag; when the flag is clear, the
      // earlier block's blend and coordinates stay in use.
      fresh = r.read(1) != 0;
    }
    if (!fresh) continue;
    spx.blend[ch] = bits(r, 5);
    const int master = bits(r, 2);
    for (int band = 0; band < spx.bands.count; ++band) {
      coupling::Coordinate co;
      co.exponent = static_cast<std::uint8_t>(r.read(4));
      co.mantissa = static_cast<std::uint8_t>(r.read(2));
      spx.coordinates[ch][band] = coupling::decode_coordinate(co, master, 2);
    }
  }
}

std::expected<void, DecodeError> read_coupling_strategy(BlockContext& c) {
  BitReader& r = c.reader;
  FrameParse& p = c.parse;
  CouplingState& cpl = p.cpl;
  cpl.inuse = true;
  // This bit chooses the enhanced coupling path (the ecpl fields) over standard coupling, which
  // fills cplbegf, subbands and band_of_subband.
  cpl.enhanced = r.read(1) != 0;
  cpl.first_channel = -1;
  for (int ch = 0; ch < c.nfchans; ++ch) {
    // In 2/0 mode both channels are coupled without membership bits, and only 2/0 can carry phase
    // flags.
    cpl.chincpl[ch] = c.header.acmod == Acmod::k2_0 || r.read(1) != 0;
    if (cpl.chincpl[ch] && cpl.first_channel < 0) cpl.first_channel = ch;
  }
  if (!cpl.enhanced) {
    cpl.phsflginu = c.header.acmod == Acmod::k2_0 && r.read(1) != 0;
    cpl.cplbegf = bits(r, 4);
    int cplendf = 0;
    if (p.spx.inuse) {
      // With spectral extension on, coupling ends where extension starts: begf 3 gives cplendf 1,
      // and begf 7 gives 7.
      cplendf = p.spx.begf < 6 ? p.spx.begf - 2 : 2 * p.spx.begf - 7;
    } else {
      cplendf = bits(r, 4);
    }
    // For example, cplbegf 0 and cplendf 2 give 3 + 2 − 0 = 5 subbands of 12 bins. Zero or fewer
    // subbands means the end lies before the start.
    cpl.subbands = 3 + cplendf - cpl.cplbegf;
    if (cpl.subbands <= 0) return std::unexpected(DecodeError::kInvalidStream);
    cpl.strtmant = a52::coupling_start_bin(cpl.cplbegf);
    cpl.endmant = a52::coupling_end_bin(cplendf);
    if (cpl.endmant > a52::kMaxBins) return std::unexpected(DecodeError::kInvalidStream);
    if (r.read(1)) {
      for (int s = 1; s < cpl.subbands; ++s) p.cplbndstrc[cpl.cplbegf + s] = r.read(1) != 0;
      p.cpl_structure_sent = true;
    } else if (!p.cpl_structure_sent) {
      p.cplbndstrc = kDefaultCplStructure;
    }
    cpl.bands = coupling::group_bands(
        cpl.cplbegf, cpl.subbands, std::span<const bool>(p.cplbndstrc).subspan(static_cast<std::size_t>(cpl.cplbegf)));
    if (cpl.bands.count == 0) return std::unexpected(DecodeError::kInvalidStream);
    int band = -1;
    // A subband whose structure flag is clear starts a new band, and subband 0 always does. Flags
    // false, true, false, true over four subbands give bands 0,0,1,1.
    for (int s = 0; s < cpl.subbands; ++s) {
      if (s == 0 || !p.cplbndstrc[cpl.cplbegf + s]) ++band;
      cpl.band_of_subband[s] = static_cast<std::uint8_t>(band);
    }
    return {};
  }
  const int ecplbegf = bits(r, 4);
  cpl.cplbegf = ecplbegf;
  // Enhanced start code to subband: 2 → 4, 5 → 7, 14 → 18. With extension on, the end follows the
  // extension start (begf 3 → 8, begf 7 → 14); otherwise it is the 4-bit code plus 7.
  cpl.ecpl_begin = ecplbegf < 3 ? 2 * ecplbegf : ecplbegf < 13 ? ecplbegf + 2 : 2 * ecplbegf - 10;
  if (p.spx.inuse) {
    cpl.ecpl_end = p.spx.begf < 6 ? p.spx.begf + 5 : 2 * p.spx.begf;
  } else {
    cpl.ecpl_end = bits(r, 4) + 7;
  }
  // The end must lie after the start and within the edge table, which is indexed at ecpl_end next.
  if (cpl.ecpl_begin >= cpl.ecpl_end || cpl.ecpl_end > kEcplSubbands) {
    return std::unexpected(DecodeError::kInvalidStream);
  }
  cpl.strtmant = eac3::kEcplSubbandEdges[cpl.ecpl_begin];
  cpl.endmant = eac3::kEcplSubbandEdges[cpl.ecpl_end];
  if (r.read(1)) {
    p.ecplbndstrc = {};
    // The structure is cleared before a new one is read, so subbands below 9 or at the range start
    // are never band continuations.
    for (int s = std::max(9, cpl.ecpl_begin + 1); s < cpl.ecpl_end; ++s) p.ecplbndstrc[s] = r.read(1) != 0;
    p.ecpl_structure_sent = true;
  } else if (!p.ecpl_structure_sent) {
    p.ecplbndstrc = kDefaultEcplStructure;
  }
  cpl.ecplbndstrc = p.ecplbndstrc;
  cpl.ecpl_bands = eac3::ecpl_group_bands(cpl.ecpl_begin, cpl.ecpl_end, cpl.ecplbndstrc);
  if (cpl.ecpl_bands.count == 0) return std::unexpected(DecodeError::kInvalidStream);
  return {};
}

void read_coupling_coordinates(BlockContext& c) {
  BitReader& r = c.reader;
  FrameParse& p = c.parse;
  CouplingState& cpl = p.cpl;
  if (!cpl.enhanced) {
    std::array<bool, kMaxFullbw> fresh{};
    for (int ch = 0; ch < c.nfchans; ++ch) {
      if (!cpl.chincpl[ch]) {
        p.first_cplcos[ch] = true;
        continue;
      }
      // The first block of a coupled run reads coordinates without a flag. Later blocks read one,
      // and a clear flag keeps the channel's coordinates from before.
      if (p.first_cplcos[ch]) {
        fresh[ch] = true;
        p.first_cplcos[ch] = false;
      } else {
        fresh[ch] = r.read(1) != 0;
      }
      if (!fresh[ch]) continue;
      int master = 0;
      std::array<coupling::Coordinate, kCplSubbands> coded{};
      syntax::read_coupling_coordinates(r, master,
                                        std::span(coded).first(static_cast<std::size_t>(cpl.bands.count)));
      std::array<double, kCplSubbands> by_band{};
      for (int band = 0; band < cpl.bands.count; ++band) {
        by_band[band] = coupling::decode_coordinate(coded[band], master, 4);
      }
      // One coordinate is decoded per band and spread to every subband of that band, because
      // undo_coupling scales per subband.
      for (int s = 0; s < cpl.subbands; ++s) cpl.coordinates[ch][s] = by_band[cpl.band_of_subband[s]];
    }
    // Phase flags follow only when at least one of the two channels received new coordinates in
    // this block.
    if (c.header.acmod == Acmod::k2_0 && cpl.phsflginu && (fresh[0] || fresh[1])) {
      for (int band = 0; band < cpl.bands.count; ++band) cpl.phsflg[band] = r.read(1) != 0;
    }
    return;
  }
  cpl.angle_interpolation = r.read(1) != 0;
  const int bands = cpl.ecpl_bands.count;
  for (int ch = 0; ch < c.nfchans; ++ch) {
    if (!cpl.chincpl[ch]) {
      p.first_cplcos[ch] = true;
      continue;
    }
    // Only channels after the first coupled one carry angle, chaos and transient parameters; the
    // first carries amplitudes only. On a channel's first coupled block, both present groups are
    // read without flags.
    const bool later = ch > cpl.first_channel;
    bool param1e = true;
    bool param2e = later;
    if (p.first_cplcos[ch]) {
      p.first_cplcos[ch] = false;
    } else {
      param1e = r.read(1) != 0;
      param2e = later && r.read(1) != 0;
    }
    if (param1e) {
      for (int band = 0; band < bands; ++band) cpl.ecplamp[ch][band] = bits(r, 5);
    }
    if (param2e) {
      for (int band = 0; band < bands; ++band) {
        cpl.ecplangle[ch][band] = bits(r, 6);
        cpl.ecplchaos[ch][band] = bits(r, 3);
      }
    }
    cpl.ecpltrans[ch] = later && r.read(1) != 0;
  }
}

// The number of rematrixing bands, limited by where coupling or extension begins. Standard
// coupling starting at code 0 gives 2 bands, codes 1–2 give 3, and higher codes give 4. Without
// coupling, extension starting below code 2 gives 3.
int rematrixing_bands(const FrameParse& p) noexcept {
  if (!p.cpl.inuse) return p.spx.inuse && p.spx.begf < 2 ? 3 : 4;
  const int begf = p.cpl.cplbegf;
  if (p.cpl.enhanced) {
    constexpr std::array<int, 5> kByBegf{0, 1, 2, 3, 3};
    return begf < 5 ? kByBegf[static_cast<std::size_t>(begf)] : 4;
  }
  return begf == 0 ? 2 : begf <= 2 ? 3 : 4;
}

// Channel bandwidths and exponents of every channel with a new strategy.
std::expected<void, DecodeError> read_exponents(BlockContext& c, int b) {
  BitReader& r = c.reader;
  FrameParse& p = c.parse;
  const AudioFrameInfo& af = c.frame;
  const int nf = c.nfchans;
  const bool cplinu = p.cpl.inuse;
  // Block 0 has nothing to reuse, so a zero (reuse) strategy for any channel present there refuses
  // the frame.
  if (b == 0) {
    if (cplinu && af.cplexpstr[0] == 0) return std::unexpected(DecodeError::kInvalidStream);
    for (int ch = 0; ch < nf; ++ch)
      if (af.chexpstr[0][ch] == 0) return std::unexpected(DecodeError::kInvalidStream);
    if (c.header.lfe && af.lfeexpstr[0] == 0) return std::unexpected(DecodeError::kInvalidStream);
  }
  for (int ch = 0; ch < nf; ++ch) {
    ChannelParse& cp = p.ch[ch];
    const bool coupled = cplinu && p.cpl.chincpl[ch];
    const bool extended = p.spx.inuse && p.spx.chinspx[ch];
    // A bandwidth code is read only for a channel with new exponents that is neither coupled nor
    // extended. Codes above 60 are refused, and bw_end persists for later blocks.
    if (af.chexpstr[b][ch] != 0 && !coupled && !extended) {
      const int chbwcod = bits(r, 6);
      if (chbwcod > 60) return std::unexpected(DecodeError::kInvalidStream);
      cp.bw_end = a52::channel_end_bin(chbwcod);
    }
    // A coupled channel's exponents end at the coupling start, an extended channel's at the
    // extension start, and any other channel at its last bandwidth.
    cp.end = coupled ? p.cpl.strtmant : extended ? p.spx.begin : cp.bw_end;
  }
  if (c.header.lfe) p.ch[nf].end = kLfeEnd;

  // Not cleared: each channel's groups are read into it before they are
  // expanded, and nothing reads past them.
  std::array<std::uint8_t, syntax::kMaxExponentGroups> codes;
  if (cplinu && af.cplexpstr[b] != 0) {
    const int strategy = af.cplexpstr[b];
    if (strategy > 3) return std::unexpected(DecodeError::kInvalidStream);
    const auto expstr = static_cast<ExpStrategy>(strategy);
    const int span = p.cpl.endmant - p.cpl.strtmant;
    // The coupling range must hold whole groups. With group size 4 a group spans 12 bins, so a
    // span of 36 passes and 40 is refused.
    if (span % (3 * syntax::exponent_group_size(expstr)) != 0) {
      return std::unexpected(DecodeError::kInvalidStream);
    }
    const int ngrps = syntax::coupling_exponent_groups(expstr, p.cpl.strtmant, p.cpl.endmant);
    std::uint8_t cplabsexp = 0;
    const auto group_codes = std::span(codes).first(static_cast<std::size_t>(ngrps));
    ChannelParse& cp = p.ch[kCplSlot];
    // The coupling absolute exponent is sent halved, so the running value starts at 2 × cplabsexp.
    // Groups expand from strtmant.
    if (!syntax::read_exponent_groups(r, cplabsexp, group_codes) ||
        !expand_checked(syntax::exponent_group_size(expstr), 2 * cplabsexp, group_codes, cp.exps.data(),
                        p.cpl.strtmant, p.cpl.endmant)) {
      return std::unexpected(DecodeError::kInvalidStream);
    }
    // Bins below the coupling start get exponent 24, so the coupling slot's array is defined from
    // bin 0 for allocation and tracing.
    std::fill_n(cp.exps.begin(), p.cpl.strtmant, std::uint8_t{24});
    cp.nexps = p.cpl.endmant;
    cp.exps_changed = true;
    // The end of the coupling range these exponents cover is recorded; allocate_block refuses a
    // block whose coupling range has since changed.
    p.cpl_exponent_end = p.cpl.endmant;
  }
  for (int ch = 0; ch <= nf; ++ch) {
    const bool lfe = ch == nf;
    if (lfe && !c.header.lfe) break;
    const int strategy = lfe ? af.lfeexpstr[b] : af.chexpstr[b][ch];
    if (strategy == 0) continue;
    ChannelParse& cp = p.ch[ch];
    const int ngrps =
        lfe ? syntax::kLfeExponentGroups : syntax::exponent_groups(static_cast<ExpStrategy>(strategy), cp.end);
    if (ngrps < 0 || ngrps > syntax::kMaxExponentGroups) return std::unexpected(DecodeError::kInvalidStream);
    std::uint8_t absexp = 0;
    const auto group_codes = std::span(codes).first(static_cast<std::size_t>(ngrps));
    // The LFE always uses group size 1.
    const int g = syntax::exponent_group_size(static_cast<ExpStrategy>(lfe ? 1 : strategy));
    if (!syntax::read_exponent_groups(r, absexp, group_codes) ||
        !expand_checked(g, absexp, group_codes, cp.exps.data(), std::min(1, cp.end), cp.end)) {
      return std::unexpected(DecodeError::kInvalidStream);
    }
    if (cp.end > 0) cp.exps[0] = absexp;
    cp.nexps = cp.end;
    cp.exps_changed = true;
    if (!lfe) r.skip(2);  // gainrng
  }
  return {};
}

void read_allocation_parameters(BlockContext& c, int b) {
  BitReader& r = c.reader;
  FrameParse& p = c.parse;
  const AudioFrameInfo& af = c.frame;
  const int nf = c.nfchans;
  const bool cplinu = p.cpl.inuse;
  const bool lfe = c.header.lfe;
  // New bit allocation codes come only when bamode allows them and the block's flag is set;
  // otherwise the last codes stay in force.
  if (af.bamode && r.read(1)) {
    p.codes.sdcycod = bits(r, 2);
    p.codes.fdcycod = bits(r, 2);
    p.codes.sgaincod = bits(r, 2);
    p.codes.dbpbcod = bits(r, 2);
    p.codes.floorcod = bits(r, 3);
  }
  // In mode 0 the frame's offsets apply to every block. Modes 1 and 2 always read offsets in block
  // 0 and in later blocks only behind a flag: mode 1 uses one fine offset for all slots, mode 2
  // one per slot.
  if (af.snroffststr == 0) {
    p.csnroffst = af.frmcsnroffst;
    for (ChannelParse& cp : p.ch) cp.fsnroffst = af.frmfsnroffst;
  } else if (b == 0 || r.read(1)) {
    p.csnroffst = bits(r, 6);
    if (af.snroffststr == 1) {
      const int fine = bits(r, 4);
      for (ChannelParse& cp : p.ch) cp.fsnroffst = fine;
    } else {
      if (cplinu) p.ch[kCplSlot].fsnroffst = bits(r, 4);
      for (int ch = 0; ch < nf; ++ch) p.ch[ch].fsnroffst = bits(r, 4);
      if (lfe) p.ch[nf].fsnroffst = bits(r, 4);
    }
  }
  const bool fgaincode = af.frmfgaincode && r.read(1) != 0;
  if (fgaincode) {
    if (cplinu) p.ch[kCplSlot].fgaincod = bits(r, 3);
    for (int ch = 0; ch < nf; ++ch) p.ch[ch].fgaincod = bits(r, 3);
    if (lfe) p.ch[nf].fgaincod = bits(r, 3);
  } else {
    // Without fast gain codes, every slot gets code 4.
    for (ChannelParse& cp : p.ch) cp.fgaincod = 4;
  }
  if (c.header.strmtyp == eac3::StreamType::kIndependent && r.read(1)) r.skip(10);  // convsnroffst
  if (cplinu) {
    // Leak codes are read without a flag on the first coupled block. The flag is re-armed whenever
    // coupling is off, so a return to coupling reads them again.
    if (p.first_cplleak || r.read(1)) {
      p.cplfleak = bits(r, 3);
      p.cplsleak = bits(r, 3);
    }
    p.first_cplleak = false;
  } else {
    p.first_cplleak = true;
  }
}

std::expected<void, DecodeError> read_delta_information(BlockContext& c, int b, verify::Eac3BlockTrace* trace) {
  BitReader& r = c.reader;
  FrameParse& p = c.parse;
  const int nf = c.nfchans;
  const bool cplinu = p.cpl.inuse;
  const bool deltbaie = c.frame.dbaflde && r.read(1) != 0;
  if (c.frame.dbaflde && trace) trace->deltbaie = deltbaie ? 1 : 0;
  if (!deltbaie) {
    // A block 0 without delta information clears every slot's delta; later blocks keep the
    // previous ones.
    if (b == 0)
      for (ChannelParse& cp : p.ch) cp.delta = DeltaBitAllocation{};
    return {};
  }
  using syntax::DeltaState;
  std::array<DeltaState, kChannelSlots> state{};
  const auto read_state = [&](int slot) -> std::expected<void, DecodeError> {
    const auto read = syntax::read_delta_state(r, b == 0);
    if (!read) return std::unexpected(read.error());
    state[slot] = *read;
    return {};
  };
  if (cplinu)
    if (auto read = read_state(kCplSlot); !read) return read;
  for (int ch = 0; ch < nf; ++ch)
    if (auto read = read_state(ch); !read) return read;
  const auto apply = [&](int slot, int first_band) -> std::expected<void, DecodeError> {
    // A new state reads segments from first_band, a none state clears them, and any other state
    // keeps the slot's previous delta.
    if (state[slot] == DeltaState::kNew) {
      DeltaBitAllocation d;
      if (auto read = syntax::read_delta_segments(r, first_band, d); !read) return read;
      p.ch[slot].delta = d;
    } else if (state[slot] == DeltaState::kNone) {
      p.ch[slot].delta = DeltaBitAllocation{};
    }
    return {};
  };
  if (cplinu)
    if (auto read = apply(kCplSlot, bin_to_band(p.cpl.strtmant)); !read) return read;
  for (int ch = 0; ch < nf; ++ch)
    if (auto read = apply(ch, 0); !read) return read;
  return {};
}

void read_skip_field(BlockContext& c, int b, DecodeReport::Block* report) {
  BitReader& r = c.reader;
  if (!c.frame.skipflde || !r.read(1)) return;
  const int skipl = bits(r, 9);
  if (report) {
    report->skiple = 1;
    report->skipl = static_cast<std::uint16_t>(skipl);
  }
  // skipl counts bytes. With object state and config present, the field goes to take_skip_field;
  // otherwise skipl × 8 bits are passed over.
  if (c.objects && c.config) {
    take_skip_field(r, skipl, b, *c.objects, c.result, *c.config);
  } else {
    r.skip(static_cast<std::int64_t>(skipl) * 8);
  }
}

// Delta records compared in four words (they have no padding); both were
// stored blocks ago, so the wide loads are not held up by the stores.
bool same_delta(const DeltaBitAllocation& a, const DeltaBitAllocation& b) noexcept {
  // The static assertion guarantees 28 bytes without padding, so comparing three 8-byte words and
  // one 4-byte word compares every field.
  static_assert(std::has_unique_object_representations_v<DeltaBitAllocation> && sizeof(DeltaBitAllocation) == 28);
  const auto* x = reinterpret_cast<const unsigned char*>(&a);
  const auto* y = reinterpret_cast<const unsigned char*>(&b);
  std::uint64_t differ = 0;
  for (std::size_t i = 0; i < 24; i += 8) {
    std::uint64_t u = 0;
    std::uint64_t v = 0;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    differ |= u ^ v;
  }
  std::uint32_t u = 0;
  std::uint32_t v = 0;
  std::memcpy(&u, x + 24, 4);
  std::memcpy(&v, y + 24, 4);
  return differ == 0 && u == v;
}

// Whether the last allocation of `cp` ran on these inputs. The stored key's
// fields are compared with their sources one by one: a key assembled on the
// stack field by field and read back in wide words stalls on every word
// (the loads cannot be forwarded from the narrower stores), and the check
// runs for every channel of every block.
bool same_inputs(const ChannelParse& cp, const BitAllocCodes& codes, int csnroffst, int start,
                 const BitAllocRegion& base, bool zero, bool mask) noexcept {
  const AllocationKey& k = cp.allocated;
  return k.sdcycod == codes.sdcycod && k.fdcycod == codes.fdcycod && k.sgaincod == codes.sgaincod &&
         k.dbpbcod == codes.dbpbcod && k.floorcod == codes.floorcod && k.fgaincod == codes.fgaincod &&
         k.csnroffst == csnroffst && k.fsnroffst == cp.fsnroffst && k.count == cp.nexps && k.start == start &&
         k.fast_leak == base.fast_leak && k.slow_leak == base.slow_leak && k.coupling == base.coupling &&
         k.zero == zero && k.aht == base.aht && k.mask == mask &&
         same_delta(k.delta, cp.delta);
}

// The allocation of one channel slot from bin `start`; with `mask` the
// slot's masking curve is kept too. The region is copied only when the
// allocation is redone: most blocks reuse the last one.
void allocate(BlockContext& c, int slot, int start, const BitAllocRegion& base, bool zero, bool mask) {
  FrameParse& p = c.parse;
  ChannelParse& cp = p.ch[slot];
  BitAllocCodes codes = p.codes;
  codes.fgaincod = cp.fgaincod;
  const auto n = static_cast<std::size_t>(cp.nexps);
  // Changed exponents always force a new allocation, even when every key field matches the last
  // run.
  if (!cp.exps_changed && same_inputs(cp, codes, p.csnroffst, start, base, zero, mask)) return;
  cp.exps_changed = false;
  // Stored field by field: a key built aside and copied in wide words
  // would wait on its own narrow stores.
  AllocationKey& k = cp.allocated;
  k.sdcycod = codes.sdcycod;
  k.fdcycod = codes.fdcycod;
  k.sgaincod = codes.sgaincod;
  k.dbpbcod = codes.dbpbcod;
  k.floorcod = codes.floorcod;
  k.fgaincod = codes.fgaincod;
  k.csnroffst = p.csnroffst;
  k.fsnroffst = cp.fsnroffst;
  k.count = cp.nexps;
  k.start = start;
  k.fast_leak = base.fast_leak;
  k.slow_leak = base.slow_leak;
  k.coupling = base.coupling;
  k.zero = zero;
  k.aht = base.aht;
  k.mask = mask;
  k.delta = cp.delta;
  BitAllocRegion region = base;
  region.zero = zero;
  region.delta = cp.delta;
  // Bins below start get bap 0, as only bins from start on are allocated.
  std::fill_n(cp.baps.begin(), start, std::uint8_t{0});
  if (mask) {
    compute_bit_allocation_with_mask(std::span<const std::uint8_t>(cp.exps).first(n), c.header.sample_rate, codes,
                                     p.csnroffst, cp.fsnroffst, cp.baps, region, cp.mask.data());
  } else {
    compute_bit_allocation(std::span<const std::uint8_t>(cp.exps).first(n), c.header.sample_rate, codes,
                           p.csnroffst, cp.fsnroffst, cp.baps, region);
  }
}

std::expected<void, DecodeError> allocate_block(BlockContext& c, bool mask) {
  FrameParse& p = c.parse;
  const int channels = c.nfchans + (c.header.lfe ? 1 : 0);
  // zero is true only when the coarse offset and every slot's fine offset, including the coupling
  // slot's, are all 0.
  bool zero = p.csnroffst == 0;
  for (int ch = 0; ch < channels; ++ch) zero = zero && p.ch[ch].fsnroffst == 0;
  if (p.cpl.inuse) zero = zero && p.ch[kCplSlot].fsnroffst == 0;
  if (p.cpl.inuse) {
    ChannelParse& cp = p.ch[kCplSlot];
    // Reused coupling exponents must cover the coupling range in force.
    if (p.cpl_exponent_end != p.cpl.endmant || cp.nexps != p.cpl.endmant) {
      return std::unexpected(DecodeError::kInvalidStream);
    }
    cp.end = p.cpl.endmant;
    BitAllocRegion region;
    region.start = p.cpl.strtmant;
    region.coupling = true;
    region.fast_leak = p.cplfleak;
    region.slow_leak = p.cplsleak;
    region.aht = c.frame.cplahtinu;
    allocate(c, kCplSlot, p.cpl.strtmant, region, zero, mask);
  }
  for (int ch = 0; ch < channels; ++ch) {
    // Reused exponents must still match the channel's end bin.
    if (p.ch[ch].nexps != p.ch[ch].end) return std::unexpected(DecodeError::kInvalidStream);
    BitAllocRegion region;
    region.aht = c.frame.chahtinu[ch] != 0;
    allocate(c, ch, 0, region, zero, mask);
  }
  return {};
}

void trace_block(BlockContext& c, verify::Eac3BlockTrace& t) {
  const FrameParse& p = c.parse;
  const int nf = c.nfchans;
  const int channels = nf + (c.header.lfe ? 1 : 0);
  t.cplinu = p.cpl.inuse ? 1 : 0;
  t.ecplinu = p.cpl.inuse && p.cpl.enhanced ? 1 : 0;
  t.cplstrtmant = p.cpl.inuse ? p.cpl.strtmant : 0;
  t.cplendmant = p.cpl.inuse ? p.cpl.endmant : 0;
  t.spxinu = p.spx.inuse ? 1 : 0;
  t.spx_start_bin = p.spx.inuse ? p.spx.begin : 0;
  t.spx_end_bin = p.spx.inuse ? p.spx.end : 0;
  t.spx_copy_start_bin = p.spx.inuse ? p.spx.copy_start : 0;
  const int streams = channels + (p.cpl.inuse ? 1 : 0);
  t.streams.resize(static_cast<std::size_t>(streams));
  for (int i = 0; i < streams; ++i) {
    const int slot = i < channels ? i : kCplSlot;
    const ChannelParse& cp = p.ch[slot];
    verify::Eac3StreamTrace& s = t.streams[static_cast<std::size_t>(i)];
    // The stream's coded bins only: the coupling channel's from its first
    // coupled bin.
    const int start = slot == kCplSlot ? std::min(p.cpl.strtmant, cp.end) : 0;
    const auto first = static_cast<std::ptrdiff_t>(start);
    const auto end = static_cast<std::ptrdiff_t>(cp.end);
    s.exponents.assign(cp.exps.begin() + first, cp.exps.begin() + end);
    s.baps.assign(cp.baps.begin() + first, cp.baps.begin() + end);
    s.delta = cp.delta;
    s.start_bin = slot == kCplSlot ? p.cpl.strtmant : 0;
    s.endmant = cp.end;
    s.ahtinu = slot == kCplSlot ? c.frame.cplahtinu : c.frame.chahtinu[slot];
    // snr_offset is ((csnroffst − 15) × 16 + fsnroffst) × 4. For example, 20 and 8 give (80 + 8) ×
    // 4 = 352.
    s.snr_offset = ((p.csnroffst - 15) * 16 + cp.fsnroffst) * 4;
    s.mask = cp.mask;
    s.chgaqmod = 0;
    s.aht_gains.clear();
  }
  t.channel_records.resize(static_cast<std::size_t>(nf));
  for (int ch = 0; ch < nf; ++ch) {
    verify::Eac3ChannelTrace& r = t.channel_records[static_cast<std::size_t>(ch)];
    r = verify::Eac3ChannelTrace{};
    r.blksw = p.blksw[ch] ? 1 : 0;
    const bool coupled = p.cpl.inuse && p.cpl.chincpl[ch];
    r.chincpl = coupled ? 1 : 0;
    if (coupled && !p.cpl.enhanced) {
      r.cplco.assign(p.cpl.coordinates[ch].begin(), p.cpl.coordinates[ch].begin() + p.cpl.subbands);
    } else if (coupled) {
      const int bands = p.cpl.ecpl_bands.count;
      r.ecplamp.assign(p.cpl.ecplamp[ch].begin(), p.cpl.ecplamp[ch].begin() + bands);
      if (ch > p.cpl.first_channel) {
        r.ecplangle.assign(p.cpl.ecplangle[ch].begin(), p.cpl.ecplangle[ch].begin() + bands);
        r.ecplchaos.assign(p.cpl.ecplchaos[ch].begin(), p.cpl.ecplchaos[ch].begin() + bands);
      }
      r.ecpltrans = p.cpl.ecpltrans[ch] ? 1 : 0;
    }
    const bool extended = p.spx.inuse && p.spx.chinspx[ch];
    r.chinspx = extended ? 1 : 0;
    if (extended) {
      r.spxblnd = p.spx.blend[ch];
      r.spxco.assign(p.spx.coordinates[ch].begin(), p.spx.coordinates[ch].begin() + p.spx.bands.count);
    }
  }
  t.bit_allocation_computed = true;
}

// Marks block b reached in the trace and the report, and reports the
// strategies the audio frame set for it.
void start_block(BlockContext& c, int b, verify::Eac3BlockTrace* trace, DecodeReport::Block* report) {
  const AudioFrameInfo& af = c.frame;
  const int nf = c.nfchans;
  if (trace) {
    trace->reached = true;
    trace->bit_offset = c.reader.position();
  }
  if (report) {
    report->reached = 1;
    report->cplinu = af.cplinu[b];
    for (int ch = 0; ch < nf; ++ch) report->expstr[ch] = af.chexpstr[b][ch];
    if (c.header.lfe) report->expstr[nf] = af.lfeexpstr[b];
    if (af.cplinu[b]) report->cplexpstr = af.cplexpstr[b];
  }
}

void read_block_switch_and_dither(BlockContext& c, int b, DecodeReport::Block* report) {
  BitReader& r = c.reader;
  FrameParse& p = c.parse;
  const AudioFrameInfo& af = c.frame;
  const int nf = c.nfchans;
  for (int ch = 0; ch < nf; ++ch) {
    // Without blkswe no bit is read, and every channel uses long blocks.
    p.blksw[ch] = af.blkswe && r.read(1) != 0;
    c.result.blksw[static_cast<std::size_t>(ch)][static_cast<std::size_t>(b)] = p.blksw[ch];
    if (report && p.blksw[ch]) report->blksw |= static_cast<std::uint8_t>(1u << ch);
  }
  for (int ch = 0; ch < nf; ++ch) {
    // Without dithflage no bit is read, and dither is on for every channel.
    p.dithflag[ch] = !af.dithflage || r.read(1) != 0;
    if (report && p.dithflag[ch]) report->dithflag |= static_cast<std::uint8_t>(1u << ch);
  }
}

void read_dynamic_range(BlockContext& c, int b) {
  BitReader& r = c.reader;
  FrameParse& p = c.parse;
  // A block without a new value reuses the last dynrng. Each block's value is stored in the
  // result, and a second value is kept for dual mono.
  if (r.read(1)) p.dynrng = static_cast<std::uint8_t>(r.read(8));
  c.result.dynrng[static_cast<std::size_t>(b)] = p.dynrng;
  if (c.header.acmod == Acmod::kDualMono) {
    if (r.read(1)) p.dynrng2 = static_cast<std::uint8_t>(r.read(8));
    c.result.dynrng2[static_cast<std::size_t>(b)] = p.dynrng2;
  }
}

// Spectral-extension strategy (block 0, or spxstre set) and coordinates.
std::expected<void, DecodeError> read_spectral_extension(BlockContext& c, int b, DecodeReport::Block* report) {
  // Block 0 always carries an extension strategy; later blocks carry one only behind a flag.
  const bool spxstre = b == 0 || c.reader.read(1) != 0;
  if (report) report->spxstre = spxstre ? 1 : 0;
  if (spxstre)
    if (auto read = read_spx_strategy(c); !read) return read;
  read_spx_coordinates(c);
  return {};
}

// Coupling strategy (when the audio frame sends one for block b) and
// coordinates.
std::expected<void, DecodeError> read_coupling(BlockContext& c, int b) {
  FrameParse& p = c.parse;
  const AudioFrameInfo& af = c.frame;
  // A new strategy that switches coupling off clears channel membership and the first coupled
  // channel. A block without a new strategy keeps the last one.
  if (af.cplstre[b]) {
    if (af.cplinu[b]) {
      if (auto read = read_coupling_strategy(c); !read) return read;
    } else {
      p.cpl.inuse = false;
      p.cpl.chincpl = {};
      p.cpl.first_channel = -1;
    }
  }
  if (p.cpl.inuse) {
    read_coupling_coordinates(c);
  } else {
    // With coupling off, every channel's next coupled block reads its coordinates without a flag.
    p.first_cplcos.fill(true);
  }
  return {};
}

void read_rematrixing(BlockContext& c, int b) {
  BitReader& r = c.reader;
  FrameParse& p = c.parse;
  // Rematrixing flags exist only in 2/0 mode, in block 0 always and later behind a flag. Flags
  // past the band count are false.
  if (c.header.acmod == Acmod::k2_0 && (b == 0 || r.read(1))) {
    const int bands = rematrixing_bands(p);
    for (int band = 0; band < 4; ++band) p.rematflg[band] = band < bands && r.read(1) != 0;
  }
}

void report_delta(const BlockContext& c, DecodeReport::Block* report) {
  if (!report) return;
  bool any = false;
  // Only full-bandwidth channels count toward the reported delta flag.
  for (int ch = 0; ch < c.nfchans; ++ch) any = any || c.parse.ch[ch].delta.nseg > 0;
  report->delta = any ? 1 : 0;
}

// Mantissas: the full-bandwidth channels, the coupling channel after the
// first coupled one, the LFE last. `streams` holds the block's stream
// traces, when it is traced.
void read_block_mantissas(BlockContext& c, int b, BlockRecord& record, std::span<verify::Eac3StreamTrace> streams) {
  const FrameParse& p = c.parse;
  const int nf = c.nfchans;
  const bool lfe = c.header.lfe;
  const int channels = nf + (lfe ? 1 : 0);
  // Bins the mantissas do not reach stay zero: only those are cleared.
  for (int slot = 0; slot < channels; ++slot) {
    auto& coef = record.coefficients[static_cast<std::size_t>(slot)];
    // Each channel is cleared from its end bin, clamped to 0..256; the mantissa readers overwrite
    // the bins below it.
    std::fill(coef.begin() + std::clamp(p.ch[slot].end, 0, 256), coef.end(), 0.0);
  }
  if (p.cpl.inuse) record.coefficients[kCplSlot].fill(0.0);
  // The block's decoder made fresh part by part: a new one built here is
  // cleared whole with a string store, whose start-up costs more than
  // these few vector stores.
  MantissaRunDecoder& runs = c.runs;
  runs.bap1 = {};
  runs.bap2 = {};
  runs.bap4 = {};
  const auto stream = [&](int index) -> verify::Eac3StreamTrace* {
    return static_cast<std::size_t>(index) < streams.size() ? &streams[static_cast<std::size_t>(index)] : nullptr;
  };
  bool coupling_read = false;
  for (int ch = 0; ch < nf; ++ch) {
    unpack_channel_mantissas(c, runs, ch, 0, b, record.coefficients[ch], stream(ch));
    // The coupling mantissas come right after the first coupled channel's. Their trace index is
    // `channels`, which matches trace_block's placing of the coupling stream last.
    if (p.cpl.inuse && p.cpl.chincpl[ch] && !coupling_read) {
      unpack_channel_mantissas(c, runs, kCplSlot, p.cpl.strtmant, b, record.coefficients[kCplSlot],
                               stream(channels));
      coupling_read = true;
    }
  }
  if (lfe) unpack_channel_mantissas(c, runs, nf, 0, b, record.coefficients[nf], stream(nf));
}

// What synthesis needs of the block, with the coupled channels of standard
// coupling rebuilt.
void record_block(BlockContext& c, BlockRecord& record, DecodeReport::Block* report) {
  const FrameParse& p = c.parse;
  const int nf = c.nfchans;
  // The coupling and extension states are copied only for blocks that use them.
  if (p.cpl.inuse) {
    record.coupling = p.cpl;
  } else {
    record.coupling.inuse = false;
  }
  record.first_coupled_channel = p.cpl.inuse ? p.cpl.first_channel : -1;
  if (p.spx.inuse) {
    record.spx = p.spx;
  } else {
    record.spx.inuse = false;
  }
  // Rematrixing flags are kept only for 2/0; other modes record all four as false.
  record.rematflg = c.header.acmod == Acmod::k2_0 ? p.rematflg : std::array<bool, 4>{};
  record.short_blocks = 0;
  for (int ch = 0; ch < nf; ++ch)
    if (p.blksw[ch]) record.short_blocks |= static_cast<std::uint8_t>(1u << ch);
  for (int slot = 0; slot < kChannelSlots; ++slot) record.end[slot] = p.ch[slot].end;
  // Standard coupling is rebuilt into the channel coefficients here. Enhanced coupling stays in
  // record.coupling for the later stages.
  if (p.cpl.inuse && !p.cpl.enhanced) undo_coupling(record, p, c.dither);
  if (report) {
    report->spxinu = p.spx.inuse ? 1 : 0;
    report->ecplinu = p.cpl.inuse && p.cpl.enhanced ? 1 : 0;
    report->rematrixing = record.rematflg[0] || record.rematflg[1] || record.rematflg[2] || record.rematflg[3];
  }
}

}  // namespace

// Resets the per-frame parse state before block 0 by constructing it again in place.
void FrameParse::start() noexcept {
  // Rebuilt in place: the record is large and holds nothing to release.
  // Default-initialised, so that every field is reset to its initialiser
  // except the channels' exponent, bap and mask arrays (see ChannelParse).
  static_assert(std::is_trivially_destructible_v<FrameParse>);
  ::new (static_cast<void*>(this)) FrameParse;
  // Coordinates of a frame's first coupled or extended block come without freshness flags.
  first_spxcos.fill(true);
  first_cplcos.fill(true);
}

// The steps must follow the bitstream order of an audio block. Allocation runs after the skip
// field and before the mantissas, which need the baps. Masks are computed only when the block is
// traced.
std::expected<void, DecodeError> read_audio_block(BlockContext& c, int b) {
  verify::Eac3BlockTrace* trace = c.trace ? &c.trace->blocks[static_cast<std::size_t>(b)] : nullptr;
  DecodeReport::Block* report = c.report ? &c.report->block[static_cast<std::size_t>(b)] : nullptr;
  start_block(c, b, trace, report);
  read_block_switch_and_dither(c, b, report);
  read_dynamic_range(c, b);
  if (auto read = read_spectral_extension(c, b, report); !read) return read;
  if (auto read = read_coupling(c, b); !read) return read;
  read_rematrixing(c, b);
  if (auto read = read_exponents(c, b); !read) return read;
  read_allocation_parameters(c, b);
  if (auto read = read_delta_information(c, b, trace); !read) return read;
  report_delta(c, report);
  read_skip_field(c, b, report);

  if (auto allocated = allocate_block(c, trace != nullptr); !allocated) return allocated;
  std::span<verify::Eac3StreamTrace> streams;
  if (trace) {
    trace_block(c, *trace);
    streams = trace->streams;
  }
  BlockRecord& record = c.records[static_cast<std::size_t>(b)];
  read_block_mantissas(c, b, record, streams);
  record_block(c, record, report);
  return {};
}

// Each coupled channel is rebuilt subband by subband: 12 bins from strtmant, the last cut at
// endmant. The scale is coordinate × 8, negated for channel 1 when its band's phase flag is set; a
// coordinate of 0.5 gives 4. A bin with bap 0 and dither on takes dither scaled by 2^−exponent
// instead of the coupling coefficient.
void undo_coupling(BlockRecord& record, const FrameParse& p, DitherGenerator& dither) noexcept {
  const CouplingState& cpl = p.cpl;
  const ChannelParse& cp = p.ch[kCplSlot];
  const decoding::BlockCoefficients& source = record.coefficients[kCplSlot];
  for (int ch = 0; ch < kMaxFullbw; ++ch) {
    if (!cpl.chincpl[ch]) continue;
    decoding::BlockCoefficients& out = record.coefficients[ch];
    for (int s = 0; s < cpl.subbands; ++s) {
      const int first = cpl.strtmant + 12 * s;
      const int last = std::min(first + 12, cpl.endmant);
      const bool flip = ch == 1 && cpl.phsflginu && cpl.phsflg[cpl.band_of_subband[s]];
      const double scale = cpl.coordinates[ch][s] * 8.0 * (flip ? -1.0 : 1.0);
      for (int k = first; k < last; ++k) {
        double v = source[k];
        if (cp.baps[k] == 0 && p.dithflag[ch]) v = std::ldexp(dither.next(), -cp.exps[k]);
        out[k] = v * scale;
      }
    }
  }
}

}  // namespace ac3::eac3_decoder_detail
