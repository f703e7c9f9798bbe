/*
 * Checks the trace records from verify.hpp that the decoder fills. clear() resets a substream or
 * frame trace to its defaults while each block's vectors keep the capacity they had grown to. An
 * access-unit trace holds a `records` vector with a separate `used` count: begin_substream either
 * restarts at record 0 or takes the next one, resize sets the count, and both clear only the
 * records they hand out, leaving stored records past `used` untouched. describe maps each
 * Eac3Field value to its text, and values out of range map to "unknown field".
 */
#include <gtest/gtest.h>

#include <string_view>

#include "kestrune/verify.hpp"

namespace ac3::verify {
namespace {

// A substream record with every field holding something other than its cleared value.
Eac3SubstreamTrace filled_substream(std::uint8_t tag) {
  Eac3SubstreamTrace t;
  t.strmtyp = 1;
  t.substreamid = tag;
  t.blocks_per_syncframe = 3;
  t.fullbw_channels = 5;
  t.channels = 6;
  t.transproce = true;
  t.chintransproc = {true, false};
  t.transprocloc = {4, 8};
  t.transproclen = {1, 2};
  // Four stream records and three channel records go into each block, so the capacity checks after
  // clear() have sizes to keep.
  for (Eac3BlockTrace& b : t.blocks) {
    b.reached = true;
    b.bit_allocation_computed = true;
    b.bit_offset = 1234;
    b.deltbaie = 1;
    b.cplinu = 1;
    b.ecplinu = 1;
    b.cplstrtmant = 37;
    b.cplendmant = 133;
    b.spxinu = 1;
    b.spx_start_bin = 100;
    b.spx_end_bin = 200;
    b.spx_copy_start_bin = 25;
    Eac3StreamTrace s;
    s.exponents = {1, 2, 3};
    s.baps = {4, 5, 6};
    s.delta.nseg = 2;
    s.start_bin = 37;
    s.endmant = 133;
    s.ahtinu = 1;
    s.chgaqmod = 2;
    s.aht_gains = {1};
    s.snr_offset = -20;
    s.mask[3] = 9;
    b.streams.assign(4, s);
    Eac3ChannelTrace c;
    c.blksw = 1;
    c.cplco = {0.5};
    c.ecplamp = {1};
    c.spxco = {0.25};
    c.spxblnd = 3;
    b.channel_records.assign(3, c);
  }
  return t;
}

// The cleared state keeps blocks_per_syncframe at 6, not 0. `where` names the call site in failure
// messages.
void expect_cleared(const Eac3SubstreamTrace& t, const char* where) {
  EXPECT_EQ(t.strmtyp, 0) << where;
  EXPECT_EQ(t.substreamid, 0) << where;
  EXPECT_EQ(t.blocks_per_syncframe, 6) << where;
  EXPECT_EQ(t.fullbw_channels, 0) << where;
  EXPECT_EQ(t.channels, 0) << where;
  EXPECT_FALSE(t.transproce) << where;
  EXPECT_TRUE(t.chintransproc.empty() && t.transprocloc.empty() && t.transproclen.empty()) << where;
  for (const Eac3BlockTrace& b : t.blocks) {
    EXPECT_FALSE(b.reached || b.bit_allocation_computed) << where;
    EXPECT_EQ(b.bit_offset, 0u) << where;
    // The flags are set to 0 or 1, so a zero sum means each one is zero.
    EXPECT_EQ(b.deltbaie + b.cplinu + b.ecplinu + b.spxinu, 0) << where;
    // The OR is zero only when every one of the five bins is zero.
    EXPECT_EQ(b.cplstrtmant | b.cplendmant | b.spx_start_bin | b.spx_end_bin | b.spx_copy_start_bin, 0) << where;
    EXPECT_TRUE(b.streams.empty()) << where;
    EXPECT_TRUE(b.channel_records.empty()) << where;
  }
}

TEST(TraceRecords, SubstreamClearKeepsOuterCapacity) {
  EXPECT_EQ(Eac3SubstreamTrace{}.blocks_per_syncframe, 6);
  expect_cleared(Eac3SubstreamTrace{}, "default");

  Eac3SubstreamTrace t = filled_substream(7);
  t.clear();
  expect_cleared(t, "cleared");
  for (const Eac3BlockTrace& b : t.blocks) {
    // Each block keeps at least the four stream records and three channel records it held before,
    // so refilling up to those sizes needs no reallocation.
    EXPECT_GE(b.streams.capacity(), 4u);
    EXPECT_GE(b.channel_records.capacity(), 3u);
  }
}

TEST(TraceRecords, FrameClear) {
  FrameTrace f;
  f.fullbw_channels = 5;
  f.channels = 6;
  for (BlockTrace& b : f.blocks) {
    b.reached = b.bit_allocation_computed = true;
    b.bit_offset = 99;
    b.deltbaie = 1;
    StreamTrace s;
    s.exponents.assign(253, 24);
    s.baps.assign(253, 3);
    s.snr_offset = 12;
    s.mask[49] = 1;
    b.streams.assign(6, s);
  }
  // Six blocks of six streams with 253 exponents each are dropped here, but the streams vector of
  // each block keeps its storage.
  f.clear();
  EXPECT_EQ(f.fullbw_channels, 0);
  EXPECT_EQ(f.channels, 0);
  for (const BlockTrace& b : f.blocks) {
    EXPECT_FALSE(b.reached || b.bit_allocation_computed);
    EXPECT_EQ(b.bit_offset, 0u);
    EXPECT_EQ(b.deltbaie, 0);
    EXPECT_TRUE(b.streams.empty());
    EXPECT_GE(b.streams.capacity(), 6u);
  }
}

TEST(TraceRecords, AccessUnitBeginSubstream) {
  Eac3AccessUnitTrace unit;
  EXPECT_TRUE(unit.substreams().empty());

  // Growth: one record at a time, the storage doubling when full.
  struct Step { bool first; std::size_t used, size, capacity; };
  const Step steps[] = {{true, 1, 1, 1}, {false, 2, 2, 2}, {false, 3, 3, 4}};
  for (const Step& s : steps) {
    // The reference returned is always records[used - 1], whether it was newly appended or reused.
    Eac3SubstreamTrace& r = unit.begin_substream(s.first);
    EXPECT_EQ(&r, &unit.records[s.used - 1]);
    r = filled_substream(static_cast<std::uint8_t>(s.used));
    EXPECT_EQ(unit.substreams().size(), s.used);
    EXPECT_EQ(unit.records.size(), s.size);
    EXPECT_EQ(unit.records.capacity(), s.capacity);
  }

  // A new unit reuses the first record, cleared; the others stay stored.
  Eac3SubstreamTrace& first = unit.begin_substream(true);
  EXPECT_EQ(&first, &unit.records[0]);
  expect_cleared(first, "reopened");
  EXPECT_EQ(unit.substreams().size(), 1u);
  EXPECT_EQ(unit.records.size(), 3u);
  EXPECT_EQ(unit.records[2].substreamid, 3);  // stale until reused

  // The first two calls reuse records 1 and 2 and clear them. The third appends a fourth record,
  // which still fits the capacity of 4.
  for (int i = 0; i < 3; ++i) {
    Eac3SubstreamTrace& r = unit.begin_substream(false);
    expect_cleared(r, "appended");
  }
  EXPECT_EQ(unit.substreams().size(), 4u);
  EXPECT_EQ(unit.records.size(), 4u);
  EXPECT_EQ(unit.records.capacity(), 4u);
  EXPECT_EQ(&unit.substream(3), &unit.records[3]);
  // substreams() views the stored records directly, starting at record 0.
  EXPECT_EQ(unit.substreams().data(), unit.records.data());
}

TEST(TraceRecords, AccessUnitResize) {
  Eac3AccessUnitTrace unit;
  unit.resize(3);
  EXPECT_EQ(unit.used, 3u);
  ASSERT_EQ(unit.records.size(), 3u);
  for (const Eac3SubstreamTrace& r : unit.substreams()) expect_cleared(r, "grown");

  for (std::uint8_t i = 0; i < 5; ++i) {
    // Grows `records` to five by hand, without resize, so that all five hold filled data.
    if (i >= unit.records.size()) unit.records.emplace_back();
    unit.records[i] = filled_substream(i);
  }
  unit.used = 5;
  unit.resize(2);  // never shrinks the storage
  EXPECT_EQ(unit.used, 2u);
  EXPECT_EQ(unit.records.size(), 5u);
  EXPECT_EQ(unit.substreams().size(), 2u);
  expect_cleared(unit.records[0], "resized 0");
  expect_cleared(unit.records[1], "resized 1");
  // Record 3 lies past `used` and keeps its filled data.
  EXPECT_EQ(unit.records[3].substreamid, 3);

  unit.resize(0);
  EXPECT_TRUE(unit.substreams().empty());
  EXPECT_EQ(unit.records.size(), 5u);
  // Growing to 7 adds two records, and it also clears records 2 to 4, which still held filled
  // data.
  unit.resize(7);
  EXPECT_EQ(unit.records.size(), 7u);
  for (const Eac3SubstreamTrace& r : unit.substreams()) expect_cleared(r, "regrown");
}

TEST(TraceRecords, FieldTexts) {
  const std::string_view texts[] = {
      "substreams in the access unit", "strmtyp", "substreamid", "blocks per syncframe", "transproce",
      "chintransproc", "transprocloc", "transproclen", "block reached", "bit offset at block start",
      "bit allocation computed", "coded stream count", "full-bandwidth channel count", "deltbaie", "cplinu",
      "ecplinu", "cplstrtmant", "cplendmant", "spxinu", "spx start bin", "spx end bin",
      "spx copy-source start bin", "stream start bin", "endmant", "exponent count", "exponent", "bap count", "bap",
      "deltnseg", "deltoffst", "deltlen", "deltba", "ahtinu", "chgaqmod", "AHT gain count", "AHT gain", "blksw",
      "chincpl", "coupling coordinate count", "cplco", "ecplamp", "ecplangle", "ecplchaos", "ecpltrans",
      "enhanced coupling coordinate count", "chinspx", "spx coordinate count", "spxco", "spxblnd",
  };
  // Keeps the list tied to the 49 enumerators, so adding a field without a text fails to compile.
  static_assert(std::size(texts) == 49);
  for (std::size_t i = 0; i < std::size(texts); ++i)
    EXPECT_EQ(describe(static_cast<Eac3Field>(i)), texts[i]) << i;
  // The named enumerators sit at positions 44 and 48, as the list order requires.
  EXPECT_EQ(describe(Eac3Field::kEcplCoordinateCount), "enhanced coupling coordinate count");
  EXPECT_EQ(describe(Eac3Field::kSpxblnd), "spxblnd");
  EXPECT_EQ(describe(static_cast<Eac3Field>(49)), "unknown field");
  EXPECT_EQ(describe(static_cast<Eac3Field>(255)), "unknown field");
}

}  // namespace
}  // namespace ac3::verify
