// The stages of one AC-3 encode call, in the order encode_frame runs them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ac3/encoder_state.hpp"
#include "kestrune/ac3/bits.hpp"
#include "kestrune/ac3/encoder.hpp"

namespace ac3::verify {
struct BlockTrace;
}

namespace ac3::detail {

using Channels = std::span<const std::span<const float>>;

// Configuration checks, first failure first; nothing when the configuration
// can be coded.
[[nodiscard]] std::expected<void, FrameError> check_config(const EncoderConfig& config) noexcept;
// For a configuration that passes check_config: whether its smallest frame
// (the narrowest bandwidth it allows, one D45 exponent set per channel sent
// in block 0, no coupling, no delta bit allocation, and every optional word
// it may send in every block) holds its side information, with blocks 0 and
// 1 inside the part of the frame crc1 covers; kInvalidBitrate when not.
[[nodiscard]] std::expected<void, FrameError> check_smallest_frame(const EncoderConfig& config);
// The caller's PCM: at least `count` spans of at least 1536 samples.
[[nodiscard]] std::expected<void, FrameError> check_channels(Channels channels, int count) noexcept;

// Analysis.
void measure_dynamic_range(Ac3EncoderState& s, Channels channels);
void switch_blocks(Ac3EncoderState& s, Channels channels);
void transform_channels(Ac3EncoderState& s, Channels channels);
void choose_bandwidth(Ac3EncoderState& s);
void fix_frame_size(Ac3EncoderState& s);
// The code set every frame's rate control starts from.
BitAllocCodes first_code_set(const EncoderConfig& config) noexcept;

// Coupling and rematrixing.
void decide_coupling(Ac3EncoderState& s);
void form_coupling_channel(Ac3EncoderState& s);
void rematrix(Ac3EncoderState& s);
void set_coupling_leaks(FrameDecisions& f, const BitAllocCodes& codes) noexcept;

// Exponents, their runs and strategies, and the delta allocation of each run.
void code_exponents(Ac3EncoderState& s);

// Rate control: fixes the code set, the SNR offset, every run's bap array and
// the delta allocations; kInvalidBitrate when the side information alone
// does not fit the frame, or that of blocks 0 and 1 does not fit within its
// first five-eighths.
[[nodiscard]] std::expected<void, FrameError> control_rate(Ac3EncoderState& s, RateResult& result);
// The combined SNR offset (csnroffst 4) below which a frame goes down the
// step-down ladder although it fits: there the masking curve is raised by
// 33 dB or more, and measured over 5.1, 2/0 and mono at 32 to 448 kbit/s
// with noise, tones, chords and mixes, such frames code whole channel
// blocks of loud input without a mantissa, where the ladder codes them at
// 20 to 66 (csnroffst 1 to 4). Frames at 64 and above kept every loud block
// coded; the lowest normal rates (mono 64, 2/0 96 and 128, 5.1 256 kbit/s)
// land at 80 to 150 and keep their coding.
inline constexpr int kLeastOffset = 64;

// The rate control's state carried from frame to frame.
struct RateMemory {
  int previous_offset = -1;
  BitAllocCodes kept_codes{};
};

// For a frame control_rate could not fit (`decided_fits` false) or fitted
// below kLeastOffset: analyses it again, each time a step lighter, and
// keeps the first step that reaches kLeastOffset, else the coding that
// carries the most of the frame's input; `memory` is the rate control's
// state from before the frame's first coding. kInvalidBitrate only when
// even the configuration's smallest frame does not fit, which
// check_smallest_frame rules out.
[[nodiscard]] std::expected<void, FrameError> step_down(Ac3EncoderState& s, Channels channels, RateResult& result,
                                                        bool decided_fits, const RateMemory& memory);

// The LFE's fine SNR offset: four above the other channels' (at most 15), and
// 0 when the combined offset is 0.
constexpr int lfe_fine_snr_offset(int csnroffst, int fsnroffst) noexcept {
  return csnroffst == 0 && fsnroffst == 0 ? 0 : (fsnroffst + 4 < 15 ? fsnroffst + 4 : 15);
}

// Dither flags and the mantissa words of every block; `channels` is the
// frame's PCM, which tells which blocks are audible, and `stepped` whether
// the frame went down the step-down ladder.
void choose_dither_flags(Ac3EncoderState& s, Channels channels, bool stepped);
void queue_mantissas(Ac3EncoderState& s);

// syncinfo (with crc1 as 0) and bsi.
void write_syncinfo(const EncoderConfig& config, const FrameDecisions& f, BitWriter& writer);
void write_bsi(const EncoderConfig& config, const FrameDecisions& f, BitWriter& writer);

// Audio block writer.
void write_block_side_info(const FrameDecisions& f, BitWriter& writer, int block, verify::BlockTrace* trace);
void queue_channel_mantissas(const FrameDecisions& f, int block, int slot, MantissaBlockWriter& writer);
// syncinfo, bsi, and the side information and skiple bits of the first
// `blocks` blocks (all six: everything but mantissas, skip bytes, fill,
// auxdatae, crcrsv and crc2), measured by writing them into scratch.
std::int64_t frame_overhead_bits(const FrameDecisions& f, const EncoderConfig& config, BitWriter& scratch,
                                 int blocks = kBlocks);

// Syncframe assembly with both CRC words and the trace.
std::vector<std::uint8_t> assemble_syncframe(Ac3EncoderState& s, const RateResult& rate);
// Writes crc1 and crc2 (and crcrsv when crc2 would read as a sync word) into
// a complete syncframe whose CRC fields and crcrsv are still 0.
void write_crc_words(std::span<std::uint8_t> frame) noexcept;
// crc1 for a frame whose first five-eighths are bytes [0, five_eighths):
// the value that zeroes the CRC of bytes 2 .. five_eighths - 1.
std::uint16_t crc1_for(std::span<const std::uint8_t> frame, std::size_t five_eighths) noexcept;
// Product of two residues modulo the CRC generator x^16 + x^15 + x^2 + 1.
std::uint16_t crc_multiply(std::uint16_t a, std::uint16_t b) noexcept;
// x^-n modulo the generator.
std::uint16_t crc_inverse_power(std::uint64_t n) noexcept;

}  // namespace ac3::detail
