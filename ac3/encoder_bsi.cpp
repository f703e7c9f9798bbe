// The syncinfo and bit stream information of an AC-3 syncframe.
#include "ac3/encoder_stages.hpp"
#include "foundations/syntax/bsi_fields.hpp"
#include "kestrune/ac3/a52.hpp"

namespace ac3::detail {

// Writes 40 bits. The 2-bit fscod is the SampleRate value itself, and crc1 is written as zero
// here.
void write_syncinfo(const EncoderConfig& c, const FrameDecisions& f, BitWriter& w) {
  w.put(a52::kSyncWord, 16);
  w.put(0, 16);  // crc1
  w.put(static_cast<std::uint32_t>(c.sample_rate), 2);
  w.put(static_cast<std::uint32_t>(f.frmsizecod), 6);
}

// Writes the fields in the order read_bsi reads them. bsid is 6 when extended fields are
// configured and 8 otherwise.
void write_bsi(const EncoderConfig& c, const FrameDecisions& f, BitWriter& w) {
  const meta::BsiInfo& bsi = c.bsi;
  w.put(c.alternate_bsi ? 6u : 8u, 5);
  w.put(static_cast<std::uint32_t>(bsi.bsmod), 3);
  w.put(static_cast<std::uint32_t>(c.acmod), 3);
  if (a52::three_front_channels(c.acmod)) w.put(static_cast<std::uint32_t>(c.cmixlev), 2);
  if (a52::has_surround(c.acmod)) w.put(static_cast<std::uint32_t>(c.surmixlev), 2);
  if (c.acmod == Acmod::k2_0) w.put(static_cast<std::uint32_t>(bsi.dsurmod), 2);
  w.put(c.lfe ? 1u : 0u, 1);
  syntax::ProgrammeFields first;
  first.dialnorm = c.dialnorm;
  // compr carries a value only when a heavy-compression controller is configured.
  if (c.heavy) first.compr = f.compr;
  first.langcode = bsi.langcode;
  first.audprodi = bsi.audprodi;
  syntax::write_programme_fields(w, first);
  if (c.acmod == Acmod::kDualMono) {
    syntax::ProgrammeFields second;
    // 31 applies only when dialnorm2 is unset. check_config already requires dialnorm2 for dual
    // mono.
    second.dialnorm = c.dialnorm2.value_or(31);
    if (c.heavy2) second.compr = f.compr2;
    second.langcode = bsi.langcod2e;
    second.audprodi = bsi.audprodi2;
    syntax::write_programme_fields(w, second);
  }
  w.put(bsi.copyrightb ? 1u : 0u, 1);
  w.put(bsi.origbs ? 1u : 0u, 1);
  // Extended fields take the place of the time codes. check_config rejects configurations that set
  // both.
  if (c.alternate_bsi) {
    syntax::write_extended_bsi(w, *c.alternate_bsi);
  } else {
    syntax::write_time_codes(w, bsi.timecod1, bsi.timecod2);
  }
  // No additional bit stream information is sent.
  w.put(0, 1);  // addbsie
}

}  // namespace ac3::detail
