/*
 * Checks how scan groups hand-built syncframe streams into access units and programmes, which
 * header fields it reports for the stream and for each programme, and which ScanError each
 * malformed stream gets. Every stream is a plain concatenation of syncframes from the test
 * builders, so each frame's offset is the sum of the sizes before it. layout turns spans into
 * offset/length pairs so the expectations can be written as numbers. expect_agrees_with_split
 * checks the scanner's units against split_access_units for the same bytes, and expect_failures
 * runs a table of streams that must each be refused with one exact error.
 */
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "io_stream_builder.hpp"
#include "kestrune/io.hpp"

namespace ac3::io {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Eac3HeaderFields;

// Concatenates the frames in order with no padding between them.
Bytes stream_of(std::initializer_list<Bytes> frames) {
  Bytes out;
  for (const Bytes& f : frames) test::append(out, f);
  return out;
}

// Offsets of the units into the stream, and their lengths.
std::vector<std::pair<std::size_t, std::size_t>> layout(const Bytes& stream, const std::vector<ByteSpan>& units) {
  // Pointer subtraction is only meaningful for spans into stream. Three 128-byte frames give
  // {0,128}, {128,128}, {256,128}.
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const ByteSpan& u : units) out.emplace_back(static_cast<std::size_t>(u.data() - stream.data()), u.size());
  return out;
}

// The scanner's units are the units of split_access_units.
void expect_agrees_with_split(const Bytes& stream, const ScannedStream& s) {
  // Called without a programme argument and compared with the scanner's stream-level units.
  const auto units = split_access_units(stream);
  ASSERT_TRUE(units);
  EXPECT_EQ(layout(stream, s.access_units), layout(stream, *units));
}

// Appends the tail to a copy, leaving the caller's frame unchanged.
Bytes plus(Bytes b, std::initializer_list<std::uint8_t> tail) {
  b.insert(b.end(), tail);
  return b;
}

struct FailureCase {
  const char* name;
  Bytes stream;
  ScanError error;
};

// Each case must fail with exactly its listed error. The ASSERT_FALSE keeps error() from being
// read on a successful result.
void expect_failures(std::span<const FailureCase> cases) {
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = scan(c.stream);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.error);
  }
}

// acmod 7 with LFE is reported as 3/2 with 6 channels and map 0xF801; bsid 8 is not set here and
// comes from the builder.
const Bytes kAc3_51 = test::ac3_syncframe({.bsmod = 2, .acmod = 7, .lfe = true});  // 128 bytes
// The stream fields kAc3_51 sets.
void expect_fields_of_ac3_51(const ScannedStream& s) {
  EXPECT_EQ(s.acmod, Acmod::k3_2);
  EXPECT_TRUE(s.lfe);
  EXPECT_EQ(s.bsid, 8);
  EXPECT_EQ(s.bsmod, 2);
  EXPECT_TRUE(s.bsmod_present);
}
// 100 words make a 200-byte syncframe, so a 128-byte AC-3 frame plus one dependent forms a
// 328-byte unit.
Bytes dependent(unsigned chanmap, unsigned substreamid = 0) {
  return test::eac3_syncframe({.strmtyp = 1, .substreamid = substreamid, .words = 100, .acmod = 2, .lfe = false,
                               .chanmap = chanmap});
}

// Three identical AC-3 frames form three units of 1536 samples. With no E-AC-3 substreams, the
// independent-substream mask is 0 and every associated service is absent.
TEST(IoScan, Ac3Stream) {
  const Bytes stream = stream_of({kAc3_51, kAc3_51, kAc3_51});
  const auto s = scan(stream);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, StreamKind::kAc3);
  // decltype names the vector-of-pairs type so the expected layout can be written as a braced
  // literal.
  EXPECT_EQ(layout(stream, s->access_units), (decltype(layout(stream, {})){{0, 128}, {128, 128}, {256, 128}}));
  EXPECT_EQ(s->access_unit_samples, (std::vector<std::uint32_t>{1536, 1536, 1536}));
  EXPECT_EQ(s->channels, 6);
  EXPECT_EQ(s->channel_map, 0xF801);
  EXPECT_EQ(s->substreams_per_unit, 1u);
  EXPECT_EQ(s->sample_rate, SampleRate::k48000);
  expect_fields_of_ac3_51(*s);
  EXPECT_EQ(s->bit_rate_code, 0);
  EXPECT_FALSE(s->mix_metadata);
  EXPECT_EQ(s->independent_substreams, 0);
  for (const SubstreamService& service : s->associated_substreams) {
    EXPECT_FALSE(service.present);
    EXPECT_EQ(service.acmod, Acmod::k2_0);
  }
  ASSERT_EQ(s->programmes.size(), 1u);
  EXPECT_EQ(s->programmes[0].substreamid, 0);
  EXPECT_EQ(s->programmes[0].channels, 6);
  EXPECT_EQ(s->programmes[0].bsmod, 2);
  EXPECT_EQ(layout(stream, s->programmes[0].access_units), layout(stream, s->access_units));
  expect_agrees_with_split(stream, *s);
}

// Cases cover dependents in every unit, a dependent only from the second unit on, and two
// dependents in one unit.
TEST(IoScan, Ac3CoreWithExtension) {
  struct Case {
    const char* name;
    Bytes stream;
    std::int32_t channels;
    std::uint16_t channel_map;
    std::uint64_t substreams_per_unit;
    std::vector<std::size_t> unit_bytes;
  };
  // Channels, map and substreams_per_unit come from the first unit. With an extension only from
  // the second unit, they stay 6, 0xF801 and 1, yet the units are 128 and 128 + 200 = 328 bytes.
  // Two dependents give 128 + 200 + 200 = 528 bytes, 6 + 2 + 2 = 10 channels and map 0xF801 |
  // 0x0200 | 0x0010 = 0xFA11.
  const Case cases[] = {
      {"core and Lrs/Rrs, twice", stream_of({kAc3_51, dependent(0x0200), kAc3_51, dependent(0x0200)}), 8, 0xFA01, 2,
       {328, 328}},
      {"extension from the second unit on", stream_of({kAc3_51, kAc3_51, dependent(0x0200)}), 6, 0xF801, 1,
       {128, 328}},
      {"two dependents in the first unit", stream_of({kAc3_51, dependent(0x0200), dependent(0x0010, 3)}), 10, 0xFA11, 3,
       {528}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = scan(c.stream);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, StreamKind::kAc3CoreEac3Extension);
    EXPECT_EQ(s->channels, c.channels);
    EXPECT_EQ(s->channel_map, c.channel_map);
    EXPECT_EQ(s->substreams_per_unit, c.substreams_per_unit);
    std::vector<std::size_t> sizes;
    for (const ByteSpan& u : s->access_units) sizes.push_back(u.size());
    EXPECT_EQ(sizes, c.unit_bytes);
    EXPECT_EQ(s->programmes.at(0).substreams_per_unit, c.substreams_per_unit);
    expect_agrees_with_split(c.stream, *s);
  }
  // The first unit's object complexity index is kept; later ones are not read.
  Eac3HeaderFields with_index{.strmtyp = 1, .words = 100, .acmod = 2, .lfe = false, .chanmap = 0x0200,
                              .addbsi = Bytes{0x01, 0x22}};
  const Bytes indexed = test::eac3_syncframe(with_index);
  with_index.addbsi = Bytes{0x01, 0x33};
  const Bytes later = test::eac3_syncframe(with_index);
  // The second unit's dependent carries index 0x33, and the expected value is still the first
  // unit's 0x22.
  const auto s = scan(stream_of({kAc3_51, dependent(0x0200), indexed, kAc3_51, later}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->oba_complexity_index, 0x22);
  EXPECT_EQ(s->programmes[0].oba_complexity_index, 0x22);
}

// 200 words make 400-byte frames. The default block code 3 gives 1536-sample units, and LFE is set
// only for acmod 7.
Bytes independent(unsigned substreamid, unsigned acmod, unsigned bsmod, unsigned numblkscod = 3, unsigned words = 200) {
  return test::eac3_syncframe({.substreamid = substreamid, .words = words, .numblkscod = numblkscod, .acmod = acmod,
                               .lfe = acmod == 7, .info = test::InfoFields{.bsmod = bsmod}});
}

// Checks the programme split, the independent-substream mask, which sets bit n for each
// substreamid n seen, and the associated-service entries, where entry k describes substreamid k +
// 1 in these cases.
TEST(IoScan, Eac3Programmes) {
  {
    // Programmes 0 and 1 alternating.
    const Bytes stream = stream_of({independent(0, 7, 0), independent(1, 2, 2), independent(0, 7, 0),
                                    independent(1, 2, 2)});
    const auto s = scan(stream);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, StreamKind::kEac3);
    ASSERT_EQ(s->programmes.size(), 2u);
    // Only programme 0's frames are stream-level units: offsets 0 and 800, each 400 bytes, while
    // programme 1 holds 400 and 1200.
    EXPECT_EQ(layout(stream, s->access_units), (decltype(layout(stream, {})){{0, 400}, {800, 400}}));
    EXPECT_EQ(layout(stream, s->programmes[1].access_units), (decltype(layout(stream, {})){{400, 400}, {1200, 400}}));
    EXPECT_EQ(s->independent_substreams, 0x03);
    EXPECT_TRUE(s->associated_substreams[0].present);
    EXPECT_EQ(s->associated_substreams[0].acmod, Acmod::k2_0);
    EXPECT_EQ(s->associated_substreams[0].bsmod, 2);
    EXPECT_TRUE(s->associated_substreams[0].bsmod_present);
    EXPECT_FALSE(s->associated_substreams[1].present);
    EXPECT_EQ(s->channels, 6);
    EXPECT_EQ(s->programmes[1].channels, 2);
    EXPECT_EQ(s->bit_rate_code, 0);
    EXPECT_EQ(s->access_unit_samples, (std::vector<std::uint32_t>{1536, 1536}));
    // Asking split_access_units for programme 1 yields as many units as the scanner's programme 1.
    EXPECT_EQ(split_access_units(stream, 1)->size(), s->programmes[1].access_units.size());
  }
  {
    // Starting with substreamid 2 at 44.1 kHz: programme 0 is still the first.
    Eac3HeaderFields two{.substreamid = 2, .words = 200, .fscod = 1, .acmod = 1, .lfe = false};
    const Bytes p2 = test::eac3_syncframe(two);
    const Bytes p0 = independent(0, 7, 3);
    const Bytes stream = stream_of({p2, p0, p2, p0});
    // The stream begins with substreamid 2, yet the stream fields and units come from programme 0,
    // at offsets 400 and 1200. The mask for ids 0 and 2 is 0x05.
    const auto s = scan(stream);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sample_rate, SampleRate::k44100);
    ASSERT_EQ(s->programmes.size(), 2u);
    EXPECT_EQ(s->programmes[0].substreamid, 0);
    EXPECT_EQ(s->programmes[1].substreamid, 2);
    EXPECT_EQ(s->acmod, Acmod::k3_2);
    EXPECT_EQ(s->bsmod, 3);
    EXPECT_EQ(layout(stream, s->access_units), (decltype(layout(stream, {})){{400, 400}, {1200, 400}}));
    EXPECT_EQ(s->independent_substreams, 0x05);
    EXPECT_TRUE(s->associated_substreams[1].present);
    EXPECT_EQ(s->associated_substreams[1].acmod, Acmod::k1_0);
    // Substream 2 was built without informational fields, so its service reports no bsmod.
    EXPECT_FALSE(s->associated_substreams[1].bsmod_present);
  }
  {
    // Substreamid 4 sets its bit and fills no service entry.
    const auto s = scan(stream_of({independent(0, 2, 0), independent(4, 2, 0)}));
    ASSERT_TRUE(s);
    // Mask 0x11 sets bits 0 and 4, yet substreamid 4 fills no service entry.
    EXPECT_EQ(s->independent_substreams, 0x11);
    for (const SubstreamService& service : s->associated_substreams) EXPECT_FALSE(service.present);
  }
}

TEST(IoScan, Eac3UnitsAndStreamFields) {
  {
    // The block count changes in the second unit; the stream's fields follow
    // the latest independent substream, the programme's the first.
    const Bytes stream = stream_of({independent(0, 7, 1, 3), independent(0, 2, 5, 1, 64)});
    // The first unit is 6 blocks (1536 samples), the second, with block code 1 and 64 words (128
    // bytes), is 2 blocks (512 samples).
    const auto s = scan(stream);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->access_unit_samples, (std::vector<std::uint32_t>{1536, 512}));
    EXPECT_EQ(s->bsmod, 5);
    EXPECT_EQ(s->acmod, Acmod::k2_0);
    EXPECT_EQ(s->programmes[0].bsmod, 1);
    EXPECT_EQ(s->programmes[0].acmod, Acmod::k3_2);
    // Channel count and map stay with the first unit, even though the stream's acmod follows the
    // second.
    EXPECT_EQ(s->channels, 6);  // the first unit's channel map
    expect_agrees_with_split(stream, *s);
  }
  {
    // A dependent with substreamid 3 joins substream 0's unit; its chanmap
    // and object complexity index belong to the first unit.
    Eac3HeaderFields dep{.strmtyp = 1, .substreamid = 3, .words = 100, .acmod = 2, .lfe = false, .chanmap = 0x0600,
                         .addbsi = Bytes{0x01, 0x10}};
    Eac3HeaderFields ind{.words = 300, .numblkscod = 2,
                         .mixing = test::MixingFields{.mixdef = 2}, .info = test::InfoFields{.bsmod = 7}};
    // Each unit is a 600-byte independent (300 words) plus a 200-byte dependent, 800 bytes in all.
    // Block code 2 gives 768 samples. The map is 0xF801 | 0x0600 = 0xFE01 and channels are 6 + 4 =
    // 10.
    const Bytes stream = stream_of({test::eac3_syncframe(ind), test::eac3_syncframe(dep), test::eac3_syncframe(ind),
                                    test::eac3_syncframe(dep)});
    const auto s = scan(stream);
    ASSERT_TRUE(s);
    EXPECT_EQ(layout(stream, s->access_units), (decltype(layout(stream, {})){{0, 800}, {800, 800}}));
    EXPECT_EQ(s->access_unit_samples, (std::vector<std::uint32_t>{768, 768}));
    EXPECT_EQ(s->substreams_per_unit, 2u);
    EXPECT_EQ(s->channel_map, 0xFE01);
    EXPECT_EQ(s->channels, 10);
    EXPECT_EQ(s->oba_complexity_index, 0x10);
    EXPECT_TRUE(s->mix_metadata);
    EXPECT_EQ(s->bsmod, 7);
    EXPECT_EQ(s->independent_substreams, 0x01);
    EXPECT_FALSE(s->associated_substreams[2].present);
    expect_agrees_with_split(stream, *s);
  }
  {
    // Block counts 1 to 3 and the reduced rates (always six blocks).
    const Bytes stream = stream_of({independent(0, 2, 0, 0, 64), independent(0, 2, 0, 2, 64),
                                    test::eac3_syncframe({.words = 64, .fscod = 3, .fscod2 = 2})});
    // Block codes 0 and 2 give 256 and 768 samples. The fscod 3 frame, at a reduced rate, gives
    // 1536 whatever its block code.
    const auto s = scan(stream);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->access_unit_samples, (std::vector<std::uint32_t>{256, 768, 1536}));
  }
}

TEST(IoScan, Failures) {
  const Bytes ac3 = kAc3_51;
  const Bytes ind = independent(0, 7, 0);
  // Drops drop bytes from the end of a copy; drop must not exceed the size.
  const auto cut = [](Bytes b, std::size_t drop) {
    b.resize(b.size() - drop);
    return b;
  };
  // The 5-byte input counts as empty rather than truncated. A trailing 4-byte sync word is
  // kLostSync after AC-3 but kTruncated after E-AC-3, while a single trailing byte is kLostSync
  // after either. cut(ac3, 121) leaves 7 of 128 bytes and reports kTruncated.
  const FailureCase cases[] = {
      {"empty", {}, ScanError::kEmpty},
      {"five bytes", {0x0B, 0x77, 0, 0, 0}, ScanError::kEmpty},
      {"no sync at the start", plus({0}, {0x0B, 0x77, 0, 0, 0, 0x40}), ScanError::kLostSync},
      {"first bsid 12", {0x0B, 0x77, 0, 0, 0, 12 << 3}, ScanError::kUnsupportedBsid},
      {"AC-3, trailing zeros", plus(ac3, {0, 0, 0, 0, 0, 0, 0, 0}), ScanError::kLostSync},
      {"AC-3, last syncframe cut", stream_of({ac3, cut(ac3, 1)}), ScanError::kTruncated},
      {"AC-3, trailing sync word", plus(ac3, {0x0B, 0x77, 0, 0}), ScanError::kLostSync},
      {"AC-3, one trailing byte", plus(ac3, {0x0B}), ScanError::kLostSync},
      {"AC-3, then bsid 12", stream_of({ac3, {0x0B, 0x77, 0, 0, 0, 12 << 3}}), ScanError::kUnsupportedBsid},
      {"AC-3, then a reserved size code", stream_of({ac3, {0x0B, 0x77, 0, 0, 38, 8 << 3}}), ScanError::kReservedValue},
      {"AC-3, then a dependent cut short", stream_of({ac3, cut(dependent(0x0200), 1)}), ScanError::kTruncated},
      {"AC-3, then strmtyp 3", stream_of({ac3, {0x0B, 0x77, 0xC0, 0x10, 0, 16 << 3, 0, 0}}), ScanError::kReservedValue},
      {"AC-3 header cut", cut(ac3, 121), ScanError::kTruncated},
      {"E-AC-3, trailing zeros", plus(ind, {0, 0}), ScanError::kLostSync},
      {"E-AC-3, last syncframe cut", stream_of({ind, cut(ind, 1)}), ScanError::kTruncated},
      {"E-AC-3, trailing sync word", plus(ind, {0x0B, 0x77, 0, 0}), ScanError::kTruncated},
      {"E-AC-3, one trailing byte", plus(ind, {0x0B}), ScanError::kLostSync},
      {"E-AC-3 starting with a dependent", stream_of({dependent(0x0200), ind}), ScanError::kUnsupportedStructure},
      {"E-AC-3 starting with a converted substream",
       test::eac3_syncframe({.strmtyp = 2, .words = 100}), ScanError::kUnsupportedStructure},
      {"E-AC-3 fscod2 3", test::eac3_syncframe({.fscod = 3, .fscod2 = 3}), ScanError::kReservedValue},
  };
  expect_failures(cases);
}

// A stream that changes format gap-free: each syncframe is as long as its
// own syntax says, an AC-3 syncframe stands for independent substream 0 of
// six blocks, and one independent E-AC-3 substream makes the whole stream
// E-AC-3. A stream that does lose sync still says so.
TEST(IoScan, StreamsThatChangeFormat) {
  const Bytes ac3 = kAc3_51;
  // 64 words with block code 1 give a 128-byte, 512-sample frame, the same length as the AC-3
  // frame. assoc is a 400-byte 1/0 frame with substreamid 1.
  const Bytes ind = independent(0, 2, 5, 1, 64);
  const Bytes assoc = independent(1, 1, 0);
  {
    // Four 128-byte units: two 512-sample E-AC-3 units, then two 1536-sample AC-3 units. One
    // E-AC-3 frame is enough to make the kind kEac3.
    const Bytes stream = stream_of({ind, ind, ac3, ac3});
    const auto s = scan(stream);
    ASSERT_TRUE(s) << describe(s.error());
    EXPECT_EQ(s->kind, StreamKind::kEac3);
    EXPECT_EQ(layout(stream, s->access_units), (decltype(layout(stream, {})){{0, 128}, {128, 128}, {256, 128}, {384, 128}}));
    EXPECT_EQ(s->access_unit_samples, (std::vector<std::uint32_t>{512, 512, 1536, 1536}));
    // The programme keeps its first header, the stream follows the latest.
    EXPECT_EQ(s->programmes[0].acmod, Acmod::k2_0);
    EXPECT_EQ(s->programmes[0].bsid, 16);
    expect_fields_of_ac3_51(*s);
    EXPECT_EQ(s->bit_rate_code, 0);
    // Channels come from the first unit, a 2/0 frame, even though the stream's other fields follow
    // the final AC-3 frame.
    EXPECT_EQ(s->channels, 2);
    expect_agrees_with_split(stream, *s);
  }
  {
    // AC-3 with an extension, then two E-AC-3 programmes: the AC-3
    // syncframes and their dependents are programme 0's units.
    const Bytes stream = stream_of({ac3, dependent(0x0200), ind, assoc, ac3, dependent(0x0200), assoc});
    const auto s = scan(stream);
    ASSERT_TRUE(s) << describe(s.error());
    EXPECT_EQ(s->kind, StreamKind::kEac3);
    EXPECT_EQ(s->sample_rate, SampleRate::k48000);
    ASSERT_EQ(s->programmes.size(), 2u);
    EXPECT_EQ(s->access_unit_samples, (std::vector<std::uint32_t>{1536, 512, 1536}));
    EXPECT_EQ(s->channel_map, 0xFA01);
    EXPECT_EQ(s->substreams_per_unit, 2u);
    EXPECT_EQ(s->independent_substreams, 0x03);
    EXPECT_TRUE(s->associated_substreams[0].present);
    EXPECT_EQ(s->associated_substreams[0].acmod, Acmod::k1_0);
    EXPECT_EQ(layout(stream, s->access_units), layout(stream, *split_access_units(stream, 0)));
    EXPECT_EQ(layout(stream, s->programmes[1].access_units), layout(stream, *split_access_units(stream, 1)));
  }
  // Mixed-format streams must still report lost sync, truncation or reserved values exactly as
  // single-format streams do.
  const FailureCase cases[] = {
      {"E-AC-3, AC-3, trailing zeros", plus(stream_of({ind, ac3}), {0, 0}), ScanError::kLostSync},
      {"E-AC-3, then AC-3 cut short", stream_of({ind, Bytes(ac3.begin(), ac3.end() - 1)}), ScanError::kTruncated},
      {"E-AC-3, then a reserved size code", stream_of({ind, {0x0B, 0x77, 0, 0, 38, 8 << 3}}), ScanError::kReservedValue},
      {"AC-3, E-AC-3, trailing zeros", plus(stream_of({ac3, ind}), {0, 0}), ScanError::kLostSync},
  };
  expect_failures(cases);
}

}  // namespace
}  // namespace ac3::io
