// The codebooks of the joint object coding payload and a decoding tree for
// each, built once, so that a code word is found in one step per bit.
#include <array>
#include <cstddef>
#include <vector>

#include "objects/joc_code_reader.hpp"
#include "objects/joc_codebook_tables.hpp"

namespace ac3::oba::joc {
namespace detail {
namespace {

// Differences of the bed channel carried by consecutive bands.
constexpr CodeWord kChannels5[5] = {{0b0, 1}, {0b110, 3}, {0b101, 3}, {0b100, 3}, {0b111, 3}};
constexpr CodeWord kChannels7[7] = {{0b0, 1},    {0b1000, 4}, {0b111, 3}, {0b110, 3},
                                    {0b1001, 4}, {0b1010, 4}, {0b1011, 4}};

constexpr std::int16_t kNoChild = -1;

// A binary tree of the code words: a node is a leaf (value >= 0) or an
// inner node with up to two children.
struct DecodeTree {
  struct Node {
    std::array<std::int16_t, 2> child{kNoChild, kNoChild};
    std::int16_t value = -1;
  };
  std::vector<Node> nodes;

  explicit DecodeTree(std::span<const CodeWord> words) : nodes(1) {
    for (std::size_t index = 0; index < words.size(); ++index) {
      const CodeWord& w = words[index];
      std::size_t node = 0;
      for (int bit = w.length - 1; bit >= 0; --bit) {
        const int b = static_cast<int>((w.word >> bit) & 1u);
        if (nodes[node].child[b] == kNoChild) {
          nodes[node].child[b] = static_cast<std::int16_t>(nodes.size());
          nodes.emplace_back();
        }
        node = static_cast<std::size_t>(nodes[node].child[b]);
      }
      // A word listed twice keeps its first index, as a search in index
      // order would find.
      if (nodes[node].value < 0) nodes[node].value = static_cast<std::int16_t>(index);
    }
  }
};

const DecodeTree& tree(Book book) {
  static const std::array<DecodeTree, 6> trees{
      DecodeTree(book_words(Book::kDenseCoarse)),  DecodeTree(book_words(Book::kDenseFine)),
      DecodeTree(book_words(Book::kSparseCoarse)), DecodeTree(book_words(Book::kSparseFine)),
      DecodeTree(book_words(Book::kChannels5)),    DecodeTree(book_words(Book::kChannels7)),
  };
  return trees[static_cast<std::size_t>(book)];
}

}  // namespace

Book coefficient_book(bool sparse, bool fine) noexcept {
  if (sparse) return fine ? Book::kSparseFine : Book::kSparseCoarse;
  return fine ? Book::kDenseFine : Book::kDenseCoarse;
}

Book channel_book(int channels) noexcept { return channels == 5 ? Book::kChannels5 : Book::kChannels7; }

std::span<const CodeWord> book_words(Book book) noexcept {
  switch (book) {
    case Book::kDenseCoarse: return kDenseCoarse;
    case Book::kDenseFine: return kDenseFine;
    case Book::kSparseCoarse: return kSparseCoarse;
    case Book::kSparseFine: return kSparseFine;
    case Book::kChannels5: return kChannels5;
    case Book::kChannels7: return kChannels7;
  }
  return {};
}

std::optional<int> read_code(BitReader& reader, Book book) noexcept {
  if (reader.overrun()) return std::nullopt;
  const DecodeTree& t = tree(book);
  std::size_t node = 0;
  for (int length = 1; length <= 32; ++length) {
    const std::uint32_t bit = reader.read(1);
    if (reader.overrun()) return std::nullopt;
    const std::int16_t next = t.nodes[node].child[bit];
    if (next == kNoChild) return std::nullopt;  // no word continues this way
    node = static_cast<std::size_t>(next);
    if (t.nodes[node].value >= 0) return t.nodes[node].value;
  }
  return std::nullopt;
}

}  // namespace detail

std::span<const CodeWord> coefficient_codebook(bool sparse, bool fine) noexcept {
  return detail::book_words(detail::coefficient_book(sparse, fine));
}

std::span<const CodeWord> channel_codebook(int channels) noexcept {
  return detail::book_words(detail::channel_book(channels));
}

}  // namespace ac3::oba::joc
