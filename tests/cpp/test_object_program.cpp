/*
 * Checks the helpers that turn a programme description into channels and objects, on Program
 * values built by hand rather than parsed. Bed masks map to labels, label texts and room
 * positions; programmes map to an object count, a bed-and-ISF count and the indices that
 * `joc_object_indices` lists; a decoded programme's blocks map to one description per object, bed
 * channels first. The cases tie these together: which entry is left out of the JOC indices shows
 * up again in which bed entries `describe_objects` lists.
 */
#include <gtest/gtest.h>

#include "kestrune/oba.hpp"

namespace ac3::oba {
namespace {

TEST(BedLabels, MasksTextsAndPositions) {
  using L = BedLabel;
  EXPECT_TRUE(bed_labels(0).empty());
  EXPECT_TRUE(bed_labels(0xFC00).empty());  // bits above 0x200 name nothing
  // The six 5.1 labels come out in enum order.
  EXPECT_EQ(bed_labels(0x3C0), (std::vector<L>{L::kL, L::kR, L::kC, L::kLfe, L::kLs, L::kRs}));
  const std::vector<L> all = bed_labels(0x3FF);
  // Ten mask bits yield 17 labels, so some bits stand for more than one label; the labels come in
  // enum order 0 to 16.
  ASSERT_EQ(all.size(), 17u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
  EXPECT_EQ(bed_labels(0x081), (std::vector<L>{L::kLfe, L::kLfe2}));
  EXPECT_EQ(bed_channel_count(0x3FF), 17);
  EXPECT_EQ(bed_channel_count(0x3C0), 6);

  struct Row {
    L label;
    const char* text;
    Position position;
  };
  // Values 17 and 200 lie outside the named labels and give "?" at the centre (0.5, 0.5, 0).
  const Row rows[] = {
      {L::kL, "L", {0, 0, 0}},        {L::kR, "R", {1, 0, 0}},       {L::kC, "C", {0.5, 0, 0}},
      {L::kLfe, "LFE", {0.5, 0, 0}},  {L::kLs, "Ls", {0, 0.5, 0}},   {L::kRs, "Rs", {1, 0.5, 0}},
      {L::kLb, "Lb", {0, 1, 0}},      {L::kRb, "Rb", {1, 1, 0}},     {L::kTfl, "Tfl", {0, 0, 1}},
      {L::kTfr, "Tfr", {1, 0, 1}},    {L::kTsl, "Tsl", {0, 0.5, 1}}, {L::kTsr, "Tsr", {1, 0.5, 1}},
      {L::kTbl, "Tbl", {0, 1, 1}},    {L::kTbr, "Tbr", {1, 1, 1}},   {L::kLw, "Lw", {0, 0.25, 0}},
      {L::kRw, "Rw", {1, 0.25, 0}},   {L::kLfe2, "LFE2", {0.5, 0, 0}},
      {static_cast<L>(17), "?", {0.5, 0.5, 0}}, {static_cast<L>(200), "?", {0.5, 0.5, 0}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(describe(r.label), r.text);
    EXPECT_EQ(bed_label_position(r.label), r.position) << r.text;
  }
}

TEST(ObjectProgram, CountsAndJocIndices) {
  struct Case {
    const char* name;
    Program program;
    std::int64_t count;
    std::vector<std::int32_t> indices;
  };
  // A bed programme without LFE, with the given mask and number of dynamic objects.
  auto bed = [](std::uint16_t mask, std::int32_t dynamic) {
    Program p;
    p.dynamic_only = false;
    p.lfe = false;
    p.bed = mask;
    p.dynamic_objects = dynamic;
    return p;
  };
  // The default Program is dynamic only with LFE: its count of 5 includes the LFE, and index 0 is
  // left out of the JOC indices.
  Program lfe4;
  lfe4.dynamic_objects = 4;
  Program no_lfe4 = lfe4;
  no_lfe4.lfe = false;
  Program isf5 = bed(0, 0);
  isf5.isf_index = 5;
  Program isf6 = isf5;
  isf6.isf_index = 6;
  Program isf_neg = isf5;
  isf_neg.isf_index = -1;
  Program nonstandard = bed(0, 1);
  nonstandard.nonstandard_bed = 0x1000F;
  Program extra = bed(0x3C0, 1);
  extra.extra_beds = {0x080, 0x200};
  extra.extra_bed_objects = 2;
  extra.isf_index = 0;
  Program dynamic_only_ignores_beds = lfe4;
  dynamic_only_ignores_beds.extra_beds = {0x3FF};
  dynamic_only_ignores_beds.extra_bed_objects = 5;

  // Appends `from` to `to` - 1 to `head`, so `range(4, 16, {0, 1, 2})` is 0, 1, 2, 4, …, 15.
  auto range = [](std::int32_t from, std::int32_t to, std::vector<std::int32_t> head = {}) {
    for (std::int32_t i = from; i < to; ++i) head.push_back(i);
    return head;
  };
  const Case cases[] = {
      {"dynamic only with LFE", lfe4, 5, {1, 2, 3, 4}},
      {"dynamic only without LFE", no_lfe4, 4, {0, 1, 2, 3}},
      {"5.1 bed and two objects", bed(0x3C0, 2), 8, {0, 1, 2, 4, 5, 6, 7}},
      {"ISF index 5", isf5, 30, range(0, 30)},
      {"ISF index 6", isf6, 0, {}},
      {"ISF index -1", isf_neg, 0, {}},
      {"non-standard first bed", nonstandard, 6, range(0, 6)},
      // 5.1 bed (LFE at 3 left out), later instances LFE and L/R, 2 extra
      // bed objects, 4 ISF objects, one dynamic object: all listed.
      {"later instances", extra, 6 + 1 + 2 + 2 + 4 + 1, range(4, 16, {0, 1, 2})},
      {"dynamic only ignores bed extras", dynamic_only_ignores_beds, 5, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(object_count(c.program), c.count) << c.name;
    EXPECT_EQ(joc_object_indices(c.program), c.indices) << c.name;
  }
  // Bed and ISF only, without dynamic objects: 6 for the 5.1 bed with two objects, and 30 for ISF
  // index 5.
  EXPECT_EQ(bed_and_isf_count(bed(0x3C0, 2)), 6);
  EXPECT_EQ(bed_and_isf_count(isf5), 30);
}

DecodedProgram decoded_with(Program program, std::vector<ObjectInfoBlock> blocks) {
  DecodedProgram d;
  d.program = std::move(program);
  d.blocks = std::move(blocks);
  // The object list is a copy of the first block's objects, and empty when there are no blocks.
  if (!d.blocks.empty()) d.objects = d.blocks[0].objects;
  return d;
}

TEST(ObjectDescriptions, Table) {
  DynamicObject a;
  a.position = {0.1, 0.2, 0.3};
  a.gain_db = -3;
  a.width = 0.5;
  a.snap = true;
  DynamicObject b;
  b.position = {0.9, 0.8, -0.5};
  b.active = false;
  b.height = 0.25;

  Program lfe2;
  lfe2.dynamic_objects = 2;
  ObjectInfoBlock block0;
  block0.objects = {a, b};
  ObjectInfoBlock block1;
  block1.objects = {b, a};

  // Dynamic-only with LFE: the two objects of the chosen block.
  const std::vector<ObjectDescription> two = describe_objects(decoded_with(lfe2, {block0, block1}), 0);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].position, a.position);
  EXPECT_EQ(two[0].gain_db, -3);
  EXPECT_EQ(two[0].width, 0.5);
  EXPECT_TRUE(two[0].snap);
  EXPECT_TRUE(two[0].label.empty());
  EXPECT_FALSE(two[1].active);
  EXPECT_EQ(two[1].height, 0.25);
  // A block index past the end describes the last block.
  const std::vector<ObjectDescription> last = describe_objects(decoded_with(lfe2, {block0, block1}), 100);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].position, b.position);
  EXPECT_EQ(last[1].position, a.position);
  // No blocks: nothing.
  EXPECT_TRUE(describe_objects(decoded_with(lfe2, {}), 0).empty());

  // A 5.1 bed and one dynamic object: L, R, C, Ls, Rs, then the object.
  Program bed;
  bed.dynamic_only = false;
  bed.lfe = false;
  bed.bed = 0x3C0;
  bed.dynamic_objects = 1;
  ObjectInfoBlock one;
  one.objects = {a};
  // Bed entries carry their label and label position, gain 0 and active; the dynamic object
  // follows them unlabelled.
  const std::vector<ObjectDescription> six = describe_objects(decoded_with(bed, {one}), 0);
  ASSERT_EQ(six.size(), 6u);
  const char* labels[] = {"L", "R", "C", "Ls", "Rs"};
  const BedLabel label_values[] = {BedLabel::kL, BedLabel::kR, BedLabel::kC, BedLabel::kLs, BedLabel::kRs};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(six[static_cast<std::size_t>(i)].label, labels[i]);
    EXPECT_EQ(six[static_cast<std::size_t>(i)].position, bed_label_position(label_values[i]));
    EXPECT_EQ(six[static_cast<std::size_t>(i)].gain_db, 0.0);
    EXPECT_TRUE(six[static_cast<std::size_t>(i)].active);
  }
  EXPECT_EQ(six[5].position, a.position);
  EXPECT_TRUE(six[5].label.empty());

  // ISF objects and a block holding fewer objects than the programme: the
  // default record, unlabelled.
  Program isf;
  isf.dynamic_only = false;
  isf.lfe = false;
  // ISF index 0 adds four objects: 4 ISF + 2 dynamic = 6 entries. The block holds one object, so
  // the second dynamic object falls back to the default record.
  isf.isf_index = 0;
  isf.dynamic_objects = 2;
  const std::vector<ObjectDescription> six_more = describe_objects(decoded_with(isf, {one}), 0);
  ASSERT_EQ(six_more.size(), 6u);
  const ObjectDescription defaults;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(six_more[static_cast<std::size_t>(i)], defaults);
  EXPECT_EQ(six_more[4].position, a.position);
  EXPECT_EQ(six_more[5], defaults);
}

}  // namespace
}  // namespace ac3::oba
