// Side information of one AC-3 audio block: block switching, dynamic range,
// coupling, rematrixing, exponents, bit-allocation parameters, delta bit
// allocation and the skip field.
#include <algorithm>
#include <array>

#include "ac3/decoder_internal.hpp"
#include "kestrune/coupling.hpp"

namespace ac3::ac3dec {

namespace {

constexpr int kMaxExponentGroups = 96;
constexpr int kBands = 50;

int bits(BitReader& r, int n) { return static_cast<int>(r.read(n)); }

int group_size(int strategy) noexcept { return strategy == 1 ? 1 : strategy == 2 ? 2 : 4; }

// Exponent groups of a full-bandwidth channel ending at `end`.
int exponent_groups(int strategy, int end) noexcept {
  switch (strategy) {
    case 1: return (end - 1) / 3;
    case 2: return (end + 2) / 6;
    default: return (end + 8) / 12;
  }
}

// Reads `count` 7-bit group codes; a code above 124 contradicts the syntax.
bool read_group_codes(BitReader& r, int count, std::array<std::uint8_t, kMaxExponentGroups>& codes) {
  bool valid = true;
  for (int g = 0; g < count; ++g) {
    codes[g] = static_cast<std::uint8_t>(r.read(7));
    if (codes[g] > 124) valid = false;
  }
  return valid;
}

bool exponents_in_range(const std::uint8_t* first, const std::uint8_t* last) noexcept {
  return std::all_of(first, last, [](std::uint8_t e) { return e <= 24; });
}

// deltnseg and its segments; the running band may not pass band 50.
bool read_delta_segments(BitReader& r, int first_band, DeltaBitAllocation& delta) {
  // A new set replaces the old one whole: entries past nseg read as zero, so
  // the record (and a trace of it) compares equal to the encoder's.
  delta = DeltaBitAllocation{};
  delta.nseg = bits(r, 3) + 1;
  int band = first_band;
  bool valid = true;
  for (int s = 0; s < delta.nseg; ++s) {
    delta.offset[s] = static_cast<std::uint8_t>(r.read(5));
    delta.length[s] = static_cast<std::uint8_t>(r.read(4));
    delta.ba[s] = static_cast<std::uint8_t>(r.read(3));
    band += delta.offset[s] + delta.length[s];
    if (band > kBands) valid = false;
  }
  return valid;
}

std::optional<DecodeError> read_coupling_strategy(BitReader& r, FrameWork& w) {
  w.cplinu = r.read(1) != 0;
  if (!w.cplinu) {
    w.chincpl.fill(false);
    w.phsflginu = false;
    return std::nullopt;
  }
  for (int ch = 0; ch < w.nfchans; ++ch) w.chincpl[ch] = r.read(1) != 0;
  w.phsflginu = w.acmod == Acmod::k2_0 ? r.read(1) != 0 : false;
  const int cplbegf = bits(r, 4);
  const int cplendf = bits(r, 4);
  const int ncplsubnd = 3 + cplendf - cplbegf;
  if (ncplsubnd < 1) return DecodeError::kInvalidStream;
  w.cplbegf = cplbegf;
  w.ncplsubnd = ncplsubnd;
  w.cplstrtmant = 37 + 12 * cplbegf;
  w.cplendmant = 37 + 12 * (cplendf + 3);
  int band = 0;
  w.band_of_subband[0] = 0;
  for (int s = 1; s < ncplsubnd; ++s) {
    if (r.read(1) == 0) ++band;  // 0 starts a new band
    w.band_of_subband[s] = static_cast<std::uint8_t>(band);
  }
  w.ncplbnd = band + 1;
  w.slots[w.cpl_slot()].end = w.cplendmant;
  for (int ch = 0; ch < w.nfchans; ++ch) {
    if (w.chincpl[ch]) w.slots[ch].end = w.cplstrtmant;
  }
  return std::nullopt;
}

void read_coupling_coordinates(BitReader& r, FrameWork& w) {
  std::array<bool, kMaxFullbw> cplcoe{};
  for (int ch = 0; ch < w.nfchans; ++ch) {
    if (!w.chincpl[ch]) continue;
    cplcoe[ch] = r.read(1) != 0;
    if (!cplcoe[ch]) continue;
    const int mstrcplco = bits(r, 2);
    std::array<double, kMaxSubbands> by_band{};
    for (int bnd = 0; bnd < w.ncplbnd; ++bnd) {
      coupling::Coordinate c;
      c.exponent = static_cast<std::uint8_t>(r.read(4));
      c.mantissa = static_cast<std::uint8_t>(r.read(4));
      by_band[bnd] = coupling::decode_coordinate(c, mstrcplco, 4);
    }
    for (int s = 0; s < w.ncplsubnd; ++s) w.cplco[ch][s] = by_band[w.band_of_subband[s]];
  }
  if (w.acmod == Acmod::k2_0 && w.phsflginu && (cplcoe[0] || cplcoe[1])) {
    for (int bnd = 0; bnd < w.ncplbnd; ++bnd) w.phsflg[bnd] = r.read(1) != 0;
  }
}

void read_rematrixing(BitReader& r, FrameWork& w) {
  if (r.read(1) == 0) return;  // rematstr: the flags in force stay
  w.rematflg.fill(false);
  int nrematbd = 4;
  if (w.cplinu) nrematbd = w.cplbegf > 2 ? 4 : w.cplbegf > 0 ? 3 : 2;
  for (int i = 0; i < nrematbd; ++i) w.rematflg[i] = r.read(1) != 0;
}

}  // namespace

std::optional<DecodeError> read_block_side_info(BitReader& r, FrameWork& w, int b, DecodeReport::Block* report) {
  const int nf = w.nfchans;
  const int cpl = w.cpl_slot();

  for (int ch = 0; ch < nf; ++ch) w.blksw[ch] = r.read(1) != 0;
  for (int ch = 0; ch < nf; ++ch) w.dithflag[ch] = r.read(1) != 0;
  if (report) {
    for (int ch = 0; ch < nf; ++ch) {
      if (w.blksw[ch]) report->blksw |= static_cast<std::uint8_t>(1u << ch);
      if (w.dithflag[ch]) report->dithflag |= static_cast<std::uint8_t>(1u << ch);
    }
  }

  if (r.read(1)) w.dynrng = static_cast<std::uint8_t>(r.read(8));
  if (w.acmod == Acmod::kDualMono && r.read(1)) w.dynrng2 = static_cast<std::uint8_t>(r.read(8));

  if (r.read(1)) {  // cplstre
    if (auto e = read_coupling_strategy(r, w)) return e;
  }
  if (w.cplinu) read_coupling_coordinates(r, w);
  if (w.acmod == Acmod::k2_0) read_rematrixing(r, w);
  if (report) {
    report->cplinu = w.cplinu ? 1 : 0;
    const bool remat = std::any_of(w.rematflg.begin(), w.rematflg.end(), [](bool f) { return f; });
    report->rematrixing = w.acmod == Acmod::k2_0 && remat ? 1 : 0;
  }

  // Exponent strategies and bandwidth.
  int cplexpstr = 0;
  std::array<int, kMaxChannels> expstr{};
  if (w.cplinu) cplexpstr = bits(r, 2);
  for (int ch = 0; ch < nf; ++ch) {
    expstr[ch] = bits(r, 2);
    if (b == 0 && expstr[ch] == 0) return DecodeError::kInvalidStream;
  }
  if (w.lfeon) {
    expstr[nf] = bits(r, 1);
    if (b == 0 && expstr[nf] == 0) return DecodeError::kInvalidStream;
  }
  if (report) {
    for (int ch = 0; ch < w.nch; ++ch) report->expstr[ch] = static_cast<std::uint8_t>(expstr[ch]);
    if (w.cplinu) report->cplexpstr = static_cast<std::uint8_t>(cplexpstr);
  }
  for (int ch = 0; ch < nf; ++ch) {
    if (expstr[ch] == 0 || (w.cplinu && w.chincpl[ch])) continue;
    const int chbwcod = bits(r, 6);
    if (chbwcod > 60) return DecodeError::kInvalidStream;
    w.slots[ch].end = 73 + 3 * chbwcod;
  }

  std::array<std::uint8_t, kMaxExponentGroups> codes{};
  if (w.cplinu && cplexpstr != 0) {
    Slot& s = w.slots[cpl];
    const int ngrps = (w.cplendmant - w.cplstrtmant) / (3 * group_size(cplexpstr));
    const auto cplabsexp = static_cast<std::uint8_t>(r.read(4));
    if (!read_group_codes(r, ngrps, codes)) return DecodeError::kInvalidStream;
    s.nexps = w.cplendmant;
    s.exps_changed = true;
    std::fill_n(s.exps.begin(), s.nexps, std::uint8_t{24});
    decode_coupling_exponents(cplabsexp, std::span<const std::uint8_t>(codes.data(), ngrps),
                              static_cast<ExpStrategy>(cplexpstr),
                              std::span<std::uint8_t>(s.exps.data() + w.cplstrtmant, w.cplendmant - w.cplstrtmant));
    if (!exponents_in_range(s.exps.data() + w.cplstrtmant, s.exps.data() + w.cplendmant)) {
      return DecodeError::kInvalidStream;
    }
  }
  for (int ch = 0; ch < w.nch; ++ch) {
    if (expstr[ch] == 0) continue;
    Slot& s = w.slots[ch];
    const bool lfe = ch == nf;
    const int strategy = lfe ? 1 : expstr[ch];
    const int ngrps = lfe ? 2 : exponent_groups(strategy, s.end);
    const auto absexp = static_cast<std::uint8_t>(r.read(4));
    if (!read_group_codes(r, ngrps, codes)) return DecodeError::kInvalidStream;
    s.nexps = s.end;
    s.exps_changed = true;
    std::fill_n(s.exps.begin(), s.nexps, std::uint8_t{0});
    decode_exponents(absexp, std::span<const std::uint8_t>(codes.data(), ngrps), static_cast<ExpStrategy>(strategy),
                     std::span<std::uint8_t>(s.exps.data(), s.nexps));
    if (!exponents_in_range(s.exps.data(), s.exps.data() + s.nexps)) return DecodeError::kInvalidStream;
    if (!lfe) r.skip(2);  // gainrng
  }

  // Bit-allocation parameters.
  if (r.read(1)) {
    w.codes.sdcycod = bits(r, 2);
    w.codes.fdcycod = bits(r, 2);
    w.codes.sgaincod = bits(r, 2);
    w.codes.dbpbcod = bits(r, 2);
    w.codes.floorcod = bits(r, 3);
  } else if (b == 0) {
    return DecodeError::kInvalidStream;
  }
  if (r.read(1)) {
    w.csnroffst = bits(r, 6);
    if (w.cplinu) {
      w.slots[cpl].fsnroffst = bits(r, 4);
      w.slots[cpl].fgaincod = bits(r, 3);
    }
    for (int ch = 0; ch < w.nch; ++ch) {
      w.slots[ch].fsnroffst = bits(r, 4);
      w.slots[ch].fgaincod = bits(r, 3);
    }
  } else if (b == 0) {
    return DecodeError::kInvalidStream;
  }
  if (w.cplinu && r.read(1)) {
    w.cplfleak = bits(r, 3);
    w.cplsleak = bits(r, 3);
  }

  // Delta bit allocation.
  w.deltbaie = static_cast<std::uint8_t>(r.read(1));
  if (w.deltbaie) {
    int cpldeltbae = 0;
    std::array<int, kMaxFullbw> deltbae{};
    if (w.cplinu) {
      cpldeltbae = bits(r, 2);
      if (cpldeltbae == 3) return DecodeError::kReservedValue;
      if (b == 0 && cpldeltbae == 0) return DecodeError::kInvalidStream;
    }
    for (int ch = 0; ch < nf; ++ch) {
      deltbae[ch] = bits(r, 2);
      if (deltbae[ch] == 3) return DecodeError::kReservedValue;
      if (b == 0 && deltbae[ch] == 0) return DecodeError::kInvalidStream;
    }
    if (w.cplinu) {
      if (cpldeltbae == 1) {
        if (!read_delta_segments(r, bin_to_band(w.cplstrtmant), w.slots[cpl].delta)) {
          return DecodeError::kInvalidStream;
        }
      } else if (cpldeltbae == 2) {
        w.slots[cpl].delta = DeltaBitAllocation{};
      }
    }
    for (int ch = 0; ch < nf; ++ch) {
      if (deltbae[ch] == 1) {
        if (!read_delta_segments(r, 0, w.slots[ch].delta)) return DecodeError::kInvalidStream;
      } else if (deltbae[ch] == 2) {
        w.slots[ch].delta = DeltaBitAllocation{};
      }
    }
  } else if (b == 0) {
    for (auto& s : w.slots) s.delta = DeltaBitAllocation{};
  }
  if (report) {
    bool any = false;
    for (int slot = 0; slot <= w.nch; ++slot) any = any || w.slots[slot].delta.nseg > 0;
    report->delta = any ? 1 : 0;
  }

  // Skip field.
  if (r.read(1)) {
    const int skipl = bits(r, 9);
    r.skip(static_cast<std::int64_t>(skipl) * 8);
    if (report) {
      report->skiple = 1;
      report->skipl = static_cast<std::uint16_t>(skipl);
    }
  }
  return std::nullopt;
}

}  // namespace ac3::ac3dec
