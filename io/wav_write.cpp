/*
 * Writes 32-bit float WAVE files from float channel vectors, and 16-bit PCM WAVE files from raw
 * bytes, both with a plain 44-byte RIFF header. Each public writer runs all its refusals
 * (check_f32, check_header, the frame checks) before any byte is written. It then emits the header
 * that header() builds, followed by the samples. The stream writer writes directly and reports the
 * stream's failure. The path writers go through write_to_file, which turns each detail::write_file
 * failure into a cause string. A WavWriteError carries a code and a cause, and describe prefers
 * the cause.
 */
#include <array>
#include <bit>
#include <functional>
#include <numeric>
#include <ostream>

#include "io/file_output.hpp"
#include "kestrune/io/wav.hpp"

namespace ac3::io {
namespace {

// Largest data chunk whose RIFF size (36 + data) still fits 32 bits.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

// The header fields header() writes; data_bytes is the data chunk size, which also fixes the RIFF
// size.
struct Format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits = 0;
  std::uint32_t data_bytes = 0;
};

using Refusal = std::unexpected<WavWriteError>;

Refusal refuse(WavError code, std::string_view cause) { return Refusal(WavWriteError{code, cause}); }

// The first header field that cannot hold its value for n channels of `bits`
// and `data_bytes` bytes of samples. A sample rate of 0 states a byte rate
// of 0, by which no reader can time the samples.
std::expected<void, WavWriteError> check_header(std::uint64_t channels, std::uint32_t sample_rate, int bits,
                                                std::uint64_t data_bytes) {
  // bits / 8 is the bytes of one sample: 32 bits give 4, so stereo float has a block alignment of
  // 8.
  const std::uint64_t block_align = channels * static_cast<std::uint64_t>(bits / 8);
  if (channels > 0xFFFF) {
    return refuse(WavError::kUnsupportedFormat, "more than 65535 channels: the channel count has 16 bits");
  }
  if (block_align > 0xFFFF) {
    return refuse(WavError::kUnsupportedFormat,
                  "a sample frame of more than 65535 bytes: the block alignment has 16 bits");
  }
  if (sample_rate == 0) {
    return refuse(WavError::kUnsupportedFormat,
                  "a sample rate of 0 Hz: the header would state a byte rate of 0, by which no reader can time the "
                  "samples");
  }
  // block_align is at most 0xFFFF here, so the 64-bit product cannot overflow. Example: 48000 Hz
  // stereo float gives 48000 * 8 = 384000.
  if (sample_rate * block_align > 0xFFFFFFFFull) {
    return refuse(WavError::kUnsupportedFormat,
                  "the byte rate (sample rate times the bytes of a sample frame) passes its 32 bits");
  }
  // kMaxDataBytes leaves room for the 36 bytes the RIFF size adds to the data size.
  if (data_bytes > kMaxDataBytes) {
    return refuse(WavError::kUnsupportedFormat, "more sample data than the 32-bit RIFF and data sizes can state");
  }
  return {};
}

std::array<char, 44> header(const Format& f) {
  std::array<char, 44> h{};
  const auto put = [&h](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) h[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  const auto tag = [&h](std::size_t at, const char (&id)[5]) {
    for (std::size_t i = 0; i < 4; ++i) h[at + i] = id[i];
  };
  const std::uint32_t block_align = static_cast<std::uint32_t>(f.channels) * (f.bits / 8u);
  tag(0, "RIFF");
  // 36 covers "WAVE" (4), the fmt chunk (8 + 16) and the data chunk header (8). The callers'
  // checks keep this sum from wrapping.
  put(4, 36 + f.data_bytes, 4);
  tag(8, "WAVE");
  tag(12, "fmt ");
  put(16, 16, 4);
  put(20, f.tag, 2);
  put(22, f.channels, 2);
  put(24, f.sample_rate, 4);
  // check_header has bounded this product to 32 bits before any header is built.
  put(28, f.sample_rate * block_align, 4);
  put(32, block_align, 2);
  put(34, f.bits, 2);
  tag(36, "data");
  put(40, f.data_bytes, 4);
  return h;
}

// The channel order to write: `order`, or every channel in turn.
std::vector<std::size_t> effective_order(std::span<const std::vector<float>> channels,
                                         std::span<const std::size_t> order) {
  // The caller's order is used as given, so a channel named twice is written twice.
  if (!order.empty()) return {order.begin(), order.end()};
  std::vector<std::size_t> all(channels.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return all;
}

// Refusals of the float writer, all decided before anything is written.
std::expected<void, WavWriteError> check_f32(std::span<const std::vector<float>> channels, std::uint32_t sample_rate,
                                             const std::vector<std::size_t>& order) {
  if (channels.empty()) return refuse(WavError::kTruncatedData, "no channels to write (a channel count of 0)");
  // The first channel sets the frame count even when order skips it; longer channels are cut to
  // it.
  const std::uint64_t frames = channels.front().size();
  for (const std::size_t index : order) {
    if (index >= channels.size()) {
      return refuse(WavError::kTruncatedData, "the channel order names a channel that is not given");
    }
    if (channels[index].size() < frames) {
      return refuse(WavError::kTruncatedData,
                    "a channel to write is shorter than the first, whose length is the frame count");
    }
  }
  // With at most 65535 channels and frames capped near 2^32 the product stays far below 2^64.
  if (order.size() > 0xFFFF) return check_header(order.size(), sample_rate, 32, 0);
  // A frame count past kMaxDataBytes becomes kMaxDataBytes + 1, which check_header refuses.
  // Otherwise frames (about 2^32 at most) times at most 65535 channels times 4 stays far below
  // 2^64.
  const std::uint64_t data_bytes = frames > kMaxDataBytes ? kMaxDataBytes + 1 : frames * order.size() * 4;
  return check_header(order.size(), sample_rate, 32, data_bytes);
}

// The header and the interleaved samples of a call check_f32 passed; the
// writing stops at the first failure, which the stream keeps.
void write_f32(std::ostream& out, std::span<const std::vector<float>> channels, std::uint32_t sample_rate,
               const std::vector<std::size_t>& order) {
  const std::size_t frames = channels.front().size();
  const std::size_t n = order.size();
  // These narrowing casts keep their values only because check_f32 held n to 65535 and the data
  // size to kMaxDataBytes.
  Format f{3, static_cast<std::uint16_t>(n), sample_rate, 32, static_cast<std::uint32_t>(frames * n * 4)};
  const auto h = header(f);
  out.write(h.data(), static_cast<std::streamsize>(h.size()));

  // Interleaved through a buffer of whole frames, little-endian.
  constexpr std::size_t kBufferBytes = 1 << 16;
  // Example: 2 channels give 65536 / 8 = 8192 frames a block. Past 16384 channels a block is one
  // frame, and the buffer is larger than 64 KiB.
  const std::size_t frames_per_block = std::max<std::size_t>(1, kBufferBytes / (n * 4));
  std::vector<char> buffer(frames_per_block * n * 4);
  // Testing `out` stops the loop after the first failed write instead of formatting the rest.
  for (std::size_t first = 0; first < frames && out; first += frames_per_block) {
    const std::size_t count = std::min(frames_per_block, frames - first);
    char* p = buffer.data();
    for (std::size_t i = first; i < first + count; ++i)
      for (const std::size_t c : order) {
        const auto bits = std::bit_cast<std::uint32_t>(channels[c][i]);
        // Bytes go out least significant first, whatever the host's byte order.
        for (int b = 0; b < 4; ++b) *p++ = static_cast<char>((bits >> (8 * b)) & 0xFF);
      }
    // The last block may be partial, so only the filled part of the buffer is written.
    out.write(buffer.data(), p - buffer.data());
  }
}

constexpr std::string_view kWriteFailed = "writing the file failed";

// The file at `path` written through detail::write_file, refused with the
// cause of its failure.
std::expected<void, WavWriteError> write_to_file(const std::string& path,
                                                 const std::function<void(std::ostream&)>& fill) {
  using detail::FileOutputFailure;
  // write_file returns nullopt when the file was written and put in place.
  const std::optional<FileOutputFailure> failure = detail::write_file(path, fill);
  if (!failure) return {};
  switch (*failure) {
    case FileOutputFailure::kOpen: return refuse(WavError::kCannotOpen, "cannot open the file for writing");
    case FileOutputFailure::kReadOnly:
      return refuse(WavError::kCannotOpen, "the file at the path is read-only to the caller and is left as it was");
    case FileOutputFailure::kWriteDirect: return refuse(WavError::kCannotOpen, kWriteFailed);
    case FileOutputFailure::kWriteInPlace:
      return refuse(WavError::kCannotOpen,
                    "writing the file failed part-way; the file at the path was written in place and is incomplete");
    case FileOutputFailure::kWrite:
      return refuse(WavError::kCannotOpen, "writing the file failed; the file it was to replace is left as it was");
    case FileOutputFailure::kWriteNew:
      return refuse(WavError::kCannotOpen, "writing the file failed; nothing was written at the path");
    case FileOutputFailure::kReplace:
      return refuse(WavError::kCannotOpen,
                    "the written file cannot replace the one at the path, which is left as it was");
    case FileOutputFailure::kPlaceNew:
      return refuse(WavError::kCannotOpen, "the written file cannot be put at the path; nothing was written there");
  }
  // Reached only for a failure value outside the cases above.
  return refuse(WavError::kCannotOpen, kWriteFailed);
}

}  // namespace

std::string_view describe(const WavWriteError& error) noexcept {
  // An empty cause falls back to the generic text of the code.
  return error.cause.empty() ? describe(error.code) : error.cause;
}

std::expected<void, WavWriteError> write_wav_f32(std::ostream& out, std::span<const std::vector<float>> channels,
                                            std::uint32_t sample_rate, std::span<const std::size_t> order) {
  const auto effective = effective_order(channels, order);
  // Argument refusals come before the stream check, so a bad call is reported as such even on a
  // failed stream.
  if (auto ok = check_f32(channels, sample_rate, effective); !ok) return ok;
  if (out.fail()) return refuse(WavError::kCannotOpen, "the output stream had already failed");
  write_f32(out, channels, sample_rate, effective);
  // Flushing brings buffered write errors into fail() before success is reported.
  out.flush();
  if (out.fail()) return refuse(WavError::kCannotOpen, kWriteFailed);
  return {};
}

std::expected<void, WavWriteError> write_wav_f32(const std::string& path, std::span<const std::vector<float>> channels,
                                            std::uint32_t sample_rate, std::span<const std::size_t> order) {
  const auto effective = effective_order(channels, order);
  // The checks run before write_to_file, so a refused call never touches the path.
  if (auto ok = check_f32(channels, sample_rate, effective); !ok) return ok;
  return write_to_file(path, [&](std::ostream& out) { write_f32(out, channels, sample_rate, effective); });
}

std::expected<void, WavWriteError> write_wav_pcm16_raw(const std::string& path, ByteSpan pcm, std::uint32_t sample_rate,
                                                  std::uint16_t channels) {
  // A header of no channels states a block alignment of 0: no reader can
  // step through its frames.
  if (channels == 0) {
    return refuse(WavError::kTruncatedData, "a channel count of 0: the header's block alignment would be 0");
  }
  // Here channels is at least 1, so the modulo below cannot divide by zero.
  if (auto fits = check_header(channels, sample_rate, 16, pcm.size()); !fits) return fits;
  // The header counts whole sample frames (block alignment): a partial one
  // at the end is a size it cannot state, which readers stumble over.
  if (pcm.size() % (2u * channels) != 0) {
    return refuse(WavError::kUnsupportedFormat,
                  "the 16-bit PCM ends in a partial sample frame: its size is not a whole number of frames of 2 "
                  "bytes per channel");
  }
  const auto h = header({1, channels, sample_rate, 16, static_cast<std::uint32_t>(pcm.size())});
  return write_to_file(path, [&](std::ostream& out) {
    out.write(h.data(), static_cast<std::streamsize>(h.size()));
    // The PCM bytes are written as given; their byte order is the caller's.
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
  });
}

}  // namespace ac3::io
