#include <cstdint>
#include <optional>

#include "kestrune/meta/bsi.hpp"

namespace ac3::meta {
namespace {

// Compared as unsigned, so a negative value is out of range as well.
bool within(std::int32_t value, std::uint32_t max) noexcept { return static_cast<std::uint32_t>(value) <= max; }

bool within(const std::optional<std::int32_t>& value, std::uint32_t max) noexcept {
  return !value || within(*value, max);
}

bool valid_premix(const PremixCompression& premix) noexcept { return within(premix.premixcmpscl, 7); }

bool valid_mixdata2(const MixData2& d) noexcept {
  if (!valid_premix(d.premix)) return false;
  for (const auto* scale : {&d.extpgmlscl, &d.extpgmcscl, &d.extpgmrscl, &d.extpgmlsscl, &d.extpgmrsscl,
                            &d.extpgmlfescl, &d.dmixscl})
    if (!within(*scale, 15)) return false;
  // The aux scales are coded only with addche.
  return !d.addche || (within(d.extpgmaux1scl, 15) && within(d.extpgmaux2scl, 15));
}

bool valid_mixdata3(const MixData3& d) noexcept {
  if (!within(d.spchdat, 31)) return false;
  if (!d.addspchdat) return true;
  const SpeechData1& s1 = *d.addspchdat;
  if (!within(s1.spchdat1, 31) || !within(s1.spchan1att, 3)) return false;
  if (!s1.addspdat1) return true;
  return within(s1.addspdat1->spchdat2, 31) && within(s1.addspdat1->spchan2att, 7);
}

bool valid_paninfo(const std::optional<PanInfo>& pan) noexcept {
  return !pan || (within(pan->panmean, 239) && within(pan->paninfo, 63));
}

// A surround level code of 0..2 is reserved, and one past 7 does not fit
// its 3 bits.
bool valid_surround_level(std::uint8_t code) noexcept { return code >= 3 && code <= 7; }

// An enumeration's raw code against the largest code its field may hold.
template <class Enum>
bool code_within(Enum value, unsigned max) noexcept {
  return static_cast<unsigned>(value) <= max;
}

// mixlevel in 5 bits and roomtyp in 2, whose code 3 is reserved.
bool valid_production(const std::optional<AudioProductionInfo>& info) noexcept {
  return !info || (within(info->mixlevel, 31) && code_within(info->roomtyp, 2));
}

// The converter type E-AC-3 codes in one bit beside them.
bool valid_converter(const std::optional<AudioProductionInfo>& info) noexcept {
  return !info || code_within(info->adconvtyp, 1);
}

// dsurexmod uses all four codes; dheadphonmod, like dsurmod, reserves 3.
bool valid_extended_modes(SurroundExMode dsurexmod, HeadphoneMode dheadphonmod) noexcept {
  return code_within(dsurexmod, 3) && code_within(dheadphonmod, 2);
}

}  // namespace

bool valid_bsi_info(const BsiInfo& b) noexcept {
  if (!code_within(b.bsmod, 7) || !code_within(b.dsurmod, 2)) return false;
  if (!valid_production(b.audprodi) || !valid_production(b.audprodi2)) return false;
  if (b.timecod1 &&
      (!within(b.timecod1->hours, 23) || !within(b.timecod1->minutes, 59) || !within(b.timecod1->eight_seconds, 7)))
    return false;
  if (b.timecod2 &&
      (!within(b.timecod2->seconds, 7) || !within(b.timecod2->frames, 29) || !within(b.timecod2->fractions, 63)))
    return false;
  return true;
}

bool valid_eac3_bsi_info(const BsiInfo& b) noexcept {
  return valid_bsi_info(b) && valid_extended_modes(b.dsurexmod, b.dheadphonmod) && valid_converter(b.audprodi) &&
         valid_converter(b.audprodi2);
}

bool valid_alternate_bsi(const AlternateBsi& a) noexcept {
  if (a.xbsi1e && !valid_downmix_codes(a.mix)) return false;
  // xbsi2 is reserved and coded as 8 zero bits: any other value would be lost.
  return !a.xbsi2e ||
         (valid_extended_modes(a.dsurexmod, a.dheadphonmod) && code_within(a.adconvtyp, 1) && a.xbsi2 == 0);
}

bool valid_downmix_codes(const MixMetadata& m) noexcept {
  return m.dmixmod <= 2 && m.ltrtcmixlev <= 7 && m.lorocmixlev <= 7 && valid_surround_level(m.ltrtsurmixlev) &&
         valid_surround_level(m.lorosurmixlev);
}

bool valid_mix_metadata(const MixMetadata& m) noexcept {
  if (!valid_downmix_codes(m)) return false;
  if (!within(m.lfemixlevcod, 31) || !within(m.pgmscl, 63) || !within(m.pgmscl2, 63) || !within(m.extpgmscl, 63))
    return false;
  switch (m.mixdef) {
    case 1:
      if (!valid_premix(m.premix)) return false;
      break;
    case 2:
      if (m.mixdata > 4095) return false;
      break;
    case 3:
      if (m.mixdata2 && !valid_mixdata2(*m.mixdata2)) return false;
      if (m.mixdata3 && !valid_mixdata3(*m.mixdata3)) return false;
      break;
    case 0:
      break;
    default:
      return false;  // mixdef has 2 bits
  }
  if (!valid_paninfo(m.paninfo) || !valid_paninfo(m.paninfo2)) return false;
  if (m.blkmixcfginfo)
    for (const auto& entry : *m.blkmixcfginfo)
      if (!within(entry, 31)) return false;
  return true;
}

}  // namespace ac3::meta
