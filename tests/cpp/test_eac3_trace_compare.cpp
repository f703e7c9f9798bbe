// E-AC-3 trace comparison on hand-built traces: the access-unit and
// substream walks, where they stop, the order of rows, the element rule, the
// Annex E tool fields, and the texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kestrune/verify.hpp"

namespace ac3::verify {
namespace {

// A 2/0+LFE substream with transient pre-noise processing on channel 0,
// coupling and spectral extension in every block: streams 0 and 1 are the
// channels, 2 the LFE, 3 the coupling channel.
Eac3SubstreamTrace full_substream() {
  // Each block gets four streams (two channels, the LFE, the coupling channel) but only two
  // channel records, one per full-bandwidth channel.
  Eac3SubstreamTrace t;
  t.strmtyp = 0;
  t.substreamid = 0;
  t.blocks_per_syncframe = 6;
  t.fullbw_channels = 2;
  t.channels = 3;
  // Only channel 0 is flagged for pre-noise processing; channel 1 keeps zeros in the location and
  // length vectors, so both vectors are as long as the flag vector.
  t.transproce = true;
  t.chintransproc = {true, false};
  t.transprocloc = {64, 0};
  t.transproclen = {10, 0};
  for (std::size_t b = 0; b < 6; ++b) {
    Eac3BlockTrace& block = t.blocks[b];
    block.reached = true;
    block.bit_allocation_computed = true;
    // Offsets run 200, 1200, ..., 5200, so block 1 starts at 1200, the encoder value
    // BlockRowsInOrder expects.
    block.bit_offset = 200 + 1000 * b;
    block.deltbaie = 0;
    block.cplinu = 1;
    block.ecplinu = 0;
    // Coupling runs from bin 37 to 109 and spectral extension starts at 109, where coupling ends.
    block.cplstrtmant = 37;
    block.cplendmant = 109;
    block.spxinu = 1;
    block.spx_start_bin = 109;
    block.spx_end_bin = 181;
    block.spx_copy_start_bin = 25;
    block.streams.resize(4);
    for (std::size_t s = 0; s < 4; ++s) {
      Eac3StreamTrace& st = block.streams[s];
      // The LFE stream has 7 bins and the others 30, matching the endmant values set below.
      const std::size_t bins = s == 2 ? 7 : 30;
      for (std::size_t i = 0; i < bins; ++i) {
        // Exponent of bin i in stream s is 10 + (i + s) % 10: stream 0 bin 1 gives 11, and stream
        // 1 bin 20 gives 10 + 21 % 10 = 11, the encoder values the tests print.
        st.exponents.push_back(static_cast<std::uint8_t>(10 + (i + s) % 10));
        // Bap of bin i in stream s is (i + 2s) % 8: stream 0 bin 29 gives 29 % 8 = 5, the encoder
        // value in StreamRows.
        st.baps.push_back(static_cast<std::uint8_t>((i + 2 * s) % 8));
      }
      // The coupling stream starts at cplstrtmant, 37; the others start at bin 0.
      st.start_bin = s == 3 ? 37 : 0;
      st.endmant = s == 2 ? 7 : (s == 3 ? 109 : 37);
      // Only stream 0 uses AHT, with gain mode 2.
      st.ahtinu = s == 0 ? 1 : 0;
      st.chgaqmod = s == 0 ? 2 : 0;
      // Three AHT gains, only in block 0, give the encoder gain count of 3 in StreamRows.
      if (s == 0 && b == 0) st.aht_gains = {1, 0, 2};
      // Only stream 1 carries delta segments (two); all eight entries are filled so that entries
      // past the count can differ without a row.
      st.delta.nseg = s == 1 ? 2 : 0;
      st.delta.offset = {3, 5, 0, 0, 0, 0, 0, 0};
      st.delta.length = {2, 4, 0, 0, 0, 0, 0, 0};
      st.delta.ba = {1, 6, 0, 0, 0, 0, 0, 0};
    }
    block.channel_records.resize(2);
    for (std::size_t c = 0; c < 2; ++c) {
      Eac3ChannelTrace& ch = block.channel_records[c];
      ch.blksw = 0;
      ch.chincpl = 1;
      // cplco[3] is 1.0, which describe prints as "1" because it is integral.
      ch.cplco = {0.25, 0.5, 0.125, 1.0};
      // Eight enhanced-coupling amplitudes, angles and chaos codes; ChannelRows expects a
      // coordinate count of 8 on the encoder side.
      ch.ecplamp = {1, 2, 3, 4, 5, 6, 7, 8};
      ch.ecplangle = {10, 11, 12, 13, 14, 15, 16, 17};
      ch.ecplchaos = {0, 1, 2, 3, 4, 5, 6, 7};
      ch.ecpltrans = 0;
      ch.chinspx = 1;
      // Three spectral-extension coordinates, so spxco[2] is 0.25 and the count is 3.
      ch.spxco = {0.75, 0.5, 0.25};
      ch.spxblnd = 12;
    }
  }
  return t;
}

// Resizes the unit to the number of substreams given, then copies each one into its slot in order,
// so index i holds the i-th argument.
Eac3AccessUnitTrace unit_of(std::initializer_list<Eac3SubstreamTrace> substreams) {
  Eac3AccessUnitTrace unit;
  unit.resize(substreams.size());
  std::size_t i = 0;
  for (const Eac3SubstreamTrace& s : substreams) unit.substream(i++) = s;
  return unit;
}

// Formats each row with describe; the defaults of 2 full-bandwidth channels and 3 channels with
// the LFE match full_substream, so stream index 2 prints as LFE and index 3 as coupling.
std::vector<std::string> lines(const std::vector<Eac3Mismatch>& rows, int fullbw = 2, int with_lfe = 3) {
  std::vector<std::string> out;
  for (const Eac3Mismatch& row : rows) out.push_back(describe(row, fullbw, with_lfe));
  return out;
}

TEST(Eac3TraceCompare, AgreeingTracesGiveNoRows) {
  // Default traces agree; the last argument of compare is the frame number, and the substream
  // overload also takes the substream index.
  EXPECT_TRUE(compare(Eac3AccessUnitTrace{}, Eac3AccessUnitTrace{}, 0).empty());
  EXPECT_TRUE(compare(Eac3SubstreamTrace{}, Eac3SubstreamTrace{}, 0, 0).empty());
  Eac3SubstreamTrace cleared = full_substream();
  // A cleared trace compares equal to a default one.
  cleared.clear();
  EXPECT_TRUE(compare(cleared, Eac3SubstreamTrace{}, 0, 0).empty());

  const Eac3SubstreamTrace e = full_substream();
  // A trace compared with itself gives nothing, even with exponents, baps and coordinates present.
  EXPECT_TRUE(compare(e, e, 3, 0).empty());
  EXPECT_TRUE(compare(unit_of({e, e}), unit_of({e, e}), 3).empty());

  // What is not compared: channel counts, decoder-only SNR offsets and
  // masks, delta entries past the count, and what a tool that is off on
  // both sides would have carried.
  Eac3SubstreamTrace d = e;
  // e2 turns off the same tools as d, so the flags agree on both sides and only the values those
  // tools would have carried differ.
  Eac3SubstreamTrace e2 = e;
  d.fullbw_channels = 0;
  d.channels = 7;
  d.transprocloc[1] = d.transproclen[1] = 99;  // channel 1 has no processing
  for (std::size_t b = 0; b < 6; ++b) {
    Eac3BlockTrace& db = d.blocks[b];
    // The SNR offset and the masks differ in every block, yet no row is expected.
    db.streams[1].snr_offset = -100;
    db.streams[1].mask[3] = 7;
    db.streams[1].delta.ba[2] = 7;  // past nseg 2
    db.streams[1].chgaqmod = 3;     // ahtinu 0
    db.streams[1].ahtinu = 0;
  }
  // Coupling is off on both sides in block 1, so d's ecplinu and cplendmant are not read.
  e2.blocks[1].cplinu = d.blocks[1].cplinu = 0;
  d.blocks[1].ecplinu = 1;
  d.blocks[1].cplendmant = 0;
  // Spectral extension is off on both sides in block 2, so the three spx bins are not read.
  e2.blocks[2].spxinu = d.blocks[2].spxinu = 0;
  d.blocks[2].spx_start_bin = d.blocks[2].spx_end_bin = d.blocks[2].spx_copy_start_bin = 0;
  // Channel 1 is out of coupling on both sides in block 3, so its missing coordinates and
  // different ecpltrans give no row.
  for (Eac3SubstreamTrace* t : {&e2, &d}) t->blocks[3].channel_records[1].chincpl = 0;
  d.blocks[3].channel_records[1].cplco.clear();
  d.blocks[3].channel_records[1].ecpltrans = 1;
  for (Eac3SubstreamTrace* t : {&e2, &d}) t->blocks[4].channel_records[0].chinspx = 0;
  // Even a NaN coordinate is not read when the channel is out of spectral extension on both sides;
  // NanCoordinatesAlwaysDiffer shows that NaN does give a row once it is compared.
  d.blocks[4].channel_records[0].spxco = {std::nan("")};
  d.blocks[4].channel_records[0].spxblnd = 0;
  // On failure, prints the unexpected rows as text.
  EXPECT_TRUE(compare(e2, d, 3, 0).empty()) << ::testing::PrintToString(lines(compare(e2, d, 3, 0)));
}

TEST(Eac3TraceCompare, AccessUnitsOfDifferentSizesGiveOneRow) {
  const Eac3SubstreamTrace s = full_substream();
  Eac3SubstreamTrace other = s;
  // The first substream of other differs in header and block, but the count row must be the only
  // row: substreams are not walked when their counts differ.
  other.strmtyp = 1;
  other.blocks[0].reached = false;
  for (const auto& [e, d] : {std::pair{unit_of({s, s}), unit_of({s, s, s})}, std::pair{unit_of({s, s}), unit_of({other})},
                             std::pair{Eac3AccessUnitTrace{}, unit_of({s})}}) {
    const auto rows = compare(e, d, 40);
    ASSERT_EQ(rows.size(), 1u);
    // The fields are frame, substream, block, channel, channel_is_number, index, field, encoder
    // and decoder; -1 marks a level that does not apply, and describe leaves it out of the text.
    EXPECT_EQ(rows[0], (Eac3Mismatch{40, -1, -1, -1, false, -1, Eac3Field::kSubstreamCount,
                                     static_cast<double>(e.substreams().size()),
                                     static_cast<double>(d.substreams().size())}));
  }
  const auto rows = compare(unit_of({s, s}), unit_of({s}), 40);
  // A single row gives a single line with no trailing newline.
  EXPECT_EQ(report(rows, unit_of({s, s})), "frame 40: substreams in the access unit encoder=2 decoder=1");
}

TEST(Eac3TraceCompare, WalkStopsAtTheFirstPlaceThatDiffers) {
  const Eac3SubstreamTrace e = full_substream();

  // Substream 0 hides substream 1.
  Eac3SubstreamTrace d0 = e;
  Eac3SubstreamTrace d1 = e;
  // Exponent 1 of stream 0 is 11 on the encoder side, as computed in full_substream.
  d0.blocks[5].streams[0].exponents[1] = 0;
  d1.substreamid = 3;
  // Substream 0 differs, so substream 1's different id is not reported.
  auto rows = compare(unit_of({e, e}), unit_of({d0, d1}), 8);
  EXPECT_EQ(lines(rows), std::vector<std::string>{"frame 8 substream 0 block 5 channel 0: exponent[1] encoder=11 decoder=0"});
  rows = compare(unit_of({e, e}), unit_of({e, d1}), 8);
  EXPECT_EQ(lines(rows), std::vector<std::string>{"frame 8 substream 1: substreamid encoder=0 decoder=3"});

  // A header difference hides every block difference.
  EXPECT_EQ(compare(e, d1, 8, 0).size(), 1u);
  // A block difference added behind the header difference still gives only the header row.
  d1.blocks[0].bit_offset = 0;
  EXPECT_EQ(compare(e, d1, 8, 0).size(), 1u);

  // Block 2 hides blocks 3 to 5; a block reached on one side ends the walk.
  Eac3SubstreamTrace d = e;
  // Block 2 channel 1 differs first; the later differences in blocks 3 and 4 must not appear.
  d.blocks[2].channel_records[1].blksw = 1;
  d.blocks[3].bit_offset = 0;
  d.blocks[4].reached = false;
  rows = compare(e, d, 8, 0);
  ASSERT_EQ(rows.size(), 1u);
  // Channel rows carry channel_is_number true and index -1 for scalar fields.
  EXPECT_EQ(rows[0], (Eac3Mismatch{8, 0, 2, 1, true, -1, Eac3Field::kBlksw, 0.0, 1.0}));
  d = e;
  // The reached row is reported, and block 3's different bit offset is hidden behind it.
  d.blocks[3].reached = false;
  d.blocks[3].bit_offset = 1;
  EXPECT_EQ(lines(compare(e, d, 8, 0)),
            std::vector<std::string>{"frame 8 substream 0 block 3: block reached encoder=1 decoder=0"});
  // A substream of two blocks against one of six: the walk ends at block 2.
  Eac3SubstreamTrace two = e;
  // Both sides declare two blocks and blank blocks 2 to 5, so blocks past the second are not
  // walked.
  two.blocks_per_syncframe = 2;
  for (std::size_t b = 2; b < 6; ++b) two.blocks[b] = Eac3BlockTrace{};
  Eac3SubstreamTrace two_d = two;
  EXPECT_TRUE(compare(two, two_d, 8, 0).empty());
  // 0.25 becomes 0.0, printed as "0.250000" against "0": integral values print without decimals.
  two_d.blocks[1].channel_records[0].spxco[2] = 0.0;
  EXPECT_EQ(lines(compare(two, two_d, 8, 0)),
            std::vector<std::string>{"frame 8 substream 0 block 1 channel 0: spxco[2] encoder=0.250000 decoder=0"});
}

TEST(Eac3TraceCompare, HeaderRows) {
  const Eac3SubstreamTrace e = full_substream();

  // The three identity rows go on to the transient pre-noise data; all of
  // its channels are compared.
  Eac3SubstreamTrace d = e;
  d.strmtyp = 2;
  d.substreamid = 1;
  d.blocks_per_syncframe = 3;
  d.transprocloc[0] = 128;
  d.transproclen[0] = 11;
  // The block 0 offset difference is hidden by the header rows.
  d.blocks[0].bit_offset = 0;
  // The rows keep this order: strmtyp, substreamid, blocks per syncframe, then location and length
  // for each processed channel.
  EXPECT_EQ(lines(compare(e, d, 5, 1)), (std::vector<std::string>{
                                            "frame 5 substream 1: strmtyp encoder=0 decoder=2",
                                            "frame 5 substream 1: substreamid encoder=0 decoder=1",
                                            "frame 5 substream 1: blocks per syncframe encoder=6 decoder=3",
                                            "frame 5 substream 1: transprocloc[0] encoder=64 decoder=128",
                                            "frame 5 substream 1: transproclen[0] encoder=10 decoder=11",
                                        }));

  // A channel processed on one side only: its flag row, no location or
  // length rows.
  d = e;
  // Each channel is processed on one side only, so channel 1's location of 8 against 0 gives no
  // row.
  d.chintransproc = {false, true};
  d.transprocloc = {4, 8};
  const auto rows = compare(e, d, 5, 1);
  EXPECT_EQ(lines(rows), (std::vector<std::string>{
                             "frame 5 substream 1: chintransproc[0] encoder=1 decoder=0",
                             "frame 5 substream 1: chintransproc[1] encoder=0 decoder=1",
                         }));
  EXPECT_EQ(rows[1], (Eac3Mismatch{5, 1, -1, -1, false, 1, Eac3Field::kChintransproc, 0.0, 1.0}));

  // A transproce difference ends the walk right after its row.
  d.strmtyp = 1;
  d.transproce = false;
  EXPECT_EQ(lines(compare(e, d, 5, 1)), (std::vector<std::string>{
                                            "frame 5 substream 1: strmtyp encoder=0 decoder=1",
                                            "frame 5 substream 1: transproce encoder=1 decoder=0",
                                        }));
  // Off on both sides: the vectors are not looked at.
  Eac3SubstreamTrace off = e;
  // With transproce off on both sides, even a three-entry flag vector on one side gives no row.
  off.transproce = false;
  d.strmtyp = 0;
  d.chintransproc = {false, false, true};
  EXPECT_TRUE(compare(off, d, 5, 1).empty());
}

TEST(Eac3TraceCompare, TransientVectorsOfDifferentLengthsGiveCountRows) {
  // Without a count row, two traces that differed only in the number of
  // channels carrying pre-noise flags would compare equal.
  const Eac3SubstreamTrace e = full_substream();
  Eac3SubstreamTrace d = e;
  // One more channel on the decoder side: a single count row of 2 against 3, with no row for the
  // new channel.
  d.chintransproc.push_back(false);
  d.transprocloc.push_back(0);
  d.transproclen.push_back(0);
  auto rows = compare(e, d, 0, 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Eac3Mismatch{0, 0, -1, -1, false, -1, Eac3Field::kChintransproc, 2.0, 3.0}));
  // A count row has index -1 and prints the bare field name.
  EXPECT_EQ(describe(rows[0], 2, 3), "frame 0 substream 0: chintransproc encoder=2 decoder=3");

  // Location and length vectors shorter than the flags (a broken trace):
  // their lengths are reported, and channels are read only where both
  // sides hold a value.
  d = e;
  // Location is empty and length has one entry on the decoder side, so only length[0] and the
  // flags can be read per channel.
  d.transprocloc.clear();
  d.transproclen.resize(1);
  d.transproclen[0] = 12;
  d.chintransproc[1] = true;
  // Length rows come after the location count row, and the per-channel rows follow both: length[0]
  // for channel 0, then the flag for channel 1.
  EXPECT_EQ(lines(compare(e, d, 0, 0)), (std::vector<std::string>{
                                           "frame 0 substream 0: transprocloc encoder=2 decoder=0",
                                           "frame 0 substream 0: transproclen encoder=2 decoder=1",
                                           "frame 0 substream 0: transproclen[0] encoder=10 decoder=12",
                                           "frame 0 substream 0: chintransproc[1] encoder=0 decoder=1",
                                       }));
  // Both sides lack locations and flag both channels; the location counts agree at 0, and the
  // unread locations give no row.
  Eac3SubstreamTrace e2 = e;
  e2.transprocloc.clear();
  d = e2;
  d.chintransproc = {true, true};
  e2.chintransproc = {true, true};
  EXPECT_TRUE(compare(e2, d, 0, 0).empty());
}

TEST(Eac3TraceCompare, BlockRowsInOrder) {
  const Eac3SubstreamTrace e = full_substream();
  Eac3SubstreamTrace d = e;
  Eac3BlockTrace& b = d.blocks[1];
  // Each block field below differs by a small amount, so every block-level row appears once, in
  // the order listed.
  b.bit_offset = 1201;
  b.deltbaie = 1;
  b.ecplinu = 1;
  b.cplstrtmant = 25;
  b.cplendmant = 97;
  b.spx_start_bin = 97;
  b.spx_end_bin = 193;
  b.spx_copy_start_bin = 13;
  // Stream 2's endmant row is labelled LFE and comes after the block fields, before the channel
  // rows.
  b.streams[2].endmant = 4;
  b.channel_records[0].blksw = 1;
  EXPECT_EQ(lines(compare(e, d, 2, 0)), (std::vector<std::string>{
                                            "frame 2 substream 0 block 1: bit offset at block start encoder=1200 decoder=1201",
                                            "frame 2 substream 0 block 1: deltbaie encoder=0 decoder=1",
                                            "frame 2 substream 0 block 1: ecplinu encoder=0 decoder=1",
                                            "frame 2 substream 0 block 1: cplstrtmant encoder=37 decoder=25",
                                            "frame 2 substream 0 block 1: cplendmant encoder=109 decoder=97",
                                            "frame 2 substream 0 block 1: spx start bin encoder=109 decoder=97",
                                            "frame 2 substream 0 block 1: spx end bin encoder=181 decoder=193",
                                            "frame 2 substream 0 block 1: spx copy-source start bin encoder=25 decoder=13",
                                            "frame 2 substream 0 block 1 LFE: endmant encoder=7 decoder=4",
                                            "frame 2 substream 0 block 1 channel 0: blksw encoder=0 decoder=1",
                                        }));

  // Tools switched on one side only: one row each, not their parameters.
  b.cplinu = 0;
  b.spxinu = 0;
  b.bit_allocation_computed = false;
  EXPECT_EQ(lines(compare(e, d, 2, 0)), (std::vector<std::string>{
                                            "frame 2 substream 0 block 1: bit offset at block start encoder=1200 decoder=1201",
                                            "frame 2 substream 0 block 1: deltbaie encoder=0 decoder=1",
                                            "frame 2 substream 0 block 1: cplinu encoder=1 decoder=0",
                                            "frame 2 substream 0 block 1: spxinu encoder=1 decoder=0",
                                            "frame 2 substream 0 block 1: bit allocation computed encoder=1 decoder=0",
                                        }));
  // Computed on neither side: streams and channels are not looked at.
  Eac3SubstreamTrace e2 = e;
  e2.blocks[1].bit_allocation_computed = false;
  // Four rows remain: bit offset, deltbaie, cplinu and spxinu.
  EXPECT_EQ(compare(e2, d, 2, 0).size(), 4u);

  // Different stream counts: a count row, and the channels still compared.
  d = e;
  // Dropping the coupling stream gives a stream count row, but the channel records are still
  // compared.
  d.blocks[4].streams.pop_back();
  d.blocks[4].channel_records[1].chinspx = 0;
  EXPECT_EQ(lines(compare(e, d, 2, 0)), (std::vector<std::string>{
                                            "frame 2 substream 0 block 4: coded stream count encoder=4 decoder=3",
                                            "frame 2 substream 0 block 4 channel 1: chinspx encoder=1 decoder=0",
                                        }));
  // A third channel record gives a channel count row, and the chinspx difference is then no longer
  // reported.
  d.blocks[4].channel_records.resize(3);
  EXPECT_EQ(lines(compare(e, d, 2, 0)), (std::vector<std::string>{
                                            "frame 2 substream 0 block 4: coded stream count encoder=4 decoder=3",
                                            "frame 2 substream 0 block 4: full-bandwidth channel count encoder=2 decoder=3",
                                        }));
}

TEST(Eac3TraceCompare, StreamRows) {
  const Eac3SubstreamTrace e = full_substream();
  Eac3SubstreamTrace d = e;
  Eac3BlockTrace& b = d.blocks[0];
  // Stream 0 (AHT): gain mode and gains, then exponents and baps.
  b.streams[0].chgaqmod = 1;
  // Two gains against three give a count row, not per-gain rows.
  b.streams[0].aht_gains = {1, 0};
  b.streams[0].baps[29] = 0;
  // Stream 1: delta segments, start bin, then every exponent row up to four.
  b.streams[1].delta.offset[1] = 4;
  // Segment entries within the count of 2 are compared; the ba[0] row precedes the offset[1] row.
  b.streams[1].delta.ba[0] = 2;
  b.streams[1].start_bin = 1;
  // Ten exponent differences produce only four rows, indices 20 to 23.
  for (std::size_t i = 0; i < 10; ++i) b.streams[1].exponents[20 + i] = 24;
  // Stream 3: ahtinu on one side only hides its exponents, baps and gains.
  b.streams[3].ahtinu = 1;
  // With ahtinu on one side only, the cleared exponents and the different gains give no rows; only
  // endmant (109 against 110) and ahtinu are reported.
  b.streams[3].exponents.clear();
  b.streams[3].aht_gains = {3};
  b.streams[3].endmant = 110;
  // For stream 0 the expected order is chgaqmod, bap[29], then the AHT gain count.
  const auto rows = compare(e, d, 0, 0);
  EXPECT_EQ(lines(rows), (std::vector<std::string>{
                             "frame 0 substream 0 block 0 channel 0: chgaqmod encoder=2 decoder=1",
                             "frame 0 substream 0 block 0 channel 0: bap[29] encoder=5 decoder=0",
                             "frame 0 substream 0 block 0 channel 0: AHT gain count encoder=3 decoder=2",
                             "frame 0 substream 0 block 0 channel 1: deltba[0] encoder=1 decoder=2",
                             "frame 0 substream 0 block 0 channel 1: deltoffst[1] encoder=5 decoder=4",
                             "frame 0 substream 0 block 0 channel 1: stream start bin encoder=0 decoder=1",
                             "frame 0 substream 0 block 0 channel 1: exponent[20] encoder=11 decoder=24",
                             "frame 0 substream 0 block 0 channel 1: exponent[21] encoder=12 decoder=24",
                             "frame 0 substream 0 block 0 channel 1: exponent[22] encoder=13 decoder=24",
                             "frame 0 substream 0 block 0 channel 1: exponent[23] encoder=14 decoder=24",
                             "frame 0 substream 0 block 0 coupling: endmant encoder=109 decoder=110",
                             "frame 0 substream 0 block 0 coupling: ahtinu encoder=0 decoder=1",
                         }));
  // Stream rows are labelled by index against the channel counts (0 and 1 channels, 3 coupling),
  // not as numbered channels.
  for (const Eac3Mismatch& row : rows) EXPECT_FALSE(row.channel_is_number);

  // Different delta segment counts: one row and no segments.
  d = e;
  // Different segment counts give the count row alone; the ba[0] change is not reported.
  d.blocks[0].streams[1].delta.nseg = 3;
  d.blocks[0].streams[1].delta.ba[0] = 0;
  EXPECT_EQ(lines(compare(e, d, 0, 0)),
            std::vector<std::string>{"frame 0 substream 0 block 0 channel 1: deltnseg encoder=2 decoder=3"});
}

TEST(Eac3TraceCompare, DeltaSegmentCountsNeverReadPastTheSegments) {
  Eac3SubstreamTrace e = full_substream();
  // Counts of 9 and 1000 exceed the eight segment entries and -1 is negative; equal traces give no
  // rows for any of them.
  for (std::int32_t nseg : {9, 1000, -1}) {
    e.blocks[0].streams[2].delta.nseg = nseg;
    Eac3SubstreamTrace d = e;
    EXPECT_TRUE(compare(e, d, 0, 0).empty()) << nseg;
    d.blocks[0].streams[2].delta.length[7] = 15;
    const auto rows = compare(e, d, 0, 0);
    // A negative count reads no entries, so the length[7] change is not seen.
    if (nseg < 0) {
      EXPECT_TRUE(rows.empty());
    } else {
      // Counts above eight read all eight entries and stop there, so length[7] gives one row and
      // nothing past it is read.
      EXPECT_EQ(lines(rows), std::vector<std::string>{"frame 0 substream 0 block 0 LFE: deltlen[7] encoder=0 decoder=15"});
    }
  }
}

TEST(Eac3TraceCompare, ChannelRows) {
  const Eac3SubstreamTrace e = full_substream();
  Eac3SubstreamTrace d = e;
  Eac3BlockTrace& b = d.blocks[3];
  // Channel 0: coupling coordinates, then the enhanced-coupling codes with
  // at most four rows a vector, then spectral extension.
  b.channel_records[0].cplco[3] = 0.375;
  b.channel_records[0].ecpltrans = 1;
  // Five amplitudes against eight give a count row.
  b.channel_records[0].ecplamp.resize(5);
  // Six angle differences produce four rows, indices 2 to 5.
  for (std::size_t i = 2; i < 8; ++i) b.channel_records[0].ecplangle[i] = -1;
  // Empty chaos codes give a second count row of 8 against 0.
  b.channel_records[0].ecplchaos.clear();
  b.channel_records[0].spxblnd = 3;
  // A fourth coordinate gives an spx coordinate count row, which comes after the spxblnd row.
  b.channel_records[0].spxco.push_back(0.0);
  // Channel 1: out of coupling on one side, spectral extension still compared.
  b.channel_records[1].chincpl = 0;
  b.channel_records[1].cplco.clear();
  b.channel_records[1].spxco[0] = -2.5;
  const auto rows = compare(e, d, 7, 0);
  EXPECT_EQ(lines(rows), (std::vector<std::string>{
                             "frame 7 substream 0 block 3 channel 0: cplco[3] encoder=1 decoder=0.375000",
                             "frame 7 substream 0 block 3 channel 0: ecpltrans encoder=0 decoder=1",
                             "frame 7 substream 0 block 3 channel 0: enhanced coupling coordinate count encoder=8 decoder=5",
                             "frame 7 substream 0 block 3 channel 0: ecplangle[2] encoder=12 decoder=-1",
                             "frame 7 substream 0 block 3 channel 0: ecplangle[3] encoder=13 decoder=-1",
                             "frame 7 substream 0 block 3 channel 0: ecplangle[4] encoder=14 decoder=-1",
                             "frame 7 substream 0 block 3 channel 0: ecplangle[5] encoder=15 decoder=-1",
                             "frame 7 substream 0 block 3 channel 0: enhanced coupling coordinate count encoder=8 decoder=0",
                             "frame 7 substream 0 block 3 channel 0: spxblnd encoder=12 decoder=3",
                             "frame 7 substream 0 block 3 channel 0: spx coordinate count encoder=3 decoder=4",
                             "frame 7 substream 0 block 3 channel 1: chincpl encoder=1 decoder=0",
                             "frame 7 substream 0 block 3 channel 1: spxco[0] encoder=0.750000 decoder=-2.500000",
                         }));
  for (const Eac3Mismatch& row : rows) {
    EXPECT_TRUE(row.channel_is_number);
    EXPECT_EQ(row.block, 3);
  }
  // The count row has index -1, channel 0, and channel_is_number true.
  EXPECT_EQ(rows[2], (Eac3Mismatch{7, 0, 3, 0, true, -1, Eac3Field::kEcplCoordinateCount, 8.0, 5.0}));

  // Labels come from the flag, not from the channel counts.
  EXPECT_EQ(describe(rows[10], 0, 0), "frame 7 substream 0 block 3 channel 1: chincpl encoder=1 decoder=0");

  // Spectral extension on one side only: no blend or coordinate rows.
  d = e;
  // chinspx off on one side hides the spxblnd and cleared spxco differences.
  d.blocks[3].channel_records[0].chinspx = 0;
  d.blocks[3].channel_records[0].spxblnd = 0;
  d.blocks[3].channel_records[0].spxco.clear();
  EXPECT_EQ(lines(compare(e, d, 7, 0)),
            std::vector<std::string>{"frame 7 substream 0 block 3 channel 0: chinspx encoder=1 decoder=0"});
}

TEST(Eac3TraceCompare, NanCoordinatesAlwaysDiffer) {
  Eac3SubstreamTrace e = full_substream();
  // The same NaN on both sides still gives a row, because NaN never equals itself.
  e.blocks[0].channel_records[1].cplco[2] = std::numeric_limits<double>::quiet_NaN();
  const Eac3SubstreamTrace d = e;
  const auto rows = compare(e, d, 1, 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].field, Eac3Field::kCplco);
  EXPECT_EQ(rows[0].index, 2);
  const std::string line = describe(rows[0], 2, 3);
  // Either sign of the NaN text is accepted, since the formatting may print nan or -nan.
  EXPECT_TRUE(line == "frame 1 substream 0 block 0 channel 1: cplco[2] encoder=nan decoder=nan" ||
              line == "frame 1 substream 0 block 0 channel 1: cplco[2] encoder=-nan decoder=-nan")
      << line;
}

TEST(Eac3TraceCompare, DescribeExamplesAndValueTexts) {
  struct Case {
    Eac3Mismatch row;
    const char* line;
  };
  // Integral values up to 999999999999999 print as integers, -0.0 prints as "0", and other values,
  // 1e15 included, print with six decimals; an unknown field number prints as "unknown field", and
  // a substream of -1 is left out between frame and block.
  const Case cases[] = {
      {{40, 1, 2, 0, false, 33, Eac3Field::kExponent, 12, 13},
       "frame 40 substream 1 block 2 channel 0: exponent[33] encoder=12 decoder=13"},
      {{40, 0, 5, 1, true, 3, Eac3Field::kCplco, 0.25, 0.375},
       "frame 40 substream 0 block 5 channel 1: cplco[3] encoder=0.250000 decoder=0.375000"},
      {{40, 0, 1, 2, false, -1, Eac3Field::kBapCount, 7, 0}, "frame 40 substream 0 block 1 LFE: bap count encoder=7 decoder=0"},
      {{40, 0, -1, -1, false, 1, Eac3Field::kChintransproc, 1, 0}, "frame 40 substream 0: chintransproc[1] encoder=1 decoder=0"},
      {{40, -1, -1, -1, false, -1, Eac3Field::kSubstreamCount, 2, 1}, "frame 40: substreams in the access unit encoder=2 decoder=1"},
      {{0, 0, 0, 3, false, -1, Eac3Field::kEndmant, 5.0, -960.0}, "frame 0 substream 0 block 0 coupling: endmant encoder=5 decoder=-960"},
      {{0, 0, 0, 2, true, -1, Eac3Field::kBlksw, 0.5, 1e15}, "frame 0 substream 0 block 0 channel 2: blksw encoder=0.500000 decoder=1000000000000000.000000"},
      {{0, -1, 0, -1, false, -1, Eac3Field::kBitOffset, 999999999999999.0, -0.0}, "frame 0 block 0: bit offset at block start encoder=999999999999999 decoder=0"},
      {{0, 0, -1, -1, false, -1, static_cast<Eac3Field>(49), std::numeric_limits<double>::infinity(), -1e-7},
       "frame 0 substream 0: unknown field encoder=inf decoder=-0.000000"},
      {{18446744073709551615u, 0, -1, -1, false, -1, Eac3Field::kStrmtyp, -1e20, 4e-6},
       "frame 18446744073709551615 substream 0: strmtyp encoder=-100000000000000000000.000000 decoder=0.000004"},
  };
  for (const Case& tc : cases) EXPECT_EQ(describe(tc.row, 2, 3), tc.line);
}

TEST(Eac3TraceCompare, ReportNamesStreamsFromTheirSubstream) {
  Eac3SubstreamTrace a = full_substream();
  Eac3SubstreamTrace b = full_substream();
  // Substream 1 has five full-bandwidth channels and six in all, so its index 5 is the LFE and
  // index 2 is a channel.
  b.fullbw_channels = 5;
  b.channels = 6;
  const Eac3AccessUnitTrace unit = unit_of({a, b});
  // The same stream index is labelled from each row's own substream; a row whose substream is not
  // in the unit, or is -1, falls back to the coupling label.
  const Eac3Mismatch rows[] = {
      {3, 0, 1, 2, false, 4, Eac3Field::kBap, 1, 2},   // substream 0: LFE
      {3, 1, 1, 2, false, 4, Eac3Field::kBap, 1, 2},   // substream 1: a channel
      {3, 1, 1, 5, false, 4, Eac3Field::kBap, 1, 2},   // substream 1: LFE
      {3, 2, 1, 0, false, 4, Eac3Field::kBap, 1, 2},   // no such substream: coupling
      {3, -1, 1, 0, false, 4, Eac3Field::kBap, 1, 2},  // no substream at all: coupling
  };
  // Rows are joined with newlines and there is no newline after the last.
  EXPECT_EQ(report(rows, unit),
            "frame 3 substream 0 block 1 LFE: bap[4] encoder=1 decoder=2\n"
            "frame 3 substream 1 block 1 channel 2: bap[4] encoder=1 decoder=2\n"
            "frame 3 substream 1 block 1 LFE: bap[4] encoder=1 decoder=2\n"
            "frame 3 substream 2 block 1 coupling: bap[4] encoder=1 decoder=2\n"
            "frame 3 block 1 coupling: bap[4] encoder=1 decoder=2");
  // No rows give an empty string.
  EXPECT_EQ(report({}, unit), "");
  // With an empty unit, substream 0 is absent, so stream index 2 is labelled coupling.
  EXPECT_EQ(report(std::span<const Eac3Mismatch>(rows, 1), Eac3AccessUnitTrace{}),
            "frame 3 substream 0 block 1 coupling: bap[4] encoder=1 decoder=2");
}

}  // namespace
}  // namespace ac3::verify
