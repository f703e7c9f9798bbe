// The decoding core both decoders call once a block's coefficients are known:
// block synthesis with its delay line, the dynamic-range gain rule, where a
// frame's PCM goes, and what concealment keeps of the last good frame. Every
// step takes its state explicitly, so a decoder keeps one of each per
// programme or substream it decodes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/output.hpp"
#include "kestrune/ac3/types.hpp"

namespace ac3 {
struct DecoderConfig;
}  // namespace ac3

namespace ac3::decoding {

constexpr int kBlockSamples = a52::kBlockSamples;
constexpr int kMaxBlocks = a52::kFrameBlocks;
constexpr int kFrameSamples = a52::kFrameSamples;
constexpr int kMaxChannels = 6;  // five full-bandwidth channels and the LFE

using BlockCoefficients = std::array<double, kBlockSamples>;
using WindowedBlock = std::array<double, 2 * kBlockSamples>;
using ChannelBlocks = std::array<WindowedBlock, kMaxChannels>;

// The overlap-add state of every channel and the transform outputs of the
// block being synthesised.
struct Synthesis {
  std::array<std::array<double, kBlockSamples>, kMaxChannels> delay{};
  ChannelBlocks transformed{};
};

// One block's coefficients, channel by channel, and which channels switched
// to the pair of short transforms.
struct SynthesisBlock {
  int channels = 0;
  std::array<const BlockCoefficients*, kMaxChannels> coef{};
  std::uint8_t short_blocks = 0;  // bit ch: channel ch uses two short transforms
};

// Inverse transform and overlap-add of block `block` of every channel into
// pcm[ch] + 256 * block. Long blocks on the FFT path go four at a time (the
// same results as one at a time). When keep is given, every channel's
// windowed transform output is copied there (what concealment replays).
void synthesise_block(Synthesis& synthesis, const SynthesisBlock& input, bool fast, int block,
                      const std::array<float*, kMaxChannels>& pcm, ChannelBlocks* keep) noexcept;

// The linear gain of a block's dynamic-range words: with heavy compression
// and a compr word present, the compr gain in full; otherwise the dynrng gain
// raised to drc_scale (0 leaves dynrng unapplied).
double drc_gain(std::uint8_t dynrng, std::optional<std::uint8_t> compr, double drc_scale,
                bool heavy_compression) noexcept;

// The configuration as a decoder uses it: the line and RF compression modes
// set the DRC scale to 1 and heavy compression off or on. Throws
// std::invalid_argument with decoder_config_refusal's text for a
// configuration it names.
DecoderConfig normalised(const DecoderConfig& config);

// Where a frame's PCM goes: the decoder's own channels or the caller's spans.
struct Destination {
  std::array<float*, kMaxChannels> pcm{};            // first sample of each decoded channel
  std::array<std::span<float>, kMaxChannels> spans{};  // caller spans, each cut to the frame
  std::size_t count = 0;                               // caller spans in use; 0 for owned channels
};

// The decoder's own channels, `channels` of `samples` zeros each.
Destination own_channels(std::vector<std::vector<float>>& owned, int channels, int samples);

// The caller's spans for a frame of `channels` decoded channels whose output
// stage leaves `outputs`: one span per channel and per output, each cut to
// `samples`, so nothing past the frame is read or written. Nothing when the
// spans are too few or too short.
[[nodiscard]] std::optional<Destination> caller_spans(std::span<const std::span<float>> out, int channels, int outputs,
                                        int samples) noexcept;

// The output stage over the destination: the caller's spans when there are
// any, else the owned channels (resized to what the stage leaves).
void apply_output_stage(OutputStage& stage, const Destination& destination,
                        std::vector<std::vector<float>>& owned, Acmod acmod, bool lfe, const MixLevels& levels,
                        int dialnorm, std::optional<std::int32_t> dialnorm2);

// What concealment keeps: the windowed transform outputs of the last block of
// the last good frame, double-buffered so that a frame that fails half way
// leaves the last good one intact.
struct ConcealStore {
  std::array<ChannelBlocks, 2> buffers{};
  int fill = 0;  // index of the buffer being filled; the other is the last good block
  int channels = 0;
  bool stored = false;

  ChannelBlocks& fill_buffer() noexcept { return buffers[fill]; }
  ChannelBlocks& last_block() noexcept { return buffers[1 - fill]; }
  // The frame whose last block went to the fill buffer decoded well.
  void commit(int channel_count) noexcept {
    stored = true;
    fill = 1 - fill;
    channels = channel_count;
  }
};

// How a damaged frame is replaced.
enum class Concealment : std::uint8_t {
  kFade = 1,  // the last good block repeated, 10/3 dB quieter every block
  kMute = 2,  // the last good block's tail, then silence
};

// Writes `blocks` blocks of concealment PCM for the store's channels into
// pcm, continuing the overlap-add from the synthesis delay line. A fade
// continues across consecutive concealed frames.
void conceal_frame(Synthesis& synthesis, ConcealStore& store, Concealment mode, int blocks,
                   const std::array<float*, kMaxChannels>& pcm) noexcept;

}  // namespace ac3::decoding
