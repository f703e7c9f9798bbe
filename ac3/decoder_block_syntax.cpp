// Side information of one AC-3 audio block: block switching, dynamic range,
// coupling, rematrixing, exponents, bit-allocation parameters, delta bit
// allocation and the skip field.
#include <algorithm>
#include <array>

#include "ac3/decoder_internal.hpp"
#include "foundations/syntax/coupling_fields.hpp"
#include "foundations/syntax/delta_segments.hpp"
#include "foundations/syntax/exponent_groups.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/coupling.hpp"

namespace ac3::detail {

namespace {

// Reads n bits as an int; the callers use it for fields of up to nine bits.
int bits(BitReader& r, int n) { return static_cast<int>(r.read(n)); }

bool exponents_in_range(const std::uint8_t* first, const std::uint8_t* last) noexcept {
  // Callers turn any exponent above 24 into kInvalidStream.
  return std::all_of(first, last, [](std::uint8_t e) { return e <= 24; });
}

// When cplinu is set, this reads the strategy and derives the sub-band count, the first and end
// bins and each 12-bin sub-band's band. It sets the end bins to cplendmant for the coupling slot
// and cplstrtmant for each coupled channel. Turning coupling off only clears the channel flags and
// phase use.
std::expected<void, DecodeError> read_coupling_strategy(BitReader& r, FrameWork& w) {
  w.cplinu = r.read(1) != 0;
  if (!w.cplinu) {
    w.chincpl.fill(false);
    w.phsflginu = false;
    return {};
  }
  syntax::CouplingStrategy s;
  if (auto read = syntax::read_coupling_strategy(r, w.acmod, w.nfchans, s); !read) return read;
  for (int ch = 0; ch < w.nfchans; ++ch) w.chincpl[ch] = s.chincpl[ch];
  w.phsflginu = s.phsflginu;
  w.cplbegf = s.begf;
  w.ncplsubnd = s.subbands();
  w.cplstrtmant = a52::coupling_start_bin(s.begf);
  w.cplendmant = a52::coupling_end_bin(s.endf);
  const coupling::BandLayout layout =
      coupling::group_bands(s.begf, w.ncplsubnd, std::span<const bool>(s.bndstrc.data(), s.bndstrc.size()));
  // A layout with no band is invalid.
  if (layout.count == 0) return std::unexpected(DecodeError::kInvalidStream);
  for (int bnd = 0; bnd < layout.count; ++bnd) {
    // For example, a band that starts at cplstrtmant + 24 and is 36 bins wide covers sub-bands 2,
    // 3 and 4.
    const int first = (layout.start[bnd] - w.cplstrtmant) / 12;
    for (int k = 0; k < layout.width[bnd] / 12; ++k) w.band_of_subband[first + k] = static_cast<std::uint8_t>(bnd);
  }
  w.ncplbnd = layout.count;
  w.slots[w.cpl_slot()].end = w.cplendmant;
  for (int ch = 0; ch < w.nfchans; ++ch) {
    if (w.chincpl[ch]) w.slots[ch].end = w.cplstrtmant;
  }
  return {};
}

// Each coupled channel has a cplcoe flag; without it, the channel keeps its coordinates from an
// earlier block. New coordinates are decoded per band, then copied to every sub-band of that band.
void read_coupling_coordinates(BitReader& r, FrameWork& w) {
  std::array<bool, kMaxFullbw> cplcoe{};
  for (int ch = 0; ch < w.nfchans; ++ch) {
    if (!w.chincpl[ch]) continue;
    cplcoe[ch] = r.read(1) != 0;
    if (!cplcoe[ch]) continue;
    int mstrcplco = 0;
    std::array<coupling::Coordinate, kMaxSubbands> coords{};
    syntax::read_coupling_coordinates(r, mstrcplco, std::span(coords.data(), static_cast<std::size_t>(w.ncplbnd)));
    std::array<double, kMaxSubbands> by_band{};
    for (int bnd = 0; bnd < w.ncplbnd; ++bnd) by_band[bnd] = coupling::decode_coordinate(coords[bnd], mstrcplco, 4);
    for (int sb = 0; sb < w.ncplsubnd; ++sb) w.cplco[ch][sb] = by_band[w.band_of_subband[sb]];
  }
  // Phase flags are read only in 2/0 with phase use, and only when at least one of the two
  // channels got new coordinates. Otherwise the flags in force stay.
  if (w.acmod == Acmod::k2_0 && w.phsflginu && (cplcoe[0] || cplcoe[1])) {
    for (int bnd = 0; bnd < w.ncplbnd; ++bnd) w.phsflg[bnd] = r.read(1) != 0;
  }
}

void read_rematrixing(BitReader& r, FrameWork& w) {
  if (r.read(1) == 0) return;  // rematstr: the flags in force stay
  // Flags beyond nrematbd stay false after this fill.
  w.rematflg.fill(false);
  int nrematbd = 4;
  // The band count follows cplbegf: above 2 gives 4 bands, 1 or 2 gives 3, and 0 gives 2.
  if (w.cplinu) nrematbd = w.cplbegf > 2 ? 4 : w.cplbegf > 0 ? 3 : 2;
  for (int i = 0; i < nrematbd; ++i) w.rematflg[i] = r.read(1) != 0;
}

// All block-switch flags come before all dither flags. The report receives both as bit masks, with
// bit ch for channel ch.
void read_block_switch_and_dither(BitReader& r, FrameWork& w, DecodeReport::Block* report) {
  const int nf = w.nfchans;
  for (int ch = 0; ch < nf; ++ch) w.blksw[ch] = r.read(1) != 0;
  for (int ch = 0; ch < nf; ++ch) w.dithflag[ch] = r.read(1) != 0;
  if (report) {
    for (int ch = 0; ch < nf; ++ch) {
      if (w.blksw[ch]) report->blksw |= static_cast<std::uint8_t>(1u << ch);
      if (w.dithflag[ch]) report->dithflag |= static_cast<std::uint8_t>(1u << ch);
    }
  }
}

void read_dynamic_range(BitReader& r, FrameWork& w) {
  // Without the exists-bit, the previous block's word stays; start sets it to 0 for block 0.
  if (r.read(1)) w.dynrng = static_cast<std::uint8_t>(r.read(8));
  // The second word's exists-bit is read only in 1+1.
  if (w.acmod == Acmod::kDualMono && r.read(1)) w.dynrng2 = static_cast<std::uint8_t>(r.read(8));
}

// Coupling strategy (when cplstre is set) and coordinates, then the
// rematrixing flags of a 2/0 frame.
std::expected<void, DecodeError> read_coupling_and_rematrixing(BitReader& r, FrameWork& w,
                                                               DecodeReport::Block* report) {
  // Without cplstre, the previous block's coupling state continues. In block 0 that state is off,
  // because start clears cplinu.
  if (r.read(1)) {  // cplstre
    if (auto read = read_coupling_strategy(r, w); !read) return read;
  }
  if (w.cplinu) read_coupling_coordinates(r, w);
  if (w.acmod == Acmod::k2_0) read_rematrixing(r, w);
  if (report) {
    report->cplinu = w.cplinu ? 1 : 0;
    const bool remat = std::any_of(w.rematflg.begin(), w.rematflg.end(), [](bool f) { return f; });
    report->rematrixing = w.acmod == Acmod::k2_0 && remat ? 1 : 0;
  }
  return {};
}

// The block's exponent strategies: the coupling channel's, then one per
// channel slot.
struct ExponentStrategies {
  // Read only when coupling is in use; 0 means the exponents are reused.
  int cpl = 0;
  // Indexed by slot, with the LFE at nfchans; entries left unread stay 0, meaning reuse.
  std::array<int, kMaxChannels> ch{};
};

// Exponent strategies and the bandwidth codes of the uncoupled channels
// with new exponents. Block 0 must send exponents for every channel.
std::expected<void, DecodeError> read_exponent_strategies(BitReader& r, FrameWork& w, int b, ExponentStrategies& s,
                                                          DecodeReport::Block* report) {
  const int nf = w.nfchans;
  if (w.cplinu) s.cpl = bits(r, 2);
  for (int ch = 0; ch < nf; ++ch) {
    s.ch[ch] = bits(r, 2);
    // Block 0 cannot reuse exponents, because start left nothing to reuse.
    if (b == 0 && s.ch[ch] == 0) return std::unexpected(DecodeError::kInvalidStream);
  }
  if (w.lfeon) {
    // The LFE strategy is a single bit.
    s.ch[nf] = bits(r, 1);
    if (b == 0 && s.ch[nf] == 0) return std::unexpected(DecodeError::kInvalidStream);
  }
  if (report) {
    for (int ch = 0; ch < w.nch; ++ch) report->expstr[ch] = static_cast<std::uint8_t>(s.ch[ch]);
    if (w.cplinu) report->cplexpstr = static_cast<std::uint8_t>(s.cpl);
  }
  for (int ch = 0; ch < nf; ++ch) {
    // A bandwidth code is read only for uncoupled channels with new exponents; a coupled channel's
    // end stays at cplstrtmant.
    if (s.ch[ch] == 0 || (w.cplinu && w.chincpl[ch])) continue;
    const int chbwcod = bits(r, 6);
    // Codes above 60 are rejected.
    if (chbwcod > 60) return std::unexpected(DecodeError::kInvalidStream);
    w.slots[ch].end = a52::channel_end_bin(chbwcod);
  }
  return {};
}

// The exponents of every slot with a new strategy: the coupling channel's,
// then each channel's (with its gainrng).
std::expected<void, DecodeError> read_exponents(BitReader& r, FrameWork& w, const ExponentStrategies& strategies) {
  // For each slot with a new strategy, this reads the group codes, decodes them into the slot,
  // range-checks them and sets nexps to the slot's end, which allocate_block's check then matches.
  const int nf = w.nfchans;
  std::array<std::uint8_t, syntax::kMaxExponentGroups> codes{};
  if (w.cplinu && strategies.cpl != 0) {
    Slot& s = w.slots[w.cpl_slot()];
    const auto strategy = static_cast<ExpStrategy>(strategies.cpl);
    const int ngrps = syntax::coupling_exponent_groups(strategy, w.cplstrtmant, w.cplendmant);
    std::uint8_t cplabsexp = 0;
    if (!syntax::read_exponent_groups(r, cplabsexp, std::span(codes.data(), static_cast<std::size_t>(ngrps)))) {
      return std::unexpected(DecodeError::kInvalidStream);
    }
    s.nexps = w.cplendmant;
    s.exps_changed = true;
    // The coupling vector holds 24 below cplstrtmant and the decoded exponents from there to
    // cplendmant, so nexps equals the coupling slot's end.
    std::fill_n(s.exps.begin(), s.nexps, std::uint8_t{24});
    decode_coupling_exponents(cplabsexp, std::span<const std::uint8_t>(codes.data(), ngrps), strategy,
                              std::span<std::uint8_t>(s.exps.data() + w.cplstrtmant, w.cplendmant - w.cplstrtmant));
    if (!exponents_in_range(s.exps.data() + w.cplstrtmant, s.exps.data() + w.cplendmant)) {
      return std::unexpected(DecodeError::kInvalidStream);
    }
  }
  for (int ch = 0; ch < w.nch; ++ch) {
    if (strategies.ch[ch] == 0) continue;
    Slot& s = w.slots[ch];
    const bool lfe = ch == nf;
    // The LFE always uses D15 with a fixed group count, independent of its end.
    const auto strategy = lfe ? ExpStrategy::kD15 : static_cast<ExpStrategy>(strategies.ch[ch]);
    const int ngrps = lfe ? syntax::kLfeExponentGroups : syntax::exponent_groups(strategy, s.end);
    std::uint8_t absexp = 0;
    if (!syntax::read_exponent_groups(r, absexp, std::span(codes.data(), static_cast<std::size_t>(ngrps)))) {
      return std::unexpected(DecodeError::kInvalidStream);
    }
    s.nexps = s.end;
    s.exps_changed = true;
    std::fill_n(s.exps.begin(), s.nexps, std::uint8_t{0});
    decode_exponents(absexp, std::span<const std::uint8_t>(codes.data(), ngrps), strategy,
                     std::span<std::uint8_t>(s.exps.data(), s.nexps));
    if (!exponents_in_range(s.exps.data(), s.exps.data() + s.nexps)) {
      return std::unexpected(DecodeError::kInvalidStream);
    }
    // Only full-bandwidth channels carry gainrng, and it is skipped.
    if (!lfe) r.skip(2);  // gainrng
  }
  return {};
}

// Bit-allocation parameters, SNR offsets with the fast-gain codes, and the
// coupling leaks. Block 0 must send the first two.
std::expected<void, DecodeError> read_bit_allocation_parameters(BitReader& r, FrameWork& w, int b) {
  // Reads the bit-allocation codes, then the SNR offsets, each behind its own flag and kept from
  // earlier blocks when absent, then the coupling leaks.
  const int cpl = w.cpl_slot();
  if (r.read(1)) {
    w.codes.sdcycod = bits(r, 2);
    w.codes.fdcycod = bits(r, 2);
    w.codes.sgaincod = bits(r, 2);
    w.codes.dbpbcod = bits(r, 2);
    w.codes.floorcod = bits(r, 3);
  } else if (b == 0) {
    return std::unexpected(DecodeError::kInvalidStream);
  }
  if (r.read(1)) {
    w.csnroffst = bits(r, 6);
    // The coupling fine offset and fast gain come before the channels' values. The channel loop
    // covers every channel slot, the LFE included.
    if (w.cplinu) {
      w.slots[cpl].fsnroffst = bits(r, 4);
      w.slots[cpl].fgaincod = bits(r, 3);
    }
    for (int ch = 0; ch < w.nch; ++ch) {
      w.slots[ch].fsnroffst = bits(r, 4);
      w.slots[ch].fgaincod = bits(r, 3);
    }
  } else if (b == 0) {
    return std::unexpected(DecodeError::kInvalidStream);
  }
  // Leaks are read only with coupling; otherwise the earlier values, reset to 0 by start, stay.
  if (w.cplinu && r.read(1)) {
    w.cplfleak = bits(r, 3);
    w.cplsleak = bits(r, 3);
  }
  return {};
}

// Delta bit allocation: a state per coupled and full-bandwidth slot, then
// the segments of those with new ones. Block 0 without it clears them all.
std::expected<void, DecodeError> read_delta_bit_allocation(BitReader& r, FrameWork& w, int b,
                                                           DecodeReport::Block* report) {
  // All delta states, coupling first, are read before any segments. apply then reads segments for
  // kNew, clears the delta for kNone, and keeps the slot's delta otherwise.
  const int nf = w.nfchans;
  const int cpl = w.cpl_slot();
  w.deltbaie = static_cast<std::uint8_t>(r.read(1));
  if (w.deltbaie) {
    using syntax::DeltaState;
    DeltaState cpldeltbae = DeltaState::kReuse;
    std::array<DeltaState, kMaxFullbw> deltbae{};
    if (w.cplinu) {
      const auto state = syntax::read_delta_state(r, b == 0);
      if (!state) return std::unexpected(state.error());
      cpldeltbae = *state;
    }
    for (int ch = 0; ch < nf; ++ch) {
      const auto state = syntax::read_delta_state(r, b == 0);
      if (!state) return std::unexpected(state.error());
      deltbae[ch] = *state;
    }
    const auto apply = [&r](DeltaState state, int first_band, DeltaBitAllocation& delta) -> std::expected<void, DecodeError> {
      if (state == DeltaState::kNew) return syntax::read_delta_segments(r, first_band, delta);
      if (state == DeltaState::kNone) delta = DeltaBitAllocation{};
      return {};
    };
    if (w.cplinu) {
      // Coupling segments are numbered from the band that holds cplstrtmant.
      if (auto read = apply(cpldeltbae, bin_to_band(w.cplstrtmant), w.slots[cpl].delta); !read) return read;
    }
    for (int ch = 0; ch < nf; ++ch) {
      if (auto read = apply(deltbae[ch], 0, w.slots[ch].delta); !read) return read;
    }
  } else if (b == 0) {
    // Block 0 without delta information clears every slot, LFE and coupling included; later blocks
    // keep their deltas.
    for (auto& s : w.slots) s.delta = DeltaBitAllocation{};
  }
  if (report) {
    bool any = false;
    // The loop runs through slot nch, the coupling slot, so coupling deltas count too.
    for (int slot = 0; slot <= w.nch; ++slot) any = any || w.slots[slot].delta.nseg > 0;
    report->delta = any ? 1 : 0;
  }
  return {};
}

// The skip field: skipl bytes passed over.
void read_skip_field(BitReader& r, DecodeReport::Block* report) {
  if (!r.read(1)) return;
  const int skipl = bits(r, 9);
  // skipl counts bytes; for example, 3 skips 24 bits.
  r.skip(static_cast<std::int64_t>(skipl) * 8);
  if (report) {
    report->skiple = 1;
    report->skipl = static_cast<std::uint16_t>(skipl);
  }
}

}  // namespace

// Each step needs the state left by the steps before it. Exponent strategies depend on the
// coupling flags, exponents on the end bins those steps set, and delta allocation on the coupling
// start bin. The first error returns, with the reader left where it stopped.
std::expected<void, DecodeError> read_block_side_info(BitReader& r, FrameWork& w, int b, DecodeReport::Block* report) {
  read_block_switch_and_dither(r, w, report);
  read_dynamic_range(r, w);
  if (auto read = read_coupling_and_rematrixing(r, w, report); !read) return read;
  ExponentStrategies strategies;
  if (auto read = read_exponent_strategies(r, w, b, strategies, report); !read) return read;
  if (auto read = read_exponents(r, w, strategies); !read) return read;
  if (auto read = read_bit_allocation_parameters(r, w, b); !read) return read;
  if (auto read = read_delta_bit_allocation(r, w, b, report); !read) return read;
  read_skip_field(r, report);
  return {};
}

}  // namespace ac3::detail
