// The stages of one AC-3 encode call, in the order encode_frame runs them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ac3/encoder_state.hpp"
#include "foundations/encoding/holes.hpp"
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

// Rate control: fixes the code set, the SNR offset, every run's bap array
// and the delta allocations, then mends the holes it leaves where one
// channel's own coding can (the run of exponents split, a finer strategy,
// the slot's own allocation raised), reading the frame's PCM `channels` only
// for the loudness of blocks without audio;
// kInvalidBitrate when the side information alone does not fit the frame,
// or that of blocks 0 and 1 does not fit within its first five-eighths, or,
// with a `min_offset` above 0, when the mantissas at that combined SNR
// offset do not fit beside it (in the whole frame, or in blocks 0 and 1).
[[nodiscard]] std::expected<void, FrameError> control_rate(Ac3EncoderState& s, Channels channels, RateResult& result,
                                                           int min_offset = 0);
// The perceptual model of the code-set search by masking, configured as the
// coding score's (encoding::kPerceptualConfig), for `channels` channels and
// the coupling channel (encoder_coding_score.cpp).
quality::PerceptualModel perceptual_model(SampleRate rate, int channels);

// After control_rate, `decided_fits` telling whether it fitted the frame as
// decided: keeps the frame's reference coding (as decided when it fits,
// else the first level of the step-down ladder with room for a mantissa)
// unless it leaves a hole, and otherwise steps the frame down the ladder
// (encoder_step_down.cpp). kInvalidBitrate only when even the
// configuration's smallest frame does not fit, which check_smallest_frame
// rules out.
[[nodiscard]] std::expected<void, FrameError> step_down(Ac3EncoderState& s, Channels channels, RateResult& result,
                                                        bool decided_fits);

// The perceptual score of the frame as coded, its dither flags as set
// (foundations/encoding/coding_score.hpp; lower is better), against the
// masking thresholds of the frame's pristine input (s.pristine, which must
// be in place), found at the frame's first score.
[[nodiscard]] double coding_score(Ac3EncoderState& s);

// The transforms of the coded frame that leave loud input without audio
// (foundations/encoding/holes.hpp): of channel `ch`'s block `block` (none,
// one, or for a switched block two), and of the whole frame, every
// full-bandwidth channel and the LFE. The loudness is read only for
// transforms whose own mantissas carry no audio. A long block whose dither, as the channel
// hears it (the coupling channel's through its gains), the energy rule would
// give it at about its input's level is not a hole.
int block_holes(const Ac3EncoderState& s, Channels channels, int ch, int block);
// The transforms of channel `ch`'s block that decode no audio from their
// mantissas although their input is loud, dither aside.
int transform_holes(const Ac3EncoderState& s, Channels channels, int ch, int block);
// The loudness of channel `ch`'s transforms in block `block`: the energy
// its windowed input puts into the bins the channel codes (the LFE's seven;
// a full-bandwidth channel's up to its bandwidth or, coupled, to the
// coupling channel's end), as the frame was decided, so that a coding with
// fewer bins does not make a hole quiet. Transformed once a frame, when
// first asked for (s.loudness).
encoding::BlockLoudness input_loudness(const Ac3EncoderState& s, Channels channels, int ch, int block) noexcept;
// Fixes those bins from the frame as decided.
void fix_loudness_ranges(Ac3EncoderState& s) noexcept;
// The frame's input, its switch flags or the bins changed: the loudness
// found so far is stale. switch_blocks and fix_loudness_ranges call it.
void forget_loudness(Ac3EncoderState& s) noexcept;
int count_holes(const Ac3EncoderState& s, Channels channels);
// A coupled channel `ch`'s gains in block `block`, indexed by bin: 8 times
// its coordinate in each coupling band, as a decoder scales the coupling
// channel by them (foundations/encoding/holes.hpp).
void coupling_gains(const Ac3EncoderState& s, int ch, int block, std::span<double> gains) noexcept;
// What the zero-pointer bins a full-bandwidth channel's block decodes from
// put into it as it hears them: the input's energy and the decoders'
// dither's, those of the coupling channel through the channel's gains.
struct ZeroEnergy {
  double signal = 0.0;
  double dither = 0.0;
};
ZeroEnergy heard_zero_energy(const Ac3EncoderState& s, int ch, int block) noexcept;
// The input's energy, as the channel hears it, in the bins of its block
// that have a pointer but whose mantissa quantises to zero: they decode to
// zero, undithered, in the channel's own bins and, when it is coupled, in
// the coupling channel's through its gains.
double zeroed_mantissa_energy(const Ac3EncoderState& s, int ch, int block) noexcept;
// The holes of the coding in the state: as the rate control counted them
// while mending, else counted now.
[[nodiscard]] int settled_holes(const Ac3EncoderState& s, Channels channels);

// A slot's own allocation, raised where one of its blocks would otherwise
// leave a hole: raise r lifts the slot's fine SNR offset r steps above its
// usual one (the frame's; the LFE's four above it), at most 15, for r up to
// kFineRaises, then its fast-gain code one step per raise above that (at
// most 7). At combined offset 0 every fine offset stays 0, so that the frame
// keeps the allocation without mantissas.
inline constexpr int kFineRaises = 15;
constexpr int fine_snr_offset(int csnroffst, int fsnroffst, bool lfe, int raise = 0) noexcept {
  if (csnroffst == 0 && fsnroffst == 0) return 0;
  const int fine = fsnroffst + (lfe ? 4 : 0) + (raise < kFineRaises ? raise : kFineRaises);
  return fine < 15 ? fine : 15;
}
constexpr int raised_fgaincod(int fgaincod, int raise) noexcept {
  const int code = fgaincod + (raise > kFineRaises ? raise - kFineRaises : 0);
  return code < 7 ? code : 7;
}

// Dither flags and the mantissa words of every block; `channels` is the
// frame's PCM, which tells which blocks are loud.
void choose_dither_flags(Ac3EncoderState& s, Channels channels);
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
