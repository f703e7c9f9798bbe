// Where Annex E transient pre-noise processing reads and rewrites audio, and
// whether a decoder can process a location at all: the one rule by which the
// E-AC-3 encoder chooses the locations it sends and the decoder applies them.
#pragma once

#include <algorithm>
#include <utility>

namespace ac3::foundations_detail {

// The samples [first, t) that the processing of a transient at sample t of a
// frame, with a processing length of n samples, reads or rewrites. The audio
// copied in starts 1024 samples, and twice the transient's offset c in its
// 256-sample block, before t; the rewritten stretch starts n + c + 512
// samples before t.
constexpr std::pair<int, int> prenoise_range(int t, int n) noexcept {
  const int c = t % 256;
  return {std::min(t - 2 * c - 1024, t - n - c - 512), t};
}

// Whether a decoder holding `held` samples of a channel immediately before a
// frame of `frame` samples can process the location (t, n) in that frame:
// everything it reads or rewrites lies within [-held, frame].
constexpr bool prenoise_fits(int t, int n, int held, int frame) noexcept {
  const auto [first, end] = prenoise_range(t, n);
  return t >= 0 && first >= -held && end <= frame;
}

}  // namespace ac3::foundations_detail
