// AC-3 trace comparison on hand-built traces: where the walk stops, the
// order of rows within a block, the element rule, and the texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestrune/verify.hpp"

namespace ac3::verify {
namespace {

// A 2/0+LFE frame with coupling: streams 0 and 1 are the channels, 2 the
// LFE, 3 the coupling channel; every block reached and computed.
FrameTrace full_frame() {
  FrameTrace t;
  t.fullbw_channels = 2;
  t.channels = 3;
  for (std::size_t b = 0; b < 6; ++b) {
    BlockTrace& block = t.blocks[b];
    block.reached = true;
    block.bit_allocation_computed = true;
    block.bit_offset = 100 + 900 * b;
    block.deltbaie = b == 0 ? 1 : 0;
    block.streams.resize(4);
    for (std::size_t s = 0; s < 4; ++s) {
      StreamTrace& st = block.streams[s];
      const std::size_t bins = s == 2 ? 7 : 40;
      for (std::size_t i = 0; i < bins; ++i) {
        st.exponents.push_back(static_cast<std::uint8_t>((i + s + b) % 25));
        st.baps.push_back(static_cast<std::uint8_t>((i * 3 + s) % 16));
      }
      st.delta.nseg = static_cast<std::int32_t>(s % 3);
      for (std::size_t g = 0; g < 8; ++g) {
        st.delta.offset[g] = static_cast<std::uint8_t>(g + 1);
        st.delta.length[g] = static_cast<std::uint8_t>(g + 2);
        st.delta.ba[g] = static_cast<std::uint8_t>(g % 8);
      }
    }
  }
  return t;
}

std::vector<std::string> lines(const std::vector<Mismatch>& rows, int fullbw = 2, int with_lfe = 3) {
  std::vector<std::string> out;
  for (const Mismatch& row : rows) out.push_back(describe(row, fullbw, with_lfe));
  return out;
}

TEST(TraceCompare, FieldTexts) {
  const std::string_view texts[] = {
      "block reached", "bit offset at block start", "coded stream count", "deltbaie", "deltnseg", "deltoffst",
      "deltlen", "deltba", "bit allocation computed", "exponent count", "exponent", "bap count", "bap",
  };
  static_assert(std::size(texts) == 13);
  for (std::size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(describe(static_cast<Field>(i)), texts[i]) << i;
  EXPECT_EQ(describe(Field::kBap), "bap");
  EXPECT_EQ(describe(static_cast<Field>(13)), "unknown field");
  EXPECT_EQ(describe(static_cast<Field>(200)), "unknown field");
}

TEST(TraceCompare, AgreeingTracesGiveNoRows) {
  EXPECT_TRUE(compare(FrameTrace{}, FrameTrace{}, 0).empty());
  const FrameTrace t = full_frame();
  EXPECT_TRUE(compare(t, t, 9).empty());

  // What is not compared: channel counts, the decoder-only SNR offsets and
  // masks, and delta entries past the segment count.
  FrameTrace d = t;
  d.fullbw_channels = 5;
  d.channels = 0;
  d.blocks[1].streams[0].snr_offset = -240;
  d.blocks[1].streams[0].mask[17] = 900;
  d.blocks[1].streams[1].delta.offset[1] = 31;  // nseg 1
  d.blocks[1].streams[0].delta.ba[0] = 7;       // nseg 0
  EXPECT_TRUE(compare(t, d, 9).empty());

  // Blocks after the first one neither side reached are not looked at.
  FrameTrace e = t;
  d = t;
  e.blocks[2].reached = d.blocks[2].reached = false;
  d.blocks[4].bit_offset = 1;
  EXPECT_TRUE(compare(e, d, 9).empty());
}

TEST(TraceCompare, WalkStopsAtTheFirstBlockThatDiffers) {
  const FrameTrace e = full_frame();

  // A decoder that stopped after block 2.
  FrameTrace d = e;
  for (std::size_t b = 3; b < 6; ++b) d.blocks[b] = BlockTrace{};
  auto rows = compare(e, d, 12);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Mismatch{12, 3, -1, -1, Field::kBlockReached, 1, 0}));
  EXPECT_EQ(describe(rows[0], 2, 3), "frame 12 block 3: block reached encoder=1 decoder=0");
  EXPECT_EQ(lines(compare(d, e, 12)), std::vector<std::string>{"frame 12 block 3: block reached encoder=0 decoder=1"});

  // A difference in block 1 hides those of blocks 2 to 5.
  d = e;
  d.blocks[1].streams[3].baps[5] ^= 1;
  d.blocks[2].bit_offset += 8;
  d.blocks[4].reached = false;
  d.blocks[5].streams.clear();
  rows = compare(e, d, 12);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Mismatch{12, 1, 3, 5, Field::kBap, e.blocks[1].streams[3].baps[5], d.blocks[1].streams[3].baps[5]}));
  EXPECT_EQ(lines(rows), std::vector<std::string>{"frame 12 block 1 coupling: bap[5] encoder=2 decoder=3"});
}

TEST(TraceCompare, RowsWithinABlockInOrder) {
  const FrameTrace e = full_frame();
  FrameTrace d = e;
  BlockTrace& b = d.blocks[2];
  b.bit_offset = 1901;
  b.deltbaie = 1;
  b.streams[3].baps[0] = 9;
  b.streams[3].exponents[39] = 24;
  b.streams[1].delta.nseg = 2;  // was 1: no segment compared
  b.streams[1].delta.ba[0] = 0;
  b.streams[1].exponents[3] = 0;
  b.streams[2].delta.ba[1] = 6;  // nseg 2: all three of a segment, in order
  b.streams[2].delta.offset[1] = 0;
  b.streams[2].delta.length[0] = 9;
  EXPECT_EQ(lines(compare(e, d, 4)), (std::vector<std::string>{
                                         "frame 4 block 2: bit offset at block start encoder=1900 decoder=1901",
                                         "frame 4 block 2: deltbaie encoder=0 decoder=1",
                                         "frame 4 block 2 channel 1: deltnseg encoder=1 decoder=2",
                                         "frame 4 block 2 channel 1: exponent[3] encoder=6 decoder=0",
                                         "frame 4 block 2 LFE: deltlen[0] encoder=2 decoder=9",
                                         "frame 4 block 2 LFE: deltoffst[1] encoder=2 decoder=0",
                                         "frame 4 block 2 LFE: deltba[1] encoder=1 decoder=6",
                                         "frame 4 block 2 coupling: exponent[39] encoder=19 decoder=24",
                                         "frame 4 block 2 coupling: bap[0] encoder=3 decoder=9",
                                     }));

  // Allocation computed on one side only: the block rows before it, then
  // that row, and no stream rows.
  b.bit_allocation_computed = false;
  EXPECT_EQ(lines(compare(e, d, 4)), (std::vector<std::string>{
                                         "frame 4 block 2: bit offset at block start encoder=1900 decoder=1901",
                                         "frame 4 block 2: deltbaie encoder=0 decoder=1",
                                         "frame 4 block 2: bit allocation computed encoder=1 decoder=0",
                                     }));
  // Computed on neither side: the streams are not looked at.
  FrameTrace e2 = e;
  e2.blocks[2].bit_allocation_computed = false;
  EXPECT_EQ(compare(e2, d, 4).size(), 2u);

  // Different stream counts: one count row in place of the stream rows.
  b.bit_allocation_computed = true;
  b.streams.pop_back();
  EXPECT_EQ(lines(compare(e, d, 4)), (std::vector<std::string>{
                                         "frame 4 block 2: bit offset at block start encoder=1900 decoder=1901",
                                         "frame 4 block 2: deltbaie encoder=0 decoder=1",
                                         "frame 4 block 2: coded stream count encoder=4 decoder=3",
                                     }));
}

TEST(TraceCompare, ElementRule) {
  const FrameTrace e = full_frame();
  FrameTrace d = e;
  // Ten differing exponents: the first four positions only.
  for (std::size_t i = 30; i < 40; ++i) d.blocks[0].streams[0].exponents[i] = 0;
  d.blocks[0].streams[0].exponents[2] = 0;
  auto rows = compare(e, d, 1);
  ASSERT_EQ(rows.size(), 4u);
  const std::int32_t positions[] = {2, 30, 31, 32};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(rows[k].field, Field::kExponent);
    EXPECT_EQ(rows[k].channel, 0);
    EXPECT_EQ(rows[k].index, positions[k]);
    EXPECT_EQ(rows[k].encoder, e.blocks[0].streams[0].exponents[static_cast<std::size_t>(positions[k])]);
    EXPECT_EQ(rows[k].decoder, 0);
  }

  // A length that differs gives one count row and no element rows; the
  // baps of the same stream are still compared.
  d = e;
  d.blocks[0].streams[2].exponents.push_back(3);
  d.blocks[0].streams[2].exponents[0] = 24;
  d.blocks[0].streams[2].baps[6] = 15;
  EXPECT_EQ(lines(compare(e, d, 1)), (std::vector<std::string>{
                                         "frame 1 block 0 LFE: exponent count encoder=7 decoder=8",
                                         "frame 1 block 0 LFE: bap[6] encoder=4 decoder=15",
                                     }));
  d.blocks[0].streams[2].baps.clear();
  rows = compare(e, d, 1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (Mismatch{1, 0, 2, -1, Field::kBapCount, 7, 0}));
}

TEST(TraceCompare, DeltaSegmentCountsNeverReadPastTheSegments) {
  // Counts outside 0..8 break the records' invariant; the walk still reads
  // no further than the eight entries and reports what differs there.
  FrameTrace e = full_frame();
  FrameTrace d = e;
  for (FrameTrace* t : {&e, &d}) t->blocks[0].streams[0].delta.nseg = 1000;
  d.blocks[0].streams[0].delta.ba[7] = 0;
  EXPECT_EQ(lines(compare(e, d, 0)),
            std::vector<std::string>{"frame 0 block 0 channel 0: deltba[7] encoder=7 decoder=0"});

  for (FrameTrace* t : {&e, &d}) t->blocks[0].streams[0].delta.nseg = -3;
  EXPECT_TRUE(compare(e, d, 0).empty());

  d.blocks[0].streams[0].delta.nseg = 9;
  const auto rows = compare(e, d, 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Mismatch{0, 0, 0, -1, Field::kDeltnseg, -3, 9}));
  EXPECT_EQ(describe(rows[0], 2, 3), "frame 0 block 0 channel 0: deltnseg encoder=-3 decoder=9");
}

TEST(TraceCompare, DescribeAndReport) {
  const Mismatch exponent{12, 3, 1, 17, Field::kExponent, 5, 6};
  EXPECT_EQ(describe(exponent, 5, 6), "frame 12 block 3 channel 1: exponent[17] encoder=5 decoder=6");
  Mismatch lfe = exponent;
  lfe.channel = 5;
  EXPECT_EQ(describe(lfe, 5, 6), "frame 12 block 3 LFE: exponent[17] encoder=5 decoder=6");
  Mismatch coupling = exponent;
  coupling.channel = 6;
  EXPECT_EQ(describe(coupling, 5, 6), "frame 12 block 3 coupling: exponent[17] encoder=5 decoder=6");
  EXPECT_EQ(describe(Mismatch{12, 4, -1, -1, Field::kBlockReached, 1, 0}, 5, 6),
            "frame 12 block 4: block reached encoder=1 decoder=0");
  // Numbers across their ranges, without padding or plus signs; a negative
  // block adds nothing, and an unknown field describes as such.
  EXPECT_EQ(describe(Mismatch{18446744073709551615u, -1, -1, -1, static_cast<Field>(77),
                              -9223372036854775807 - 1, 9223372036854775807},
                     0, 0),
            "frame 18446744073709551615: unknown field encoder=-9223372036854775808 decoder=9223372036854775807");
  EXPECT_EQ(describe(Mismatch{0, 0, 0, 0, Field::kBap, 0, 10}, 0, 0), "frame 0 block 0 coupling: bap[0] encoder=0 decoder=10");

  const Mismatch rows[] = {exponent, coupling};
  EXPECT_EQ(report({}, 5, 6), "");
  EXPECT_EQ(report(std::span<const Mismatch>(rows, 1), 5, 6), describe(exponent, 5, 6));
  EXPECT_EQ(report(rows, 5, 6),
            "frame 12 block 3 channel 1: exponent[17] encoder=5 decoder=6\n"
            "frame 12 block 3 coupling: exponent[17] encoder=5 decoder=6");
}

}  // namespace
}  // namespace ac3::verify
