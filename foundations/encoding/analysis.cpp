// Block switching and the forward transforms of the encoders' analysis.
#include <algorithm>
#include <array>
#include <cstddef>

#include "foundations/dsp/transform_fused_internal.hpp"
#include "foundations/encoding/analysis.hpp"
#include "foundations/transient_internal.hpp"
#include "kestrune/ac3/transform.hpp"

namespace ac3::encoding {

// This handles up to five channels and six 256-sample blocks, and each channel must hold every
// block that runs. All flags and segments are cleared first, so channels past count and blocks
// past six read as no transient.
void switch_blocks(std::span<TransientDetector> detectors, std::span<const std::span<const float>> channels,
                   int blocks, std::span<std::array<bool, 6>> flags,
                   std::span<std::array<std::uint8_t, 6>> segments) noexcept {
  const std::size_t count = std::min({detectors.size(), channels.size(), flags.size(), std::size_t{5}});
  for (std::size_t ch = 0; ch < flags.size(); ++ch) flags[ch].fill(false);
  for (std::size_t ch = 0; ch < segments.size(); ++ch) segments[ch].fill(0);
  // Every channel's detector on one block at a time, side by side.
  for (int b = 0; b < std::min(blocks, 6); ++b) {
    std::array<const float*, 5> block{};
    std::array<bool, 5> found{};
    for (std::size_t ch = 0; ch < count; ++ch) block[ch] = channels[ch].data() + 256 * b;
    detect_transients(detectors.first(count), std::span(block).first(count), std::span(found).first(count));
    for (std::size_t ch = 0; ch < count; ++ch) {
      flags[ch][static_cast<std::size_t>(b)] = found[ch];
      // The segment count is copied from the detector after detection, and only when it found a
      // transient; otherwise it stays 0.
      if (found[ch] && ch < segments.size()) segments[ch][static_cast<std::size_t>(b)] = detectors[ch].segments;
    }
  }
}

void transform_channel(std::span<const float> pcm, int blocks, std::span<const bool> blksw, bool fast,
                       std::array<double, 256>& history, AnalysisScratch& s, std::span<double> coefficients) {
  auto switched = [&](int b) { return static_cast<std::size_t>(b) < blksw.size() && blksw[static_cast<std::size_t>(b)]; };
  auto out_of = [&](int b) { return std::span<double, 256>(coefficients.data() + 256 * b, 256); };
  blocks = std::clamp(blocks, 0, 6);  // the room in the scratch
  // Every sample converted once, though blocks overlap by half.
  double* const x = s.samples.data();
  // x holds the 256 history samples followed by the new PCM, so block b's 512-sample input starts
  // 256*b into it.
  std::copy(history.begin(), history.end(), x);
  const float* const p = pcm.data();
  for (int n = 0; n < 256 * blocks; ++n) x[256 + n] = static_cast<double>(p[n]);
  // The 512 samples from 256 b - 256 to 256 b + 255; the fast long
  // transforms window them as they read them.
  auto block_of = [&](int b) { return std::span<const double, 512>(x + 256 * b, 512); };

  int b = 0;
  while (b < blocks) {
    // Four unswitched long blocks in a row go through the batch: with six unswitched blocks,
    // blocks 0..3 are batched and blocks 4 and 5 go one at a time.
    if (fast && b + 3 < blocks && !switched(b) && !switched(b + 1) && !switched(b + 2) && !switched(b + 3)) {
      mdct512_analysis_batch4(block_of(b), block_of(b + 1), block_of(b + 2), block_of(b + 3), out_of(b),
                              out_of(b + 1), out_of(b + 2), out_of(b + 3));
      b += 4;
      continue;
    }
    transform_block(block_of(b), switched(b), fast, s, out_of(b));
    ++b;
  }
  // The last 256 samples become the next call's history; with zero blocks, the old history is
  // copied back unchanged.
  std::copy_n(x + 256 * blocks, 256, history.begin());
}

void transform_block(std::span<const double, 512> input, bool switched, bool fast, AnalysisScratch& s,
                     std::span<double, 256> out) noexcept {
  if (fast && !switched) {
    mdct512_analysis(input, out);
    return;
  }
  auto& w = s.windowed;
  apply_analysis_window(input, w);
  if (!switched) {
    mdct512_forward(w, out, fast);
    return;
  }
  // The first short transform takes the first 256 windowed samples, and the second takes the last
  // 256.
  mdct256_forward_first(std::span<const double, 256>(w.data(), 256), s.short_first, fast);
  mdct256_forward_second(std::span<const double, 256>(w.data() + 256, 256), s.short_second, fast);
  // The short outputs interleave, so out[6] and out[7] hold coefficient 3 of the first and second
  // transforms.
  for (int k = 0; k < 128; ++k) {
    out[static_cast<std::size_t>(2 * k)] = s.short_first[static_cast<std::size_t>(k)];
    out[static_cast<std::size_t>(2 * k + 1)] = s.short_second[static_cast<std::size_t>(k)];
  }
}

void transform_block(std::span<const double> history, std::span<const float> pcm, int block, bool switched, bool fast,
                     AnalysisScratch& s, std::span<double, 256> out) noexcept {
  std::array<double, 512> input{};
  const auto sample = [&](long n) -> double {
    if (n < 0) {
      // Negative positions count back from the end of history, so n = -1 is its last sample;
      // positions before history or past pcm read 0.
      const long i = static_cast<long>(history.size()) + n;
      return i >= 0 ? history[static_cast<std::size_t>(i)] : 0.0;
    }
    return static_cast<std::size_t>(n) < pcm.size() ? static_cast<double>(pcm[static_cast<std::size_t>(n)]) : 0.0;
  };
  // Block 0 reads samples -256..255, which are the last 256 history samples followed by
  // pcm[0..255]; block 2 reads pcm[256..767].
  const long from = 256L * block - 256;
  for (long n = 0; n < 512; ++n) input[static_cast<std::size_t>(n)] = sample(from + n);
  transform_block(input, switched, fast, s, out);
}

}  // namespace ac3::encoding
