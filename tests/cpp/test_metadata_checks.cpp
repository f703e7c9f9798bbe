/*
 * Table-driven tests of the metadata range checks: `valid_mix_metadata`, `valid_bsi_info`,
 * `valid_eac3_bsi_info` and `valid_alternate_bsi`. Each case copies a record that passes, applies
 * one small edit through a lambda, and compares the check's verdict with the expected one, using
 * the case name in the failure message. The edits probe the last legal value of each field and the
 * first value past it. They also probe reserved codes, and fields that are ignored unless the
 * switch or `mixdef` value that selects them is set.
 */
#include <gtest/gtest.h>

#include <functional>

#include "kestrune/meta.hpp"

namespace ac3::meta {
namespace {

// A default `MixMetadata` fails, so this sets all four downmix level codes to 4. That gives every
// case a base that passes, and any failure comes only from the case's own edit.
MixMetadata valid_mix() {
  MixMetadata m;
  m.ltrtcmixlev = 4;
  m.lorocmixlev = 4;
  m.ltrtsurmixlev = 4;
  m.lorosurmixlev = 4;
  return m;
}

// Each case lambda edits a fresh copy of `valid_mix()`. Pairs such as "pgmscl 63" and "pgmscl 64"
// pin the exact upper bound of a field.
TEST(MixMetadataCheck, Ranges) {
  struct Case { const char* name; std::function<void(MixMetadata&)> edit; bool valid; };
  const Case cases[] = {
      {"plain", [](MixMetadata&) {}, true},
      {"reserved Lt/Rt surround level", [](MixMetadata& m) { m.ltrtsurmixlev = 2; }, false},
      {"reserved Lo/Ro surround level", [](MixMetadata& m) { m.lorosurmixlev = 0; }, false},
      {"surround level 3", [](MixMetadata& m) { m.ltrtsurmixlev = m.lorosurmixlev = 3; }, true},
      {"surround level 8", [](MixMetadata& m) { m.lorosurmixlev = 8; }, false},
      {"reserved dmixmod", [](MixMetadata& m) { m.dmixmod = 3; }, false},
      {"centre level 8", [](MixMetadata& m) { m.ltrtcmixlev = 8; }, false},
      {"mixdef 4", [](MixMetadata& m) { m.mixdef = 4; }, false},
      {"lfemixlevcod 31", [](MixMetadata& m) { m.lfemixlevcod = 31; }, true},
      {"lfemixlevcod 32", [](MixMetadata& m) { m.lfemixlevcod = 32; }, false},
      {"negative lfemixlevcod", [](MixMetadata& m) { m.lfemixlevcod = -1; }, false},
      {"pgmscl 63", [](MixMetadata& m) { m.pgmscl = 63; }, true},
      {"pgmscl 64", [](MixMetadata& m) { m.pgmscl = 64; }, false},
      {"pgmscl2 64", [](MixMetadata& m) { m.pgmscl2 = 64; }, false},
      {"extpgmscl -5", [](MixMetadata& m) { m.extpgmscl = -5; }, false},
      {"mixdef 1 premix 7", [](MixMetadata& m) { m.mixdef = 1; m.premix.premixcmpscl = 7; }, true},
      {"mixdef 1 premix 8", [](MixMetadata& m) { m.mixdef = 1; m.premix.premixcmpscl = 8; }, false},
      {"mixdef 2 mixdata 4095", [](MixMetadata& m) { m.mixdef = 2; m.mixdata = 4095; }, true},
      {"mixdef 2 mixdata 4096", [](MixMetadata& m) { m.mixdef = 2; m.mixdata = 4096; }, false},
      {"uncoded payloads unchecked", [](MixMetadata& m) {
         // With `mixdef` 0 none of the payloads is selected. Out-of-range `mixdata`,
         // `premixcmpscl` and `spchdat` (40) must then pass, whereas "spchdat 32" fails once
         // `mixdef` is 3.
         m.mixdef = 0;
         m.mixdata = 4096;
         m.premix.premixcmpscl = 9;
         m.mixdata3 = MixData3{40, {}};
       }, true},
      {"mixdef 3 premix 8", [](MixMetadata& m) { m.mixdef = 3; m.mixdata2 = MixData2{}; m.mixdata2->premix.premixcmpscl = 8; }, false},
      {"mixdef 3 dmixscl 16", [](MixMetadata& m) { m.mixdef = 3; m.mixdata2 = MixData2{}; m.mixdata2->dmixscl = 16; }, false},
      {"mixdef 3 extpgmlscl 15", [](MixMetadata& m) { m.mixdef = 3; m.mixdata2 = MixData2{}; m.mixdata2->extpgmlscl = 15; }, true},
      {"aux scale without addche", [](MixMetadata& m) { m.mixdef = 3; m.mixdata2 = MixData2{}; m.mixdata2->extpgmaux1scl = 16; }, true},
      {"aux scale with addche", [](MixMetadata& m) {
         // The auxiliary scales are checked only when `addche` is set. The case just above leaves
         // it clear and lets `extpgmaux1scl` 16 pass.
         m.mixdef = 3;
         m.mixdata2 = MixData2{};
         m.mixdata2->addche = true;
         m.mixdata2->extpgmaux2scl = 16;
       }, false},
      {"spchdat 32", [](MixMetadata& m) { m.mixdef = 3; m.mixdata3 = MixData3{32, {}}; }, false},
      {"spchan1att 4", [](MixMetadata& m) { m.mixdef = 3; m.mixdata3 = MixData3{31, SpeechData1{0, 4, {}}}; }, false},
      {"spchan2att 7", [](MixMetadata& m) { m.mixdef = 3; m.mixdata3 = MixData3{0, SpeechData1{31, 3, SpeechData2{31, 7}}}; }, true},
      {"spchan2att 8", [](MixMetadata& m) { m.mixdef = 3; m.mixdata3 = MixData3{0, SpeechData1{0, 0, SpeechData2{0, 8}}}; }, false},
      {"spchdat2 32", [](MixMetadata& m) { m.mixdef = 3; m.mixdata3 = MixData3{0, SpeechData1{0, 0, SpeechData2{32, 0}}}; }, false},
      {"panmean 239", [](MixMetadata& m) { m.paninfo = PanInfo{239, 63}; }, true},
      {"panmean 240", [](MixMetadata& m) { m.paninfo = PanInfo{240, 0}; }, false},
      {"second paninfo 64", [](MixMetadata& m) { m.paninfo2 = PanInfo{0, 64}; }, false},
      {"block mix config 31 and absent", [](MixMetadata& m) {
         // `emplace` leaves every entry of the array empty. A 31 in entry 0 must pass beside those
         // absent entries.
         m.blkmixcfginfo.emplace();
         (*m.blkmixcfginfo)[0] = 31;
       }, true},
      {"block mix config 32", [](MixMetadata& m) {
         // The bad value sits in entry 5 rather than entry 0, so the check must look past the
         // first entry.
         m.blkmixcfginfo.emplace();
         (*m.blkmixcfginfo)[5] = 32;
       }, false},
  };
  for (const Case& c : cases) {
    MixMetadata m = valid_mix();
    c.edit(m);
    // `valid` is the expected verdict, so the same comparison covers both accepted and refused
    // cases.
    EXPECT_EQ(valid_mix_metadata(m), c.valid) << c.name;
  }
  // Reserved surround codes fail even with nothing optional present.
  EXPECT_FALSE(valid_mix_metadata(MixMetadata{}));
}

// Unlike `MixMetadata`, a default `BsiInfo` passes as it stands, so the cases edit a plain default
// record.
TEST(BsiInfoCheck, Ranges) {
  struct Case { const char* name; std::function<void(BsiInfo&)> edit; bool valid; };
  const Case cases[] = {
      {"defaults", [](BsiInfo&) {}, true},
      {"23:59 in the last eight seconds", [](BsiInfo& b) { b.timecod1 = TimeCodeCoarse{23, 59, 7}; b.timecod2 = TimeCodeFine{7, 29, 63}; }, true},
      {"hours 24", [](BsiInfo& b) { b.timecod1 = TimeCodeCoarse{24, 0, 0}; }, false},
      {"negative minutes", [](BsiInfo& b) { b.timecod1 = TimeCodeCoarse{0, -1, 0}; }, false},
      {"eight_seconds 8", [](BsiInfo& b) { b.timecod1 = TimeCodeCoarse{0, 0, 8}; }, false},
      {"seconds 8", [](BsiInfo& b) { b.timecod2 = TimeCodeFine{8, 0, 0}; }, false},
      {"frames 30", [](BsiInfo& b) { b.timecod2 = TimeCodeFine{0, 30, 0}; }, false},
      {"fractions 64", [](BsiInfo& b) { b.timecod2 = TimeCodeFine{0, 0, 64}; }, false},
      {"mixlevel 31", [](BsiInfo& b) { b.audprodi = AudioProductionInfo{31, RoomType::kSmall, AdConverterType::kHdcd}; }, true},
      {"mixlevel 32", [](BsiInfo& b) { b.audprodi = AudioProductionInfo{32, RoomType::kNone, AdConverterType::kStandard}; }, false},
      {"second mixlevel negative", [](BsiInfo& b) { b.audprodi2 = AudioProductionInfo{-1, RoomType::kNone, AdConverterType::kStandard}; }, false},
      {"bsmod 8", [](BsiInfo& b) { b.bsmod = static_cast<BitstreamMode>(8); }, false},
      {"reserved dsurmod", [](BsiInfo& b) { b.dsurmod = static_cast<SurroundMode>(3); }, false},
      {"reserved second roomtyp", [](BsiInfo& b) {
         // Code 3 is out of range for `roomtyp`, and it is refused in the second programme's
         // production information as well as in the first.
         b.audprodi2 = AudioProductionInfo{0, static_cast<RoomType>(3), AdConverterType::kStandard};
       }, false},
  };
  for (const Case& c : cases) {
    BsiInfo b;
    c.edit(b);
    EXPECT_EQ(valid_bsi_info(b), c.valid) << c.name;
    // Whatever the AC-3 check refuses, the E-AC-3 check must refuse too. Its rules cover at least
    // the shared fields.
    if (!c.valid) {
      EXPECT_FALSE(valid_eac3_bsi_info(b)) << c.name;
    }
  }
  // The fields only E-AC-3 codes in its bsi are left to its own check.
  const Case eac3_only[] = {
      {"reserved dheadphonmod", [](BsiInfo& b) { b.dheadphonmod = static_cast<HeadphoneMode>(3); }, false},
      {"dsurexmod 4", [](BsiInfo& b) { b.dsurexmod = static_cast<SurroundExMode>(4); }, false},
      {"adconvtyp 2", [](BsiInfo& b) {
         b.audprodi = AudioProductionInfo{0, RoomType::kNone, static_cast<AdConverterType>(2)};
       }, false},
      {"dsurexmod 3, dheadphonmod 2", [](BsiInfo& b) {
         b.dsurexmod = SurroundExMode::kHeight;
         b.dheadphonmod = HeadphoneMode::kOn;
       }, true},
  };
  // These fields are coded only by E-AC-3 in its bsi. The AC-3 check must accept every value of
  // them, and only `valid_eac3_bsi_info` judges them.
  for (const Case& c : eac3_only) {
    BsiInfo b;
    c.edit(b);
    EXPECT_TRUE(valid_bsi_info(b)) << c.name;
    EXPECT_EQ(valid_eac3_bsi_info(b), c.valid) << c.name;
  }
}

// `valid_alternate_bsi` range-checks the two surround level codes only when `xbsi1e` is set. For
// example, {false, 2, 9} passes, while {true, 2, 7} fails on the reserved Lt/Rt code 2.
TEST(AlternateBsiCheck, FieldsOnlyWhenCoded) {
  struct Case { bool xbsi1e; std::uint8_t ltrt, loro; bool valid; };
  for (const Case c : {Case{false, 0, 0, true}, {false, 2, 9, true}, {true, 0, 0, false}, {true, 3, 3, true},
                       {true, 3, 2, false}, {true, 2, 7, false}, {true, 7, 7, true}}) {
    AlternateBsi a;
    a.xbsi1e = c.xbsi1e;
    a.mix.ltrtsurmixlev = c.ltrt;
    a.mix.lorosurmixlev = c.loro;
    EXPECT_EQ(valid_alternate_bsi(a), c.valid) << c.xbsi1e << " " << int(c.ltrt) << " " << int(c.loro);
  }
  // xbsi2 is reserved and coded as zeros: only 0 reads back as given.
  AlternateBsi a;
  // While `xbsi2e` is clear, a nonzero `xbsi2` and a reserved headphone mode are both ignored.
  a.xbsi2 = 1;
  a.dheadphonmod = static_cast<HeadphoneMode>(3);
  EXPECT_TRUE(valid_alternate_bsi(a));
  a.xbsi2e = true;
  // Once `xbsi2e` is set, both fields count, and the reserved headphone mode fails the check.
  EXPECT_FALSE(valid_alternate_bsi(a));
  a.dheadphonmod = HeadphoneMode::kOn;
  // A legal headphone mode still fails here because `xbsi2` is still 1.
  EXPECT_FALSE(valid_alternate_bsi(a));
  a.xbsi2 = 0;
  // Only after clearing `xbsi2` to 0 does the record pass with `xbsi2e` set.
  EXPECT_TRUE(valid_alternate_bsi(a));
}

}  // namespace
}  // namespace ac3::meta
