/*
 * Keeps three direct-mapped caches, each place holding one entry that a newcomer overwrites.
 * prepare finds a masking curve by a hash of its exponents, rate, codes and region, and gives each
 * newly prepared curve a fresh id from next_id_. tally and allocate key their results by that id
 * times kOffsets plus the combined offset. So prepare runs before the others, and its id passes to
 * them, or 0 when a curve has none yet. Because ids only grow, replacing a curve makes every tally
 * and pointer entry keyed by the old id unreachable.
 */
#include "eac3/encoder/prepared_curves.hpp"

#include <cstring>

namespace ac3::eac3::detail {
namespace {

constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;

bool same_region(const BitAllocRegion& a, const BitAllocRegion& b) noexcept {
  return a.start == b.start && a.coupling == b.coupling && a.fast_leak == b.fast_leak && a.slow_leak == b.slow_leak &&
         a.zero == b.zero && a.aht == b.aht && a.delta == b.delta;
}

// A hash of what a curve is prepared from, eight exponents at a time.
std::uint64_t curve_hash(std::span<const std::uint8_t> exponents, SampleRate rate, const BitAllocCodes& codes,
                         const BitAllocRegion& region) noexcept {
  // Seeding with the size keeps apart two spans that differ only by trailing zero exponents, since
  // the tail word below is padded with zeros.
  std::uint64_t h = exponents.size();
  const auto mix = [&](std::uint64_t v) {
    h = (h ^ v) * kMix;
    h ^= h >> 32;
  };
  std::size_t k = 0;
  for (; k + 8 <= exponents.size(); k += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, exponents.data() + k, 8);
    mix(word);
  }
  std::uint64_t tail = 0;
  // Copies the last 0 to 7 exponents into a zeroed word. Example: 253 bins make 31 full words (248
  // exponents) and a 5-byte tail.
  std::memcpy(&tail, exponents.data() + k, exponents.size() - k);
  mix(tail);
  const auto v = [](auto x) { return static_cast<std::uint64_t>(x); };
  // A clash of these packed words only costs a cache miss, because prepare compares every field in
  // full before taking a kept curve.
  mix(v(codes.fgaincod) | v(codes.floorcod) << 8 | v(codes.dbpbcod) << 16 | v(codes.sgaincod) << 24 |
      v(codes.fdcycod) << 32 | v(codes.sdcycod) << 40 | v(rate) << 48);
  mix(v(region.start) | v(region.fast_leak) << 16 | v(region.slow_leak) << 24 | v(region.coupling) << 32 |
      v(region.aht) << 33 | v(region.zero) << 34 | v(region.delta.nseg) << 40);
  return h;
}

}  // namespace

std::uint64_t PreparedCurves::prepare(std::span<const std::uint8_t> exponents, SampleRate rate,
                                      const BitAllocCodes& codes, const BitAllocRegion& region, BitAllocMask& m) {
  Curve* curve = nullptr;
  // Spans past kMostBins don't fit a Curve's array: they are prepared each time and get id 0.
  if (exponents.size() <= kMostBins) {
    const std::uint64_t hash = curve_hash(exponents, rate, codes, region);
    curve = &curves_[hash % kCurves];
    if (curve->hash == hash && curve->size == static_cast<std::int32_t>(exponents.size()) && curve->rate == rate &&
        curve->codes == codes && same_region(curve->region, region) &&
        std::memcmp(curve->exponents.data(), exponents.data(), exponents.size()) == 0) {
      m = curve->mask;
      return curve->id;
    }
    // The hash is stored before preparing, so whatever curve held this place is overwritten below;
    // its old id is never reissued.
    curve->hash = hash;
  }
  prepare_bit_allocation(exponents, rate, codes, region, m);
  // An uncached curve returns 0, so tally and allocate give it a fresh id on first use.
  if (curve == nullptr) return 0;
  curve->id = next_id_++;
  curve->size = static_cast<std::int32_t>(exponents.size());
  std::memcpy(curve->exponents.data(), exponents.data(), exponents.size());
  curve->rate = rate;
  curve->codes = codes;
  curve->region = region;
  curve->mask = m;
  return curve->id;
}

std::uint64_t PreparedCurves::tally(std::uint64_t& id, const BitAllocMask& m, int at) {
  // Offsets outside 0..kOffsets-1 are counted directly and not kept. A combined offset splits as
  // coarse = at >> 4 and fine = at & 15; for example, 453 gives coarse 28 and fine 5.
  if (at < 0 || at >= kOffsets) return weighted_bap_sum(m, at >> 4, at & 15, kBapLanes);
  if (id == 0) id = next_id_++;
  // The key is never 0 because ids start at 1, so an empty entry (key 0) never matches. The
  // multiply-then-shift takes the top kTallyBits bits as the place.
  const std::uint64_t key = id * kOffsets + static_cast<std::uint64_t>(at);
  Tally& t = tallies_[(key * kMix) >> (64 - kTallyBits)];
  if (t.key != key) {
    t.key = key;
    t.lanes = weighted_bap_sum(m, at >> 4, at & 15, kBapLanes);
  }
  return t.lanes;
}

void PreparedCurves::allocate(std::uint64_t& id, const BitAllocMask& m, int at, std::span<std::uint8_t> baps) {
  if (at < 0 || at >= kOffsets || baps.size() > kMostBins) {
    bit_allocation_from_mask(m, at >> 4, at & 15, baps);
    return;
  }
  if (id == 0) id = next_id_++;
  const std::uint64_t key = id * kOffsets + static_cast<std::uint64_t>(at);
  Pointers& p = pointers_[(key * kMix) >> (64 - kPointerBits)];
  // The size is checked too, because one curve and offset may be allocated into spans of different
  // lengths.
  if (p.key == key && p.size == static_cast<std::int32_t>(baps.size())) {
    std::memcpy(baps.data(), p.baps.data(), baps.size());
    return;
  }
  bit_allocation_from_mask(m, at >> 4, at & 15, baps);
  p.key = key;
  p.size = static_cast<std::int32_t>(baps.size());
  std::memcpy(p.baps.data(), baps.data(), baps.size());
}

}  // namespace ac3::eac3::detail
