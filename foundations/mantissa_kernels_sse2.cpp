// The run decoder's tallies and split of a range's baps sixteen baps at a
// time on 128-bit vectors, the last baps one at a time.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "foundations/mantissa_kernels_internal.hpp"

namespace ac3::foundations_detail {
namespace {

// Set bits of each byte value.
constexpr std::array<std::uint8_t, 256> kBitCount = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t m = 0; m < 256; ++m) t[m] = static_cast<std::uint8_t>(std::popcount(m));
  return t;
}();

// For each mask of eight bins, the places of its set bits in order, one
// byte each, in a little-endian word (unused bytes zero).
constexpr std::array<std::uint64_t, 256> kSetPlaces = [] {
  std::array<std::uint64_t, 256> t{};
  for (std::size_t m = 0; m < 256; ++m) {
    int n = 0;
    for (std::uint64_t i = 0; i < 8; ++i) {
      if ((m >> i) & 1u) t[m] |= i << (8 * n++);
    }
  }
  return t;
}();

}  // namespace

int sse2_zero_baps(const std::uint8_t* baps, int begin, int end) noexcept {
  int zeros = 0;
  int k = begin;
  for (; k + 16 <= end; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(baps + k));
    const auto zero = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    zeros += kBitCount[zero & 0xFFu] + kBitCount[zero >> 8];
  }
  for (; k < end; ++k) zeros += baps[k] == 0 ? 1 : 0;
  return zeros;
}

int sse2_bap_changes(const std::uint8_t* baps, int begin, int end) noexcept {
  int changes = 0;
  int k = begin;
  for (; k + 17 <= end; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(baps + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(baps + k + 1));
    const auto same = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
    changes += 16 - kBitCount[same & 0xFFu] - kBitCount[same >> 8];
  }
  for (; k + 1 < end; ++k) changes += baps[k] != baps[k + 1] ? 1 : 0;
  return changes;
}

// Eight bins at a time without a jump on the baps: each list takes a word
// of eight places, of which as many count as the mask has bits.
SplitCounts sse2_split_silent(const std::uint8_t* baps, int begin, int end, std::uint8_t* silent_at,
                              std::uint8_t* coded_at) noexcept {
  int ns = 0;
  int nc = 0;
  int k = begin;
  const auto put = [](std::uint8_t* at, int& n, unsigned mask, int place) noexcept {
    const std::uint64_t word = kSetPlaces[mask] + 0x0101010101010101ull * static_cast<std::uint64_t>(place);
    std::memcpy(at + n, &word, 8);
    n += kBitCount[mask];
  };
  for (; k + 16 <= end; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(baps + k));
    const auto zero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    const int place = k - begin;
    put(silent_at, ns, zero & 0xFFu, place);
    put(coded_at, nc, ~zero & 0xFFu, place);
    put(silent_at, ns, (zero >> 8) & 0xFFu, place + 8);
    put(coded_at, nc, (~zero >> 8) & 0xFFu, place + 8);
  }
  for (; k < end; ++k) {
    const auto place = static_cast<std::uint8_t>(k - begin);
    silent_at[ns] = place;
    coded_at[nc] = place;
    ns += baps[k] == 0 ? 1 : 0;
    nc += baps[k] != 0 ? 1 : 0;
  }
  return {ns, nc};
}

constinit const MantissaKernels kSse2MantissaKernels = {
    portable_quantize_mantissas,
    sse2_zero_baps,
    sse2_bap_changes,
    sse2_split_silent,
};

}  // namespace ac3::foundations_detail
