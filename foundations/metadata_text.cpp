/*
 * Converts the bitstream-information enumerations and time codes to and from text. Small keyword
 * tables map exact words to enumeration values, and each describe overload returns a fixed phrase
 * for a code. parse_timecode and format_timecode convert between "hh:mm:ss[:ff[.fraction]]" and
 * the coarse/fine time code pair. Every parser returns false and leaves its outputs untouched on
 * rejected text, since each writes them only once all checks have passed. Numbers go through
 * parse_int, which bounds them to 0..INT_MAX, and then parse_field, which holds them to a field's
 * maximum.
 */
#include <array>
#include <climits>
#include <cstdint>

#include <fmt/format.h>

#include "kestrune/meta/text.hpp"

namespace ac3::meta {
namespace {

// Pairs a word with its enumeration value; the tables are scanned in order by match_keyword.
template <typename Enum>
struct Keyword {
  std::string_view text;
  Enum value;
};

// parse_bsmod tries these words before a number, so a table word wins over any numeric reading.
constexpr std::array<Keyword<BitstreamMode>, 8> kBsmodKeywords = {{
    {"cm", BitstreamMode::kCm},
    {"me", BitstreamMode::kMe},
    {"vi", BitstreamMode::kVi},
    {"hi", BitstreamMode::kHi},
    {"dialogue", BitstreamMode::kDialogue},
    {"commentary", BitstreamMode::kCommentary},
    {"emergency", BitstreamMode::kEmergency},
    {"voiceover", BitstreamMode::kVoiceover},
}};

// The parsers of these enumerations accept only the words of their tables, never a number.
constexpr std::array<Keyword<SurroundMode>, 3> kSurroundKeywords = {{
    {"none", SurroundMode::kNone},
    {"off", SurroundMode::kOff},
    {"on", SurroundMode::kOn},
}};

constexpr std::array<Keyword<SurroundExMode>, 4> kSurroundExKeywords = {{
    {"none", SurroundExMode::kNone},
    {"off", SurroundExMode::kOff},
    {"ex", SurroundExMode::kEx},
    {"height", SurroundExMode::kHeight},
}};

constexpr std::array<Keyword<HeadphoneMode>, 3> kHeadphoneKeywords = {{
    {"none", HeadphoneMode::kNone},
    {"off", HeadphoneMode::kOff},
    {"on", HeadphoneMode::kOn},
}};

constexpr std::array<Keyword<AdConverterType>, 2> kAdConverterKeywords = {{
    {"standard", AdConverterType::kStandard},
    {"hdcd", AdConverterType::kHdcd},
}};

constexpr std::array<Keyword<RoomType>, 3> kRoomKeywords = {{
    {"none", RoomType::kNone},
    {"large", RoomType::kLarge},
    {"small", RoomType::kSmall},
}};

constexpr std::array<Keyword<ProfileId>, 5> kProfileKeywords = {{
    {"film-standard", ProfileId::kFilmStandard},
    {"film-light", ProfileId::kFilmLight},
    {"music-standard", ProfileId::kMusicStandard},
    {"music-light", ProfileId::kMusicLight},
    {"speech", ProfileId::kSpeech},
}};

// Exact, case-sensitive match of the whole text.
template <typename Enum, std::size_t N>
bool match_keyword(const std::array<Keyword<Enum>, N>& table, std::string_view text, Enum& out) noexcept {
  // Linear scan: the first entry whose text equals the whole input decides, and out is written
  // only on a match.
  for (const Keyword<Enum>& k : table) {
    if (k.text == text) {
      out = k.value;
      return true;
    }
  }
  return false;
}

// A decimal number 0..INT_MAX: digits only, optionally after a minus sign
// (so "-0" reads as 0 and any other negative number is rejected).
bool parse_int(std::string_view text, int& out) noexcept {
  // An empty text, and a lone "-" further down, are rejected rather than read as 0.
  if (text.empty()) return false;
  bool negative = false;
  if (text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
    if (text.empty()) return false;
  }
  std::uint32_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    const std::uint32_t digit = static_cast<std::uint32_t>(ch - '0');
    // Checks that value * 10 + digit fits in 32 bits before computing it: after 429496729, digit 5
    // gives exactly UINT32_MAX and passes, while digit 6 is rejected because (UINT32_MAX - 6) / 10
    // = 429496728 is below the value.
    if (value > (UINT32_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // A number that fits in 32 bits can still exceed INT_MAX (2147483647) and is rejected here;
  // leading zeros pass, so "007" reads as 7.
  if (value > static_cast<std::uint32_t>(INT_MAX)) return false;
  // A minus sign is allowed only on zero.
  if (negative && value != 0) return false;
  out = static_cast<int>(value);
  return true;
}

// A field read by parse_int and held to 0..max.
bool parse_field(std::string_view text, int max, int& out) noexcept {
  int value = 0;
  // Both failures leave out unchanged, e.g. "24" against an hours maximum of 23.
  if (!parse_int(text, value) || value > max) return false;
  out = value;
  return true;
}

}  // namespace

// Code-dependent meaning: kVoiceover reads as voice over only with acmod 1/0, otherwise karaoke;
// kCm and any value not listed fall to complete main.
std::string_view describe(BitstreamMode mode, Acmod acmod) noexcept {
  switch (mode) {
    case BitstreamMode::kMe: return "main audio service: music and effects (ME)";
    case BitstreamMode::kVi: return "associated service: visually impaired (VI)";
    case BitstreamMode::kHi: return "associated service: hearing impaired (HI)";
    case BitstreamMode::kDialogue: return "associated service: dialogue (D)";
    case BitstreamMode::kCommentary: return "associated service: commentary (C)";
    case BitstreamMode::kEmergency: return "associated service: emergency (E)";
    case BitstreamMode::kVoiceover:
      return acmod == Acmod::k1_0 ? "associated service: voice over (VO)" : "main audio service: karaoke";
    default: return "main audio service: complete main (CM)";
  }
}

// kNone and any other value, including out-of-range casts, give "not indicated".
std::string_view describe(SurroundMode mode) noexcept {
  switch (mode) {
    case SurroundMode::kOff: return "not matrix surround encoded";
    case SurroundMode::kOn: return "matrix surround encoded";
    default: return "not indicated";
  }
}

std::string_view describe(SurroundExMode mode) noexcept {
  switch (mode) {
    case SurroundExMode::kOff: return "not extended matrix surround encoded";
    case SurroundExMode::kEx: return "extended matrix surround encoded";
    case SurroundExMode::kHeight: return "height matrix surround encoded";
    default: return "not indicated";
  }
}

std::string_view describe(HeadphoneMode mode) noexcept {
  switch (mode) {
    case HeadphoneMode::kOff: return "not headphone encoded";
    case HeadphoneMode::kOn: return "headphone encoded";
    default: return "not indicated";
  }
}

std::string_view describe(AdConverterType type) noexcept {
  // Any value other than kHdcd, including out-of-range casts, reads as standard.
  return type == AdConverterType::kHdcd ? "HDCD" : "standard";
}

std::string_view describe(RoomType type) noexcept {
  switch (type) {
    case RoomType::kLarge: return "large room, X curve monitor";
    case RoomType::kSmall: return "small room, flat monitor";
    default: return "not indicated";
  }
}

// A word from the table first, else a decimal 0..7 cast straight to the enumeration, so "-0" gives
// code 0 and "8" is rejected.
bool parse_bsmod(std::string_view text, BitstreamMode& out) noexcept {
  if (match_keyword(kBsmodKeywords, text, out)) return true;
  int value = 0;
  if (!parse_field(text, 7, value)) return false;
  out = static_cast<BitstreamMode>(value);
  return true;
}

bool parse_surround_mode(std::string_view text, SurroundMode& out) noexcept {
  return match_keyword(kSurroundKeywords, text, out);
}

bool parse_surround_ex_mode(std::string_view text, SurroundExMode& out) noexcept {
  return match_keyword(kSurroundExKeywords, text, out);
}

bool parse_headphone_mode(std::string_view text, HeadphoneMode& out) noexcept {
  return match_keyword(kHeadphoneKeywords, text, out);
}

bool parse_ad_converter(std::string_view text, AdConverterType& out) noexcept {
  return match_keyword(kAdConverterKeywords, text, out);
}

bool parse_room_type(std::string_view text, RoomType& out) noexcept {
  return match_keyword(kRoomKeywords, text, out);
}

bool parse_profile(std::string_view text, ProfileId& out) noexcept {
  return match_keyword(kProfileKeywords, text, out);
}

bool parse_timecode(std::string_view text, TimeCodeCoarse& coarse, TimeCodeFine& fine) noexcept {
  constexpr auto npos = std::string_view::npos;
  // At least two colons are required (hours, minutes, seconds); a third starts the frames part.
  const std::size_t first = text.find(':');
  if (first == npos) return false;
  const std::size_t second = text.find(':', first + 1);
  if (second == npos) return false;
  // npos here means no frames part; a fourth colon is rejected below.
  const std::size_t third = text.find(':', second + 1);

  const std::string_view hours_text = text.substr(0, first);
  const std::string_view minutes_text = text.substr(first + 1, second - first - 1);
  std::string_view seconds_text;
  std::string_view frames_part;
  const bool has_frames = third != npos;
  if (has_frames) {
    seconds_text = text.substr(second + 1, third - second - 1);
    frames_part = text.substr(third + 1);
    if (frames_part.find(':') != npos) return false;
  } else {
    seconds_text = text.substr(second + 1);
  }

  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  // An empty field fails parse_int, so "1::03" is rejected.
  if (!parse_field(hours_text, 23, hours) || !parse_field(minutes_text, 59, minutes) ||
      !parse_field(seconds_text, 59, seconds))
    return false;

  int frames = 0;
  int fraction = 0;
  if (has_frames) {
    // A trailing colon with nothing after it is rejected.
    if (frames_part.empty()) return false;
    const std::size_t point = frames_part.find('.');
    std::string_view frames_text = frames_part;
    if (point != npos) {
      // The fraction follows the first '.', 0..63; an empty fraction, a second '.' or an empty
      // frames text (":.5") each fail parsing.
      if (!parse_field(frames_part.substr(point + 1), 63, fraction)) return false;
      frames_text = frames_part.substr(0, point);
    }
    if (!parse_field(frames_text, 29, frames)) return false;
  }

  // Seconds are split into eight-second units and a remainder: 37 gives eight_seconds 4 and
  // seconds 5. Frames and fraction stay 0 when absent.
  coarse = TimeCodeCoarse{hours, minutes, seconds / 8};
  fine = TimeCodeFine{seconds % 8, frames, fraction};
  return true;
}

std::string format_timecode(const TimeCodeCoarse& coarse, const TimeCodeFine& fine) {
  // Wider arithmetic so that out-of-range values print as they are.
  const std::int64_t seconds = 8 * static_cast<std::int64_t>(coarse.eight_seconds) + fine.seconds;
  // Recombines seconds as 4 * 8 + 5 = 37. Frames and fraction are always printed, so parsing
  // "01:02:37" and formatting again gives "01:02:37:00.0".
  return fmt::format("{:02}:{:02}:{:02}:{:02}.{}", coarse.hours, coarse.minutes, seconds, fine.frames,
                     fine.fractions);
}

}  // namespace ac3::meta
