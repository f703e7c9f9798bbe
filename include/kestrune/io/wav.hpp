// WAV files: reading RIFF, RF64 and BW64 WAVE (8/16/24/32-bit integer PCM,
// 32/64-bit float, also as WAVE_FORMAT_EXTENSIBLE) into float channels, and
// writing plain RIFF WAVE as 32-bit float or raw 16-bit PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/ac3/framing.hpp"

namespace ac3::io {

enum class WavError : std::uint8_t {
  kCannotOpen = 0,          // cannot open, stream already failed, a write failed, or the file cannot be replaced
  kNotWave = 1,             // no RIFF/RF64/BW64 WAVE header, no fmt or data chunk
  kUnsupportedFormat = 2,   // a sample format, or a size, the file cannot carry
  kTruncatedData = 3,       // the channels to write are missing or shorter than the first
};

std::string_view describe(WavError error) noexcept;

// A refusal of the WAV writers: the error code, which it compares equal to
// and converts to (so a caller may keep testing the code alone), and a fixed
// text naming the cause, such as the sample rate of 0 or the partial sample
// frame that the code's own text does not tell apart.
struct WavWriteError {
  WavError code = WavError::kCannotOpen;
  std::string_view cause;  // static storage

  constexpr operator WavError() const noexcept { return code; }
  friend constexpr bool operator==(const WavWriteError& error, WavError code) noexcept { return error.code == code; }
};

// The cause's text.
std::string_view describe(const WavWriteError& error) noexcept;

struct WavData {
  std::uint32_t sample_rate = 0;               // as stored in the fmt chunk
  std::vector<std::vector<float>> channels;    // file order, all of one length, nominally -1..+1
};

// Reads the stream's remaining bytes to its end. The reader is tolerant:
// chunks may come in any order, the RIFF size is not checked, and a data
// chunk shorter than declared yields the whole frames present.
[[nodiscard]] std::expected<WavData, WavError> read_wav(std::istream& in);
[[nodiscard]] std::expected<WavData, WavError> read_wav(const std::string& path);

// A 32-bit float RIFF WAVE file. Entry k of `order` names the channel
// written at position k (empty: every channel in turn); entries may repeat
// or leave channels out. The frame count is the first channel's length.
// Refused before anything is written: no channels, or an order entry naming
// no channel, or a named channel shorter than the first (kTruncatedData); a
// header field that cannot hold its value: more than 65535 channels, a block
// alignment, byte rate or data size past its field, a sample rate (and so a
// byte rate) of 0 (kUnsupportedFormat). Every refusal's cause names which;
// failing streams and files give kCannotOpen.
[[nodiscard]] std::expected<void, WavWriteError> write_wav_f32(std::ostream& out, std::span<const std::vector<float>> channels,
                                                          std::uint32_t sample_rate,
                                                          std::span<const std::size_t> order = {});
// The same into a file, replaced when it exists; a refused call creates no
// file. Where the directory takes a new file, a regular file, or a path
// where there is none, is written as a new file beside it that replaces it
// only once every byte is written and on the device, so a write that fails
// part-way (a full disk, a file size limit) leaves the old file, or none,
// and a power loss after a success the new file or the old, never a
// partial one. A file the caller may not write is refused and left as it
// was, as a plain open would refuse it. Where the directory takes no new
// file, a file the caller may write there is written in place, truncated
// first, as a plain open writes it: a write that fails part-way leaves it
// incomplete, its old contents gone. The new file keeps a replaced file's
// permission bits, else gets those the umask gives a new file; a symbolic
// link is followed and kept. A target that is not a regular file once
// links are followed (a pipe, a terminal, a device, as /dev/stdout or any
// other path) is written directly. Failures give kCannotOpen, their cause
// naming the open, the write or the replacement that failed, and whether
// a file was there or was written in place.
[[nodiscard]] std::expected<void, WavWriteError> write_wav_f32(const std::string& path,
                                                          std::span<const std::vector<float>> channels,
                                                          std::uint32_t sample_rate,
                                                          std::span<const std::size_t> order = {});

// A 16-bit PCM RIFF WAVE file holding `pcm` (interleaved little-endian
// samples in file order) unchanged. Refused before the file is opened: no
// channels (kTruncatedData, as the float writer), and sizes the header
// cannot state: those of the float writer, a sample rate of 0, and a `pcm`
// that is not a whole number of sample frames of 2 bytes a channel
// (kUnsupportedFormat). The file is written as the float writer's is.
[[nodiscard]] std::expected<void, WavWriteError> write_wav_pcm16_raw(const std::string& path, ByteSpan pcm,
                                                                std::uint32_t sample_rate, std::uint16_t channels);

}  // namespace ac3::io
