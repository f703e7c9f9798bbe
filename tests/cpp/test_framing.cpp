/*
 * Exercises the stream splitters and header queries on byte streams assembled by the test frame
 * builders, judging frames and access units by their byte sizes and failures by the DecodeError
 * they report. Stream layouts show that the last argument of eac3_frame gives the frame length in
 * 16-bit words (10 gives 20 bytes) and that the first two set the stream type and programme id,
 * with independent frames opening units and dependent ones joining them.
 */
#include <gtest/gtest.h>

#include "frame_builder.hpp"
#include "kestrune/ac3/framing.hpp"

namespace ac3 {
namespace {

using test::ac3_frame;
using test::concat;
using test::eac3_frame;
using Bytes = std::vector<std::uint8_t>;

// Reduces a split to the length of each span, so the tests compare layouts without comparing
// contents.
std::vector<std::size_t> sizes(const std::vector<ByteSpan>& spans) {
  std::vector<std::size_t> out;
  for (auto s : spans) out.push_back(s.size());
  return out;
}

TEST(Framing, EmptyStream) {
  const Bytes empty;
  // Empty input is not an error: every list comes back present and empty, and there is no bsid to
  // report.
  EXPECT_TRUE(split_frames(empty)->empty());
  EXPECT_TRUE(split_access_units(empty)->empty());
  EXPECT_TRUE(programme_ids(empty)->empty());
  EXPECT_FALSE(stream_bsid(empty).has_value());
  EXPECT_FALSE(has_eac3_extension_substreams(empty));
}

TEST(Framing, FrameSizesAt44100) {
  const Bytes stream = concat({ac3_frame(1, 3), ac3_frame(1, 2), ac3_frame(1, 3)});
  auto frames = split_frames(stream);
  ASSERT_TRUE(frames.has_value());
  EXPECT_EQ(sizes(*frames), (std::vector<std::size_t>{176, 174, 176}));
  // The spans point into the input rather than holding copies, so the second frame starts exactly
  // 176 bytes past the first.
  EXPECT_EQ((*frames)[1].data(), stream.data() + 176);
}

TEST(Framing, Errors) {
  // Takes the stream by value, so each case corrupts its own copy of one byte and leaves the
  // shared frames untouched.
  auto with = [](Bytes b, std::size_t i, std::uint8_t v) { b[i] = v; return b; };
  const Bytes two = concat({ac3_frame(0, 8), ac3_frame(0, 8)});
  struct Case { const char* name; Bytes stream; DecodeError error; };
  const Case cases[] = {
      {"stray bytes", concat({two, Bytes{0x0B, 0x77, 0x00}}), DecodeError::kTruncated},
      {"cut frame", Bytes(two.begin(), two.end() - 1), DecodeError::kTruncated},
      {"zeros after a frame", concat({ac3_frame(0, 8), Bytes(10, 0)}), DecodeError::kBadSyncWord},
      {"bsid 10", with(ac3_frame(0, 8), 5, 10 << 3), DecodeError::kUnsupported},
      {"bsid 9 before fscod 3", with(with(ac3_frame(0, 8), 5, 9 << 3), 4, 0xC0), DecodeError::kUnsupported},
      {"bsid 17", with(ac3_frame(0, 8), 5, 17 << 3), DecodeError::kUnsupported},
      {"fscod 3", with(ac3_frame(0, 8), 4, 0xC8), DecodeError::kReservedValue},
      {"frmsizecod 38", with(ac3_frame(0, 8), 4, 38), DecodeError::kReservedValue},
      {"E-AC-3 frmsiz 1", with(eac3_frame(0, 0, 4), 3, 1), DecodeError::kInvalidStream},
  };
  // Both splitters must fail with the same error, so splitting into access units never hides a
  // framing fault that split_frames would report.
  for (const Case& c : cases) {
    auto frames = split_frames(c.stream);
    ASSERT_FALSE(frames.has_value()) << c.name;
    EXPECT_EQ(frames.error(), c.error) << c.name;
    ASSERT_FALSE(split_access_units(c.stream).has_value()) << c.name;
    EXPECT_EQ(split_access_units(c.stream).error(), c.error) << c.name;
  }
}

// Six bytes, the frame built from 3 words, is accepted as a whole frame.
TEST(Framing, SixByteEac3FrameIsAccepted) {
  auto frames = split_frames(eac3_frame(0, 0, 3));
  ASSERT_TRUE(frames.has_value());
  EXPECT_EQ(sizes(*frames), (std::vector<std::size_t>{6}));
}

TEST(Framing, AccessUnitsAndProgrammes) {
  // I0 D0 D0 I1 I0 D0, each frame a distinct size so the units can be told apart.
  const Bytes stream = concat({eac3_frame(0, 0, 10), eac3_frame(1, 0, 11), eac3_frame(1, 0, 12),
                               eac3_frame(0, 1, 13), eac3_frame(0, 0, 14), eac3_frame(1, 0, 15)});
  auto units = split_access_units(stream);
  ASSERT_TRUE(units.has_value());
  // Each independent frame opens a unit and the dependents after it join that unit: 10+11+12 words
  // give 66 bytes, 13 gives 26, and 14+15 give 58.
  EXPECT_EQ(sizes(*units), (std::vector<std::size_t>{66, 26, 58}));
  EXPECT_EQ(sizes(*split_access_units(stream, 0)), (std::vector<std::size_t>{66, 58}));
  EXPECT_EQ(sizes(*split_access_units(stream, 1)), (std::vector<std::size_t>{26}));
  // A programme id that no frame carries, negative included, yields an empty list rather than an
  // error.
  EXPECT_TRUE(split_access_units(stream, 8)->empty());
  EXPECT_TRUE(split_access_units(stream, -1)->empty());
  EXPECT_EQ(*programme_ids(stream), (std::vector<int>{0, 1}));
}

TEST(Framing, UnitBoundaries) {
  struct Case { const char* name; Bytes stream; std::vector<std::size_t> units; };
  // Stream type 3 stands alone at the start but joins an independent frame before it, and a
  // dependent joins a type 2 frame or an AC-3 core (128 + 20 = 148 bytes).
  const Case cases[] = {
      {"strmtyp 3 first, then I0", concat({eac3_frame(3, 0, 10), eac3_frame(0, 0, 11)}), {20, 22}},
      {"strmtyp 3 joins I0", concat({eac3_frame(0, 0, 10), eac3_frame(3, 0, 11)}), {42}},
      {"convertible then dependent", concat({eac3_frame(2, 0, 10), eac3_frame(1, 0, 11)}), {42}},
      {"AC-3 core with a dependent", concat({ac3_frame(0, 0), eac3_frame(1, 0, 10)}), {148}},
      {"AC-3 then independent", concat({ac3_frame(0, 0), eac3_frame(0, 0, 10)}), {128, 20}},
  };
  for (const Case& c : cases) {
    auto units = split_access_units(c.stream);
    ASSERT_TRUE(units.has_value()) << c.name;
    EXPECT_EQ(sizes(*units), c.units) << c.name;
  }
  const Bytes dep_first = concat({eac3_frame(1, 0, 10), eac3_frame(0, 0, 10)});
  ASSERT_FALSE(split_access_units(dep_first).has_value());
  EXPECT_EQ(split_access_units(dep_first).error(), DecodeError::kInvalidStream);
  EXPECT_EQ(programme_ids(dep_first).error(), DecodeError::kInvalidStream);
  // Only unit splitting and programme listing reject a dependent frame with nothing to join;
  // split_frames checks each frame alone and accepts the stream.
  EXPECT_TRUE(split_frames(dep_first).has_value());
}

TEST(Framing, ExtensionSubstreams) {
  // An extension is an AC-3 core followed by a dependent E-AC-3 frame; an independent frame after
  // the core does not count.
  EXPECT_TRUE(has_eac3_extension_substreams(concat({ac3_frame(0, 0), eac3_frame(1, 0, 10)})));
  EXPECT_FALSE(has_eac3_extension_substreams(concat({ac3_frame(0, 0), eac3_frame(0, 0, 10)})));
  EXPECT_FALSE(has_eac3_extension_substreams(ac3_frame(0, 0)));
  // A first frame that runs past the span is truncated, never a core with an extension.
  const Bytes whole = ac3_frame(0, 0);
  const Bytes cut(whole.begin(), whole.begin() + 40);
  EXPECT_FALSE(has_eac3_extension_substreams(cut));
  // frmsiz below 2 and a stream that starts E-AC-3 are not extensions.
  auto small = eac3_frame(1, 0, 10);
  // Byte 3 set to 1 is the same frmsiz of 1 that the Errors test shows split_frames rejects as an
  // invalid stream.
  small[3] = 1;
  EXPECT_FALSE(has_eac3_extension_substreams(concat({ac3_frame(0, 0), small})));
  EXPECT_FALSE(has_eac3_extension_substreams(concat({eac3_frame(0, 0, 10), eac3_frame(1, 0, 10)})));
}

TEST(Framing, StreamBsidIgnoresSync) {
  // The bsid comes from the top five bits of byte 5 with no sync check: 0x80 >> 3 gives 16, and
  // five bytes are too few to hold it.
  EXPECT_EQ(stream_bsid(Bytes{0, 0, 0, 0, 0, 0x80}), 16);
  EXPECT_FALSE(stream_bsid(Bytes{0, 0, 0, 0, 0}).has_value());
}

}  // namespace
}  // namespace ac3
