// The encoders' shared analysis: block switching and the transforms of one
// channel over frames of 1 to 6 blocks, against the transforms called block
// by block; the peak the heavy-compression guard measures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "foundations/encoding/analysis.hpp"
#include "foundations/encoding/programme_peak.hpp"
#include "kestrune/ac3/transform.hpp"
#include "kestrune/meta/downmix.hpp"

namespace ac3 {
namespace {

// Block b of a frame transformed on its own: the 256 samples before it,
// its own 256, windowed, long or as the interleaved short pair.
std::array<double, 256> reference_block(const std::array<double, 256>& before, const float* block, bool short_pair,
                                        bool fast) {
  std::array<double, 512> in{};
  for (int n = 0; n < 256; ++n) {
    in[static_cast<std::size_t>(n)] = before[static_cast<std::size_t>(n)];
    in[static_cast<std::size_t>(256 + n)] = static_cast<double>(block[n]);
  }
  std::array<double, 512> w{};
  apply_analysis_window(in, w);
  std::array<double, 256> out{};
  if (!short_pair) {
    mdct512_forward(w, out, fast);
    return out;
  }
  std::array<double, 128> first{}, second{};
  mdct256_forward_first(std::span<const double, 256>(w.data(), 256), first, fast);
  mdct256_forward_second(std::span<const double, 256>(w.data() + 256, 256), second, fast);
  for (std::size_t k = 0; k < 128; ++k) {
    out[2 * k] = first[k];
    out[2 * k + 1] = second[k];
  }
  return out;
}

TEST(EncodingAnalysis, TransformsMatchBlockByBlockCalls) {
  struct Case {
    int blocks;
    std::array<bool, 6> blksw;
    bool fast;
  };
  const Case cases[] = {
      {1, {}, true},
      {2, {false, true}, true},
      {3, {}, true},
      {6, {}, true},                                         // batch for blocks 0-3
      {6, {false, false, false, false, false, true}, true},  // batch, then long, then short
      {6, {false, false, true, false, false, false}, true},  // no batch
      {6, {}, false},                                        // direct kernels only
  };
  for (const Case& k : cases) {
    std::vector<float> pcm(static_cast<std::size_t>(256 * k.blocks));
    for (std::size_t n = 0; n < pcm.size(); ++n) pcm[n] = static_cast<float>(0.4 * std::sin(0.037 * n) + 0.1 * std::cos(0.9 * n));
    std::array<double, 256> history{};
    for (std::size_t n = 0; n < 256; ++n) history[n] = 0.2 * std::sin(0.05 * n);

    std::array<double, 256> before = history;
    std::vector<double> expected(pcm.size());
    for (int b = 0; b < k.blocks; ++b) {
      const auto block = reference_block(before, pcm.data() + 256 * b, k.blksw[static_cast<std::size_t>(b)], k.fast);
      std::copy(block.begin(), block.end(), expected.begin() + 256 * b);
      for (std::size_t n = 0; n < 256; ++n) before[n] = static_cast<double>(pcm[static_cast<std::size_t>(256 * b) + n]);
    }

    encoding::AnalysisScratch scratch;
    std::vector<double> got(pcm.size());
    encoding::transform_channel(pcm, k.blocks, std::span<const bool>(k.blksw).first(static_cast<std::size_t>(k.blocks)),
                              k.fast, history, scratch, got);
    EXPECT_EQ(got, expected) << k.blocks << " blocks";
    EXPECT_EQ(history, before) << "the history becomes the last block";
  }
}

TEST(EncodingAnalysis, BlockSwitchingFlagsOnlyTheFramesBlocks) {
  std::vector<TransientDetector> detectors(2, TransientDetector(SampleRate::k48000));
  std::vector<float> quiet(768, 0.0f);
  std::vector<float> click(768, 0.0f);
  for (int f = 0; f < 2; ++f) {
    for (std::size_t n = 0; n < quiet.size(); ++n) quiet[n] = static_cast<float>(0.01 * std::sin(0.02 * (n + 768 * f)));
    click = quiet;
    if (f == 1) click[512 + 90] = 0.9f;  // block 2 of the second frame
    const std::array<std::span<const float>, 2> channels = {quiet, click};
    std::array<std::array<bool, 6>, 2> flags;
    for (auto& row : flags) row.fill(true);
    encoding::switch_blocks(detectors, channels, 3, flags);
    for (int b = 0; b < 6; ++b) {
      EXPECT_FALSE(flags[0][static_cast<std::size_t>(b)]) << f << " " << b;
      EXPECT_EQ(flags[1][static_cast<std::size_t>(b)], f == 1 && b == 2) << f << " " << b;
    }
  }
}

TEST(ProgrammePeak, EveryChannelAndTheLfeCountAsTheyPlay) {
  // Each case: the mode, whether it has an LFE, the one sample that is not
  // silent (channel, in the history or the frame, its value), and the peak.
  struct Case {
    const char* what;
    Acmod acmod;
    bool lfe;
    int channel;
    bool in_history;
    float value;
    double peak;
  };
  const Case cases[] = {
      {"a front alone, not halved as in mono", Acmod::k2_0, false, 0, false, 0.5f, 0.5},
      {"a surround alone", Acmod::k3_2, false, 3, false, -0.8f, 0.8},
      {"the LFE", Acmod::k3_2, true, 5, false, 0.9f, 0.9},
      {"the block before the frame", Acmod::k3_0, false, 1, true, 0.7f, 0.7},
      {"the LFE's block before the frame", Acmod::k2_0, true, 2, true, 0.6f, 0.6},
      {"the second channel of 1+1", Acmod::kDualMono, false, 1, false, 0.4f, 0.4},
  };
  for (const Case& c : cases) {
    const int count = fullbw_channel_count(c.acmod) + (c.lfe ? 1 : 0);
    std::vector<std::array<double, 256>> history(static_cast<std::size_t>(count));
    std::vector<std::vector<float>> pcm(static_cast<std::size_t>(count), std::vector<float>(1536, 0.0f));
    // Every other channel carries something quieter throughout.
    for (auto& h : history) h.fill(0.01);
    for (auto& x : pcm) std::fill(x.begin(), x.end(), -0.01f);
    if (c.in_history) {
      history[static_cast<std::size_t>(c.channel)][200] = c.value;
    } else {
      pcm[static_cast<std::size_t>(c.channel)][1000] = c.value;
    }
    const std::vector<std::span<const float>> spans(pcm.begin(), pcm.end());
    const double peak = encoding::programme_peak_dbfs(c.acmod, c.lfe, encoding::DownmixGains{}, history, spans);
    EXPECT_NEAR(peak, 20.0 * std::log10(c.peak), 1e-6) << c.what;
  }
}

TEST(ProgrammePeak, FrontsAlikeGiveTheMonoDownmixPeakExactly) {
  // Both channels of 2/0 alike: the peak is exactly the mono downmix's, the
  // one the guard measured before it heard each channel.
  std::vector<float> x(1536);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.83 * std::sin(0.0131 * static_cast<double>(i)));
  const std::array<std::array<double, 256>, 2> history{};
  const std::array<std::span<const float>, 2> spans{x, x};
  EXPECT_EQ(encoding::programme_peak_dbfs(Acmod::k2_0, false, encoding::DownmixGains{}, history, spans),
            meta::mono_downmix_peak_dbfs(history, spans, Acmod::k2_0, 0.5946035575013605, 0.5));
}

}  // namespace
}  // namespace ac3
