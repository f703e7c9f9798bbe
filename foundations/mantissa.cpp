// Mantissa quantisers of baps 1..15, the per-block packer and unpacker.
#include "kestrune/ac3/mantissa.hpp"

#include "foundations/mantissa_internal.hpp"
#include "foundations/mantissa_kernels_internal.hpp"

#include <algorithm>
#include <cstddef>

namespace ac3 {
namespace {

using mantissa_detail::kBits;
using mantissa_detail::kLevels;


// Grouped baps share one code: group size and code bits.
constexpr int kGroup1 = 3, kBits1 = 5;
constexpr int kGroup2 = 3, kBits2 = 7;
constexpr int kGroup4 = 2, kBits4 = 7;

// Only the two group sizes the syntax knows; anything else acts as the nearer.
int clamp_group_size(int group_size) noexcept { return group_size >= 3 ? 3 : 2; }

}  // namespace

void MantissaBlockWriter::reset() noexcept {
  for (PendingGroup* g : {&bap1_, &bap2_, &bap4_}) {
    g->word = -1;
    g->count = 0;
    g->codes = {};
  }
  words_.clear();
  total_ = 0;
}

void MantissaBlockWriter::finish_block() noexcept {
  const std::pair<PendingGroup*, int> groups[] = {{&bap1_, kGroup1}, {&bap2_, kGroup2}, {&bap4_, kGroup4}};
  for (const auto& [group, size] : groups) {
    if (group->count <= 0 || group->count >= size) continue;
    for (int i = group->count; i < size; ++i) group->codes[static_cast<std::size_t>(i)] = 0;
    if (group->word >= 0 && static_cast<std::size_t>(group->word) < words_.size()) {
      words_[static_cast<std::size_t>(group->word)].code = pack_group(*group, size);
    }
    group->word = -1;
    group->count = 0;
  }
}

namespace {

// Words made in room on the stack before they join the writer's words:
// `base` of those came before the room.
struct Room {
  MantissaBlockWriter::Word* words;
  std::size_t base;
  std::size_t n;  // words in the room
};

// A group's next code: a group's first code reserves the group's word in
// the room, its last writes the packed code there, or among the writer's
// words when the group began in an earlier room.
template <int kSize>
inline void add_to_group_at(MantissaBlockWriter::PendingGroup& group, std::uint32_t code, int bits, Room& room,
                            std::vector<MantissaBlockWriter::Word>& words, std::int32_t& total) noexcept {
  if (group.count <= 0 || group.count >= kSize) {
    group.count = 0;
    group.codes = {};
    group.word = static_cast<std::int32_t>(room.base + room.n);
    room.words[room.n++] = {bits, 0};
    total += bits;
  }
  group.codes[static_cast<std::size_t>(group.count)] = code;
  ++group.count;
  if (group.count == kSize) {
    const auto at = static_cast<std::size_t>(group.word);
    const std::uint32_t packed = MantissaBlockWriter::pack_group(group, kSize);
    if (at >= room.base) {
      room.words[at - room.base].code = packed;
    } else {
      words[at].code = packed;
    }
    group.word = -1;
    group.count = 0;
  }
}

}  // namespace

void MantissaBlockWriter::add_channel(const std::int32_t* fixed, const std::uint8_t* exponents,
                                      const std::uint8_t* baps, int begin, int end) {
  // At most one word per bin, made in room on the stack and appended in one
  // copy: growing the vector first would fill it with zeros only for them
  // to be overwritten. Channels wider than the room go through it in parts.
  constexpr int kRoom = 256;
  Word made[kRoom];
  // The part's codes first, every bin's, in a pass without branches (eight
  // bins at a time where the processor allows); then the words.
  std::uint32_t codes[kRoom];
  const foundations_detail::MantissaKernels& kernels = foundations_detail::mantissa_kernels();
  for (int part = begin; part < end; part += kRoom) {
    const int last = end - part > kRoom ? part + kRoom : end;
    const auto count = static_cast<std::size_t>(last - part);
    kernels.quantize(fixed + part, exponents + part, baps + part, count, codes);
    Room room{made, words_.size(), 0};
    std::int32_t total = 0;
    for (int k = part; k < last; ++k) {
      const int bap = baps[k];
      if (bap == 0 || bap > 15) continue;
      const std::uint32_t code = codes[k - part];
      switch (bap) {
        case 1: add_to_group_at<kGroup1>(bap1_, code, kBits1, room, words_, total); break;
        case 2: add_to_group_at<kGroup2>(bap2_, code, kBits2, room, words_, total); break;
        case 4: add_to_group_at<kGroup4>(bap4_, code, kBits4, room, words_, total); break;
        default: {
          const int bits = kBits[static_cast<std::size_t>(bap)];
          room.words[room.n++] = {bits, code};
          total += bits;
          break;
        }
      }
    }
    words_.insert(words_.end(), made, made + room.n);
    total_ += total;
  }
}

namespace {

// A mantissa's contribution to a tally by bap value 0..255, packed in four
// 16-bit lanes: plain bits, then one count each for baps 1, 2 and 4 (which
// share group codes). Baps above 15 count nothing. Adding packed entries
// adds all four parts at once; a lane holds at most 16 x 4095 bits.
constexpr std::array<std::uint64_t, 256> kTallyParts = [] {
  std::array<std::uint64_t, 256> parts{};
  for (int bap = 0; bap < 16; ++bap) parts[static_cast<std::size_t>(bap)] = static_cast<std::uint64_t>(kBits[static_cast<std::size_t>(bap)]);
  parts[1] |= std::uint64_t{1} << 16;
  parts[2] |= std::uint64_t{1} << 32;
  parts[4] |= std::uint64_t{1} << 48;
  return parts;
}();
constexpr std::size_t kTallyChunk = 4095;

}  // namespace

MantissaTally tally_mantissas(std::span<const std::uint8_t> baps) noexcept {
  MantissaTally tally;
  while (!baps.empty()) {
    const std::size_t n = std::min(baps.size(), kTallyChunk);
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < n; ++i) packed += kTallyParts[baps[i]];
    tally.bits += static_cast<int>(packed & 0xFFFF);
    tally.bap1 += static_cast<int>((packed >> 16) & 0xFFFF);
    tally.bap2 += static_cast<int>((packed >> 32) & 0xFFFF);
    tally.bap4 += static_cast<int>(packed >> 48);
    baps = baps.subspan(n);
  }
  return tally;
}

int mantissa_bits(const MantissaTally& tally) noexcept {
  return tally.bits + (tally.bap1 + 2) / 3 * kBits1 + (tally.bap2 + 2) / 3 * kBits2 + (tally.bap4 + 1) / 2 * kBits4;
}

int mantissa_bits_per_block(std::span<const std::span<const std::uint8_t>> baps) noexcept {
  MantissaTally total;
  for (const std::span<const std::uint8_t> channel : baps) total += tally_mantissas(channel);
  return mantissa_bits(total);
}

std::uint32_t MantissaBlockReader::read_group(Cache& cache, BitReader& reader, int bits, int levels,
                                              int group_size) noexcept {
  const int size = clamp_group_size(group_size);
  if (cache.left > 0 && cache.left < size) {
    const int index = size - 1 - cache.left;
    --cache.left;
    return cache.codes[static_cast<std::size_t>(index)];
  }
  // Bounded so that l * l neither wraps to zero nor the field exceeds a read.
  const auto l = static_cast<std::uint32_t>(std::clamp(levels, 1, 65535));
  const std::uint32_t v = reader.read(std::clamp(bits, 0, 32));
  if (size == 3) {
    cache.codes = {(v % (l * l)) / l, v % l};
    cache.left = 2;
    return v / (l * l);
  }
  cache.codes = {v % l, 0};
  cache.left = 1;
  return v / l;
}

}  // namespace ac3
