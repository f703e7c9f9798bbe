/*
 * Checks the CSV and JSON-lines export of traces. Each output row holds the frame, substream,
 * block, stream, a kind, an index and a value. Empty traces add nothing to the output string. A
 * computed block writes, for each stream, its exponents, then its baps, then 50 mask entries, then
 * its SNR offset. The JSON lines carry the same rows as the CSV, in the same order, and successive
 * calls append frames and substreams behind what is already there.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>

#include "kestrune/verify.hpp"

namespace ac3::verify {
namespace {

// Splits on newlines. Because each exported row ends in one, no empty last line appears.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Only block 2 yields rows. Block 0 is reached but not computed, and block 4 is computed but has
// no streams.
FrameTrace two_block_trace() {
  FrameTrace t;
  t.blocks[0].reached = true;  // reached but not computed: no rows
  t.blocks[2].bit_allocation_computed = true;
  t.blocks[2].streams.resize(2);
  t.blocks[2].streams[1].exponents = {3, 200};
  t.blocks[2].streams[1].baps = {255};
  t.blocks[2].streams[1].mask[49] = -12;
  t.blocks[2].streams[1].snr_offset = -60;
  t.blocks[4].bit_allocation_computed = true;  // computed with no streams: no rows
  return t;
}

TEST(TraceExport, HeaderAndEmptyTraces) {
  EXPECT_EQ(trace_csv_header(), "frame,substream,block,stream,kind,index,value\n");
  // The 45 header characters plus the newline.
  EXPECT_EQ(trace_csv_header().size(), 46u);
  // Starting from "kept" shows that each append leaves existing text in place and adds nothing for
  // empty traces.
  std::string out = "kept";
  append_trace_csv(FrameTrace{}, 1, out);
  append_trace_json_lines(FrameTrace{}, 1, out);
  append_trace_csv(Eac3AccessUnitTrace{}, 1, out);
  append_trace_json_lines(Eac3AccessUnitTrace{}, 1, out);
  EXPECT_EQ(out, "kept");
}

TEST(TraceExport, AC3RowsInWalkOrder) {
  std::string csv;
  append_trace_csv(two_block_trace(), 7, csv);
  const auto rows = lines(csv);
  // Stream 0 is empty (50 mask rows + snr) and stream 1 has 2 exponents and 1 bap.
  ASSERT_EQ(rows.size(), 51u + 2u + 1u + 51u);
  EXPECT_EQ(rows[0], "7,0,2,0,mask,0,0");
  EXPECT_EQ(rows[50], "7,0,2,0,snr_offset,0,0");
  EXPECT_EQ(rows[51], "7,0,2,1,exponent,0,3");
  EXPECT_EQ(rows[52], "7,0,2,1,exponent,1,200");
  EXPECT_EQ(rows[53], "7,0,2,1,bap,0,255");
  EXPECT_EQ(rows[103], "7,0,2,1,mask,49,-12");
  EXPECT_EQ(rows[104], "7,0,2,1,snr_offset,0,-60");
  EXPECT_EQ(csv.find('\r'), std::string::npos);
}

TEST(TraceExport, JsonLinesMatchCsvRowForRow) {
  const FrameTrace t = two_block_trace();
  std::string csv, json;
  // The largest frame number is printed in full, all 20 digits.
  append_trace_csv(t, std::numeric_limits<std::size_t>::max(), csv);
  append_trace_json_lines(t, std::numeric_limits<std::size_t>::max(), json);
  const auto c = lines(csv), j = lines(json);
  ASSERT_EQ(c.size(), j.size());
  // Rebuild each CSV row from the JSON object's members, checking the keys in order.
  const char* keys[] = {"frame", "substream", "block", "stream", "kind", "index", "value"};
  for (std::size_t i = 0; i < c.size(); ++i) {
    const std::string& obj = j[i];
    ASSERT_EQ(obj.front(), '{');
    ASSERT_EQ(obj.back(), '}');
    std::string joined;
    std::size_t at = 1;
    for (const char* key : keys) {
      const std::string prefix = std::string("\"") + key + "\":";
      ASSERT_EQ(obj.compare(at, prefix.size(), prefix), 0) << obj;
      at += prefix.size();
      // A member ends at the next comma or closing brace. This works because no value here
      // contains either character.
      std::size_t stop = obj.find_first_of(",}", at);
      std::string member = obj.substr(at, stop - at);
      // Strips the quotes from kind, the one string member, so that it matches its CSV cell.
      if (std::string_view(key) == "kind") member = member.substr(1, member.size() - 2);
      joined += (joined.empty() ? "" : ",") + member;
      at = stop + 1;
    }
    // Only the closing brace may follow the last member.
    EXPECT_EQ(at, obj.size());
    EXPECT_EQ(joined, c[i]);
  }
  EXPECT_EQ(c[0].substr(0, 21), "18446744073709551615,");
  EXPECT_EQ(j[103], R"({"frame":18446744073709551615,"substream":0,"block":2,"stream":1,"kind":"mask","index":49,"value":-12})");
}

TEST(TraceExport, AppendsFramesAndSubstreams) {
  std::string out;
  append_trace_csv(two_block_trace(), 1, out);
  const std::size_t first = out.size();
  append_trace_csv(two_block_trace(), 2, out);
  // The second group differs from the first only in its frame column.
  std::string second = out.substr(first);
  // Frame 2 is a single digit at the start of each line, so overwriting it with '1' should
  // reproduce the first group exactly.
  for (std::size_t at = 0; at < second.size(); at = second.find('\n', at) + 1) second[at] = '1';
  EXPECT_EQ(second, out.substr(0, first));

  Eac3AccessUnitTrace unit;
  for (int s = 0; s < 2; ++s) {
    Eac3SubstreamTrace& sub = unit.begin_substream(s == 0);
    sub.blocks_per_syncframe = 1;
    sub.blocks[0].bit_allocation_computed = true;
    sub.blocks[0].streams.resize(1);
    sub.blocks[0].streams[0].baps = {static_cast<std::uint8_t>(s + 1)};
  }
  std::string eac3;
  append_trace_json_lines(unit, 0, eac3);
  const auto rows = lines(eac3);
  // Each substream gives one bap row, 50 mask rows and one SNR row, which is 52 rows each.
  ASSERT_EQ(rows.size(), 2u * 52u);
  EXPECT_EQ(rows[0], R"({"frame":0,"substream":0,"block":0,"stream":0,"kind":"bap","index":0,"value":1})");
  EXPECT_EQ(rows[52], R"({"frame":0,"substream":1,"block":0,"stream":0,"kind":"bap","index":0,"value":2})");
}

}  // namespace
}  // namespace ac3::verify
