// Most-significant-bit-first bit reader and writer for A/52 syntax.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

namespace ac3 {

// A bit cursor over a read-only byte span. Reading past the end yields zero
// bits and sets the overrun flag, which the decoders turn into kTruncated.
class BitReader {
 public:
  BitReader() noexcept = default;
  explicit BitReader(std::span<const std::uint8_t> bytes) noexcept
      : data_(bytes.data()), size_(bytes.size()) {}

  // The next n bits (0 <= n <= 32), first bit most significant.
  std::uint32_t read(int n) noexcept {
    if (n <= 0) return 0;
    const std::uint64_t byte = position_ >> 3;
    if (byte + 8 <= size_) {
      // Fast path: one big-endian load holds the field (n <= 32, offset <= 7).
      std::uint64_t window;
      std::memcpy(&window, data_ + byte, 8);
      window = __builtin_bswap64(window) << (position_ & 7);
      position_ += static_cast<std::uint64_t>(n);
      return static_cast<std::uint32_t>(window >> (64 - n));
    }
    const std::uint64_t end_bits = size_ * 8;
    if (position_ + static_cast<std::uint64_t>(n) <= end_bits) {
      // Near the end: gather the bytes that hold the field.
      const std::uint64_t first = position_ >> 3;
      const int shift = static_cast<int>(position_ & 7);
      std::uint64_t window = 0;
      const std::uint64_t last = (position_ + static_cast<std::uint64_t>(n) - 1) >> 3;
      for (std::uint64_t i = first; i <= last; ++i) window = (window << 8) | data_[i];
      const int bits_in_window = static_cast<int>((last - first + 1) * 8);
      window >>= (bits_in_window - shift - n);
      position_ += static_cast<std::uint64_t>(n);
      return static_cast<std::uint32_t>(window & ((std::uint64_t{1} << n) - 1));
    }
    // Slow path: the field runs off the end; missing bits read as zero.
    std::uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
      value <<= 1;
      if ((position_ >> 3) < size_) {
        value |= (data_[position_ >> 3] >> (7 - (position_ & 7))) & 1u;
        ++position_;
      } else {
        overrun_ = true;
      }
    }
    return value;
  }

  // Advances n bits; a negative or zero count does nothing. Stops at the end
  // and sets overrun when fewer than n bits remain.
  void skip(std::int64_t n) noexcept {
    if (n <= 0) return;
    const std::uint64_t end_bits = size_ * 8;
    const std::uint64_t remaining = end_bits > position_ ? end_bits - position_ : 0;
    if (static_cast<std::uint64_t>(n) > remaining) {
      position_ = end_bits;
      overrun_ = true;
    } else {
      position_ += static_cast<std::uint64_t>(n);
    }
  }

  std::uint64_t position() const noexcept { return position_; }
  bool overrun() const noexcept { return overrun_; }
  std::uint64_t size() const noexcept { return size_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  bool overrun_ = false;
};

// Appends MSB-first fields to a growing byte vector.
class BitWriter {
 public:
  // Appends the low `bits` bits of value (0 <= bits <= 32). The caller
  // guarantees value < 2^bits.
  void put(std::uint32_t value, int bits) {
    if (bits <= 0) return;
    accumulator_ = (accumulator_ << bits) | value;
    pending_ += bits;
    while (pending_ >= 8) {
      pending_ -= 8;
      bytes_.push_back(static_cast<std::uint8_t>((accumulator_ >> pending_) & 0xFF));
    }
  }

  // put(f.code, f.bits) for every field of `fields` in order (bits 0..32,
  // code below 2^bits): the same bytes. The fields gather in a local
  // accumulator and leave it 32 bits at a time through a buffer on the
  // stack, rather than a byte at a time into the vector; for the long runs
  // of short fields a block's mantissas make.
  template <class Field>
  void put_fields(std::span<const Field> fields) {
    put_run(fields.size(), [&](std::size_t i) {
      return Pair{static_cast<std::uint32_t>(fields[i].code), static_cast<int>(fields[i].bits)};
    });
  }
  // put(v, bits) for every value of `values` in order, the same way.
  template <class Value>
  void put_each(std::span<const Value> values, int bits) {
    put_run(values.size(), [&](std::size_t i) { return Pair{static_cast<std::uint32_t>(values[i]), bits}; });
  }

  std::uint64_t bit_count() const noexcept { return bytes_.size() * 8 + static_cast<std::uint64_t>(pending_); }

  void pad_to_byte() {
    if (pending_ != 0) put(0, 8 - pending_);
  }

  const std::vector<std::uint8_t>& bytes() const& noexcept { return bytes_; }
  std::vector<std::uint8_t> bytes() && noexcept { return std::move(bytes_); }
  int pending() const noexcept { return pending_; }

  // Empties the writer, keeping the byte vector's capacity.
  void clear() noexcept {
    bytes_.clear();
    accumulator_ = 0;
    pending_ = 0;
  }
  void reserve(std::size_t n) { bytes_.reserve(n); }

 private:
  struct Pair {
    std::uint32_t code;
    int bits;
  };

  // The fields field(0) .. field(count - 1) through a local accumulator.
  template <class FieldAt>
  void put_run(std::size_t count, FieldAt&& field) {
    constexpr std::size_t kBuffer = 256;
    std::uint8_t buffer[kBuffer];
    std::size_t used = 0;
    std::uint64_t acc = accumulator_;
    int pending = pending_;  // below 8 between calls, below 32 between fields
    for (std::size_t i = 0; i < count; ++i) {
      const Pair f = field(i);
      if (f.bits <= 0) continue;
      acc = (acc << f.bits) | f.code;
      pending += f.bits;
      // The top 32 bits go to the buffer whether or not they are complete,
      // and count only when they are: no branch that follows the widths.
      const bool full = pending >= 32;
      pending -= full ? 32 : 0;
      const std::uint32_t word = __builtin_bswap32(static_cast<std::uint32_t>(acc >> pending));
      std::memcpy(buffer + used, &word, sizeof word);
      used += full ? 4 : 0;
      if (used == kBuffer) {
        bytes_.insert(bytes_.end(), buffer, buffer + used);
        used = 0;
      }
    }
    while (pending >= 8) {
      pending -= 8;
      buffer[used++] = static_cast<std::uint8_t>(acc >> pending);
    }
    bytes_.insert(bytes_.end(), buffer, buffer + used);
    accumulator_ = acc;
    pending_ = pending;
  }

  std::vector<std::uint8_t> bytes_;
  std::uint64_t accumulator_ = 0;
  std::int32_t pending_ = 0;
};

}  // namespace ac3
