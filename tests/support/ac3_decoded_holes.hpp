// What the transforms of a decoded AC-3 frame carry, read from the decoder's
// trace (each bin's decoded value and pointer) and report (block switching,
// dither flags), against the loudness of the input each transform read over
// the bins its channel decodes (transform_loudness.hpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrune/ac3/decoder.hpp"
#include "transform_loudness.hpp"
#include "kestrune/verify.hpp"

namespace ac3::test {

struct TransformTally {
  int loud = 0;       // transforms of loud input
  int silent = 0;     // of which every bin decodes to exactly 0
  int unfilled = 0;   // of which no bin decodes a nonzero mantissa (dither aside)
  int dithered = 0;   // of the unfilled ones, those whose block the decoder dithers
  std::string first;  // where the first silent transform is
};

// The first bin of the first 2/0 rematrixing band.
inline constexpr std::size_t kFirstRematrixedBin = 13;

// Adds decoded frame `frame` (1536 samples of every channel of `in`, the LFE
// last) to the tallies of the full-bandwidth channels and of the LFE.
inline void tally_transforms(const verify::FrameTrace& trace, const DecodeReport& report,
                             const std::vector<std::vector<float>>& in, int frame, TransformTally& fullbw,
                             TransformTally& lfe) {
  const int nf = trace.fullbw_channels;
  const int channels = trace.channels;
  for (int b = 0; b < 6; ++b) {
    const auto& streams = trace.blocks[static_cast<std::size_t>(b)].streams;
    const verify::StreamTrace* coupling = static_cast<int>(streams.size()) > channels ? &streams.back() : nullptr;
    for (int ch = 0; ch < channels; ++ch) {
      const verify::StreamTrace& s = streams[static_cast<std::size_t>(ch)];
      const bool is_lfe = ch >= nf;
      const bool switched = !is_lfe && ((report.block[static_cast<std::size_t>(b)].blksw >> ch) & 1);
      const bool dithered = !is_lfe && ((report.block[static_cast<std::size_t>(b)].dithflag >> ch) & 1);
      const long own = static_cast<long>(frame) * 1536 + 256 * b;
      const LoudTransforms heard =
          loud_transforms(in[static_cast<std::size_t>(ch)], own, switched, static_cast<int>(s.coefficients.size()));
      const bool loud_before = heard.before;
      const bool loud_own = heard.own;
      // A bin carries a mantissa when its pointer (the coupling channel's
      // past the channel's own bins) is above 0.
      // In a 2/0 block that rematrixes, a channel decodes from both slots in
      // the rematrixing bands (the trace holds the slots before
      // rematrixing, the report only that some band rematrixes: all of
      // them are taken as rematrixed).
      const bool rematrixes = nf == 2 && ch < 2 && report.block[static_cast<std::size_t>(b)].rematrixing != 0;
      const verify::StreamTrace* partner = rematrixes ? &streams[static_cast<std::size_t>(1 - ch)] : nullptr;
      const std::size_t partner_top =
          partner != nullptr ? std::min({s.baps.size(), partner->baps.size(), partner->coefficients.size()}) : 0;
      const auto pointer = [&](std::size_t k) -> int {
        if (k < s.baps.size()) return s.baps[k];
        return coupling != nullptr && k < coupling->baps.size() ? coupling->baps[k] : 0;
      };
      for (int part = 0; part < (switched ? 2 : 1); ++part) {
        const bool loud = switched ? (part == 0 ? loud_before : loud_own) : loud_before || loud_own;
        if (!loud) continue;
        bool zero = true;
        bool mantissa = false;
        for (std::size_t k = switched ? static_cast<std::size_t>(part) : 0; k < s.coefficients.size(); k += switched ? 2 : 1) {
          if (s.coefficients[k] != 0.0) {
            zero = false;
            mantissa = mantissa || pointer(k) > 0;
          } else if (partner != nullptr && k >= kFirstRematrixedBin && k < partner_top && partner->coefficients[k] != 0.0) {
            zero = false;
            mantissa = mantissa || partner->baps[k] > 0;
          }
        }
        TransformTally& t = is_lfe ? lfe : fullbw;
        ++t.loud;
        if (!mantissa) {
          ++t.unfilled;
          if (dithered) ++t.dithered;
        }
        if (zero) {
          ++t.silent;
          if (t.first.empty()) {
            t.first = "frame " + std::to_string(frame) + " block " + std::to_string(b) + " channel " +
                      std::to_string(ch) + (switched ? (part == 0 ? ", first short transform" : ", second short transform") : "");
          }
        }
      }
    }
  }
}

}  // namespace ac3::test
