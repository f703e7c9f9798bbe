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

// Surround level codes 0..2 are reserved.
bool valid_surround_levels(const MixMetadata& mix) noexcept {
  return mix.ltrtsurmixlev >= 3 && mix.lorosurmixlev >= 3;
}

}  // namespace

bool valid_bsi_info(const BsiInfo& b) noexcept {
  if (b.audprodi && !within(b.audprodi->mixlevel, 31)) return false;
  if (b.audprodi2 && !within(b.audprodi2->mixlevel, 31)) return false;
  if (b.timecod1 &&
      (!within(b.timecod1->hours, 23) || !within(b.timecod1->minutes, 59) || !within(b.timecod1->eight_seconds, 7)))
    return false;
  if (b.timecod2 &&
      (!within(b.timecod2->seconds, 7) || !within(b.timecod2->frames, 29) || !within(b.timecod2->fractions, 63)))
    return false;
  return true;
}

bool valid_alternate_bsi(const AlternateBsi& a) noexcept { return !a.xbsi1e || valid_surround_levels(a.mix); }

bool valid_mix_metadata(const MixMetadata& m) noexcept {
  if (!valid_surround_levels(m)) return false;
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
    default:
      break;
  }
  if (!valid_paninfo(m.paninfo) || !valid_paninfo(m.paninfo2)) return false;
  if (m.blkmixcfginfo)
    for (const auto& entry : *m.blkmixcfginfo)
      if (!within(entry, 31)) return false;
  return true;
}

}  // namespace ac3::meta
