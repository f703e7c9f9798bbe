// Test-side builders of WAVE files in memory, chunk by chunk, and a
// temporary directory that removes itself.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace ac3::test {

using WavBytes = std::vector<std::uint8_t>;

inline void put_le(WavBytes& b, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
}

inline void put_tag(WavBytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// A chunk with the given declared size (default: the payload's), its
// payload and, for an odd declared size, a pad byte when `pad` is set.
inline WavBytes chunk(const char* id, const WavBytes& payload, std::optional<std::uint32_t> declared = {},
                      bool pad = true) {
  WavBytes b;
  put_tag(b, id);
  const std::uint32_t size = declared.value_or(static_cast<std::uint32_t>(payload.size()));
  put_le(b, size, 4);
  b.insert(b.end(), payload.begin(), payload.end());
  if (pad && (size & 1) && size == payload.size()) b.push_back(0);
  return b;
}

// The 16-byte fmt payload, plus the extensible part when sub_format is set.
inline WavBytes fmt_payload(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                            std::optional<std::uint16_t> sub_format = {}) {
  WavBytes b;
  put_le(b, tag, 2);
  put_le(b, channels, 2);
  put_le(b, rate, 4);
  put_le(b, static_cast<std::uint64_t>(rate) * channels * bits / 8, 4);
  put_le(b, channels * bits / 8, 2);
  put_le(b, bits, 2);
  if (sub_format) {
    put_le(b, 22, 2);    // cbSize
    put_le(b, bits, 2);  // valid bits
    put_le(b, 0, 4);     // channel mask
    put_le(b, *sub_format, 2);
    const std::uint8_t rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                   0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), rest, rest + 14);
  }
  return b;
}

// A file: the 12-byte header then the chunks as given.
inline WavBytes wave_file(std::initializer_list<WavBytes> chunks, const char* riff = "RIFF") {
  WavBytes b;
  put_tag(b, riff);
  std::size_t size = 4;
  for (const WavBytes& c : chunks) size += c.size();
  put_le(b, size, 4);
  put_tag(b, "WAVE");
  for (const WavBytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-io-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace ac3::test
