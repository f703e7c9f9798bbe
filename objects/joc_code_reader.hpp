// Reading code words of the joint object coding codebooks.
#pragma once

#include <optional>
#include <span>

#include "kestrune/ac3/bits.hpp"
#include "kestrune/oba/joc_codebooks.hpp"

namespace ac3::oba::joc::detail {

enum class Book : std::uint8_t {
  kDenseCoarse,
  kDenseFine,
  kSparseCoarse,
  kSparseFine,
  kChannels5,
  kChannels7,
};

[[nodiscard]] Book coefficient_book(bool sparse, bool fine) noexcept;
[[nodiscard]] Book channel_book(int channels) noexcept;
[[nodiscard]] std::span<const CodeWord> book_words(Book book) noexcept;

// The index of the next code word, bit by bit, most significant first.
// Nothing when the data is already overrun as the word starts, ends inside
// the word, or no word of up to 32 bits matches.
[[nodiscard]] std::optional<int> read_code(BitReader& reader, Book book) noexcept;

}  // namespace ac3::oba::joc::detail
