// The hash that pins coded bytes and decoded PCM in the output tests: a
// change meant only to make a coder faster must leave every hash as it was.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace ac3::test {

// 64-bit FNV-1a over bytes; floats are hashed by their bits, little end first.
struct OutputHash {
  std::uint64_t value = 0xcbf29ce484222325ull;
  void add(std::uint8_t byte) noexcept {
    value ^= byte;
    value *= 0x100000001b3ull;
  }
  void add_bytes(std::span<const std::uint8_t> bytes) noexcept {
    for (std::uint8_t b : bytes) add(b);
  }
  void add_floats(std::span<const float> samples) noexcept {
    for (float x : samples) {
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
      for (int k = 0; k < 4; ++k) add(static_cast<std::uint8_t>(bits >> (8 * k)));
    }
  }
};

// The hash as it would be written into a test's table.
inline std::string hash_text(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace ac3::test
