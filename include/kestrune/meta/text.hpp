// Texts of the metadata modes: descriptions, the keywords a caller may type
// in place of the numbers, and the HH:MM:SS:FF.f form of the A/52 time code.
#pragma once

#include <string>
#include <string_view>

#include "kestrune/ac3/types.hpp"
#include "kestrune/meta/bsi.hpp"
#include "kestrune/meta/dynamic_range.hpp"

namespace ac3::meta {

// Fixed English descriptions; a value outside its enumeration gets the text
// of the enumeration's "not indicated" (or first) value. bsmod 7 reads as
// voice over with acmod 1/0 and karaoke otherwise.
std::string_view describe(BitstreamMode mode, Acmod acmod) noexcept;
std::string_view describe(SurroundMode mode) noexcept;
std::string_view describe(SurroundExMode mode) noexcept;
std::string_view describe(HeadphoneMode mode) noexcept;
std::string_view describe(AdConverterType type) noexcept;
std::string_view describe(RoomType type) noexcept;

// Parsers accept the exact keyword (case-sensitive, nothing trimmed) and
// write their output only when they return true. parse_bsmod also takes a
// decimal number 0..7.
bool parse_bsmod(std::string_view text, BitstreamMode& out) noexcept;
bool parse_surround_mode(std::string_view text, SurroundMode& out) noexcept;
bool parse_surround_ex_mode(std::string_view text, SurroundExMode& out) noexcept;
bool parse_headphone_mode(std::string_view text, HeadphoneMode& out) noexcept;
bool parse_ad_converter(std::string_view text, AdConverterType& out) noexcept;
bool parse_room_type(std::string_view text, RoomType& out) noexcept;
bool parse_profile(std::string_view text, ProfileId& out) noexcept;

// H:M:S, H:M:S:F or H:M:S:F.f with hours 0..23, minutes and seconds 0..59,
// frames 0..29 and fraction 0..63. Both outputs are written together, and
// only on success.
bool parse_timecode(std::string_view text, TimeCodeCoarse& coarse, TimeCodeFine& fine) noexcept;
// HH:MM:SS:FF.f; values are printed as they are, not held to their ranges.
std::string format_timecode(const TimeCodeCoarse& coarse, const TimeCodeFine& fine);

}  // namespace ac3::meta
