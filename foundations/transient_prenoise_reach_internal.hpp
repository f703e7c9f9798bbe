// Where Annex E transient pre-noise processing reads and rewrites audio, and
// whether a decoder can process a location at all: the one rule by which the
// E-AC-3 encoder chooses the locations it sends and the decoder applies them.
// With it, the encoder's test of the audio a location's processing reaches:
// whether that audio holds a click.
#pragma once

#include <algorithm>
#include <span>
#include <utility>

#include "kestrune/ac3/transient.hpp"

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

// The first 256-sample block of the frame (negative: before it) in which a
// transient, as decoded, reaches into what the processing of (t, n) reads or
// rewrites: a transient's coding noise runs through the end of the block
// after its own, so one in the block before the reach's first block counts.
constexpr int prenoise_first_reached_block(int t, int n) noexcept {
  const int first = prenoise_range(t, n).first;
  return (first >= 0 ? first / 256 : -((-first + 255) / 256)) - 1;
}

// A click: a burst of up to about a block that stands well above the audio
// on either side of it. Measured as the transient detector measures, on the
// audio through its high-pass at 8 kHz (which leaves tones and room tone
// below it small and passes a click whole), in windows of 16 samples
// stepped by 8: a window holds a click when its energy there is
// - over kClickFloor (one sample at the detector's silence, -50 dBFS);
// - over kClickRatio times (12 dB) that of at least kClickQuiet of the
//   windows within 128 samples before it, and of as many within 128 samples
//   after it;
// - and at least 1 / kClickRatio of the whole audio's (all frequencies) in
//   an average 16 samples of those 256: a burst the audio around it buries
//   (a kink where a tone starts, a faint tick under loud music) is none.
// A rattle of equal clicks 32 samples apart or more, the later of which the
// detector does not flag, is a click at each of them; the start or end of a
// longer sound, loud on one side, is none (the detector flags the starts),
// nor is noise, whose windows rarely differ by that much.
inline constexpr int kClickStep = 8;
inline constexpr int kClickWindow = 16;
inline constexpr int kClickAround = 128;
inline constexpr int kClickQuiet = 4;  // of the 15 windows on a side
inline constexpr double kClickRatio = 16.0;
inline constexpr double kClickFloor = (100.0 / 32768.0) * (100.0 / 32768.0);
// The filter starts kClickSettle samples before the first sample it
// measures, so that the step its empty history makes has died away.
inline constexpr int kClickSettle = 32;
// How far before `from` and after `to` holds_click reads.
inline constexpr int kClickReadsBefore = kClickAround + kClickSettle;
inline constexpr int kClickReadsAfter = kClickAround;

// Whether the samples [from, to) hold a click (in a window that lies wholly
// in them), where audio[offset + i] is sample i, through the high-pass of
// `filter` (a detector's section: its coefficients, not its history). It
// reads samples [from - kClickReadsBefore, to + kClickReadsAfter); no
// allocation.
bool holds_click(std::span<const float> audio, int offset, int from, int to,
                 const TransientDetector::Biquad& filter) noexcept;

}  // namespace ac3::foundations_detail
