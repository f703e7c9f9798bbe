// Spectrum of one AC-3 audio block: bit allocation, mantissas with dither,
// decoupling and rematrixing.
#include <algorithm>
#include <array>

#include "ac3/decoder_internal.hpp"
#include "foundations/mantissa_internal.hpp"
#include "kestrune/ac3/mantissa.hpp"
#include "kestrune/verify.hpp"

namespace ac3::detail {

namespace {

using foundations_detail::kExponentScale;

// True when all six bit-allocation codes match. allocate_block uses it together with same_region
// to tell whether a slot's stored baps still hold.
bool same_codes(const BitAllocCodes& a, const BitAllocCodes& b) noexcept {
  return a.sdcycod == b.sdcycod && a.fdcycod == b.fdcycod && a.sgaincod == b.sgaincod && a.dbpbcod == b.dbpbcod &&
         a.floorcod == b.floorcod && a.fgaincod == b.fgaincod;
}

bool same_region(const BitAllocRegion& a, const BitAllocRegion& b) noexcept {
  return a.start == b.start && a.coupling == b.coupling && a.fast_leak == b.fast_leak &&
         a.slow_leak == b.slow_leak && a.zero == b.zero && a.aht == b.aht && a.delta == b.delta;
}

// to[i] = from[i] * factor for i < n; the two ranges never overlap.
// Written in pairs so that the compiler forms two-lane products.
void scale_into(double* __restrict to, const double* __restrict from, int n, double factor) noexcept {
  int i = 0;
  // Pairs come first, then one leftover. For example, n = 5 writes 0–1, then 2–3, then bin 4.
  for (; i + 2 <= n; i += 2) {
    to[i] = from[i] * factor;
    to[i + 1] = from[i + 1] * factor;
  }
  if (i < n) to[i] = from[i] * factor;
}

// scale_into for one whole coupling sub-band of twelve bins.
void scale12(double* __restrict to, const double* __restrict from, double factor) noexcept {
  for (int i = 0; i < 12; ++i) to[i] = from[i] * factor;
}

// A/52 Table 7.25: rematrixing band limits.
constexpr std::array<std::array<int, 2>, 4> kRematBands = {{{13, 24}, {25, 36}, {37, 60}, {61, 252}}};

}  // namespace

// Walks slots 0 up to the coupling slot, or up to the last channel slot without coupling. Baps are
// recomputed only when some input differs from the slot's last allocation. When tracing, every
// slot's stream is then recorded.
std::expected<void, DecodeError> allocate_block(FrameWork& w, verify::BlockTrace* trace) {
  const int cpl = w.cpl_slot();
  // region.zero is set only when the coarse offset and every fine offset in use, the coupling one
  // included, are 0.
  bool all_zero = w.csnroffst == 0;
  for (int ch = 0; ch < w.nch; ++ch) all_zero = all_zero && w.slots[ch].fsnroffst == 0;
  if (w.cplinu) all_zero = all_zero && w.slots[cpl].fsnroffst == 0;

  const int last = w.cplinu ? cpl : w.nch - 1;
  for (int slot = 0; slot <= last; ++slot) {
    Slot& s = w.slots[slot];
    // Exponents must reach exactly the slot's end bin. For example, a coupling strategy that moves
    // a coupled channel's end to cplstrtmant while its exponents are reused leaves nexps
    // different, and the block is invalid.
    if (s.nexps != s.end) return std::unexpected(DecodeError::kInvalidStream);
    BitAllocCodes codes = w.codes;
    // fgaincod is per slot, so each slot gets its own copy of the shared codes.
    codes.fgaincod = s.fgaincod;
    BitAllocRegion region;
    // Only the coupling slot starts at cplstrtmant; both leak values go into every region.
    region.start = slot == cpl ? w.cplstrtmant : 0;
    region.coupling = slot == cpl;
    region.fast_leak = w.cplfleak;
    region.slow_leak = w.cplsleak;
    region.zero = all_zero;
    region.aht = false;
    region.delta = s.delta;
    // Exponents sent again with the values of the last allocation (steady or
    // silent channels) change nothing either.
    const bool same_exponents =
        !s.exps_changed || (s.allocated && s.alloc_nexps == s.nexps &&
                            std::equal(s.exps.begin(), s.exps.begin() + s.nexps, s.alloc_exps.begin()));
    // While tracing, a stored allocation counts only if it also computed the mask. A traced block
    // that follows an untraced allocation therefore recomputes to fill the mask.
    const bool unchanged = s.allocated && same_exponents && (s.mask_kept || !trace) &&
                           s.alloc_csnroffst == w.csnroffst && s.alloc_fsnroffst == s.fsnroffst &&
                           same_codes(s.alloc_codes, codes) && same_region(s.alloc_region, region);
    if (unchanged) {
      // Clearing the flag lets the next block treat these exponents as already allocated.
      s.exps_changed = false;
      continue;
    }
    s.allocated = true;
    s.exps_changed = false;
    std::copy_n(s.exps.begin(), s.nexps, s.alloc_exps.begin());
    s.alloc_nexps = s.nexps;
    s.mask_kept = trace != nullptr;
    s.alloc_codes = codes;
    s.alloc_region = region;
    s.alloc_csnroffst = w.csnroffst;
    s.alloc_fsnroffst = s.fsnroffst;
    // Cleared first, so no bap from the previous allocation is left in the slot.
    std::fill_n(s.baps.begin(), s.end, std::uint8_t{0});
    const std::span<const std::uint8_t> exps(s.exps.data(), s.nexps);
    const std::span<std::uint8_t> baps(s.baps.data(), s.end);
    if (trace) {
      compute_bit_allocation_with_mask(exps, w.rate, codes, w.csnroffst, s.fsnroffst, baps, region, s.mask.data());
    } else {
      compute_bit_allocation(exps, w.rate, codes, w.csnroffst, s.fsnroffst, baps, region);
    }
  }

  if (trace) {
    trace->deltbaie = w.deltbaie;
    trace->streams.clear();
    for (int slot = 0; slot <= last; ++slot) {
      const Slot& s = w.slots[slot];
      verify::StreamTrace stream;
      stream.exponents.assign(s.exps.begin(), s.exps.begin() + s.nexps);
      stream.baps.assign(s.baps.begin(), s.baps.begin() + s.end);
      stream.delta = s.delta;
      // For example, csnroffst 15 with fsnroffst 0 gives 0, and csnroffst 16 with fsnroffst 2
      // gives 4 × (16 + 2) = 72.
      stream.snr_offset = 4 * (16 * (w.csnroffst - 15) + s.fsnroffst);
      stream.mask = s.mask;
      trace->streams.push_back(std::move(stream));
    }
    trace->bit_allocation_computed = true;
  }
  return {};
}

void trace_coefficients(const FrameWork& w, verify::BlockTrace& trace) {
  const int last = w.cplinu ? w.cpl_slot() : w.nch - 1;
  // Bounded by the streams allocate_block recorded, so a trace holding fewer streams is not
  // indexed past its end.
  for (int slot = 0; slot <= last && slot < static_cast<int>(trace.streams.size()); ++slot) {
    const Slot& s = w.slots[slot];
    verify::StreamTrace& stream = trace.streams[static_cast<std::size_t>(slot)];
    // A coupled channel's bins reach past its own end bin up to the end of
    // the coupling range; its baps stop at its own end bin.
    const int end = slot < w.nfchans && w.cplinu && w.chincpl[slot] ? w.cplendmant : s.end;
    stream.coefficients.assign(s.coef.begin(), s.coef.begin() + end);
  }
}

// Reads in stream order: each full-bandwidth channel, the coupling channel's mantissas right after
// the first coupled channel, then the LFE. One MantissaRunDecoder serves all of these reads within
// the block.
void read_mantissas(BitReader& r, FrameWork& w, DitherGenerator& dither) noexcept {
  MantissaRunDecoder mantissas;
  // Writes every bin of [begin, end); the caller clears the rest.
  const auto read_bins = [&](Slot& s, int begin, int end, bool dithered) {
    mantissas.decode(r, s.baps.data(), s.exps.data(), begin, end, dithered ? &dither : nullptr, s.coef.data());
  };
  const auto clear = [](Slot& s, int begin, int end) {
    std::fill(s.coef.begin() + begin, s.coef.begin() + end, 0.0);
  };
  // The coupling slot is addressed even without coupling; in that case its coefficients are zeroed
  // below.
  Slot& cpl = w.slots[w.cpl_slot()];
  bool coupling_read = false;
  for (int ch = 0; ch < w.nfchans; ++ch) {
    Slot& s = w.slots[ch];
    read_bins(s, 0, s.end, w.dithflag[ch]);
    clear(s, s.end, 256);
    if (w.cplinu && w.chincpl[ch] && !coupling_read) {
      clear(cpl, 0, w.cplstrtmant);
      // Coupling mantissas are read without dither; decouple adds dither separately for each
      // dithered coupled channel.
      read_bins(cpl, w.cplstrtmant, w.cplendmant, false);
      clear(cpl, w.cplendmant, 256);
      coupling_read = true;
    }
  }
  if (!coupling_read) cpl.coef.fill(0.0);
  if (w.lfeon) {
    Slot& lfe = w.slots[w.nfchans];
    // The LFE always reads up to kLfeEnd, whatever its slot's end is.
    read_bins(lfe, 0, kLfeEnd, false);
    clear(lfe, kLfeEnd, 256);
  }
}

// Each coupled channel's bins from cplstrtmant to cplendmant become the coupling channel's values
// times that channel's coordinate for the 12-bin sub-band. For example, sub-band 2 covers
// cplstrtmant + 24 through cplstrtmant + 35.
void decouple(FrameWork& w, DitherGenerator& dither) noexcept {
  if (!w.cplinu) return;
  const Slot& c = w.slots[w.cpl_slot()];
  const int first = w.cplstrtmant;
  const int last = w.cplendmant;
  for (int ch = 0; ch < w.nfchans; ++ch) {
    if (!w.chincpl[ch]) continue;
    Slot& s = w.slots[ch];
    // Phase flags apply only to the second channel of 2/0. They flip the sign of each sub-band
    // whose band has its flag set.
    const bool phased = w.acmod == Acmod::k2_0 && ch == 1 && w.phsflginu;
    const bool dithered = w.dithflag[ch];
    for (int sb = 0; sb < w.ncplsubnd; ++sb) {
      const int begin = first + 12 * sb;
      // The last sub-band is cut at cplendmant; when that leaves fewer than 12 bins, it goes
      // through scale_into.
      const int end = std::min(last, begin + 12);
      const double phase = phased && w.phsflg[w.band_of_subband[sb]] ? -1.0 : 1.0;
      const double factor = w.cplco[ch][sb] * 8.0 * phase;
      if (!dithered) {
        if (end - begin == 12) {
          scale12(s.coef.data() + begin, c.coef.data() + begin, factor);
        } else {
          scale_into(s.coef.data() + begin, c.coef.data() + begin, end - begin, factor);
        }
        continue;
      }
      // Bins without a mantissa take fresh dither in bin order.
      for (int k = begin; k < end; ++k) {
        // Each dithered channel draws fresh dither for the bins whose coupling bap is 0, scaled by
        // that bin's exponent factor. The order of channels and bins therefore fixes which value
        // each bin gets.
        const double v = c.baps[k] == 0 ? dither.next() * kExponentScale[c.exps[k]] : c.coef[k];
        s.coef[k] = v * factor;
      }
    }
  }
}

// Applies to 2/0 only. Bands are cut at the lower of the two end bins; for example, ends of 37
// give top 36, so band 1 stops at 36 and bands 2 and 3 are skipped. Left and right become their
// sum and difference, without scaling.
void dematrix(FrameWork& w) noexcept {
  if (w.acmod != Acmod::k2_0) return;
  Slot& left = w.slots[0];
  Slot& right = w.slots[1];
  const int top = std::min(left.end, right.end) - 1;
  for (int i = 0; i < 4; ++i) {
    if (!w.rematflg[i]) continue;
    const int hi = std::min(kRematBands[i][1], top);
    for (int k = kRematBands[i][0]; k <= hi; ++k) {
      const double l = left.coef[k];
      const double r = right.coef[k];
      left.coef[k] = l + r;
      right.coef[k] = l - r;
    }
  }
}

}  // namespace ac3::detail
