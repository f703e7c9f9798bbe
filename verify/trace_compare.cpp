// AC-3 trace comparison: where an encoder's mirror trace and a decoder's
// trace of the same frame first part ways.
#include <array>

#include "kestrune/verify/compare.hpp"
#include "verify/compare_internal.hpp"
#include "verify/text_internal.hpp"

namespace ac3::verify {
namespace {

// Indexed by the Field value.
constexpr std::array<std::string_view, 13> kFieldTexts = {
    "block reached", "bit offset at block start", "coded stream count", "deltbaie", "deltnseg",
    "deltoffst",     "deltlen",                   "deltba",             "bit allocation computed",
    "exponent count", "exponent",                 "bap count",          "bap",
};

// The rows of one walk: every row carries the frame and the block.
struct Rows {
  // Rows go into the caller's vector through this reference.
  std::vector<Mismatch>& out;
  std::uint64_t frame;
  std::int32_t block = -1;

  // AC-3 rows hold int64 values, where the E-AC-3 rows hold doubles.
  void add(Field field, std::int64_t encoder, std::int64_t decoder, std::int32_t channel = -1,
           std::int32_t index = -1) {
    out.push_back(Mismatch{frame, block, channel, index, field, encoder, decoder});
  }
  // The row adder of the shared rules, for coded stream `channel`.
  auto adder(std::int32_t channel) {
    return [this, channel](Field field, auto encoder, auto decoder, std::int32_t index) {
      // Whatever integer type the shared rules pass is widened to int64.
      add(field, static_cast<std::int64_t>(encoder), static_cast<std::int64_t>(decoder), channel, index);
    };
  }
};

// The block-level rows carry channel -1 and so print no stream label.
void compare_block(Rows& rows, const BlockTrace& e, const BlockTrace& d) {
  if (e.bit_offset != d.bit_offset)
    rows.add(Field::kBitOffset, static_cast<std::int64_t>(e.bit_offset), static_cast<std::int64_t>(d.bit_offset));
  if (e.deltbaie != d.deltbaie) rows.add(Field::kDeltbaie, e.deltbaie, d.deltbaie);
  // A mismatch here ends the block, so streams are paired only when both sides computed bit
  // allocation.
  if (e.bit_allocation_computed != d.bit_allocation_computed) {
    rows.add(Field::kBitAllocationComputed, e.bit_allocation_computed, d.bit_allocation_computed);
    return;
  }
  if (!e.bit_allocation_computed) return;
  // Unlike the E-AC-3 walk, a stream count mismatch ends the block with its one row.
  if (e.streams.size() != d.streams.size()) {
    rows.add(Field::kStreamCount, static_cast<std::int64_t>(e.streams.size()),
             static_cast<std::int64_t>(d.streams.size()));
    return;
  }
  for (std::size_t j = 0; j < e.streams.size(); ++j) {
    const StreamTrace& es = e.streams[j];
    const StreamTrace& ds = d.streams[j];
    const auto channel = static_cast<std::int32_t>(j);
    // Each stream's delta, exponent and bap rows carry the stream position j as channel, and
    // describe labels it through append_stream_label.
    detail::compare_delta<Field>(es.delta, ds.delta, rows.adder(channel));
    detail::compare_elements(es.exponents, ds.exponents, rows.adder(channel), Field::kExponentCount, Field::kExponent);
    detail::compare_elements(es.baps, ds.baps, rows.adder(channel), Field::kBapCount, Field::kBap);
  }
}

}  // namespace

std::vector<Mismatch> compare(const FrameTrace& encoder, const FrameTrace& decoder, std::size_t frame) {
  std::vector<Mismatch> out;
  Rows rows{out, frame};
  // There are no frame header fields, so every row comes from the shared block walker.
  detail::compare_blocks(rows, encoder.blocks, decoder.blocks, Field::kBlockReached, compare_block);
  return out;
}

std::string_view describe(Field field) noexcept {
  const auto index = static_cast<std::size_t>(field);
  // A Field value past the 13 texts reads "unknown field" instead of indexing past the array; the
  // array order must match the Field enumerators.
  return index < kFieldTexts.size() ? kFieldTexts[index] : "unknown field";
}

std::string describe(const Mismatch& mismatch, int full_bandwidth_channels, int channels_with_lfe) {
  std::string line = "frame ";
  detail::append_number(line, mismatch.frame);
  if (mismatch.block >= 0) {
    line.append(" block ");
    detail::append_number(line, mismatch.block);
  }
  // Here the channel is always a coded-stream index. With 2 full-bandwidth channels and 3 counting
  // the LFE, index 1 prints " channel 1", 2 prints " LFE" and 3 prints " coupling".
  if (mismatch.channel >= 0)
    detail::append_stream_label(line, mismatch.channel, full_bandwidth_channels, channels_with_lfe);
  detail::append_field(line, describe(mismatch.field), mismatch.index);
  line.append(" encoder=");
  detail::append_number(line, mismatch.encoder);
  line.append(" decoder=");
  detail::append_number(line, mismatch.decoder);
  return line;
}

// Every row is labelled with the same channel counts.
std::string report(std::span<const Mismatch> mismatches, int full_bandwidth_channels, int channels_with_lfe) {
  return detail::join_lines(mismatches, [&](const Mismatch& row) {
    return describe(row, full_bandwidth_channels, channels_with_lfe);
  });
}

}  // namespace ac3::verify
