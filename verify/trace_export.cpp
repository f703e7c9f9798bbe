/*
 * Turns the bit-allocation part of an AC-3 frame trace or an E-AC-3 access-unit trace into text
 * rows, one row per value, appended to a caller's string. Each public entry point pairs a row
 * writer (CSV or JSON lines) with a walk overload. walk hands each substream's blocks to
 * walk_blocks, which emits exponent, bap and mask rows for every element and one snr_offset row
 * per coded stream. Both writers take the same seven columns, so the line from trace_csv_header
 * fits the CSV output of either trace kind; the append functions never write that header
 * themselves.
 */
#include "kestrune/verify/export.hpp"

#include <cstdint>
#include <span>

#include "verify/text_internal.hpp"

namespace ac3::verify {
namespace {

using detail::append_number;

// The columns follow trace_csv_header. kind is written without quoting, and every kind passed in
// by walk_blocks is a plain word.
void write_trace_csv_row(std::string& out, std::uint64_t frame, std::int32_t substream, std::int32_t block,
                         std::int32_t stream, std::string_view kind, std::int32_t index, std::int64_t value) {
  append_number(out, frame);
  out.push_back(',');
  append_number(out, substream);
  out.push_back(',');
  append_number(out, block);
  out.push_back(',');
  append_number(out, stream);
  out.push_back(',');
  out.append(kind);
  out.push_back(',');
  append_number(out, index);
  out.push_back(',');
  append_number(out, value);
  out.push_back('\n');
}

// One JSON object per line, with the same seven keys as the CSV columns; kind goes between quotes
// without escaping.
void write_trace_json_row(std::string& out, std::uint64_t frame, std::int32_t substream, std::int32_t block,
                          std::int32_t stream, std::string_view kind, std::int32_t index, std::int64_t value) {
  out.append("{\"frame\":");
  append_number(out, frame);
  out.append(",\"substream\":");
  append_number(out, substream);
  out.append(",\"block\":");
  append_number(out, block);
  out.append(",\"stream\":");
  append_number(out, stream);
  out.append(",\"kind\":\"");
  out.append(kind);
  out.append("\",\"index\":");
  append_number(out, index);
  out.append(",\"value\":");
  append_number(out, value);
  out.append("}\n");
}

using RowWriter = void (*)(std::string&, std::uint64_t, std::int32_t, std::int32_t, std::int32_t, std::string_view,
                           std::int32_t, std::int64_t);

// Walks the blocks of one substream (AC-3 frame or E-AC-3 substream); both
// record families expose the same four exported fields.
template <typename Block>
void walk_blocks(std::span<const Block> blocks, std::uint64_t frame, std::int32_t substream, RowWriter write,
                 std::string& out) {
  // Block numbers are positions in the span, so skipped blocks leave gaps in the block column.
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const Block& block = blocks[b];
    // Blocks whose bit allocation was not computed produce no rows.
    if (!block.bit_allocation_computed) continue;
    const auto blk = static_cast<std::int32_t>(b);
    for (std::size_t s = 0; s < block.streams.size(); ++s) {
      const auto& stream = block.streams[s];
      const auto st = static_cast<std::int32_t>(s);
      for (std::size_t i = 0; i < stream.exponents.size(); ++i)
        write(out, frame, substream, blk, st, "exponent", static_cast<std::int32_t>(i), stream.exponents[i]);
      for (std::size_t i = 0; i < stream.baps.size(); ++i)
        write(out, frame, substream, blk, st, "bap", static_cast<std::int32_t>(i), stream.baps[i]);
      for (std::size_t i = 0; i < stream.mask.size(); ++i)
        write(out, frame, substream, blk, st, "mask", static_cast<std::int32_t>(i), stream.mask[i]);
      // snr_offset is one value per stream and is written with index 0.
      write(out, frame, substream, blk, st, "snr_offset", 0, stream.snr_offset);
    }
  }
}

void walk(const FrameTrace& trace, std::uint64_t frame, RowWriter write, std::string& out) {
  // An AC-3 frame is exported as substream 0.
  walk_blocks(std::span<const BlockTrace>(trace.blocks), frame, 0, write, out);
}

void walk(const Eac3AccessUnitTrace& trace, std::uint64_t frame, RowWriter write, std::string& out) {
  // E-AC-3 substreams are numbered by their position in the access unit.
  const auto substreams = trace.substreams();
  for (std::size_t i = 0; i < substreams.size(); ++i)
    walk_blocks(std::span<const Eac3BlockTrace>(substreams[i].blocks), frame, static_cast<std::int32_t>(i), write,
                out);
}

}  // namespace

// Ends in a line feed like every row, so the header and the rows join without a separator.
std::string_view trace_csv_header() noexcept { return "frame,substream,block,stream,kind,index,value\n"; }

// Rows are added after whatever out already holds, and no header is written.
void append_trace_csv(const FrameTrace& trace, std::size_t frame, std::string& out) {
  walk(trace, frame, write_trace_csv_row, out);
}
void append_trace_csv(const Eac3AccessUnitTrace& trace, std::size_t frame, std::string& out) {
  walk(trace, frame, write_trace_csv_row, out);
}
void append_trace_json_lines(const FrameTrace& trace, std::size_t frame, std::string& out) {
  walk(trace, frame, write_trace_json_row, out);
}
void append_trace_json_lines(const Eac3AccessUnitTrace& trace, std::size_t frame, std::string& out) {
  walk(trace, frame, write_trace_json_row, out);
}

}  // namespace ac3::verify
