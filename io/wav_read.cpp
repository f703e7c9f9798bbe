/*
 * Reads a whole RIFF, RF64 or BW64 WAVE into memory and decodes its samples into one float vector
 * per channel. read_wav(path) opens the file and hands it to read_wav(istream), which pulls the
 * stream buffer in 64 KiB blocks and passes the bytes to parse. parse checks the RIFF and WAVE
 * tags, locates the fmt and data chunks through find_chunk, and picks a SampleFormat from the
 * format tag and bit depth. It then converts each interleaved frame with convert. Integer PCM is
 * scaled by a power of two to about [-1, 1), while float data keeps its values. Failures come back
 * as WavError values.
 */
#include <bit>
#include <cstring>
#include <fstream>
#include <istream>
#include <optional>

#include "kestrune/io/wav.hpp"

namespace ac3::io {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian values at p, and at offset `at` of a buffer.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}
std::uint16_t le16(const Bytes& b, std::uint64_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(const Bytes& b, std::uint64_t at) { return le32(b.data() + at); }
std::uint64_t le64(const Bytes& b, std::uint64_t at) { return le64(b.data() + at); }
bool tag_at(const Bytes& b, std::uint64_t at, const char (&tag)[5]) {
  // The size check comes first so that b.size() - 4 cannot wrap around on a buffer shorter than
  // four bytes.
  return b.size() >= 4 && at <= b.size() - 4 && std::memcmp(b.data() + at, tag, 4) == 0;
}

struct Chunk {
  std::uint64_t payload = 0;  // offset of the payload; its 8-byte header lies inside the buffer
  std::uint32_t size = 0;     // as declared
  // Payload bytes that both belong to the chunk and are present.
  std::uint64_t available(const Bytes& b) const { return std::min<std::uint64_t>(size, b.size() - payload); }
};

// Walks the chunk list from offset 12; when the walk does not reach the
// chunk, searches the whole buffer for its identifier.
std::optional<Chunk> find_chunk(const Bytes& b, const char (&id)[5]) {
  const std::uint64_t n = b.size();
  if (n >= 20) {
    // The walk starts past the 12-byte RIFF/WAVE header, and each chunk is an 8-byte id and size
    // followed by its payload.
    for (std::uint64_t at = 12; at + 8 <= n;) {
      const std::uint32_t size = le32(b, at + 4);
      if (tag_at(b, at, id)) return Chunk{at + 8, size};
      // 0xFFFFFFFF is the RF64 placeholder size, so the walk cannot step over such a chunk.
      if (size == 0xFFFFFFFFu) break;
      // Payloads are padded to an even length. Example: a chunk at 12 with size 5 puts the next
      // one at 12 + 8 + 5 + 1 = 26.
      const std::uint64_t next = at + 8 + size + (size & 1u);
      if (next > n) break;
      at = next;
    }
  }
  // This fallback tries every byte offset, so it still finds a chunk after a size that derailed
  // the walk.
  for (std::uint64_t at = 0; at + 8 <= n; ++at)
    if (tag_at(b, at, id)) return Chunk{at + 8, le32(b, at + 4)};
  return std::nullopt;
}

enum class SampleFormat { kU8, kS16, kS24, kS32, kF32, kF64 };

// Tag 1 is integer PCM and tag 3 is IEEE float; any other tag or depth is refused.
std::optional<SampleFormat> sample_format(std::uint16_t tag, std::uint16_t bits) {
  if (tag == 1) {
    switch (bits) {
      case 8: return SampleFormat::kU8;
      case 16: return SampleFormat::kS16;
      case 24: return SampleFormat::kS24;
      case 32: return SampleFormat::kS32;
      default: return std::nullopt;
    }
  }
  if (tag == 3) {
    if (bits == 32) return SampleFormat::kF32;
    if (bits == 64) return SampleFormat::kF64;
  }
  return std::nullopt;
}

float convert(SampleFormat format, const std::uint8_t* p) {
  switch (format) {
    // 8-bit samples are unsigned around 128: a byte of 0 maps to -1.0 and 255 maps to 127/128.
    case SampleFormat::kU8: return static_cast<float>(static_cast<int>(p[0]) - 128) * 0x1p-7f;
    case SampleFormat::kS16: return static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) * 0x1p-15f;
    case SampleFormat::kS24: {
      std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
      // This sign-extends the 24-bit value, so bytes FF FF FF give -1 and 00 00 80 give -2^23.
      if (v & 0x800000) v -= 0x1000000;
      return static_cast<float>(v) * 0x1p-23f;
    }
    case SampleFormat::kS32:
      return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(le32(p))) * 0x1p-31);
    case SampleFormat::kF32: return std::bit_cast<float>(le32(p));
    case SampleFormat::kF64: return static_cast<float>(std::bit_cast<double>(le64(p)));
  }
  return 0.0f;
}

int bytes_per_sample(SampleFormat format) {
  switch (format) {
    case SampleFormat::kU8: return 1;
    case SampleFormat::kS16: return 2;
    case SampleFormat::kS24: return 3;
    case SampleFormat::kS32: case SampleFormat::kF32: return 4;
    case SampleFormat::kF64: return 8;
  }
  return 1;
}

std::expected<WavData, WavError> parse(const Bytes& b) {
  // 44 bytes is the smallest header that holds RIFF, fmt and data.
  if (b.size() < 44) return std::unexpected(WavError::kNotWave);
  const bool wide = tag_at(b, 0, "RF64") || tag_at(b, 0, "BW64");
  if (!(tag_at(b, 0, "RIFF") || wide) || !tag_at(b, 8, "WAVE")) return std::unexpected(WavError::kNotWave);
  const auto fmt = find_chunk(b, "fmt ");
  const auto data = find_chunk(b, "data");
  if (!fmt || !data) return std::unexpected(WavError::kNotWave);

  // Only bytes that belong to the fmt chunk count towards its minimums.
  const std::uint64_t fmt_bytes = fmt->available(b);
  if (fmt_bytes < 16) return std::unexpected(WavError::kNotWave);
  std::uint16_t tag = le16(b, fmt->payload);
  const std::uint16_t channels = le16(b, fmt->payload + 2);
  const std::uint32_t sample_rate = le32(b, fmt->payload + 4);
  const std::uint16_t bits = le16(b, fmt->payload + 14);
  // 0xFFFE is WAVE_FORMAT_EXTENSIBLE: the real tag is the first two bytes of the sub-format GUID
  // at payload offset 24, which is why 26 bytes are needed.
  if (tag == 0xFFFE) {
    if (fmt_bytes < 26) return std::unexpected(WavError::kUnsupportedFormat);
    tag = le16(b, fmt->payload + 24);
  }
  if (channels == 0) return std::unexpected(WavError::kUnsupportedFormat);
  const auto format = sample_format(tag, bits);
  if (!format) return std::unexpected(WavError::kUnsupportedFormat);

  std::uint64_t data_size = data->size;
  // In RF64 and BW64 the true data size is the 64-bit field at offset 8 of ds64, which holds three
  // 8-byte sizes, hence 24 bytes. When ds64 is absent or short, the placeholder size stays.
  if (data->size == 0xFFFFFFFFu && wide) {
    const auto ds64 = find_chunk(b, "ds64");
    if (ds64 && ds64->available(b) >= 24) data_size = le64(b, ds64->payload + 8);
  }

  const std::uint64_t sample_bytes = static_cast<std::uint64_t>(bytes_per_sample(*format));
  const std::uint64_t frame_bytes = channels * sample_bytes;
  std::uint64_t frames = 0;
  // channels is at least 1 here, so frame_bytes is never 0. Only whole frames that are present are
  // read: 10 bytes of 16-bit stereo give 2 frames, and the trailing partial frame is dropped.
  if (data->payload < b.size()) frames = std::min(data_size, b.size() - data->payload) / frame_bytes;

  WavData out;
  out.sample_rate = sample_rate;
  out.channels.assign(channels, std::vector<float>(frames));
  const std::uint8_t* p = b.data() + data->payload;
  for (std::uint64_t i = 0; i < frames; ++i)
    for (std::uint16_t c = 0; c < channels; ++c, p += sample_bytes) out.channels[c][i] = convert(*format, p);
  return out;
}

}  // namespace

std::string_view describe(WavError error) noexcept {
  switch (error) {
    case WavError::kCannotOpen: return "cannot open file";
    case WavError::kNotWave: return "not a RIFF/RF64/BW64 WAVE file";
    case WavError::kUnsupportedFormat: return "unsupported WAV format (need 8/16/24/32-bit PCM or 32/64-bit float)";
    case WavError::kTruncatedData: return "truncated WAV data";
  }
  return "unknown error";
}

std::expected<WavData, WavError> read_wav(std::istream& in) {
  // A stream that has already failed, such as an ifstream that did not open, counts as unopenable.
  if (in.fail()) return std::unexpected(WavError::kCannotOpen);
  std::streambuf* buf = in.rdbuf();
  if (buf == nullptr) return std::unexpected(WavError::kNotWave);
  Bytes bytes;
  constexpr std::size_t kBlock = 1 << 16;
  try {
    for (;;) {
      const std::size_t have = bytes.size();
      // The buffer grows a block, sgetn fills it, and it shrinks back to what arrived. A short
      // read ends the loop, so a length that is an exact multiple of the block costs one extra
      // empty read.
      bytes.resize(have + kBlock);
      const std::streamsize got = buf->sgetn(reinterpret_cast<char*>(bytes.data() + have), kBlock);
      bytes.resize(have + static_cast<std::size_t>(got > 0 ? got : 0));
      if (got < static_cast<std::streamsize>(kBlock)) break;
    }
  } catch (const std::ios_base::failure&) {
    // A read error of the underlying file (a directory, an I/O error) is
    // reported like a file that cannot be opened.
    in.setstate(std::ios::badbit);
    return std::unexpected(WavError::kCannotOpen);
  }
  return parse(bytes);
}

std::expected<WavData, WavError> read_wav(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return std::unexpected(WavError::kCannotOpen);
  return read_wav(file);
}

}  // namespace ac3::io
