// Bit stream information extras (A/52 §5.4.2), the Annex D alternate bit
// stream information and the Annex E mixing metadata that the encoders code,
// with the range checks run on them before a frame is coded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace ac3::meta {

// bsmod.
enum class BitstreamMode : std::uint8_t {
  kCm = 0,          // complete main
  kMe = 1,          // music and effects
  kVi = 2,          // visually impaired
  kHi = 3,          // hearing impaired
  kDialogue = 4,
  kCommentary = 5,
  kEmergency = 6,
  kVoiceover = 7,   // voice over with acmod 1/0, karaoke otherwise
};

// dsurmod.
enum class SurroundMode : std::uint8_t { kNone = 0, kOff = 1, kOn = 2 };

// dsurexmod.
enum class SurroundExMode : std::uint8_t { kNone = 0, kOff = 1, kEx = 2, kHeight = 3 };

// dheadphonmod.
enum class HeadphoneMode : std::uint8_t { kNone = 0, kOff = 1, kOn = 2 };

// roomtyp.
enum class RoomType : std::uint8_t {
  kNone = 0,
  kLarge = 1,  // large room, X-curve monitor
  kSmall = 2,  // small room, flat monitor
};

// adconvtyp.
enum class AdConverterType : std::uint8_t { kStandard = 0, kHdcd = 1 };

// audprodi / audprodi2.
struct AudioProductionInfo {
  std::int32_t mixlevel = 0;  // 0..31
  RoomType roomtyp = RoomType::kNone;
  AdConverterType adconvtyp = AdConverterType::kStandard;  // E-AC-3 only

  friend bool operator==(const AudioProductionInfo&, const AudioProductionInfo&) = default;
};

// timecod1.
struct TimeCodeCoarse {
  std::int32_t hours = 0;          // 0..23
  std::int32_t minutes = 0;        // 0..59
  std::int32_t eight_seconds = 0;  // 0..7, units of eight seconds

  friend bool operator==(const TimeCodeCoarse&, const TimeCodeCoarse&) = default;
};

// timecod2.
struct TimeCodeFine {
  std::int32_t seconds = 0;    // 0..7
  std::int32_t frames = 0;     // 0..29
  std::int32_t fractions = 0;  // 0..63, sixty-fourths of a frame

  friend bool operator==(const TimeCodeFine&, const TimeCodeFine&) = default;
};

// The informational bit stream information of a syncframe. Some fields are
// coded by only one of the two formats.
struct BsiInfo {
  BitstreamMode bsmod = BitstreamMode::kCm;
  SurroundMode dsurmod = SurroundMode::kNone;           // acmod 2/0
  HeadphoneMode dheadphonmod = HeadphoneMode::kNone;    // acmod 2/0, E-AC-3
  SurroundExMode dsurexmod = SurroundExMode::kNone;     // acmod 6 and 7, E-AC-3
  bool langcode = false;   // AC-3: a language code (always 0xFF) is coded
  bool langcod2e = false;  // AC-3: the same for the second programme of 1+1
  std::optional<AudioProductionInfo> audprodi;
  std::optional<AudioProductionInfo> audprodi2;  // second programme of 1+1
  bool copyrightb = false;
  bool origbs = true;
  std::optional<TimeCodeCoarse> timecod1;  // AC-3, bsid 8 only
  std::optional<TimeCodeFine> timecod2;    // AC-3, bsid 8 only
  bool sourcefscod = false;  // E-AC-3: the source ran at twice the coded rate

  friend bool operator==(const BsiInfo&, const BsiInfo&) = default;
};

// Annex E premix compression (mixdef 1 payload and part of mixdef 3).
struct PremixCompression {
  bool premixcmpsel = false;
  bool drcsrc = false;
  std::int32_t premixcmpscl = 0;  // 0..7

  friend bool operator==(const PremixCompression&, const PremixCompression&) = default;
};

// First group of mixdef 3 (mixdata2e). Every scale is 0..15; the two aux
// scales count only when addche is set.
struct MixData2 {
  PremixCompression premix;
  std::optional<std::int32_t> extpgmlscl;
  std::optional<std::int32_t> extpgmcscl;
  std::optional<std::int32_t> extpgmrscl;
  std::optional<std::int32_t> extpgmlsscl;
  std::optional<std::int32_t> extpgmrsscl;
  std::optional<std::int32_t> extpgmlfescl;
  std::optional<std::int32_t> dmixscl;
  std::optional<std::int32_t> extpgmaux1scl;
  std::optional<std::int32_t> extpgmaux2scl;
  bool addche = false;

  friend bool operator==(const MixData2&, const MixData2&) = default;
};

struct SpeechData2 {
  std::int32_t spchdat2 = 0;    // 0..31
  std::int32_t spchan2att = 0;  // 0..7

  friend bool operator==(const SpeechData2&, const SpeechData2&) = default;
};

struct SpeechData1 {
  std::int32_t spchdat1 = 0;    // 0..31
  std::int32_t spchan1att = 0;  // 0..3
  std::optional<SpeechData2> addspdat1;

  friend bool operator==(const SpeechData1&, const SpeechData1&) = default;
};

// Second group of mixdef 3 (mixdata3e).
struct MixData3 {
  std::int32_t spchdat = 0;  // 0..31
  std::optional<SpeechData1> addspchdat;

  friend bool operator==(const MixData3&, const MixData3&) = default;
};

struct PanInfo {
  std::int32_t panmean = 0;   // 0..239 (240..255 reserved)
  std::int32_t paninfo = 0;   // 0..63

  friend bool operator==(const PanInfo&, const PanInfo&) = default;
};

// The Annex E mixing metadata of one substream (announced by mixmdate). An
// absent optional field is coded with its "e" flag 0.
struct MixMetadata {
  std::uint8_t dmixmod = 0;        // 0..2 (3 reserved)
  std::uint8_t ltrtcmixlev = 0;    // 0..7
  std::uint8_t lorocmixlev = 0;    // 0..7
  std::uint8_t ltrtsurmixlev = 0;  // 3..7 (0..2 reserved)
  std::uint8_t lorosurmixlev = 0;  // 3..7 (0..2 reserved)
  std::optional<std::int32_t> lfemixlevcod;  // 0..31
  std::optional<std::int32_t> pgmscl;        // 0..63
  std::optional<std::int32_t> pgmscl2;       // 0..63, second programme of 1+1
  std::optional<std::int32_t> extpgmscl;     // 0..63
  std::uint8_t mixdef = 0;                   // 0..3: which of the next four is coded
  PremixCompression premix;                  // mixdef 1
  std::uint16_t mixdata = 0;                 // mixdef 2, 12 bits
  std::optional<MixData2> mixdata2;          // mixdef 3
  std::optional<MixData3> mixdata3;          // mixdef 3
  std::optional<PanInfo> paninfo;
  std::optional<PanInfo> paninfo2;           // second programme of 1+1
  // frmmixcfginfoe, then blkmixcfginfoe per block; each entry 0..31.
  std::optional<std::array<std::optional<std::int32_t>, 6>> blkmixcfginfo;

  friend bool operator==(const MixMetadata&, const MixMetadata&) = default;
};

// The Annex D alternate bit stream information (bsid 6).
struct AlternateBsi {
  MixMetadata mix;  // only the five downmix codes are coded (xbsi1)
  bool xbsi1e = false;
  SurroundExMode dsurexmod = SurroundExMode::kNone;
  HeadphoneMode dheadphonmod = HeadphoneMode::kNone;
  AdConverterType adconvtyp = AdConverterType::kStandard;
  std::uint8_t xbsi2 = 0;  // reserved: 0, the only value coded
  bool encinfo = false;
  bool xbsi2e = false;

  friend bool operator==(const AlternateBsi&, const AlternateBsi&) = default;
};

// Range checks the encoders run before coding a frame: a value that does not
// fit its field, or that is a code A/52 reserves, would be coded as another
// value (or spill into the next field), so it fails. Signed fields are
// compared as unsigned, so a negative value fails too. Optional records are
// checked where present, the payloads of mixdef 1 to 3 only under their
// mixdef; the rest is checked whatever the coding mode, since a mode that
// does not code a field gives no reason to hold a value it cannot hold.

// The fields both formats code: bsmod (0..7), dsurmod and each roomtyp
// (0..2; 3 is reserved), each mixlevel (0..31), and the AC-3 time codes
// (hours 0..23, minutes 0..59, eight-second units 0..7; seconds 0..7,
// frames 0..29, sixty-fourths 0..63).
bool valid_bsi_info(const BsiInfo& bsi) noexcept;
// valid_bsi_info and the fields only E-AC-3 codes in its bit stream
// information: dheadphonmod (0..2), dsurexmod (0..3) and each adconvtyp (0..1).
bool valid_eac3_bsi_info(const BsiInfo& bsi) noexcept;
// With xbsi1e the five downmix codes (valid_downmix_codes); with xbsi2e
// dsurexmod (0..3), dheadphonmod (0..2), adconvtyp (0..1) and an xbsi2 of 0,
// the only value the writer codes. The other fields of `mix` are not coded
// and not checked.
bool valid_alternate_bsi(const AlternateBsi& alternate) noexcept;
// dmixmod 0..2 (3 is reserved), ltrtcmixlev and lorocmixlev 0..7,
// ltrtsurmixlev and lorosurmixlev 3..7 (0..2 are reserved).
bool valid_downmix_codes(const MixMetadata& mix) noexcept;
// valid_downmix_codes, lfemixlevcod 0..31, the programme scales 0..63,
// mixdef 0..3 and its payload, paninfo and each block mixing entry.
bool valid_mix_metadata(const MixMetadata& mix) noexcept;

}  // namespace ac3::meta
