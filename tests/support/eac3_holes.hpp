// Holes in decoded E-AC-3 frames: loud transforms (transform_loudness.hpp;
// a switched block's two short transforms on their own) that decode without
// audio. What each stream codes (exponents,
// pointers, the hybrid transform, coupling, block switching, dither) is
// read from the decoder's trace and report; the mantissas' values, which no
// decoder record holds, from the encoder's coefficients quantised as the
// decoder's pointers say.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "eac3/encoder/encoder_state.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/decoder_records.hpp"
#include "kestrune/ac3/mantissa.hpp"
#include "kestrune/eac3/aht.hpp"
#include "kestrune/verify.hpp"
#include "transform_loudness.hpp"

namespace ac3::test {

struct Eac3Holes {
  int loud = 0;         // loud full-bandwidth transforms
  int holes = 0;        // of them without audio
  int silent = 0;       // holes left silent that dither would fill within 10 dB of their input (or under AHT)
  int refused = 0;      // holes left silent whose dither would be more than 10 dB above their input
  int loud_dither = 0;  // holes dithered more than 10 dB above their input
  int lfe_loud = 0;     // loud LFE blocks
  int lfe_silent = 0;   // of them without audio (the LFE has no dither)
  std::string first;    // where the first silent transform or LFE block is
};

// The frame in `spans` coded as decided from the carried state `before`,
// its rate taken as far as `depth`; whether it fits.
inline bool code_as_decided(eac3::detail::EncoderState& s, std::span<const std::span<const float>> spans,
                            const eac3::detail::KeptState& before, eac3::detail::RateDepth depth) {
  s.restore_kept(before);
  eac3::detail::start_frame(s, spans, eac3::FrameMetadata{});
  s.step = eac3::detail::StepDown{};
  eac3::detail::analyse_frame(s, s.input);
  eac3::detail::decide_tools(s);
  eac3::detail::code_exponents(s);
  return eac3::detail::control_rate(s, {}, depth).has_value();
}

namespace eac3_holes_detail {

// The LFE's end bin as the decoder read it.
inline int lfe_end(const verify::Eac3SubstreamTrace& decoded, int b, int ch) {
  return decoded.blocks[static_cast<std::size_t>(b)].streams[static_cast<std::size_t>(ch)].endmant;
}

// One stream of one block as the decoder read it, with the encoder's slot.
struct Stream {
  const verify::Eac3StreamTrace* trace = nullptr;
  int slot = 0;
};

// Whether a bin of `st` (parity 0 or 1, or 2 for any) decodes nonzero in
// block b; only bins first..end-1 when given.
inline bool audio(const eac3::detail::EncoderState& s, const Stream& st, int b, int parity, int first = 0,
                  int end = 256) {
  const verify::Eac3StreamTrace& t = *st.trace;
  const eac3::ChannelSyntax& ch = s.frame.chansyntax[static_cast<std::size_t>(st.slot)];
  for (int k = std::max(t.start_bin, first); k < std::min(t.endmant, end); ++k) {
    if (parity != 2 && (k & 1) != parity) continue;
    const int p = t.baps[static_cast<std::size_t>(k - t.start_bin)];
    if (p == 0) continue;
    if (t.ahtinu != 0) {
      // The values the writer left are those the decoder rebuilds.
      std::array<double, 6> y{};
      eac3::aht_inverse(ch.aht_values[static_cast<std::size_t>(k)], y);
      if (y[static_cast<std::size_t>(b)] != 0.0) return true;
      continue;
    }
    const int e = std::min<int>(t.exponents[static_cast<std::size_t>(k - t.start_bin)], 24);
    const std::int32_t fixed = s.fixed[static_cast<std::size_t>((st.slot * 6 + b) * 256 + k)];
    const auto m = static_cast<std::int32_t>(static_cast<std::uint32_t>(fixed) << e);
    if (dequantize_mantissa(quantize_mantissa(m, p), p) != 0.0) return true;
  }
  return false;
}

// The decoders' dither and the input's energy in the zero-pointer bins of
// `st` in block b, added to the sums.
inline void zero_bins(const eac3::detail::EncoderState& s, const Stream& st, int b, double& dither, double& signal) {
  const verify::Eac3StreamTrace& t = *st.trace;
  for (int k = t.start_bin; k < t.endmant; ++k) {
    if (t.baps[static_cast<std::size_t>(k - t.start_bin)] != 0) continue;
    dither += 0.16663 * std::ldexp(1.0, -2 * std::min<int>(t.exponents[static_cast<std::size_t>(k - t.start_bin)], 24));
    const double x = s.coefficients[static_cast<std::size_t>((st.slot * 6 + b) * 256 + k)];
    signal += x * x;
  }
}

inline std::string where(int frame, int ch, int b) {
  return "frame " + std::to_string(frame) + " channel " + std::to_string(ch) + " block " + std::to_string(b);
}

}  // namespace eac3_holes_detail

// Adds the holes of one decoded frame whose first sample is `at` in `pcm`
// (every channel, the LFE last); `frame` names it in `first`.
inline void count_eac3_holes(const eac3::detail::EncoderState& s, const verify::Eac3SubstreamTrace& decoded,
                             const DecodeReport& report, const std::vector<std::vector<float>>& pcm, long at,
                             int frame, Eac3Holes& h) {
  using namespace eac3_holes_detail;
  const int fullbw = decoded.fullbw_channels;
  for (int ch = 0; ch < decoded.channels; ++ch) {
    const bool is_lfe = ch == fullbw;
    for (int b = 0; b < decoded.blocks_per_syncframe; ++b) {
      const long start = at + 256L * b;
      const verify::Eac3BlockTrace& block = decoded.blocks[static_cast<std::size_t>(b)];
      const Stream mine{&block.streams[static_cast<std::size_t>(ch)], ch};
      const bool coupled = !is_lfe && block.channel_records[static_cast<std::size_t>(ch)].chincpl != 0;
      const Stream shared{coupled ? &block.streams.back() : nullptr, s.cpl_slot};
      const bool switched = !is_lfe && (report.block[static_cast<std::size_t>(b)].blksw >> ch & 1) != 0;
      // Loud by the bins the channel decodes: the LFE's own seven, a
      // coupled channel's up to the coupling channel's end.
      const int end = is_lfe ? lfe_end(decoded, b, ch) : coupled ? shared.trace->endmant : mine.trace->endmant;
      const LoudTransforms loud = loud_transforms(pcm[static_cast<std::size_t>(ch)], start, switched, end);
      const bool before = loud.before;
      const bool own = loud.own;
      // In the bands a 2/0 block rematrixes, a channel decodes from both
      // slots.
      const auto partner = [&](int parity) {
        if (s.config.acmod != Acmod::k2_0 || ch > 1) return false;
        const Stream other{&block.streams[static_cast<std::size_t>(1 - ch)], 1 - ch};
        if (other.trace->ahtinu != 0) return false;
        const int top = std::min(mine.trace->endmant, other.trace->endmant);
        for (std::size_t band = 0; band < a52::kRematrixBands.size(); ++band) {
          if (s.frame.rematflg[static_cast<std::size_t>(b)][band] == 0) continue;
          if (audio(s, other, b, parity, a52::kRematrixBands[band][0], std::min(a52::kRematrixBands[band][1] + 1, top))) {
            return true;
          }
        }
        return false;
      };
      const auto hole = [&](int parity, bool heard) {
        if (!heard) return false;
        return !audio(s, mine, b, parity) && !(coupled && audio(s, shared, b, parity)) && !partner(parity);
      };
      const int holes = switched ? (hole(0, before) ? 1 : 0) + (hole(1, own) ? 1 : 0) : (hole(2, before || own) ? 1 : 0);
      const int heard = switched ? (before ? 1 : 0) + (own ? 1 : 0) : (before || own ? 1 : 0);
      if (is_lfe) {
        h.lfe_loud += heard > 0 ? 1 : 0;
        h.lfe_silent += holes > 0 ? 1 : 0;
        if (holes > 0 && h.first.empty()) h.first = where(frame, ch, b);
        continue;
      }
      h.loud += heard;
      h.holes += holes;
      if (holes == 0) continue;
      double dither = 0.0;
      double signal = 0.0;
      zero_bins(s, mine, b, dither, signal);
      if (coupled) zero_bins(s, shared, b, dither, signal);
      const bool within = dither > 0.0 && dither <= 10.0 * signal;
      // A channel under the hybrid transform has no dither.
      const bool dithered = (report.block[static_cast<std::size_t>(b)].dithflag >> ch & 1) != 0 && mine.trace->ahtinu == 0;
      if (dithered && !within) ++h.loud_dither;
      if (!dithered && (within || mine.trace->ahtinu != 0)) {
        h.silent += holes;
        if (h.first.empty()) h.first = where(frame, ch, b);
      }
      if (!dithered && !within && mine.trace->ahtinu == 0) h.refused += holes;
    }
  }
}

}  // namespace ac3::test
