// AC-3 trace comparison: where an encoder's mirror trace and a decoder's
// trace of the same frame first part ways.
#include <algorithm>
#include <array>

#include "kestrune/verify/compare.hpp"
#include "verify/text_internal.hpp"

namespace ac3::verify {
namespace {

// Indexed by the Field value.
constexpr std::array<std::string_view, 13> kFieldTexts = {
    "block reached", "bit offset at block start", "coded stream count", "deltbaie", "deltnseg",
    "deltoffst",     "deltlen",                   "deltba",             "bit allocation computed",
    "exponent count", "exponent",                 "bap count",          "bap",
};

// At most this many element rows per vector: the first differing positions.
constexpr int kElementRowLimit = 4;

// The rows of one walk: every row carries the frame and the block.
struct Rows {
  std::vector<Mismatch>& out;
  std::uint64_t frame;
  std::int32_t block;

  void add(Field field, std::int64_t encoder, std::int64_t decoder, std::int32_t channel = -1,
           std::int32_t index = -1) {
    out.push_back(Mismatch{frame, block, channel, index, field, encoder, decoder});
  }
};

// Count row when the lengths differ, else up to four element rows.
void compare_elements(Rows& rows, const std::vector<std::uint8_t>& e, const std::vector<std::uint8_t>& d,
                      std::int32_t channel, Field count_field, Field element_field) {
  if (e.size() != d.size()) {
    rows.add(count_field, static_cast<std::int64_t>(e.size()), static_cast<std::int64_t>(d.size()), channel);
    return;
  }
  int added = 0;
  for (std::size_t i = 0; i < e.size() && added < kElementRowLimit; ++i) {
    if (e[i] == d[i]) continue;
    rows.add(element_field, e[i], d[i], channel, static_cast<std::int32_t>(i));
    ++added;
  }
}

void compare_delta(Rows& rows, const DeltaBitAllocation& e, const DeltaBitAllocation& d, std::int32_t channel) {
  if (e.nseg != d.nseg) {
    rows.add(Field::kDeltnseg, e.nseg, d.nseg, channel);
    return;
  }
  // The syntax carries at most eight segments; a count past that reads no
  // further than the arrays hold.
  const std::int32_t segments = std::clamp<std::int32_t>(e.nseg, 0, static_cast<std::int32_t>(e.offset.size()));
  for (std::int32_t s = 0; s < segments; ++s) {
    const auto i = static_cast<std::size_t>(s);
    if (e.offset[i] != d.offset[i]) rows.add(Field::kDeltoffst, e.offset[i], d.offset[i], channel, s);
    if (e.length[i] != d.length[i]) rows.add(Field::kDeltlen, e.length[i], d.length[i], channel, s);
    if (e.ba[i] != d.ba[i]) rows.add(Field::kDeltba, e.ba[i], d.ba[i], channel, s);
  }
}

void compare_block(Rows& rows, const BlockTrace& e, const BlockTrace& d) {
  if (e.bit_offset != d.bit_offset)
    rows.add(Field::kBitOffset, static_cast<std::int64_t>(e.bit_offset), static_cast<std::int64_t>(d.bit_offset));
  if (e.deltbaie != d.deltbaie) rows.add(Field::kDeltbaie, e.deltbaie, d.deltbaie);
  if (e.bit_allocation_computed != d.bit_allocation_computed) {
    rows.add(Field::kBitAllocationComputed, e.bit_allocation_computed, d.bit_allocation_computed);
    return;
  }
  if (!e.bit_allocation_computed) return;
  if (e.streams.size() != d.streams.size()) {
    rows.add(Field::kStreamCount, static_cast<std::int64_t>(e.streams.size()),
             static_cast<std::int64_t>(d.streams.size()));
    return;
  }
  for (std::size_t j = 0; j < e.streams.size(); ++j) {
    const StreamTrace& es = e.streams[j];
    const StreamTrace& ds = d.streams[j];
    const auto channel = static_cast<std::int32_t>(j);
    compare_delta(rows, es.delta, ds.delta, channel);
    compare_elements(rows, es.exponents, ds.exponents, channel, Field::kExponentCount, Field::kExponent);
    compare_elements(rows, es.baps, ds.baps, channel, Field::kBapCount, Field::kBap);
  }
}

}  // namespace

std::vector<Mismatch> compare(const FrameTrace& encoder, const FrameTrace& decoder, std::size_t frame) {
  std::vector<Mismatch> out;
  for (std::size_t b = 0; b < encoder.blocks.size(); ++b) {
    const BlockTrace& e = encoder.blocks[b];
    const BlockTrace& d = decoder.blocks[b];
    Rows rows{out, frame, static_cast<std::int32_t>(b)};
    if (!e.reached && !d.reached) break;
    if (e.reached != d.reached) {
      rows.add(Field::kBlockReached, e.reached, d.reached);
      break;
    }
    compare_block(rows, e, d);
    if (!out.empty()) break;
  }
  return out;
}

std::string_view describe(Field field) noexcept {
  const auto index = static_cast<std::size_t>(field);
  return index < kFieldTexts.size() ? kFieldTexts[index] : "unknown field";
}

std::string describe(const Mismatch& mismatch, int full_bandwidth_channels, int channels_with_lfe) {
  std::string line = "frame ";
  detail::append_number(line, mismatch.frame);
  if (mismatch.block >= 0) {
    line.append(" block ");
    detail::append_number(line, mismatch.block);
  }
  if (mismatch.channel >= 0)
    detail::append_stream_label(line, mismatch.channel, full_bandwidth_channels, channels_with_lfe);
  line.append(": ");
  line.append(describe(mismatch.field));
  if (mismatch.index >= 0) {
    line.push_back('[');
    detail::append_number(line, mismatch.index);
    line.push_back(']');
  }
  line.append(" encoder=");
  detail::append_number(line, mismatch.encoder);
  line.append(" decoder=");
  detail::append_number(line, mismatch.decoder);
  return line;
}

std::string report(std::span<const Mismatch> mismatches, int full_bandwidth_channels, int channels_with_lfe) {
  return detail::join_lines(mismatches, [&](const Mismatch& row) {
    return describe(row, full_bandwidth_channels, channels_with_lfe);
  });
}

}  // namespace ac3::verify
