// Adaptive hybrid transform kernels (A/52 Annex E): the 6-point transform of
// one bin across the six blocks of a syncframe, the gain-adaptive scalar
// quantiser (GAQ) and the vector quantiser.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace ac3::eac3 {

// Forward transform of one bin over the six blocks into six AHT coefficients.
void aht_forward(std::span<const double, 6> x, std::span<double, 6> out) noexcept;

// Inverse of aht_forward (exact up to rounding).
void aht_inverse(std::span<const double, 6> coefficients, std::span<double, 6> out) noexcept;

// Bits for the six coefficients of a bin at high-efficiency bit-allocation
// pointer `hebap`: the vector index width for 1..7, six scalar mantissas for
// 8..19, and 0 for anything else.
int aht_bin_bits(int hebap) noexcept;

// The GAQ gain candidates of gaqmod: {1}, {1, 2}, {1, 4}, {1, 2, 4} for 0..3;
// any other value gives {1}.
std::span<const int> aht_gaq_gains(int gaqmod) noexcept;

// One quantised AHT coefficient.
struct AhtMantissaCode {
  std::uint32_t code = 0;     // first mantissa, `bits` wide
  std::uint32_t escape = 0;   // second mantissa of a large value, `escape_bits` wide
  std::int32_t bits = 0;
  std::int32_t escape_bits = 0;  // 0 unless the value is large
  double value = 0.0;            // what the decoder reconstructs
};

// Quantises one coefficient with an m-bit mantissa (m = 3..16) under GAQ
// gain 1, 2 or 4. Gains 2 and 4 code small values in m - 1 or m - 2 bits
// and large ones as that field's escape code followed by a second mantissa.
AhtMantissaCode aht_quantize_mantissa(double value, int m, int gain) noexcept;

// The decoder's reconstruction: `code` is the first mantissa, `escape` the
// second when `large` is set. Returns exactly the value that
// aht_quantize_mantissa reports for the same code.
double aht_dequantize_mantissa(std::uint32_t code, std::uint32_t escape, bool large, int m,
                               int gain) noexcept;

// Bits the six values of a bin take with m-bit mantissas under `gain`.
int aht_bin_gaq_bits(std::span<const double, 6> x, int m, int gain) noexcept;

// The gain among gaqmod's candidates that codes the bin in the fewest bits
// (a later candidate wins a tie; gain 4 is skipped for m below 3).
int aht_choose_gain(std::span<const double, 6> x, int m, int gaqmod) noexcept;

// One vector-quantiser codebook entry: six values v standing for v * 2^-15.
using AhtVqEntry = std::array<std::int16_t, 6>;

// The codebook of hebap 1..7 (4, 8, 16, 32, 128, 256, 512 entries). The
// A/52 Annex E codebooks are not part of this library yet, so every hebap
// gives an empty codebook, as does any hebap outside 1..7.
std::span<const AhtVqEntry> aht_vq_codebook(int hebap) noexcept;

// Replaces the six values by the nearest entry of hebap's codebook (the
// lowest index wins a tie) and returns its index. Empty, with the values
// untouched, when no codebook is available for hebap.
[[nodiscard]] std::optional<int> aht_vector_quantize(std::span<double, 6> values, int hebap) noexcept;

// The decoder's lookup: the six values of entry `index` of hebap's codebook.
// Empty when no codebook is available for hebap or the index is past its end.
[[nodiscard]] std::optional<std::array<double, 6>> aht_vq_entry(int hebap, std::uint32_t index) noexcept;

}  // namespace ac3::eac3
