// Private state of the E-AC-3 decoder: the configuration, the output stage,
// the embedded AC-3 decoder, and everything remembered per row
// (row = strmtyp x 8 + substreamid).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "decoding/core.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/mantissa.hpp"
#include "kestrune/ac3/output.hpp"
#include "kestrune/eac3.hpp"

namespace ac3::eac3dec {

using decoding::kBlockSamples;
using decoding::kMaxBlocks;
using decoding::kMaxChannels;

constexpr int kRows = 32;
constexpr int kCouplingSlot = 6;  // channel index of the coupling channel within a block

// The row of a substream; strmtyp 3 never gets this far.
constexpr int row_of(eac3::StreamType strmtyp, int substreamid) noexcept {
  return (static_cast<int>(strmtyp) & 3) * 8 + (substreamid & 7);
}

// Second half of each channel's windowed inverse transform of the previous
// audio block, added to the first half of the next.
using DelayBuffer = decltype(decoding::Synthesis::delay);

// What a row's last good E-AC-3 substream leaves for concealment.
struct ConcealRecord {
  DecodedSubstream substream;  // header and metadata; no channels, objects or concealed record
  decoding::ChannelBlocks saved{};  // each channel's last block, both halves
  std::int32_t channel_count = 0;
};

// Work of one audio block of the syncframe being decoded.
struct BlockRecord {
  // Full-bandwidth channels and the LFE in channel order, the coupling
  // channel at kCouplingSlot.
  std::array<decoding::BlockCoefficients, 7> coefficients{};
  std::int32_t first_coupled_channel = -1;
};

// Seeds of the noise generators, restarted for every substream so that two
// decoders fed the same frames agree.
constexpr std::uint32_t kSpxNoiseSeed = 0x9e3779b9u;
constexpr std::uint32_t kEcplNoiseSeed = 0x2545f491u;
constexpr std::uint32_t kDitherSeed = 0x6c8e9cf7u;

}  // namespace ac3::eac3dec

namespace ac3 {

struct Eac3Decoder::Impl {
  DecoderConfig config;  // normalised by the compression mode
  OutputStage output_stage;
  std::unique_ptr<FrameDecoder> ac3_decoder;  // made by the first AC-3 syncframe
  std::array<std::unique_ptr<eac3dec::DelayBuffer>, eac3dec::kRows> delay_buffers;
  std::array<std::optional<DecodedSubstream>, eac3dec::kRows> held_back;
  std::array<std::vector<DecodedSubstream>, eac3dec::kRows> queues;
  std::vector<eac3dec::BlockRecord> block_records;  // one per block of the current syncframe
  std::array<std::unique_ptr<eac3dec::ConcealRecord>, eac3dec::kRows> conceal_records;
  std::vector<double> last_blocks;  // 512 per channel: the last block's windowed output
  std::int32_t last_row = -1;       // row of the last substream that refreshed a concealment record
  DitherGenerator dither{eac3dec::kDitherSeed};
  eac3::SpxNoise spx_noise;    // per-substream scratch
  eac3::EcplNoise ecpl_noise;  // per-substream scratch

  explicit Impl(const DecoderConfig& c);
};

}  // namespace ac3
