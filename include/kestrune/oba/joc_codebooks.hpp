// The prefix codebooks of the joint object coding payload, each a table of
// code words indexed by the value it codes.
//
// Of the four coefficient codebooks only the words of the differences 0, 1,
// 2, F - 2 and F - 1 are fixed by the format; the rest are this library's
// completion (tools/gen_joc_codebooks.py), so coefficient data of other
// differences interoperates only with this library.
#pragma once

#include <cstdint>
#include <span>

namespace ac3::oba::joc {

struct CodeWord {
  std::uint32_t word;    // the code word's bits, right aligned
  std::uint8_t length;   // 1 to 32 bits
};

// The coefficient codebook of a coding mode and quantiser: 96 entries for
// the coarse quantiser, 192 for the fine one, indexed by the difference of
// quantiser indices modulo that count.
[[nodiscard]] std::span<const CodeWord> coefficient_codebook(bool sparse, bool fine) noexcept;

// The channel-difference codebook of sparse coding: 5 entries for 5 bed
// channels, else 7.
[[nodiscard]] std::span<const CodeWord> channel_codebook(int channels) noexcept;

}  // namespace ac3::oba::joc
