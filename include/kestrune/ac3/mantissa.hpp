// Mantissa quantisation, packing and unpacking (A/52 §7.3) and the decoders'
// dither for coefficients without mantissas.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/bits.hpp"

namespace ac3 {

// The quantiser tables, here because the inline quantize_mantissa,
// dequantize_mantissa and MantissaBlockWriter::add read them; not an interface.
namespace mantissa_detail {
// Levels of the symmetric quantisers, baps 0..5.
inline constexpr std::array<int, 6> kLevels = {0, 3, 5, 7, 11, 15};
// Bits of an ungrouped mantissa, baps 0..15 (0 for the grouped baps 1, 2, 4).
inline constexpr std::array<int, 16> kBits = {0, 0, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};
// 2^-(b-1) for a two's-complement field of b bits (b = 0..16).
inline constexpr std::array<double, 17> kTwosComplementScale = [] {
  std::array<double, 17> t{};
  double scale = 1.0;
  for (int b = 1; b <= 16; ++b) {
    t[static_cast<std::size_t>(b)] = scale;
    scale /= 2.0;
  }
  return t;
}();

// Both quantiser kinds as one formula, code = clamp((scale v + bias) >> shift,
// low, high) & mask, all in 64 bits: the symmetric ones (L levels) have
// scale L, bias L 2^24, shift 25, range 0..L-1; the two's-complement ones (b
// bits) scale 1, bias 2^(24-b), shift 25-b, range -2^(b-1)..2^(b-1)-1 and a
// b-bit mask. Baps outside 1..15 give 0.
struct Quantiser {
  std::int64_t scale, bias;
  int shift;
  std::int64_t low, high;
  std::uint32_t mask;
};
inline constexpr std::array<Quantiser, 16> kQuantisers = [] {
  std::array<Quantiser, 16> t{};
  for (int bap = 1; bap <= 15; ++bap) {
    Quantiser& q = t[static_cast<std::size_t>(bap)];
    if (bap <= 5) {
      const std::int64_t levels = kLevels[static_cast<std::size_t>(bap)];
      q = {levels, levels << 24, 25, 0, levels - 1, 0xFFFFFFFFu};
    } else {
      const int b = kBits[static_cast<std::size_t>(bap)];
      q = {1, std::int64_t{1} << (24 - b), 25 - b, -(std::int64_t{1} << (b - 1)), (std::int64_t{1} << (b - 1)) - 1,
           (std::uint32_t{1} << b) - 1};
    }
  }
  return t;
}();
}  // namespace mantissa_detail

// Quantises a 25-bit fixed-point mantissa (in [-1, 1)) for bap 1..15; other
// baps give 0. Symmetric (bap 1..5, L levels): floor(L (v + 2^24) / 2^25)
// within 0..L-1; two's complement (b bits): (v + 2^(24-b)) >> (25-b) within
// the b-bit range, as a b-bit field. Inline and without branches on the bap:
// it runs once per coded mantissa.
inline std::uint32_t quantize_mantissa(std::int32_t mantissa, int bap) noexcept {
  const auto& q = mantissa_detail::kQuantisers[static_cast<std::size_t>(bap) & 15];
  const std::int64_t code = (q.scale * mantissa + q.bias) >> q.shift;
  const std::int64_t clamped = code < q.low ? q.low : code > q.high ? q.high : code;
  return (bap >= 1 && bap <= 15) ? static_cast<std::uint32_t>(clamped) & q.mask : 0;
}

// The value a mantissa code of bap 1..15 stands for; 0 for other baps.
// Inline: the decoders call it once per coded mantissa.
inline double dequantize_mantissa(std::uint32_t code, int bap) noexcept {
  if (bap >= 1 && bap <= 5) {
    const std::int64_t levels = mantissa_detail::kLevels[static_cast<std::size_t>(bap)];
    return static_cast<double>(2 * static_cast<std::int64_t>(code) - (levels - 1)) / static_cast<double>(levels);
  }
  if (bap >= 6 && bap <= 15) {
    const int b = mantissa_detail::kBits[static_cast<std::size_t>(bap)];
    // The code's low b bits as a signed number: moved to the top of a
    // 32-bit word and shifted back arithmetically.
    const auto value = static_cast<std::int32_t>(code << (32 - b)) >> (32 - b);
    // Times 2^-(b-1): exact, as the division by 2^(b-1) is.
    return static_cast<double>(value) * mantissa_detail::kTwosComplementScale[static_cast<std::size_t>(b)];
  }
  return 0.0;
}

// Collects one audio block's mantissa fields in stream order. Baps 1, 2 and 4
// share one code among three, three and two mantissas; the code takes the
// place of the group's first mantissa. Capacity survives reset().
class MantissaBlockWriter {
 public:
  struct PendingGroup {
    std::int32_t word = -1;  // index of the word reserved for the group code
    std::int32_t count = 0;  // codes collected
    std::int32_t levels = 0;
    std::array<std::uint32_t, 3> codes{};
  };
  // Trivial, so that add_channel can make its words in uninitialised room;
  // Word{} is zero.
  struct Word {
    std::int32_t bits;
    std::uint32_t code;
    friend bool operator==(const Word&, const Word&) = default;
  };

  void reset() noexcept;
  // Room for `words` words, so that blocks up to that size never allocate.
  void reserve(std::size_t words) { words_.reserve(words); }
  // Inline, with the group shapes as constants: it runs once per mantissa.
  void add(std::int32_t mantissa, int bap) {
    if (bap <= 0 || bap > 15) return;
    const std::uint32_t code = quantize_mantissa(mantissa, bap);
    switch (bap) {
      case 1: add_to_group<3>(bap1_, code, 5); return;
      case 2: add_to_group<3>(bap2_, code, 7); return;
      case 4: add_to_group<2>(bap4_, code, 7); return;
      default: add_raw(code, mantissa_detail::kBits[static_cast<std::size_t>(bap)]); return;
    }
  }
  // Group sizes other than 2 and 3 act as the nearer of the two.
  void add_grouped(PendingGroup& group, std::uint32_t code, int group_size, int bits) {
    if (group_size >= 3) {
      add_to_group<3>(group, code, bits);
    } else {
      add_to_group<2>(group, code, bits);
    }
  }
  static std::uint32_t pack_group(const PendingGroup& group, int group_size) noexcept {
    const auto& c = group.codes;
    if (group_size < 3) return 11u * c[0] + c[1];
    const auto l = static_cast<std::uint32_t>(group.levels);
    return l * l * c[0] + l * c[1] + c[2];
  }
  // A field of `bits` bits written as is (the high-efficiency codes).
  void add_raw(std::uint32_t code, int bits) {
    if (bits <= 0) return;
    words_.push_back({bits, code});
    total_ += bits;
  }
  // Completes partly filled groups with zero codes.
  void finish_block() noexcept;

  // add(fixed[k] * 2^exponents[k], baps[k]) for k in [begin, end): one
  // channel's mantissas from their 25-bit fixed-point coefficients, which the
  // exponents scale into [-1, 1). The same words as those calls, written into
  // room made once for the channel rather than appended one by one.
  void add_channel(const std::int32_t* fixed, const std::uint8_t* exponents, const std::uint8_t* baps, int begin,
                   int end);

  const std::vector<Word>& words() const noexcept { return words_; }
  int total() const noexcept { return total_; }

 private:
  // add_grouped for a group of kSize codes.
  template <int kSize>
  void add_to_group(PendingGroup& group, std::uint32_t code, int bits) {
    if (group.count <= 0 || group.count >= kSize) {
      // First mantissa of a group: its word holds the place of the whole group.
      group.count = 0;
      group.codes = {};
      group.word = static_cast<std::int32_t>(words_.size());
      words_.push_back({bits, 0});
      total_ += bits;
    }
    group.codes[static_cast<std::size_t>(group.count)] = code;
    ++group.count;
    if (group.count == kSize) {
      if (group.word >= 0 && static_cast<std::size_t>(group.word) < words_.size()) {
        words_[static_cast<std::size_t>(group.word)].code = pack_group(group, kSize);
      }
      group.word = -1;
      group.count = 0;
    }
  }

  PendingGroup bap1_{-1, 0, 3, {}};
  PendingGroup bap2_{-1, 0, 5, {}};
  PendingGroup bap4_{-1, 0, 11, {}};
  std::vector<Word> words_;
  std::int32_t total_ = 0;
};

// Bits of a block's mantissas, one bap span per coded channel (baps 0..15).
int mantissa_bits_per_block(std::span<const std::span<const std::uint8_t>> baps) noexcept;

// Reads one audio block's mantissa codes in stream order; zero-initialised it
// is ready. Make a fresh one for every block.
struct MantissaBlockReader {
  struct Cache {
    std::int32_t left = 0;
    std::array<std::uint32_t, 2> codes{};
  };

  // Inline: it runs once per coded mantissa, and the fixed group shapes let
  // the compiler split group codes without dividing.
  std::uint32_t read(BitReader& reader, int bap) noexcept {
    switch (bap) {
      case 0: return 0;
      case 1: return read_fixed_group<3, 3, 5>(bap1, reader);
      case 2: return read_fixed_group<5, 3, 7>(bap2, reader);
      case 4: return read_fixed_group<11, 2, 7>(bap4, reader);
      case 3: return reader.read(3);
      default:
        if (bap < 0 || bap > 15) return 0;
        return reader.read(bap == 14 ? 14 : bap == 15 ? 16 : bap - 1);
    }
  }
  static std::uint32_t read_group(Cache& cache, BitReader& reader, int bits, int levels, int group_size) noexcept;

  // read_group for one of the three fixed shapes (levels L, group size, bits).
  template <std::uint32_t L, int kSize, int kBitsPerGroup>
  static std::uint32_t read_fixed_group(Cache& cache, BitReader& reader) noexcept {
    if (cache.left > 0 && cache.left < kSize) {
      const int index = kSize - 1 - cache.left;
      --cache.left;
      return cache.codes[static_cast<std::size_t>(index)];
    }
    const std::uint32_t v = reader.read(kBitsPerGroup);
    if constexpr (kSize == 3) {
      cache.codes = {(v % (L * L)) / L, v % L};
      cache.left = 2;
      return v / (L * L);
    } else {
      cache.codes = {v % L, 0};
      cache.left = 1;
      return v / L;
    }
  }

  Cache bap1{};
  Cache bap2{};
  Cache bap4{};
};

// 32-bit xorshift noise for coefficients with bap 0, in [-0.707, 0.707].
struct DitherGenerator {
  static constexpr double kScale = 0.707;
  std::uint32_t state = 0x6C8E9CF7u;

  double next() noexcept {
    state = a52::xorshift32(state);
    return (state / 4294967295.0 * 2.0 - 1.0) * kScale;
  }
};

}  // namespace ac3
