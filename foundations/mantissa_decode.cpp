// The decoders' mantissa kernel: codes to coefficients, run by run or bin by bin.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "foundations/mantissa_internal.hpp"
#include "foundations/mantissa_kernels_internal.hpp"
#include "foundations/noise_kernels_internal.hpp"
#include "kestrune/ac3/mantissa.hpp"

namespace ac3 {
namespace {

// The mean run length below which a range goes bin by bin.
constexpr int kShortRunsFrom = 6;

// The most bins one range is worked in at a time: a block's.
constexpr int kMaxRange = 256;

using foundations_detail::kExponentScale;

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
#pragma GCC unroll 16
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
#pragma GCC unroll 3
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

// Run by run: one jump and one loop per run of equal baps, the cheaper
// order when runs are long. Runs of bap 0, which come between most others
// in the encoders' ranges, are told apart by a test before the jump.
void decode_runs(MantissaRunDecoder& d, BitReader& reader, const std::uint8_t* baps, const std::uint8_t* exps, int begin,
                 int end, const double* noise, double* coef) noexcept {
  int k = begin;
  while (k < end) {
    const int bap = baps[k];
    const int stop = run_end(baps, k, end);
    if (bap == 0) {
      for (; k < stop; ++k) coef[k] = *noise++ * kExponentScale[exps[k]];
    } else switch (bap) {
      case 1: decode_grouped<3, 5>(d.bap1, kSmall.bap1, reader, exps, k, stop, coef); break;
      case 2: decode_grouped<3, 7>(d.bap2, kSmall.bap2, reader, exps, k, stop, coef); break;
      case 4: decode_grouped<2, 7>(d.bap4, kSmall.bap4, reader, exps, k, stop, coef); break;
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

// Bin by bin with the state of the three group codes in registers. The
// bap-0 bins, which read nothing, are set apart first: the encoders scatter
// them among the coded bins, where each change between them and the rest
// would be a missed jump. Of the coded bins, those of the baps the encoders
// use most (1, 3 and 2) are told apart by tests, which the processor
// foresees far better in the encoders' short runs than the one jump through
// a table that the other baps take.
void decode_bins(const foundations_detail::MantissaKernels& kernels, MantissaRunDecoder& d, BitReader& reader,
                 const std::uint8_t* baps, const std::uint8_t* exps, int begin, int end, const double* noise,
                 double* coef) noexcept {
  // Room for the seven places the split may write past each list's end.
  std::array<std::uint8_t, kMaxRange + 8> silent_at;
  std::array<std::uint8_t, kMaxRange + 8> coded_at;
  const auto [silent, coded] = kernels.split_silent(baps, begin, end, silent_at.data(), coded_at.data());
  for (int i = 0; i < silent; ++i) {
    const int k = begin + silent_at[static_cast<std::size_t>(i)];
    coef[k] = noise[i] * kExponentScale[exps[k]];
  }
  int left1 = d.bap1.left;
  int left2 = d.bap2.left;
  int left4 = d.bap4.left;
  const double* group1 = d.bap1.values.data();
  const double* group2 = d.bap2.values.data();
  const double* group4 = d.bap4.values.data();
  for (int i = 0; i < coded; ++i) {
    const int k = begin + coded_at[static_cast<std::size_t>(i)];
    double value;
    const int bap = baps[k];
    if (bap == 1) {
      if (left1 == 0) {
        group1 = kSmall.bap1[reader.read(5)].data();
        left1 = 3;
      }
      value = group1[3 - left1];
      --left1;
    } else if (bap == 3) {
      value = kSmall.bap3[reader.read(3)];
    } else if (bap == 2) {
      if (left2 == 0) {
        group2 = kSmall.bap2[reader.read(7)].data();
        left2 = 3;
      }
      value = group2[3 - left2];
      --left2;
    } else switch (bap) {
      case 4:
        if (left4 == 0) {
          group4 = kSmall.bap4[reader.read(7)].data();
          left4 = 2;
        }
        value = group4[2 - left4];
        --left4;
        break;
      case 5: value = kSmall.bap5[reader.read(4)]; break;
      case 6:
      case 7:
      case 8:
      case 9:
      case 10:
      case 11:
      case 12:
      case 13:
      case 14:
      case 15: {
        const int bits = mantissa_detail::kBits[static_cast<std::size_t>(bap)];
        const std::uint32_t code = reader.read(bits);
        const auto v = static_cast<std::int32_t>(code << (32 - bits)) >> (32 - bits);
        value = static_cast<double>(v) * mantissa_detail::kTwosComplementScale[static_cast<std::size_t>(bits)];
        break;
      }
      default:  // baps above 15 read nothing and give 0
        coef[k] = 0.0;
        continue;
    }
    coef[k] = value * kExponentScale[exps[k]];
  }
  // The groups still open carry their values to the next range.
  const auto keep = [](MantissaRunDecoder::Pending& pending, int left, const double* group) {
    const std::array<double, 3> values{group[0], group[1], group[2]};
    pending.values = values;
    pending.left = left;
  };
  keep(d.bap1, left1, group1);
  keep(d.bap2, left2, group2);
  keep(d.bap4, left4, group4);
}

// The values of bap-0 bins without dither.
constexpr std::array<double, kMaxRange> kSilence{};

}  // namespace

// The encoders' baps change every few bins, where a loop per run costs more
// in its ends than in its bins: such ranges go bin by bin, with one jump on
// the bap per bin; ranges of long runs go run by run. The dither of the
// bap-0 bins is drawn ahead, in bin order, several values at a time and
// apart from the unpacking's unpredictable jumps.
void MantissaRunDecoder::decode(BitReader& reader, const std::uint8_t* baps, const std::uint8_t* exps, int begin,
                                int end, DitherGenerator* dither, double* coef) noexcept {
  // Longer ranges than a block's bins go a block's worth at a time, so that
  // their noise fits the buffer.
  for (; end - begin > kMaxRange; begin += kMaxRange) decode(reader, baps, exps, begin, begin + kMaxRange, dither, coef);
  const foundations_detail::MantissaKernels& kernels = foundations_detail::mantissa_kernels();
  std::array<double, kMaxRange> drawn;
  const double* noise = kSilence.data();
  if (dither != nullptr) {
    const int zeros = kernels.zero_baps(baps, begin, end);
    foundations_detail::noise_kernels().draw(dither->state, DitherGenerator::kScale, drawn.data(), zeros);
    noise = drawn.data();
  }
  if (end - begin >= kShortRunsFrom * (kernels.bap_changes(baps, begin, end) + 1)) {
    decode_runs(*this, reader, baps, exps, begin, end, noise, coef);
  } else {
    decode_bins(kernels, *this, reader, baps, exps, begin, end, noise, coef);
  }
}

}  // namespace ac3
