// Exponent extraction and differential exponent coding (A/52 §7.1).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace ac3 {

// chexpstr / cplexpstr / lfeexpstr.
enum class ExpStrategy : std::uint8_t {
  kReuse = 0,
  kD15 = 1,
  kD25 = 2,
  kD45 = 3,
};

// A/52 Annex E frame exponent strategy combinations: row = the 5-bit
// frmchexpstr / frmcplexpstr code, one strategy per block of a six-block
// syncframe. Each set bit of the code (bit 4 = block 1 ... bit 0 = block 5)
// starts a new exponent set; a set lasting one block is D45, two or three
// blocks D25, four or more D15.
extern const std::array<std::array<ExpStrategy, 6>, 32> a52_frame_exponent_strategies;

struct EncodedExponents {
  // absexp (0..15), or cplabsexp (reference exponent / 2) for the coupling channel.
  std::uint8_t first = 0;
  // Grouped codes 25(d1+2) + 5(d2+2) + (d3+2), each 0..124.
  std::vector<std::uint8_t> codes;
};

void to_fixed25_block(std::span<const double> in, std::span<std::int32_t> out) noexcept;
void extract_exponents(std::span<const std::int32_t> in, std::span<std::uint8_t> out) noexcept;
EncodedExponents encode_exponents(std::span<const std::uint8_t> exponents, ExpStrategy strategy);
EncodedExponents encode_coupling_exponents(std::span<const std::uint8_t> exponents, ExpStrategy strategy);
void decode_exponents(std::uint8_t absexp, std::span<const std::uint8_t> codes, ExpStrategy strategy,
                      std::span<std::uint8_t> out) noexcept;
void decode_coupling_exponents(std::uint8_t cplabsexp, std::span<const std::uint8_t> codes,
                               ExpStrategy strategy, std::span<std::uint8_t> out) noexcept;

}  // namespace ac3
