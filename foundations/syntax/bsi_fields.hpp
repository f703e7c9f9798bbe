// Field groups of the bit stream information, each read and written in one
// place: the audio production information (both formats, E-AC-3 with its
// converter type), one programme's dialogue level, compression and language
// fields, the AC-3 time codes and the AC-3 extended fields of bsid 6.
#pragma once

#include <cstdint>
#include <optional>

#include "kestrune/ac3/bits.hpp"
#include "kestrune/meta/bsi.hpp"

namespace ac3::syntax {

// audprodie and, when set, mixlevel and roomtyp, and in E-AC-3 adconvtyp.
void write_audio_production(BitWriter& w, const std::optional<meta::AudioProductionInfo>& info,
                            bool with_adconvtyp);
// A roomtyp of 3 (reserved) reads as no room type.
[[nodiscard]] std::optional<meta::AudioProductionInfo> read_audio_production(BitReader& r, bool with_adconvtyp);

// One programme's dialnorm, compre/compr, langcode/langcod and audprodie
// group of an AC-3 bsi (the second programme of 1+1 repeats it).
struct ProgrammeFields {
  std::int32_t dialnorm = 31;
  std::optional<std::uint8_t> compr;
  bool langcode = false;  // langcod is written as 0xFF and skipped on reading
  std::optional<meta::AudioProductionInfo> audprodi;
};
void write_programme_fields(BitWriter& w, const ProgrammeFields& fields);
ProgrammeFields read_programme_fields(BitReader& r);

// timecod1e/timecod1 and timecod2e/timecod2 (AC-3, bsid other than 6).
void write_time_codes(BitWriter& w, const std::optional<meta::TimeCodeCoarse>& coarse,
                      const std::optional<meta::TimeCodeFine>& fine);
void read_time_codes(BitReader& r, std::optional<meta::TimeCodeCoarse>& coarse,
                     std::optional<meta::TimeCodeFine>& fine);

// xbsi1e with the five downmix codes and xbsi2e with its fields (AC-3 bsid 6).
void write_extended_bsi(BitWriter& w, const meta::AlternateBsi& a);
// Reserved dmixmod and dheadphonmod codes read as 0.
void read_extended_bsi(BitReader& r, meta::AlternateBsi& a);

// addbsie and, when set, addbsil and the skipped bytes.
void skip_additional_bsi(BitReader& r);

}  // namespace ac3::syntax
