// Coupling and rematrixing of one AC-3 frame: which channels share the
// coupling channel and over which range, the coupling channel itself with
// its coordinates block by block, the 2/0 rematrixing bands, and the
// coupling channel's leak codes.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "ac3/encoder_stages.hpp"
#include "kestrune/ac3/a52.hpp"
#include "foundations/coupling_internal.hpp"
#include "foundations/encoding/code_sets.hpp"

namespace ac3::detail {
namespace {

constexpr std::size_t u(int i) noexcept { return static_cast<std::size_t>(i); }

// A/52 Table 7.25: the rematrixing bands.

// Bins [first, last) of coupling band k, cut at the end of the coupling range.
std::pair<int, int> band_bins(const CouplingDecision& cp, int k) noexcept {
  // The end is cut at endmant but the start is not, so a band starting at or past endmant gives
  // last <= first, and the loops over that range do nothing.
  const int first = cp.layout.start[u(k)];
  const int last = std::min(first + cp.layout.width[u(k)], cp.endmant);
  return {first, last};
}

// Needs the coupling decision made first: a coupled full-bandwidth channel codes only up to
// strtmant, an uncoupled one up to endmant, the LFE bins 0..6, and the coupling slot
// strtmant..endmant.
void set_slot_ranges(FrameDecisions& f) noexcept {
  for (int ch = 0; ch < f.nfchans; ++ch) {
    f.start[u(ch)] = 0;
    f.end[u(ch)] = (f.cpl.in_use && f.cpl.chincpl[u(ch)]) ? f.cpl.strtmant : f.endmant;
  }
  if (f.lfe_slot >= 0) {
    f.start[u(f.lfe_slot)] = 0;
    f.end[u(f.lfe_slot)] = 7;
  }
  if (f.cpl_slot >= 0) {
    f.start[u(f.cpl_slot)] = f.cpl.strtmant;
    f.end[u(f.cpl_slot)] = f.cpl.endmant;
  }
}

// Each coupled channel's band values from its energy and the coupling sum's
// over all six blocks, for coordinates sent once for the whole frame.
void frame_band_values(Ac3EncoderState& s, std::array<std::array<double, kCplBands>, kMaxFbw>& values) {
  const FrameDecisions& f = s.frame;
  const CouplingDecision& cp = f.cpl;
  const int bands = cp.layout.count;
  std::array<std::array<double, kCplBands>, kMaxFbw> ec{};
  std::array<double, kCplBands> es{};
  // Sums over all six blocks: ec is each coupled channel's band energy, es the energy of their
  // sum, with channel 1 negated in phase-flagged bands as the coupling channel forms it.
  for (int b = 0; b < kBlocks; ++b) {
    for (int k = 0; k < bands; ++k) {
      const auto [first, last] = band_bins(cp, k);
      const bool negate = cp.phsflginu && cp.phsflg[u(k)];
      for (int i = first; i < last; ++i) {
        double sum = 0.0;
        for (int ch = 0; ch < f.nfchans; ++ch) {
          if (!cp.chincpl[u(ch)]) continue;
          const double x = s.coefficients_of(ch, b)[u(i)];
          sum += negate && ch == 1 ? -x : x;
          ec[u(ch)][u(k)] += x * x;
        }
        es[u(k)] += sum * sum;
      }
    }
  }
  // Uncoupled channels get a value too, from a zero ec.
  for (int ch = 0; ch < f.nfchans; ++ch) {
    for (int k = 0; k < bands; ++k) values[u(ch)][u(k)] = coupling::coordinate_value(ec[u(ch)][u(k)], es[u(k)], cp.coupled);
  }
}

}  // namespace

void decide_coupling(Ac3EncoderState& s) {
  FrameDecisions& f = s.frame;
  CouplingDecision& cp = f.cpl;
  const EncoderConfig& c = s.config;
  // Every coupling field is reset, so a frame that does not couple keeps nothing of the previous
  // frame's decision, and the frame has no coupling slot.
  cp.in_use = false;
  cp.chincpl.fill(false);
  cp.coupled = 0;
  cp.begf = cp.endf = cp.strtmant = cp.endmant = cp.subbands = 0;
  cp.bndstrc.fill(false);
  cp.layout = coupling::BandLayout{};
  cp.phsflginu = false;
  cp.phsflg.fill(false);
  cp.fleak = cp.sleak = 0;
  f.cpl_slot = -1;
  f.slots = f.channels;

  if (c.coupling && !s.relief.no_coupling && f.nfchans >= 2 && c.acmod != Acmod::kDualMono) {
    // A channel with a transient anywhere in the frame keeps its own
    // high-frequency coefficients: its short blocks would smear the others.
    int n = 0;
    for (int ch = 0; ch < f.nfchans; ++ch) {
      cp.chincpl[u(ch)] = !s.transient[u(ch)];
      n += cp.chincpl[u(ch)] ? 1 : 0;
    }
    // Coupling needs at least two channels without transients; otherwise every flag is cleared and
    // coupling stays off.
    if (n >= 2) {
      cp.in_use = true;
      cp.coupled = n;
    } else {
      cp.chincpl.fill(false);
    }
  }
  if (cp.in_use) {
    // The coupling range ends where the uncoupled channels' bandwidth ends.
    int endf = c.cplendf >= 0 ? c.cplendf : std::max(0, (3 * f.chbwcod + 36) / 12 - 3);
    endf = std::min(endf, 15);
    int begf = 0;
    if (c.cplbegf >= 0) {
      begf = c.cplbegf;
    } else {
      // Example: 192 kbps over 2 channels gives 4 + (96 - 48) / 24 = 6. Division truncates toward
      // zero, so 32 kbps per channel gives 4 + 0 = 4.
      begf = 4 + (c.bitrate_kbps / f.nfchans - 48) / 24;
      begf = std::min(std::clamp(begf, 4, 10), endf + 2);
    }
    begf = std::min(begf, 15);
    // A start three or more bands past the end moves the end up to it, which leaves three
    // subbands.
    if (begf >= endf + 3) endf = begf;
    cp.begf = begf;
    cp.endf = endf;
    // Example: begf 6 and endf 15 give strtmant 109, endmant 12 * 18 + 37 = 253, and 12 subbands.
    cp.strtmant = 12 * begf + 37;
    cp.endmant = 12 * (endf + 3) + 37;
    cp.subbands = endf + 3 - begf;
    cp.bndstrc = coupling::band_structure(begf, cp.subbands);
    cp.layout = coupling::group_bands(begf, cp.subbands, cp.bndstrc);
    // The coupling channel takes the slot after every real channel.
    f.cpl_slot = f.channels;
    f.slots = f.channels + 1;
  }
  set_slot_ranges(f);
}

void form_coupling_channel(Ac3EncoderState& s) {
  FrameDecisions& f = s.frame;
  CouplingDecision& cp = f.cpl;
  // Cleared before the early return, so a frame without coupling sends no coordinates.
  for (auto& per_block : cp.cplcoe) per_block.fill(false);
  for (auto& per_block : cp.mstrcplco) per_block.fill(0);
  if (!cp.in_use) return;
  const int bands = cp.layout.count;

  // Phase flags (2/0): a band whose channels are mostly in opposite phase
  // couples their difference instead of a cancelling sum.
  if (f.acmod == Acmod::k2_0) {
    // Correlation of L and R per band over the whole frame: a negative sum means the channels
    // mostly cancel, so the band gets its phase flag.
    for (int k = 0; k < bands; ++k) {
      const auto [first, last] = band_bins(cp, k);
      double sum = 0.0;
      for (int b = 0; b < kBlocks; ++b) {
        const auto left = s.coefficients_of(0, b);
        const auto right = s.coefficients_of(1, b);
        for (int i = first; i < last; ++i) sum += left[u(i)] * right[u(i)];
      }
      cp.phsflg[u(k)] = sum < 0.0;
      cp.phsflginu = cp.phsflginu || cp.phsflg[u(k)];
    }
  }

  // The coupling channel holds the plain sum until the loop's end, where dividing by n makes it
  // the mean of the coupled channels.
  const double n = static_cast<double>(cp.coupled);
  std::array<double, kCplBands> values{};
  // Coordinates sent once: block 0 carries those of the whole frame and
  // the later blocks keep them.
  const bool once = s.relief.coordinates_once;
  std::array<std::array<double, kCplBands>, kMaxFbw> frame_values{};
  // Computed before the block loop, because the loop zeroes each channel's coefficients above
  // strtmant as it goes.
  if (once) frame_band_values(s, frame_values);
  for (int b = 0; b < kBlocks; ++b) {
    const auto cpl = s.coefficients_of(f.cpl_slot, b);
    std::fill(cpl.begin(), cpl.end(), 0.0);
    for (int ch = 0; ch < f.nfchans; ++ch) {
      if (!cp.chincpl[u(ch)]) continue;
      const auto x = s.coefficients_of(ch, b);
      for (int k = 0; k < bands; ++k) {
        const auto [first, last] = band_bins(cp, k);
        const bool negate = cp.phsflginu && cp.phsflg[u(k)] && ch == 1;
        for (int i = first; i < last; ++i) cpl[u(i)] += negate ? -x[u(i)] : x[u(i)];
      }
    }
    for (int ch = 0; ch < f.nfchans; ++ch) {
      if (!cp.chincpl[u(ch)]) continue;
      const auto x = s.coefficients_of(ch, b);
      for (int k = 0; k < bands; ++k) {
        const auto [first, last] = band_bins(cp, k);
        // Taken against the undivided sum, since the division by n comes only after every channel
        // has its coordinates.
        values[u(k)] = coupling::band_coordinate_value(x.data(), cpl.data(), first, last, cp.coupled);
      }
      if (once) values = frame_values[u(ch)];
      const int master = coupling::choose_master(std::span<const double>(values.data(), u(bands)));
      auto& coords = cp.coords[u(b)][u(ch)];
      // Block 0 always sends coordinates. A later block sends them only if its master or any
      // quantized coordinate differs, and otherwise copies the previous block's.
      bool changed = b == 0;
      if (!changed) changed = master != cp.mstrcplco[u(b - 1)][u(ch)];
      for (int k = 0; k < bands; ++k) {
        const coupling::Coordinate q = coupling::quantize_coordinate(values[u(k)], master, 4);
        coords[u(k)] = q;
        if (!changed) {
          const auto& prev = cp.coords[u(b - 1)][u(ch)][u(k)];
          changed = prev.exponent != q.exponent || prev.mantissa != q.mantissa;
        }
      }
      cp.cplcoe[u(b)][u(ch)] = changed;
      if (changed) {
        cp.mstrcplco[u(b)][u(ch)] = master;
      } else {
        cp.mstrcplco[u(b)][u(ch)] = cp.mstrcplco[u(b - 1)][u(ch)];
        coords = cp.coords[u(b - 1)][u(ch)];
      }
      // After its coordinates are taken, the channel's own coefficients above strtmant are zeroed:
      // from there on it decodes from the coupling channel.
      std::fill(x.begin() + cp.strtmant, x.end(), 0.0);
    }
    for (int i = cp.strtmant; i < cp.endmant; ++i) cpl[u(i)] /= n;
  }
}

void rematrix(Ac3EncoderState& s) {
  FrameDecisions& f = s.frame;
  RematrixDecision& r = f.remat;
  for (auto& flags : r.flags) flags.fill(false);
  r.active = f.acmod == Acmod::k2_0;
  r.bands = 0;
  if (!r.active) return;
  const CouplingDecision& cp = f.cpl;
  r.bands = 4;
  // With coupling starting low, the bands above its start are dropped: begf 0 leaves 2 bands, begf
  // 1 or 2 leaves 3.
  if (cp.in_use && cp.begf < 3) r.bands = cp.begf == 0 ? 2 : 3;
  // An inclusive bound, unlike the half-open ranges elsewhere in this file.
  const int last_bin = cp.in_use ? cp.strtmant - 1 : f.endmant - 1;

  for (int b = 0; b < kBlocks; ++b) {
    const auto left = s.coefficients_of(0, b);
    const auto right = s.coefficients_of(1, b);
    for (int band = 0; band < r.bands; ++band) {
      const int first = a52::kRematrixBands[u(band)][0];
      const int last = std::min(a52::kRematrixBands[u(band)][1], last_bin);
      // A band lying wholly above the coded range is skipped and keeps a false flag.
      if (last < first) continue;
      double el = 0.0, er = 0.0, es = 0.0, ed = 0.0;
      for (int i = first; i <= last; ++i) {
        const double l = left[u(i)];
        const double rr = right[u(i)];
        el += l * l;
        er += rr * rr;
        es += (l + rr) * (l + rr);
        ed += (l - rr) * (l - rr);
      }
      // Rematrixes when the sum or the difference is weaker than the weaker channel. Example: L =
      // R = 1 gives el = er = 1, es = 4 and ed = 0, so the band is flagged, and L and R become 1
      // and 0.
      const bool flag = std::min(el, er) > std::min(es, ed);
      r.flags[u(b)][u(band)] = flag;
      if (!flag) continue;
      for (int i = first; i <= last; ++i) {
        const double l = left[u(i)];
        const double rr = right[u(i)];
        left[u(i)] = (l + rr) * 0.5;
        right[u(i)] = (l - rr) * 0.5;
      }
    }
  }
}

// Requires the coupling slot's exponent runs to be coded already: the leak codes come from run 0's
// exponent at strtmant.
void set_coupling_leaks(FrameDecisions& f, const BitAllocCodes& codes) noexcept {
  CouplingDecision& cp = f.cpl;
  if (!cp.in_use) {
    cp.fleak = cp.sleak = 0;
    return;
  }
  const ExponentRun& first_run = f.runs[u(f.cpl_slot)].runs[0];
  const encoding::CouplingLeakCodes leaks = encoding::coupling_leak_codes(first_run.exponents[u(cp.strtmant)], codes);
  cp.fleak = leaks.fast;
  cp.sleak = leaks.slow;
}

}  // namespace ac3::detail
