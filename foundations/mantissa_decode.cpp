// The decoders' mantissa kernel: codes to coefficients per run of equal baps.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "kestrune/ac3/mantissa.hpp"

namespace ac3 {
namespace {

// 2^-e for the exponents 0..24.
constexpr std::array<double, 25> kExponentScale = [] {
  std::array<double, 25> t{};
  double v = 1.0;
  for (double& x : t) {
    x = v;
    v /= 2.0;
  }
  return t;
}();

// Dequantised values of every code a field of the small quantisers can hold:
// the three values of each 5-bit bap-1 and 7-bit bap-2 group code, the two
// of each 7-bit bap-4 code, and the 3-bit bap-3 and 4-bit bap-5 codes. Codes
// the quantisers never write (group codes past 26, 124 and 120) split as the
// code-by-code reader splits them.
struct SmallTables {
  std::array<std::array<double, 3>, 32> bap1{};
  std::array<std::array<double, 3>, 128> bap2{};
  std::array<std::array<double, 3>, 128> bap4{};
  std::array<double, 8> bap3{};
  std::array<double, 16> bap5{};
};

const SmallTables kSmall = [] {
  SmallTables t;
  for (std::uint32_t v = 0; v < 32; ++v) {
    t.bap1[v] = {dequantize_mantissa(v / 9, 1), dequantize_mantissa(v % 9 / 3, 1), dequantize_mantissa(v % 3, 1)};
  }
  for (std::uint32_t v = 0; v < 128; ++v) {
    t.bap2[v] = {dequantize_mantissa(v / 25, 2), dequantize_mantissa(v % 25 / 5, 2), dequantize_mantissa(v % 5, 2)};
    t.bap4[v] = {dequantize_mantissa(v / 11, 4), dequantize_mantissa(v % 11, 4), 0.0};
  }
  for (std::uint32_t v = 0; v < 8; ++v) t.bap3[v] = dequantize_mantissa(v, 3);
  for (std::uint32_t v = 0; v < 16; ++v) t.bap5[v] = dequantize_mantissa(v, 5);
  return t;
}();

// The end of the run of baps equal to baps[k] within [k, end), eight baps
// compared at a time.
inline int run_end(const std::uint8_t* baps, int k, int end) noexcept {
  const std::uint8_t bap = baps[k];
  int j = k + 1;
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t pattern = 0x0101010101010101ull * bap;
    for (; j + 8 <= end; j += 8) {
      std::uint64_t word;
      std::memcpy(&word, baps + j, 8);
      const std::uint64_t diff = word ^ pattern;
      if (diff != 0) return j + std::countr_zero(diff) / 8;
    }
  }
  while (j < end && baps[j] == bap) ++j;
  return j;
}

// Calls put with `count` consecutive fields of kBits bits in stream order,
// taking as many fields as fit in 32 bits with one read. A read covers only
// fields that are wanted, so a stream that ends early reads as zeros and
// flags the overrun exactly as field-by-field reads would.
template <int kBits, typename Put>
inline void for_each_field(BitReader& reader, int count, Put&& put) noexcept {
  constexpr int kPerRead = 32 / kBits;
  constexpr std::uint32_t kMask = (std::uint32_t{1} << kBits) - 1;
  for (; count >= kPerRead; count -= kPerRead) {
    const std::uint32_t chunk = reader.read(kPerRead * kBits);
    for (int i = kPerRead - 1; i >= 0; --i) put((chunk >> (i * kBits)) & kMask);
  }
  if (count > 0) {
    const std::uint32_t chunk = reader.read(count * kBits);
    for (int i = count - 1; i >= 0; --i) put((chunk >> (i * kBits)) & kMask);
  }
}

// A run of a grouped bap: the pending values first, then whole groups, then
// the first values of a group that continues in a later run.
template <int kSize, int kBits, std::size_t kCodes>
int decode_grouped(MantissaRunDecoder::Pending& pending, const std::array<std::array<double, 3>, kCodes>& table,
                   BitReader& reader, const std::uint8_t* exps, int k, int stop, double* coef) noexcept {
  for (; pending.left > 0 && k < stop; ++k) {
    coef[k] = pending.values[static_cast<std::size_t>(kSize - pending.left)] * kExponentScale[exps[k]];
    --pending.left;
  }
  const int groups = k < stop ? (stop - k) / kSize : 0;
  for_each_field<kBits>(reader, groups, [&](std::uint32_t code) {
    const std::array<double, 3>& g = table[code];
    for (int i = 0; i < kSize; ++i) coef[k + i] = g[static_cast<std::size_t>(i)] * kExponentScale[exps[k + i]];
    k += kSize;
  });
  if (k < stop) {
    pending.values = table[reader.read(kBits)];
    pending.left = kSize;
    for (; k < stop; ++k) {
      coef[k] = pending.values[static_cast<std::size_t>(kSize - pending.left)] * kExponentScale[exps[k]];
      --pending.left;
    }
  }
  return k;
}

// A run of an ungrouped small quantiser (bap 3 or 5).
template <int kBits, std::size_t kCodes>
void decode_small(const std::array<double, kCodes>& table, BitReader& reader, const std::uint8_t* exps, int k,
                  int stop, double* coef) noexcept {
  for_each_field<kBits>(reader, stop - k, [&](std::uint32_t code) {
    coef[k] = table[code] * kExponentScale[exps[k]];
    ++k;
  });
}

// A run of a two's-complement quantiser of kBits bits (baps 6..15).
template <int kBits>
void decode_twos_complement(BitReader& reader, const std::uint8_t* exps, int k, int stop, double* coef) noexcept {
  const double step = mantissa_detail::kTwosComplementScale[kBits];
  for_each_field<kBits>(reader, stop - k, [&](std::uint32_t code) {
    const auto value = static_cast<std::int32_t>(code << (32 - kBits)) >> (32 - kBits);
    coef[k] = static_cast<double>(value) * step * kExponentScale[exps[k]];
    ++k;
  });
}

}  // namespace

void MantissaRunDecoder::decode(BitReader& reader, const std::uint8_t* baps, const std::uint8_t* exps, int begin,
                                int end, DitherGenerator* dither, double* coef) noexcept {
  int k = begin;
  while (k < end) {
    const int bap = baps[k];
    const int stop = run_end(baps, k, end);
    switch (bap) {
      case 0:
        if (dither != nullptr) {
          for (; k < stop; ++k) coef[k] = dither->next() * kExponentScale[exps[k]];
        } else {
          for (; k < stop; ++k) coef[k] = 0.0;
        }
        break;
      case 1: decode_grouped<3, 5>(bap1, kSmall.bap1, reader, exps, k, stop, coef); break;
      case 2: decode_grouped<3, 7>(bap2, kSmall.bap2, reader, exps, k, stop, coef); break;
      case 4: decode_grouped<2, 7>(bap4, kSmall.bap4, reader, exps, k, stop, coef); break;
      case 3: decode_small<3>(kSmall.bap3, reader, exps, k, stop, coef); break;
      case 5: decode_small<4>(kSmall.bap5, reader, exps, k, stop, coef); break;
      case 6: decode_twos_complement<5>(reader, exps, k, stop, coef); break;
      case 7: decode_twos_complement<6>(reader, exps, k, stop, coef); break;
      case 8: decode_twos_complement<7>(reader, exps, k, stop, coef); break;
      case 9: decode_twos_complement<8>(reader, exps, k, stop, coef); break;
      case 10: decode_twos_complement<9>(reader, exps, k, stop, coef); break;
      case 11: decode_twos_complement<10>(reader, exps, k, stop, coef); break;
      case 12: decode_twos_complement<11>(reader, exps, k, stop, coef); break;
      case 13: decode_twos_complement<12>(reader, exps, k, stop, coef); break;
      case 14: decode_twos_complement<14>(reader, exps, k, stop, coef); break;
      case 15: decode_twos_complement<16>(reader, exps, k, stop, coef); break;
      default:
        for (int i = k; i < stop; ++i) coef[i] = 0.0;
        break;
    }
    k = stop;
  }
}

}  // namespace ac3
