// Shared value types, A/52 tables and error texts of the kestrune library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ac3 {

// The coded sample rate: fscod, and fscod2 for the reduced E-AC-3 rates.
enum class SampleRate : std::uint8_t {
  k48000 = 0,
  k44100 = 1,
  k32000 = 2,
  k24000 = 3,  // E-AC-3 only
  k22050 = 4,  // E-AC-3 only
  k16000 = 5,  // E-AC-3 only
};

// A/52 Table 5.8 audio coding mode. The LFE channel, when present, always
// follows the full-bandwidth channels.
enum class Acmod : std::uint8_t {
  kDualMono = 0,  // Ch1, Ch2 ("1+1")
  k1_0 = 1,       // C
  k2_0 = 2,       // L, R
  k3_0 = 3,       // L, C, R
  k2_1 = 4,       // L, R, S
  k3_1 = 5,       // L, C, R, S
  k2_2 = 6,       // L, R, Ls, Rs
  k3_2 = 7,       // L, C, R, Ls, Rs
};

namespace eac3 {
// E-AC-3 strmtyp; the coded value 3 is reserved and has no enumerator.
enum class StreamType : std::uint8_t {
  kIndependent = 0,
  kDependent = 1,
  kConvertible = 2,
};
}  // namespace eac3

// Errors of framing and of both decoders.
enum class DecodeError : std::uint8_t {
  kTruncated = 0,
  kBadSyncWord = 1,
  kBadCrc = 2,
  kReservedValue = 3,
  kUnsupported = 4,
  kInvalidStream = 5,
};

// Configuration and frame errors of both encoders.
enum class FrameError : std::uint8_t {
  kInvalidBitrate = 0,
  kInvalidDialnorm = 1,
  kInvalidSubstream = 2,
  kInvalidChannelMap = 3,
  kTooManyChannels = 4,
  kInvalidMixLevel = 5,
  kInvalidObjectAudio = 6,
  kInvalidBsi = 7,
};

std::string_view describe(DecodeError error) noexcept;
std::string_view describe(FrameError error) noexcept;

// Algorithmic delay of an encode-and-decode chain, in samples at the coded rate.
struct LatencyBudget {
  std::int32_t frame_samples = 0;      // encoder input granularity
  std::int32_t transform_samples = 0;  // MDCT/IMDCT overlap: decoded k is input k - this
  std::int32_t lookahead_samples = 0;  // input needed beyond the coded frame
  std::int32_t holdback_samples = 0;   // decoder hold-back for transient pre-noise processing

  int total_samples() const noexcept;
  double milliseconds(SampleRate rate) const noexcept;
};

// A/52 Table 5.18: 16-bit words per syncframe for even frmsizecod;
// row = frmsizecod / 2, column = fscod (48, 44.1, 32 kHz).
extern const std::array<std::array<std::uint16_t, 3>, 19> a52_frame_size_table;
// Nominal bit rates in kbit/s, one per row of a52_frame_size_table.
extern const std::array<std::uint16_t, 19> a52_nominal_bitrates;
// CRC-16 of generator x^16 + x^15 + x^2 + 1, MSB first, not reflected.
extern const std::array<std::uint16_t, 256> a52_crc16_table;
// Full-bandwidth channel count by acmod.
extern const std::array<std::int32_t, 8> a52_nfchans;
// E-AC-3 chanmap bits of each coding mode's full-bandwidth channels.
extern const std::array<std::uint16_t, 8> a52_acmod_chanmap_masks;

// Rate in Hz; 0 for a value above 5 (only the low 8 bits count).
unsigned sample_rate_hz(SampleRate rate) noexcept;
// Full-bandwidth channels of the coding mode; 0 for a value outside 0..7.
int fullbw_channel_count(Acmod acmod) noexcept;
// AC-3 syncframe size in 16-bit words for fscod 0..2 and frmsizecod 0..37.
unsigned ac3_frame_words(unsigned fscod, unsigned frmsizecod) noexcept;

// One byte through the A/52 CRC-16 register.
inline std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte) noexcept {
  return static_cast<std::uint16_t>((crc << 8) ^ a52_crc16_table[((crc >> 8) ^ byte) & 0xFF]);
}

// The CRC-16 register after running `bytes` through it from `crc`; the same
// result as crc16_update byte by byte, sixteen bytes at a time.
std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0) noexcept;

}  // namespace ac3
