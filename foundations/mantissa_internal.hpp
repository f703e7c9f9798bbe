// The decoders' run-wise mantissa reader and the encoders' mantissa-bit
// tally by parts: ways of doing faster what the public mantissa interface
// does, bit for bit.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestrune/ac3/bits.hpp"
#include "kestrune/ac3/mantissa.hpp"

namespace ac3::foundations_detail {

// 2^-e for the exponents e = 0..24: a coefficient is its mantissa times this.
inline constexpr std::array<double, 25> kExponentScale = [] {
  std::array<double, 25> t{};
  double v = 1.0;
  for (double& x : t) {
    x = v;
    v /= 2.0;
  }
  return t;
}();

}  // namespace ac3::foundations_detail

namespace ac3 {

// mantissa_bits_per_block in two steps, for callers that reuse one channel's
// baps in several blocks: the parts that add up across a block's channels
// (plain bits and the numbers of bap-1, bap-2 and bap-4 mantissas, which
// share group codes), then the block's total from their sum.
struct MantissaTally {
  int bits = 0;
  int bap1 = 0;
  int bap2 = 0;
  int bap4 = 0;

  MantissaTally& operator+=(const MantissaTally& o) noexcept {
    bits += o.bits;
    bap1 += o.bap1;
    bap2 += o.bap2;
    bap4 += o.bap4;
    return *this;
  }
};
MantissaTally tally_mantissas(std::span<const std::uint8_t> baps) noexcept;
int mantissa_bits(const MantissaTally& tally) noexcept;

// Decodes one audio block's mantissas into coefficients, channel range by
// channel range in stream order: the same codes as MantissaBlockReader, the
// same values as dequantize_mantissa times 2^-exponent, bin for bin. A range
// of long runs of equal baps is worked per run, so that the bap is decided
// once a run rather than once a bin; a range whose baps change every few bins
// (as encoders leave them) bin by bin, where a run's loop would cost more in
// its ends than in its bins. The group codes of baps 1, 2 and 4 are split by
// tables of their dequantised values. Zero-initialised it is ready; make a
// fresh one for every block (a group begun in one range continues in the
// next).
struct MantissaRunDecoder {
  // Values of a group code not yet placed: values[size - left] comes next.
  struct Pending {
    std::int32_t left = 0;
    std::array<double, 3> values{};
  };

  // coef[k] for k in [begin, end): the dequantised mantissa of baps[k] times
  // 2^-exps[k] (exponents 0..24); bins with bap 0 take dither->next() times
  // 2^-exps[k] in bin order when a generator is given, 0 otherwise; baps
  // above 15 give 0 and read nothing.
  void decode(BitReader& reader, const std::uint8_t* baps, const std::uint8_t* exps, int begin, int end,
              DitherGenerator* dither, double* coef) noexcept;

  Pending bap1{};
  Pending bap2{};
  Pending bap4{};
};

}  // namespace ac3
