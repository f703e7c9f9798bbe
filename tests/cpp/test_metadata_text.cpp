/*
 * Tests the metadata text layer. Keyword parsers turn strings into enum values through an output
 * parameter and return whether they accepted. describe() gives readable text for each enum, and
 * time codes are parsed and formatted. The keyword tests share check_keywords, which seeds the
 * output with a sentinel outside the enum: a successful parse must overwrite it and a rejected one
 * must leave it alone. Time codes split seconds across two structs. The coarse part holds seconds
 * divided by 8 and the fine part holds seconds modulo 8 with frames and frame fractions, so 59
 * seconds becomes 7 and 3.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrune/meta.hpp"

namespace ac3::meta {
namespace {

// Every keyword parses to its value; each rejected text leaves the output as it was.
template <typename Enum>
struct KeywordCase {
  const char* text;
  Enum value;
};

// Enum is passed explicitly at every call because the braced lists cannot deduce it. Parser is
// deduced from the function given, and is called as parse(text, out) with a bool result.
template <typename Enum, typename Parser>
void check_keywords(Parser parse, std::initializer_list<KeywordCase<Enum>> accepted,
                    std::initializer_list<const char*> rejected, Enum sentinel) {
  for (const auto& c : accepted) {
    // No accepted case expects the sentinel, so an unchanged out after success would fail the
    // equality check.
    Enum out = sentinel;
    EXPECT_TRUE(parse(c.text, out)) << c.text;
    EXPECT_EQ(out, c.value) << c.text;
  }
  for (const char* text : rejected) {
    Enum out = sentinel;
    // The text is quoted so that empty and whitespace-padded cases are visible in failure
    // messages.
    EXPECT_FALSE(parse(text, out)) << '"' << text << '"';
    EXPECT_EQ(out, sentinel) << '"' << text << '"';
  }
}

// Only lower-case keywords and plain decimal numbers 0 through 7 are accepted. Leading zeros are
// allowed, and a minus sign only on zero, so "-000" gives kCm while "-1" fails. Truncated to 32
// bits, 4294967296 and 4294967303 would become 0 and 7, so their rejection shows the parser
// refuses rather than wraps.
TEST(MetadataText, BitstreamModeKeywordsAndNumbers) {
  using M = BitstreamMode;
  check_keywords<M>(parse_bsmod,
                    {{"cm", M::kCm}, {"me", M::kMe}, {"vi", M::kVi}, {"hi", M::kHi}, {"dialogue", M::kDialogue},
                     {"commentary", M::kCommentary}, {"emergency", M::kEmergency}, {"voiceover", M::kVoiceover},
                     {"7", M::kVoiceover}, {"07", M::kVoiceover}, {"0", M::kCm}, {"-0", M::kCm}, {"-000", M::kCm},
                     {"3", M::kHi}},
                    {"CM", "", "8", "-1", "+1", "-", " 1", "1 ", "cm ", " cm", "1.0", "0x1", "4294967296",
                     "2147483648", "4294967303", "99999999999999999999", "karaoke"},
                    static_cast<M>(200));
}

// Unlike parse_bsmod, these parsers take no numeric form, only their exact lower-case keywords. A
// trailing space or newline, as in "speech " or "small\n", is refused.
TEST(MetadataText, ModeKeywords) {
  check_keywords<SurroundMode>(parse_surround_mode,
                               {{"none", SurroundMode::kNone}, {"off", SurroundMode::kOff}, {"on", SurroundMode::kOn}},
                               {"On", "ON", " on", "on ", "1", "ex", ""}, static_cast<SurroundMode>(99));
  check_keywords<SurroundExMode>(
      parse_surround_ex_mode,
      {{"none", SurroundExMode::kNone}, {"off", SurroundExMode::kOff}, {"ex", SurroundExMode::kEx},
       {"height", SurroundExMode::kHeight}},
      {"on", "Height", "2", ""}, static_cast<SurroundExMode>(99));
  check_keywords<HeadphoneMode>(parse_headphone_mode,
                                {{"none", HeadphoneMode::kNone}, {"off", HeadphoneMode::kOff}, {"on", HeadphoneMode::kOn}},
                                {"ex", "Off", "0"}, static_cast<HeadphoneMode>(99));
  check_keywords<AdConverterType>(parse_ad_converter,
                                  {{"standard", AdConverterType::kStandard}, {"hdcd", AdConverterType::kHdcd}},
                                  {"HDCD", "none", "1"}, static_cast<AdConverterType>(99));
  check_keywords<RoomType>(parse_room_type,
                           {{"none", RoomType::kNone}, {"large", RoomType::kLarge}, {"small", RoomType::kSmall}},
                           {"Large", "medium", "2", "small\n"}, static_cast<RoomType>(99));
  check_keywords<ProfileId>(parse_profile,
                            {{"film-standard", ProfileId::kFilmStandard}, {"film-light", ProfileId::kFilmLight},
                             {"music-standard", ProfileId::kMusicStandard}, {"music-light", ProfileId::kMusicLight},
                             {"speech", ProfileId::kSpeech}},
                            {"Music-Light", "music_light", "film", "0", "speech "}, static_cast<ProfileId>(99));
}

TEST(MetadataText, Descriptions) {
  // The results are held as string views and compared with expected literals.
  struct Case { std::string_view actual, expected; };
  // The voiceover text depends on the channel mode: with 1/0 it is the voice over associated
  // service, while 2/0, dual mono and 3/2 read as karaoke. Values cast outside an enum fall back
  // to one fixed text: bsmod 8 as complete main, converter 2 as standard, the rest as not
  // indicated.
  const Case cases[] = {
      {describe(BitstreamMode::kCm, Acmod::k3_2), "main audio service: complete main (CM)"},
      {describe(BitstreamMode::kMe, Acmod::k3_2), "main audio service: music and effects (ME)"},
      {describe(BitstreamMode::kVi, Acmod::k1_0), "associated service: visually impaired (VI)"},
      {describe(BitstreamMode::kHi, Acmod::k2_0), "associated service: hearing impaired (HI)"},
      {describe(BitstreamMode::kDialogue, Acmod::k1_0), "associated service: dialogue (D)"},
      {describe(BitstreamMode::kCommentary, Acmod::k1_0), "associated service: commentary (C)"},
      {describe(BitstreamMode::kEmergency, Acmod::k1_0), "associated service: emergency (E)"},
      {describe(BitstreamMode::kVoiceover, Acmod::k1_0), "associated service: voice over (VO)"},
      {describe(BitstreamMode::kVoiceover, Acmod::k2_0), "main audio service: karaoke"},
      {describe(BitstreamMode::kVoiceover, Acmod::kDualMono), "main audio service: karaoke"},
      {describe(BitstreamMode::kVoiceover, Acmod::k3_2), "main audio service: karaoke"},
      {describe(static_cast<BitstreamMode>(8), Acmod::k1_0), "main audio service: complete main (CM)"},
      {describe(SurroundMode::kNone), "not indicated"},
      {describe(SurroundMode::kOff), "not matrix surround encoded"},
      {describe(SurroundMode::kOn), "matrix surround encoded"},
      {describe(static_cast<SurroundMode>(3)), "not indicated"},
      {describe(SurroundExMode::kNone), "not indicated"},
      {describe(SurroundExMode::kOff), "not extended matrix surround encoded"},
      {describe(SurroundExMode::kEx), "extended matrix surround encoded"},
      {describe(SurroundExMode::kHeight), "height matrix surround encoded"},
      {describe(static_cast<SurroundExMode>(4)), "not indicated"},
      {describe(HeadphoneMode::kNone), "not indicated"},
      {describe(HeadphoneMode::kOff), "not headphone encoded"},
      {describe(HeadphoneMode::kOn), "headphone encoded"},
      {describe(static_cast<HeadphoneMode>(3)), "not indicated"},
      {describe(AdConverterType::kStandard), "standard"},
      {describe(AdConverterType::kHdcd), "HDCD"},
      {describe(static_cast<AdConverterType>(2)), "standard"},
      {describe(RoomType::kNone), "not indicated"},
      {describe(RoomType::kLarge), "large room, X curve monitor"},
      {describe(RoomType::kSmall), "small room, flat monitor"},
      {describe(static_cast<RoomType>(3)), "not indicated"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(TimeCode, ParseAccepted) {
  // Accepted text is h:m:s with optional :frames, then an optional .fraction that needs frames.
  // The fraction is read as an integer, not a decimal, so "5.007" gives frames 5 and fraction 7.
  // Likewise 47 seconds splits into 47/8 = 5 coarse and 47%8 = 7 fine.
  struct Case { const char* text; TimeCodeCoarse coarse; TimeCodeFine fine; };
  const Case cases[] = {
      {"23:59:59:29.63", {23, 59, 7}, {3, 29, 63}},
      {"1:2:3", {1, 2, 0}, {3, 0, 0}},
      {"01:02:03:04", {1, 2, 0}, {3, 4, 0}},
      {"00:00:00:00.0", {0, 0, 0}, {0, 0, 0}},
      {"0:0:8", {0, 0, 1}, {0, 0, 0}},
      {"10:20:47:5.007", {10, 20, 5}, {7, 5, 7}},
      {"-0:00:00", {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Seeding -1 shows that every field is written, including the zeros for omitted frames and
    // fraction.
    TimeCodeCoarse coarse{-1, -1, -1};
    TimeCodeFine fine{-1, -1, -1};
    ASSERT_TRUE(parse_timecode(c.text, coarse, fine)) << c.text;
    EXPECT_EQ(coarse, c.coarse) << c.text;
    EXPECT_EQ(fine, c.fine) << c.text;
  }
}

TEST(TimeCode, ParseRejectedLeavesOutputs) {
  // These cases bound hours at 23, minutes and seconds at 59, frames at 29 and fractions at 63.
  // They also reject empty fields, extra fields, padding, a plus sign and a minus on a nonzero
  // value. Wrapped to 32 bits, 4294967297 would be 1, so it checks for overflow.
  const char* rejected[] = {
      "24:00:00", "1:60:00", "1:2:60", "1:2", "1:2:", "1:2:3:", "1:2:3:4:5", "1:2:3:30", "1:2:3:4.64",
      "1:2:3:4.", "1:2:3:.5", "1:2:3.5", "+1:2:3", " 1:2:3", "1:2:3 ", "", "1", "1:", "::", "1::3",
      "-1:2:3", "1:2:3:4.5.6", "1:2:3:-4", "4294967297:0:0", "1:2:3:4:",
  };
  const TimeCodeCoarse coarse_before{5, 6, 7};
  const TimeCodeFine fine_before{1, 2, 3};
  for (const char* text : rejected) {
    TimeCodeCoarse coarse = coarse_before;
    TimeCodeFine fine = fine_before;
    EXPECT_FALSE(parse_timecode(text, coarse, fine)) << '"' << text << '"';
    EXPECT_EQ(coarse, coarse_before) << text;
    EXPECT_EQ(fine, fine_before) << text;
  }
}

// Seconds are rebuilt as coarse*8 + fine, e.g. 3*8+4 = 28. Hours, minutes, seconds and frames are
// padded to two digits but may be wider, as 123 and 100 show. The fraction is printed unpadded, so
// 6 gives ".6".
TEST(TimeCode, Format) {
  struct Case { TimeCodeCoarse coarse; TimeCodeFine fine; const char* text; };
  const Case cases[] = {
      {{1, 2, 3}, {4, 5, 6}, "01:02:28:05.6"},
      {{0, 0, 0}, {0, 0, 0}, "00:00:00:00.0"},
      {{23, 59, 7}, {3, 29, 63}, "23:59:59:29.63"},
      {{0, 0, 7}, {7, 0, 0}, "00:00:63:00.0"},   // not held to its range
      {{123, 0, 0}, {0, 100, 0}, "123:00:00:100.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_timecode(c.coarse, c.fine), c.text);
}

TEST(TimeCode, FormatParseRoundTrip) {
  // Each seconds value from 0 to 63 is covered, which is the full range the 8-way split can hold.
  // It is crossed with edge values for the other fields, including one- and two-digit fractions.
  for (int hours : {0, 9, 10, 23})
    for (int minutes : {0, 9, 59})
      for (int total_seconds = 0; total_seconds < 64; ++total_seconds)
        for (int frames : {0, 9, 29})
          for (int fractions : {0, 9, 10, 63}) {
            const TimeCodeCoarse coarse{hours, minutes, total_seconds / 8};
            const TimeCodeFine fine{total_seconds % 8, frames, fractions};
            const std::string text = format_timecode(coarse, fine);
            TimeCodeCoarse c2;
            TimeCodeFine f2;
            // 60..63 seconds are representable in the code but not as text.
            ASSERT_EQ(parse_timecode(text, c2, f2), total_seconds <= 59) << text;
            // c2 and f2 are uninitialized, so they are compared only after a parse that succeeded.
            if (total_seconds > 59) continue;
            EXPECT_EQ(c2, coarse) << text;
            EXPECT_EQ(f2, fine) << text;
          }
}

}  // namespace
}  // namespace ac3::meta
