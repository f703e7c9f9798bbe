/*
 * Checks the object metadata writer (build_payload) and reader (parse_payload) against each other
 * and against hand-built bit strings. Bits, Element, payload and the header and element helpers
 * put payloads together field by field, most significant bit first, so reader tests can feed exact
 * layouts, malformed ones included. bits_at reads fields of a written payload back at fixed bit
 * offsets. Writer tests go from a Program and DynamicObject records to bytes and back, comparing
 * quantised values. Reader tests go from bits to a DecodedProgram. The bit offsets quoted in the
 * writer tests hold for the one-object programme whose written form is kTenBytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kestrune/ac3/bits.hpp"
#include "kestrune/emdf.hpp"
#include "kestrune/oba.hpp"

namespace ac3::oba {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A bit string built field by field.
struct Bits {
  // One entry per bit, in the order the bits are written.
  std::vector<bool> bits;
  // Pushes the low n bits of value, highest first, so put(5, 3) adds 1, 0, 1. Bits of value above
  // n are dropped, and n of 0 adds nothing.
  Bits& put(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back(((value >> i) & 1u) != 0);
    return *this;
  }
  // Writes one bit at a time, so a string can start at any bit position of the writer, not only on
  // a byte boundary.
  void append_to(BitWriter& w) const {
    for (bool b : bits) w.put(b ? 1u : 0u, 1);
  }
};

// id goes out in 4 bits; extra_bytes makes the declared size larger than the content needs, to
// build oversize elements.
struct Element {
  std::uint32_t id;
  Bits body;
  int extra_bytes = 0;
};

// A payload: the header bits (version, count, assignment), then the element
// list framed as the format asks.
Bytes payload(const Bits& header, const std::vector<Element>& elements, bool alternate = false) {
  BitWriter w;
  header.append_to(w);
  w.put(alternate ? 1u : 0u, 1);
  // Up to 14 elements fit the 4-bit count. 15 is an escape followed by count - 15 in 5 bits, so 20
  // elements write 15 and then 5.
  if (elements.size() < 15) {
    w.put(static_cast<std::uint32_t>(elements.size()), 4);
  } else {
    w.put(15, 4);
    w.put(static_cast<std::uint32_t>(elements.size() - 15), 5);
  }
  for (const Element& e : elements) {
    w.put(e.id, 4);
    const std::size_t content = (alternate ? 4 : 0) + 1 + e.body.bits.size();
    const std::size_t bytes = (content + 7) / 8 + static_cast<std::size_t>(e.extra_bytes);
    // The size goes out as bytes - 1 through the variable-length writer, in 4-bit groups.
    emdf::put_variable_bits(w, static_cast<std::uint32_t>(bytes - 1), 4);
    if (alternate) w.put(9, 4);
    w.put(0, 1);
    e.body.append_to(w);
    // Zero bits fill the element up to its declared size. With extra_bytes the fill is longer than
    // a byte: 40 content bits plus one extra byte is 48 - 40 = 8 bits.
    w.put(0, static_cast<int>(bytes * 8 - content));
  }
  w.pad_to_byte();
  return std::move(w).bytes();
}

// Version 0, n objects, dynamic only.
Bits dynamic_header(int n, bool lfe) {
  Bits b;
  b.put(0, 2);
  // n - 1 fits the 5 bits up to n = 31. From 32 on, the value 31 escapes to n - 32 in 7 bits, so n
  // = 40 writes 31 and then 8. n counts the LFE object too: dynamic_header(2, true) goes with one
  // LFE record and one dynamic record.
  if (n < 32) {
    b.put(static_cast<std::uint32_t>(n - 1), 5);
  } else {
    b.put(31, 5).put(static_cast<std::uint32_t>(n - 32), 7);
  }
  b.put(1, 1).put(lfe ? 1 : 0, 1);
  return b;
}

// Object element start: sample offset code, block count, per block offset
// factor and ramp 1536, reserved absent.
Bits element_start(int blocks, std::uint32_t sample_offset_code = 0) {
  Bits b;
  b.put(sample_offset_code, 2);
  if (sample_offset_code == 2) b.put(7, 5);
  // Block count - 1 in 3 bits, so blocks must be 1 to 8.
  b.put(static_cast<std::uint32_t>(blocks - 1), 3);
  for (int k = 0; k < blocks; ++k) b.put(0, 6).put(2, 2);
  b.put(1, 1);
  return b;
}

// An active dynamic object in block 0: gain code 0 or a 6-bit gain, default
// priority, position codes, no distance, zone 0 with elevation, size code,
// no screen reference, no snap, no additional data.
void put_block0_object(Bits& b, int x, int y, bool z_sign, int z, std::uint32_t size_code = 0,
                       int gain_code = 0, int gain = 0) {
  b.put(0, 1).put(static_cast<std::uint32_t>(gain_code), 2);
  if (gain_code == 2) b.put(static_cast<std::uint32_t>(gain), 6);
  // Default priority flag. A 0 here would need 5 priority bits after it.
  b.put(1, 1);
  b.put(static_cast<std::uint32_t>(x), 6).put(static_cast<std::uint32_t>(y), 6);
  b.put(z_sign ? 1 : 0, 1).put(static_cast<std::uint32_t>(z), 4).put(0, 1);
  // Zone constraint 0 in 3 bits, then elevation enabled.
  b.put(0, 3).put(1, 1);
  // Size code 1 adds one 5-bit size shared by all three dimensions. Code 0 adds none.
  b.put(size_code, 2);
  if (size_code == 1) b.put(9, 5);
  b.put(0, 1).put(0, 1).put(0, 1);
}

// Shorter than a dynamic record: no position or size fields follow.
void put_lfe_object(Bits& b) { b.put(0, 1).put(0, 2).put(1, 1).put(0, 1); }

// Reads count bits starting at bit from, highest first, so bits_at(b, 44, 2) is the gain code of
// the one-object payload.
std::uint32_t bits_at(const Bytes& bytes, int from, int count) {
  BitReader r(bytes);
  r.skip(from);
  return r.read(count);
}

// The exact bytes build_payload writes for one default object in a dynamic-only programme with
// LFE. Writer cases are compared against it, and reader cases patch or cut it.
const Bytes kTenBytes{0x03, 0x84, 0x58, 0x00, 0x14, 0x42, 0xFB, 0xF0, 0x08, 0x00};

Program dynamic_program(int objects, bool lfe = true) {
  Program p;
  p.lfe = lfe;
  p.dynamic_objects = objects;
  return p;
}

TEST(OamdPayload, TenByteVectorBothWays) {
  const DynamicObject object;
  const std::optional<Bytes> written = build_payload(dynamic_program(1), std::span(&object, 1));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, kTenBytes);

  const std::optional<DecodedProgram> read = parse_payload(kTenBytes);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->program.dynamic_only);
  EXPECT_TRUE(read->program.lfe);
  EXPECT_EQ(read->program.dynamic_objects, 1);
  ASSERT_EQ(read->blocks.size(), 1u);
  EXPECT_EQ(read->blocks[0].ramp_duration, 1536);
  EXPECT_EQ(read->blocks[0].sample_offset, 0);
  ASSERT_EQ(read->objects.size(), 1u);
  EXPECT_EQ(read->objects[0], object);
  EXPECT_EQ(read->blocks[0].objects, read->objects);
  EXPECT_FALSE(read->element2);
  EXPECT_TRUE(read->unknown_elements.empty());
}

TEST(OamdPayload, WriterRoundsAndClamps) {
  // Each case changes the object of the ten-byte payload; the gain code
  // sits at bits 44 and 45, a gain value at 46 to 51.
  struct Case {
    const char* name;
    void (*change)(DynamicObject&);
    void (*check)(const Bytes&, const DynamicObject&);
  };
  // Gain rounds to whole dB and clamps to -49..+15. 0 dB is sent as code 0 alone. Otherwise code 2
  // carries a 6-bit value counting down from +15 dB as 0: +1 dB is 14, -1 dB is 15 and -49 dB is
  // 63.
  const Case cases[] = {
      {"gain 0.4 dB", [](DynamicObject& o) { o.gain_db = 0.4; },
       [](const Bytes& b, const DynamicObject& r) {
         EXPECT_EQ(bits_at(b, 44, 2), 0u);
         EXPECT_EQ(r.gain_db, 0.0);
       }},
      {"gain -0.6 dB", [](DynamicObject& o) { o.gain_db = -0.6; },
       [](const Bytes& b, const DynamicObject& r) {
         EXPECT_EQ(bits_at(b, 44, 2), 2u);
         EXPECT_EQ(bits_at(b, 46, 6), 15u);
         EXPECT_EQ(r.gain_db, -1.0);
       }},
      {"gain -80 dB", [](DynamicObject& o) { o.gain_db = -80; },
       [](const Bytes& b, const DynamicObject& r) {
         EXPECT_EQ(bits_at(b, 46, 6), 63u);
         EXPECT_EQ(r.gain_db, -49.0);
       }},
      {"gain +20 dB", [](DynamicObject& o) { o.gain_db = 20; },
       [](const Bytes& b, const DynamicObject& r) {
         EXPECT_EQ(bits_at(b, 46, 6), 0u);
         EXPECT_EQ(r.gain_db, 15.0);
       }},
      {"gain +1 dB", [](DynamicObject& o) { o.gain_db = 1; },
       [](const Bytes& b, const DynamicObject& r) {
         EXPECT_EQ(bits_at(b, 46, 6), 14u);
         EXPECT_EQ(r.gain_db, 1.0);
       }},
      {"x 1.2", [](DynamicObject& o) { o.position.x = 1.2; },
       [](const Bytes& b, const DynamicObject& r) {
         // With gain code 0 there is no gain value, so bit 46 is the priority flag and x starts at
         // 47. 1.2 clamps to 1.0, which is code 62 on the 1/62 grid.
         EXPECT_EQ(bits_at(b, 47, 6), 62u);
         EXPECT_EQ(r.position.x, 1.0);
       }},
      {"z -0.2", [](DynamicObject& o) { o.position.z = -0.2; },
       [](const Bytes& b, const DynamicObject& r) {
         // Sign 0 for negative, then round(0.2 * 15) = 3.
         EXPECT_EQ(bits_at(b, 59, 5), 0b0'0011u);
         EXPECT_EQ(r.position.z, -3.0 / 15.0);
       }},
      {"z -0.01", [](DynamicObject& o) { o.position.z = -0.01; },
       [](const Bytes& b, const DynamicObject& r) {
         // -0.01 rounds to code 0, but the sign bit is kept, so it reads back as -0.0.
         EXPECT_EQ(bits_at(b, 59, 5), 0u);
         EXPECT_EQ(r.position.z, 0.0);
         EXPECT_TRUE(std::signbit(r.position.z));
       }},
      {"sizes 0.3, 0.3, 0.3", [](DynamicObject& o) { o.width = o.depth = o.height = 0.3; },
       [](const Bytes& b, const DynamicObject& r) {
         // Equal sizes use code 1 and one shared 5-bit value: round(0.3 * 31) = 9, read back as
         // 9/31.
         EXPECT_EQ(bits_at(b, 69, 7), 0b01'01001u);
         EXPECT_EQ(r.width, 9.0 / 31.0);
         EXPECT_EQ(r.height, 9.0 / 31.0);
       }},
      {"sizes 0.3, 0.3, 0", [](DynamicObject& o) { o.width = o.depth = 0.3; },
       [](const Bytes& b, const DynamicObject& r) {
         // Unequal sizes use code 2 and three 5-bit values for width, depth and height: 9, 9 and
         // 0.
         EXPECT_EQ(bits_at(b, 69, 17), 0b10'01001'01001'00000u);
         EXPECT_EQ(r.depth, 9.0 / 31.0);
         EXPECT_EQ(r.height, 0.0);
       }},
      {"priority 0.5", [](DynamicObject& o) { o.priority = 0.5; },
       [](const Bytes& b, const DynamicObject& r) {
         // A priority other than the default clears the flag at bit 46 and sends 5 bits: 0.5 * 32
         // = 16.
         EXPECT_EQ(bits_at(b, 46, 6), 0b0'10000u);
         EXPECT_EQ(r.priority, 0.5);
       }},
      {"priority 0.984375", [](DynamicObject& o) { o.priority = 0.984375; },
       [](const Bytes& b, const DynamicObject& r) {
         EXPECT_EQ(bits_at(b, 46, 1), 1u);
         EXPECT_EQ(r.priority, 1.0);
       }},
      {"NaN fields take their defaults",
       [](DynamicObject& o) { o.gain_db = o.position.x = o.priority = std::nan(""); },
       [](const Bytes& b, const DynamicObject& r) {
         // NaN inputs produce the same bytes as a default object; the default x is 0.5.
         EXPECT_EQ(b, kTenBytes);
         EXPECT_EQ(r.position.x, 0.5);
       }},
      {"zone and flags", [](DynamicObject& o) { o.zone_constraints = 7; o.enable_elevation = false; o.snap = true; },
       [](const Bytes&, const DynamicObject& r) {
         EXPECT_EQ(r.zone_constraints, 7);
         EXPECT_FALSE(r.enable_elevation);
         EXPECT_TRUE(r.snap);
       }},
  };
  // Each case starts from a default object, so only the fields it changes differ from kTenBytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DynamicObject object;
    c.change(object);
    const std::optional<Bytes> written = build_payload(dynamic_program(1), std::span(&object, 1));
    ASSERT_TRUE(written);
    const std::optional<DecodedProgram> read = parse_payload(*written);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->objects.size(), 1u);
    c.check(*written, read->objects[0]);
  }
}

TEST(OamdPayload, BedProgrammesAndElementPadding) {
  // Header of a one-instance bed programme: 31 bits; the element size field
  // starts at bit 35.
  struct Case {
    std::uint16_t bed;
    // Bytes - 1, as the size field carries it.
    std::uint32_t size_field;  // element bytes - 1
  };
  for (const Case& c : {Case{0x340, 4},     // 5 bed objects: 39-bit body, 5 bytes, no padding
                        Case{0x200, 3}}) {  // 2 bed objects: 24-bit body, 4 bytes, 7 padding bits
    Program p;
    p.dynamic_only = false;
    p.lfe = false;
    p.bed = c.bed;
    const std::optional<Bytes> written = build_payload(p, {});
    ASSERT_TRUE(written);
    // The 10-bit mask at bit 16 goes out bit-reversed: 0x340 reads back as 0b0000001011 and 0x200
    // as 0b0000000001.
    EXPECT_EQ(bits_at(*written, 16, 10), c.bed == 0x340 ? 0b0000001011u : 0b0000000001u) << c.bed;  // wire order
    // Five bits are read because the 4-bit size group is followed by one 0 bit, hence the shift.
    EXPECT_EQ(bits_at(*written, 35, 5), c.size_field << 1) << c.bed;
    const std::optional<DecodedProgram> read = parse_payload(*written);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->program, p);
  }
  // LFE only: the flag and no mask bits; then no alternate data, one element.
  Program lfe;
  // A bed programme: dynamic-only cleared, and the LFE flag false because the bed mask carries the
  // LFE.
  lfe.dynamic_only = false;
  lfe.lfe = false;
  lfe.bed = 0x080;
  lfe.bed_distribute = true;
  lfe.dynamic_objects = 2;
  // One default record for each of the two dynamic objects.
  const DynamicObject objects[2];
  const std::optional<Bytes> written = build_payload(lfe, objects);
  ASSERT_TRUE(written);
  EXPECT_EQ(bits_at(*written, 8, 7), 0b0101'1'0'1u);  // content mask 5, distribute, one instance, LFE only
  EXPECT_EQ(bits_at(*written, 15, 5), 1u);            // two dynamic objects
  const std::optional<DecodedProgram> read = parse_payload(*written);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->program, lfe);
  // With the LFE-only bed, the dynamic objects' indices start at 1.
  EXPECT_EQ(joc_object_indices(read->program), (std::vector<std::int32_t>{1, 2}));
}

TEST(OamdPayload, WriterRefusesWhatItCannotExpress) {
  // More records than any case needs; each case passes only its first c.records.
  const std::vector<DynamicObject> many(200);
  struct Case {
    const char* name;
    Program program;
    std::size_t records;
  };
  auto bed_program = [](std::uint16_t bed, std::int32_t dynamic) {
    Program p;
    p.dynamic_only = false;
    p.lfe = false;
    p.bed = bed;
    p.dynamic_objects = dynamic;
    return p;
  };
  Program nonstandard = bed_program(0, 1);
  nonstandard.nonstandard_bed = 3;
  Program extra = bed_program(0x3C0, 1);
  extra.extra_beds = {0x200};
  Program extra_objects = bed_program(0x3C0, 1);
  extra_objects.extra_bed_objects = 1;
  Program isf = bed_program(0, 1);
  isf.isf_index = 0;
  const Case cases[] = {
      {"no objects (dynamic only, no LFE)", dynamic_program(0, false), 0},
      {"no objects (no bed, no dynamic)", bed_program(0, 0), 0},
      {"negative dynamic count", dynamic_program(-1), 0},
      {"160 objects", dynamic_program(159), 159},
      {"160 dynamic objects", dynamic_program(160, false), 160},
      {"fewer records than objects", dynamic_program(3), 2},
      {"non-standard bed", nonstandard, 1},
      {"second bed instance", extra, 1},
      {"extra bed objects", extra_objects, 1},
      {"ISF objects", isf, 1},
      {"a bed mask past its 10 bits", bed_program(0x7C0, 1), 1},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(build_payload(c.program, std::span(many).first(c.records))) << c.name;
  }
  // A zone constraint code past its 3 bits, in any record sent.
  std::vector<DynamicObject> zoned(3);
  // Code 8 needs 4 bits. Only the first dynamic_objects records are read, so one object never
  // reaches record 1.
  zoned[1].zone_constraints = 8;
  EXPECT_FALSE(build_payload(dynamic_program(2), zoned));
  EXPECT_TRUE(build_payload(dynamic_program(1), zoned)) << "record 1 is not sent";
  // The largest expressible programmes are written and read back.
  for (const Program& p : {dynamic_program(158), dynamic_program(159, false), bed_program(0x001, 158)}) {
    const std::optional<Bytes> written = build_payload(p, many);
    ASSERT_TRUE(written);
    const std::optional<DecodedProgram> read = parse_payload(*written);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->program, p);
  }
}

// Every payload the writer returns reads back as the programme it was given
// (what the reader cannot tell apart normalised: an isf_index outside 0..5
// is no ISF, and a bed programme has no LFE flag) with its objects. ISF
// objects are counted in every programme, dynamic-only ones too, yet no
// assignment the writer sends can name them: such programmes are refused.
TEST(OamdPayload, EveryPayloadWrittenReadsBackAsItsProgramme) {
  // Counts successful writes; only isf -1 and 6 (no ISF) should write.
  int written_count = 0;
  for (const bool dynamic_only : {true, false}) {
    for (const bool lfe : {false, true}) {
      for (std::int32_t isf = -1; isf <= 6; ++isf) {
        for (const std::int32_t dynamic : {1, 8, 16}) {
          Program p;
          p.dynamic_only = dynamic_only;
          p.lfe = lfe;
          p.bed = dynamic_only ? 0 : lfe ? 0x3C0 : 0x340;  // 5.1, or 5.0 without the LFE
          p.isf_index = isf;
          p.dynamic_objects = dynamic;
          std::vector<DynamicObject> objects(static_cast<std::size_t>(dynamic));
          for (std::size_t i = 0; i < objects.size(); ++i) {
            // Positions on the 1/62 grid and whole-dB gains, so quantising gives them back
            // exactly.
            objects[i].position = {static_cast<double>(i) / 62.0, static_cast<double>(62 - i) / 62.0, 0.0};
            objects[i].gain_db = -static_cast<double>(i);
          }
          SCOPED_TRACE(testing::Message() << "dynamic only " << dynamic_only << ", lfe " << lfe << ", isf " << isf
                                          << ", " << dynamic << " objects");
          const std::optional<Bytes> written = build_payload(p, objects);
          // An index of 0 to 5 names ISF objects, and every such programme is refused.
          const bool has_isf = isf >= 0 && isf <= 5;
          EXPECT_EQ(written.has_value(), !has_isf);
          if (!written) continue;
          ++written_count;
          const std::optional<DecodedProgram> read = parse_payload(*written);
          ASSERT_TRUE(read);
          Program expected = p;
          expected.isf_index = -1;
          if (!dynamic_only) expected.lfe = false;
          EXPECT_EQ(read->program, expected);
          EXPECT_EQ(object_count(read->program), object_count(p));
          ASSERT_EQ(read->objects.size(), objects.size());
          for (std::size_t i = 0; i < objects.size(); ++i) {
            EXPECT_EQ(read->objects[i].position.x, objects[i].position.x) << i;
            EXPECT_EQ(read->objects[i].position.y, objects[i].position.y) << i;
            EXPECT_EQ(read->objects[i].gain_db, objects[i].gain_db) << i;
          }
        }
      }
    }
  }
  EXPECT_EQ(written_count, 2 * 2 * 2 * 3);  // isf_index -1 and 6 of every other shape
}

TEST(OamdPayload, ReaderRejections) {
  std::vector<std::pair<const char*, Bytes>> cases;
  {
    Bytes b = kTenBytes;
    // Changes only the first byte, where the 2-bit version leads the header, so the version reads
    // as 1.
    b[0] = 0x43;
    cases.push_back({"version 1", b});
  }
  cases.push_back({"last byte removed", Bytes(kTenBytes.begin(), kTenBytes.end() - 1)});
  cases.push_back({"empty", Bytes{}});
  auto one_object_body = [] {
    Bits body = element_start(1);
    put_lfe_object(body);
    put_block0_object(body, 31, 31, true, 0);
    return body;
  };
  {
    // extra_bytes 1 declares one byte more than the content needs, and the reader refuses that.
    Element e{1, one_object_body(), 1};
    Bytes b = payload(dynamic_header(2, true), {e});
    cases.push_back({"element one byte longer than its content", b});
  }
  cases.push_back({"no elements", payload(dynamic_header(2, true), {})});
  // A known header with no object element is refused, even when an unknown element is present.
  cases.push_back({"only an unknown element", payload(dynamic_header(2, true), {{7, Bits{}.put(0xAB, 8)}})});
  {
    Bits body = element_start(1, 3);
    cases.push_back({"sample offset code 3", payload(dynamic_header(1, false), {{1, body}})});
  }
  {
    Bits body = element_start(1);
    body.put(0, 1).put(0, 2).put(1, 1).put(31, 6).put(31, 6).put(1, 1).put(0, 4).put(0, 1).put(0, 4);
    // Hand-written record up to the size code, with code 3 where 0 to 2 are accepted.
    body.put(3, 2);  // size code 3
    body.put(0, 3);
    cases.push_back({"size code 3", payload(dynamic_header(1, false), {{1, body}})});
  }
  // Element 5 must come after the object element.
  cases.push_back({"element 5 before the object element",
                   payload(dynamic_header(2, true), {{5, Bits{}.put(0, 2)}, {1, one_object_body()}})});
  // Programme assignments that are not dynamic-only: ISF only, index 1.
  auto isf_header = [](int n, std::uint32_t index) {
    // Version 0, n - 1, dynamic-only 0, a 4-bit 2, then the 3-bit ISF index.
    Bits b;
    b.put(0, 2).put(static_cast<std::uint32_t>(n - 1), 5).put(0, 1).put(2, 4).put(index, 3);
    return b;
  };
  auto isf_body = [](int n) {
    // ISF objects are written with the short LFE-style record.
    Bits body = element_start(1);
    for (int i = 0; i < n; ++i) put_lfe_object(body);
    return body;
  };
  cases.push_back({"ISF objects do not add up", payload(isf_header(9, 1), {{1, isf_body(9)}})});
  cases.push_back({"ISF index 6", payload(isf_header(9, 6), {{1, isf_body(9)}})});
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(parse_payload(bytes)) << name;

  // An ISF-only programme reads with no dynamic objects and an empty object list.
  const std::optional<DecodedProgram> isf = parse_payload(payload(isf_header(8, 1), {{1, isf_body(8)}}));
  ASSERT_TRUE(isf);
  EXPECT_FALSE(isf->program.dynamic_only);
  EXPECT_EQ(isf->program.isf_index, 1);
  EXPECT_EQ(isf->program.dynamic_objects, 0);
  EXPECT_TRUE(isf->objects.empty());
}

TEST(OamdPayload, UnknownElementsAndTrailingBitsAreSkipped) {
  Bits body = element_start(1, 2);  // sample offset 7
  put_lfe_object(body);
  put_block0_object(body, 0, 62, true, 15);
  // Alternate framing: unknown element 7 (16 bits plus 3 extra bytes), the object element, then an
  // empty unknown element 12. Unknown elements are stepped over by their sizes and their ids kept
  // in order.
  const Bytes b = payload(dynamic_header(2, true), {{7, Bits{}.put(0x5A5A, 16), 3}, {1, body}, {12, Bits{}}},
                          true);
  // An extra 0xFF after the last element must not change the result.
  Bytes trailing = b;
  trailing.push_back(0xFF);
  for (const Bytes& bytes : {b, trailing}) {
    const std::optional<DecodedProgram> read = parse_payload(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->unknown_elements, (std::vector<std::int32_t>{7, 12}));
    EXPECT_EQ(read->blocks[0].sample_offset, 7);
    EXPECT_EQ(read->objects[0].position, (Position{0.0, 1.0, 1.0}));
  }
}

TEST(OamdPayload, LaterBlocksKeepRestoreAndDiffer) {
  // Two dynamic objects, three blocks.
  Bits body;
  body.put(1, 2).put(2, 2);  // sample offset index 2: 18 samples
  // Three blocks, written as blocks - 1 = 2.
  body.put(2, 3);
  body.put(5, 6).put(0, 2);                          // block 0: ramp 0
  body.put(6, 6).put(3, 2).put(1, 1).put(15, 4);     // block 1: ramp table 15: 2048
  body.put(7, 6).put(3, 2).put(0, 1).put(700, 11);   // block 2: ramp 700
  body.put(0, 1).put(0b10101, 5);                    // reserved bits present
  // Object 0. Block 0: inactive.
  body.put(1, 1).put(0, 1);
  // Block 1: basic status 1, gain -5 dB (code 2, g = 19), priority 8/32;
  // render status 3 with the position group only: differential flag 0,
  // absolute x 2, y 0, z sign 0, z 0; distance sent at infinity; then snap.
  body.put(0, 1).put(1, 2).put(2, 2).put(19, 6).put(0, 1).put(8, 5);
  body.put(3, 2).put(1, 4).put(0, 1).put(2, 6).put(0, 6).put(0, 1).put(0, 4).put(1, 1).put(1, 1);
  body.put(1, 1).put(0, 1);
  // Block 2: basic status 2 (keep); render status 3, position group:
  // differential -4, +3, -1; distance sent, index 3 (2.0); snap 0.
  body.put(0, 1).put(2, 2);
  // Differential codes are 3-bit two's complement: 0b100 = -4, 0b011 = +3, 0b111 = -1, in steps of
  // 1/62 for x and y and 1/15 for z. That gives y 0 + 3/62 and z 0 - 1/15.
  body.put(3, 2).put(1, 4).put(1, 1).put(0b100, 3).put(0b011, 3).put(0b111, 3).put(1, 1).put(0, 1).put(3, 4);
  body.put(0, 1).put(0, 1);
  // Object 1. Block 0: active, gain code 3 (no gain decoded yet at block
  // 0: 0 dB), default priority, rendering sent with a screen reference.
  body.put(0, 1).put(3, 2).put(1, 1);
  body.put(40, 6).put(63, 6).put(1, 1).put(3, 4).put(0, 1).put(6, 3).put(0, 1).put(2, 2).put(1, 5).put(2, 5).put(3, 5);
  body.put(1, 1).put(3, 3).put(0, 2).put(1, 1);
  body.put(1, 1).put(0, 4).put(0xEE, 8);  // one byte of additional data
  // Block 1: basic status 3, gain only, code 3: the -5 dB object 0 set at
  // block 1. Render status 2 (keep).
  body.put(0, 1).put(3, 2).put(1, 2).put(3, 2).put(2, 2).put(0, 1);
  // Block 2: basic status 0 and render status 0: defaults.
  body.put(0, 1).put(0, 2).put(0, 2).put(0, 1);

  // Element 5 carries per-object, per-block values that the reader stores in element5_value.
  Bits element5;
  element5.put(1, 1);
  // Object 0: block 0 code 1 (0), block 1 absent, block 2 code 2 with 63.
  element5.put(1, 1).put(1, 2).put(0, 1).put(1, 1).put(2, 2).put(63, 6);
  // Object 1: block 0 code 0 with 2 (2/3), block 1 code 3 with 21, block 2 absent.
  element5.put(1, 1).put(0, 2).put(2, 2).put(1, 1).put(3, 2).put(21, 6).put(0, 1);
  element5.put(1, 1);  // flag table, skipped
  element5.put(1, 1).put(0b101, 3).put(0, 4).put(0, 1).put(0, 1).put(0, 1).put(0, 1).put(0, 1);

  // Two dynamic objects without LFE, so the body holds no LFE record.
  const std::optional<DecodedProgram> read =
      parse_payload(payload(dynamic_header(2, false), {{1, body}, {5, element5}}));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->blocks.size(), 3u);
  EXPECT_EQ(read->blocks[0].sample_offset, 18);
  // Only block 0 reports the sample offset; later blocks give 0.
  EXPECT_EQ(read->blocks[1].sample_offset, 0);
  EXPECT_EQ(read->blocks[0].ramp_duration, 0);
  EXPECT_EQ(read->blocks[1].ramp_duration, 2048);
  EXPECT_EQ(read->blocks[2].ramp_duration, 700);
  EXPECT_EQ(read->blocks[2].block_offset_factor, 7);

  // An inactive object keeps every default, including priority 1.0.
  const DynamicObject& a0 = read->blocks[0].objects[0];
  EXPECT_FALSE(a0.active);
  EXPECT_EQ(a0.position, Position{});
  EXPECT_EQ(a0.gain_db, 0.0);
  EXPECT_EQ(a0.priority, 1.0);
  EXPECT_EQ(a0.element5_value, 0.0);

  const DynamicObject& a1 = read->blocks[1].objects[0];
  EXPECT_TRUE(a1.active);
  EXPECT_EQ(a1.gain_db, -5.0);
  EXPECT_EQ(a1.priority, 0.25);
  EXPECT_EQ(a1.position.x, 2.0 / 62.0);
  EXPECT_TRUE(std::signbit(a1.position.z));
  EXPECT_TRUE(a1.distance_specified);
  EXPECT_TRUE(a1.at_infinity);
  EXPECT_EQ(a1.distance_factor, 1.1);
  EXPECT_TRUE(a1.snap);

  const DynamicObject& a2 = read->blocks[2].objects[0];
  EXPECT_EQ(a2.gain_db, -5.0);
  EXPECT_EQ(a2.priority, 0.25);
  EXPECT_EQ(a2.position.x, 0.0);  // 2/62 - 4/62 clamped
  EXPECT_EQ(a2.position.y, 3.0 / 62.0);
  EXPECT_EQ(a2.position.z, -1.0 / 15.0);
  EXPECT_FALSE(a2.at_infinity);
  EXPECT_EQ(a2.distance_factor, 2.0);
  EXPECT_FALSE(a2.snap);
  EXPECT_EQ(a2.element5_value, 1.0);

  const DynamicObject& b0 = read->blocks[0].objects[1];
  EXPECT_EQ(b0.gain_db, 0.0);
  EXPECT_EQ(b0.position, (Position{40.0 / 62.0, 1.0, 0.2}));
  EXPECT_EQ(b0.zone_constraints, 6);
  EXPECT_FALSE(b0.enable_elevation);
  EXPECT_EQ(b0.width, 1.0 / 31.0);
  EXPECT_EQ(b0.depth, 2.0 / 31.0);
  EXPECT_EQ(b0.height, 3.0 / 31.0);
  EXPECT_TRUE(b0.use_screen_ref);
  EXPECT_EQ(b0.screen_factor, 0.5);
  EXPECT_EQ(b0.depth_factor, 0.25);
  EXPECT_TRUE(b0.snap);
  EXPECT_EQ(b0.element5_value, 2.0 / 3.0);

  const DynamicObject& b1 = read->blocks[1].objects[1];
  EXPECT_EQ(b1.gain_db, -5.0);  // gain code 3 repeats block 1's last gain
  EXPECT_EQ(b1.position, b0.position);
  EXPECT_TRUE(b1.use_screen_ref);
  EXPECT_EQ(b1.element5_value, 21.0 / 63.0);

  const DynamicObject& b2 = read->blocks[2].objects[1];
  EXPECT_TRUE(b2.active);
  // Status 0 restores default values, yet the object stays active.
  EXPECT_EQ(b2.gain_db, 0.0);
  EXPECT_EQ(b2.position, Position{});
  EXPECT_FALSE(b2.use_screen_ref);
  EXPECT_EQ(b2.depth_factor, 1.0);
  EXPECT_EQ(b2.width, 0.0);
  EXPECT_TRUE(b2.enable_elevation);

  // The flat list equals block 0's records, not the last block's.
  EXPECT_EQ(read->objects[0], read->blocks[0].objects[0]);
  EXPECT_EQ(read->objects[1], read->blocks[0].objects[1]);
}

TEST(OamdPayload, Element2) {
  // Two id-2 elements surround the object element; the values checked all come from the second
  // one, e2.
  Bits body = element_start(1);
  put_block0_object(body, 31, 31, true, 0);
  Bits e2;
  e2.put(3, 2).put(0, 2).put(2, 2);
  e2.put(1, 1);                                    // use default
  e2.put(0, 1).put(1, 1);                          // disabled
  // Config 2: two 0 flags, five 1 bits, codes 1, 2 and 3, then signed pairs with sign 1 and 4, and
  // sign 0 and 5.
  e2.put(0, 1).put(0, 1).put(0b11111, 5).put(1, 4).put(2, 4).put(3, 4).put(1, 1).put(4, 4).put(0, 1).put(5, 4);
  // Config 3 reads with code_a empty and code_b 9.
  e2.put(0, 1).put(0, 1).put(0b00010, 5).put(9, 4);
  e2.put(1, 1).put(1, 1);  // two records that use the defaults
  e2.put(1, 1).put(1, 1);  // object flags: one per object, n = 1
  const std::optional<DecodedProgram> read =
      parse_payload(payload(dynamic_header(1, false), {{2, Bits{}.put(0, 7)}, {1, body}, {2, e2}}));
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->element2);
  const Element2Data& d = *read->element2;
  EXPECT_EQ(d.mode, 3);
  EXPECT_EQ(d.config_mode, 2);
  ASSERT_EQ(d.configs.size(), 6u);
  EXPECT_TRUE(d.configs[0].use_default);
  EXPECT_FALSE(d.configs[0].disabled);
  EXPECT_FALSE(d.configs[1].use_default);
  EXPECT_TRUE(d.configs[1].disabled);
  EXPECT_EQ(d.configs[2].code_a, 1);
  EXPECT_EQ(d.configs[2].code_b, 2);
  EXPECT_EQ(d.configs[2].code_c, 3);
  EXPECT_EQ(d.configs[2].signed_a, (std::pair<bool, std::int32_t>{true, 4}));
  EXPECT_EQ(d.configs[2].signed_b, (std::pair<bool, std::int32_t>{false, 5}));
  EXPECT_FALSE(d.configs[3].code_a);
  EXPECT_EQ(d.configs[3].code_b, 9);
  EXPECT_TRUE(d.configs[4].use_default);
  EXPECT_TRUE(d.configs[5].use_default);
  EXPECT_EQ(d.object_flags, std::vector<bool>{true});
}

TEST(OamdPayload, RandomRoundTrip) {
  // Fixed seed, so the 300 trials are the same on every run. The range -0.2..1.2 drives clamping
  // at both ends.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(-0.2, 1.2);
  for (int trial = 0; trial < 300; ++trial) {
    Program p;
    p.dynamic_only = rng() % 2 == 0;
    if (p.dynamic_only) {
      p.lfe = rng() % 2 == 0;
    } else {
      p.lfe = false;
      p.bed = static_cast<std::uint16_t>(rng() % 0x400);
      p.bed_distribute = p.bed != 0 && rng() % 2 == 0;
    }
    // Mostly up to 16 dynamic objects; about one trial in eight goes up to 139.
    p.dynamic_objects = static_cast<std::int32_t>(rng() % (rng() % 8 == 0 ? 140 : 17));
    if (object_count(p) == 0) p.dynamic_objects = 1;
    std::vector<DynamicObject> objects(static_cast<std::size_t>(p.dynamic_objects));
    for (DynamicObject& o : objects) {
      o.position = {unit(rng), unit(rng), unit(rng) * 2.0 - 1.0};
      // Gains from -76 to +36 dB, past both clamp limits.
      o.gain_db = unit(rng) * 80.0 - 60.0;
      o.priority = unit(rng);
      const int sizes = static_cast<int>(rng() % 3);
      if (sizes == 1) o.width = o.depth = o.height = unit(rng);
      if (sizes == 2) {
        o.width = unit(rng);
        o.depth = unit(rng);
        o.height = unit(rng);
      }
      o.zone_constraints = static_cast<std::uint8_t>(rng() % 8);
      o.enable_elevation = rng() % 2 == 0;
      o.snap = rng() % 2 == 0;
    }
    const std::optional<Bytes> written = build_payload(p, objects);
    ASSERT_TRUE(written) << trial;
    const std::optional<DecodedProgram> read = parse_payload(*written);
    ASSERT_TRUE(read) << trial;
    EXPECT_EQ(read->program, p);
    ASSERT_EQ(read->objects.size(), objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
      const DynamicObject& o = objects[i];
      const DynamicObject& r = read->objects[i];
      // Expected quantiser: clamp to 0..1, then round to the step count. For example, 0.3 with 31
      // steps gives 9/31.
      auto unit_code = [](double v, int steps) { return std::round(std::clamp(v, 0.0, 1.0) * steps) / steps; };
      EXPECT_EQ(r.position.x, unit_code(o.position.x, 62));
      EXPECT_EQ(r.position.y, unit_code(o.position.y, 62));
      const double z = std::clamp(o.position.z, -1.0, 1.0);
      // Magnitude and sign are checked apart, since a small negative z rounds to -0.0.
      EXPECT_EQ(std::fabs(r.position.z), std::round(std::fabs(z) * 15) / 15);
      EXPECT_EQ(std::signbit(r.position.z), z < 0);
      EXPECT_EQ(r.gain_db, std::clamp(std::round(o.gain_db), -49.0, 15.0));
      const double priority = std::round(std::clamp(o.priority, 0.0, 1.0) * 32);
      EXPECT_EQ(r.priority, priority > 31 ? 1.0 : priority / 32);
      EXPECT_EQ(r.width, unit_code(o.width, 31));
      EXPECT_EQ(r.depth, unit_code(o.depth, 31));
      EXPECT_EQ(r.height, unit_code(o.height, 31));
      EXPECT_EQ(r.zone_constraints, o.zone_constraints);
      EXPECT_EQ(r.enable_elevation, o.enable_elevation);
      EXPECT_EQ(r.snap, o.snap);
      EXPECT_TRUE(r.active);
    }
  }
}

}  // namespace
}  // namespace ac3::oba
