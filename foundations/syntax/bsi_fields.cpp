// Field groups of the bit stream information.
#include "foundations/syntax/bsi_fields.hpp"

namespace ac3::syntax {

namespace {

// Every field read here is at most 8 bits, so it fits in int32.
std::int32_t field(BitReader& r, int bits) { return static_cast<std::int32_t>(r.read(bits)); }

void put_flag(BitWriter& w, bool flag) { w.put(flag ? 1u : 0u, 1); }

}  // namespace

// The writer and the reader must agree on with_adconvtyp, or every later field shifts by a bit.
void write_audio_production(BitWriter& w, const std::optional<meta::AudioProductionInfo>& info,
                            bool with_adconvtyp) {
  put_flag(w, info.has_value());
  if (!info) return;
  w.put(static_cast<std::uint32_t>(info->mixlevel), 5);
  w.put(static_cast<std::uint32_t>(info->roomtyp), 2);
  if (with_adconvtyp) w.put(static_cast<std::uint32_t>(info->adconvtyp), 1);
}

std::optional<meta::AudioProductionInfo> read_audio_production(BitReader& r, bool with_adconvtyp) {
  if (!r.read(1)) return std::nullopt;
  meta::AudioProductionInfo info;
  info.mixlevel = field(r, 5);
  const std::int32_t room = field(r, 2);
  info.roomtyp = room == 3 ? meta::RoomType::kNone : static_cast<meta::RoomType>(room);
  if (with_adconvtyp) info.adconvtyp = static_cast<meta::AdConverterType>(r.read(1));
  return info;
}

// The order is dialnorm (5 bits), compre and compr (8), langcode and langcod (8), then audprodie
// without adconvtyp; read_programme_fields reads the same order.
void write_programme_fields(BitWriter& w, const ProgrammeFields& p) {
  w.put(static_cast<std::uint32_t>(p.dialnorm), 5);
  put_flag(w, p.compr.has_value());
  if (p.compr) w.put(*p.compr, 8);
  put_flag(w, p.langcode);
  // No langcod value is kept, so 0xFF is always written.
  if (p.langcode) w.put(0xFF, 8);
  write_audio_production(w, p.audprodi, false);
}

ProgrammeFields read_programme_fields(BitReader& r) {
  ProgrammeFields p;
  p.dialnorm = field(r, 5);
  if (r.read(1)) p.compr = static_cast<std::uint8_t>(r.read(8));
  p.langcode = r.read(1) != 0;
  // The 8 langcod bits are skipped, not stored.
  if (p.langcode) r.skip(8);
  p.audprodi = read_audio_production(r, false);
  return p;
}

void write_time_codes(BitWriter& w, const std::optional<meta::TimeCodeCoarse>& coarse,
                      const std::optional<meta::TimeCodeFine>& fine) {
  put_flag(w, coarse.has_value());
  if (coarse) {
    w.put(static_cast<std::uint32_t>(coarse->hours), 5);
    w.put(static_cast<std::uint32_t>(coarse->minutes), 6);
    w.put(static_cast<std::uint32_t>(coarse->eight_seconds), 3);
  }
  put_flag(w, fine.has_value());
  if (fine) {
    w.put(static_cast<std::uint32_t>(fine->seconds), 3);
    w.put(static_cast<std::uint32_t>(fine->frames), 5);
    w.put(static_cast<std::uint32_t>(fine->fractions), 6);
  }
}

void read_time_codes(BitReader& r, std::optional<meta::TimeCodeCoarse>& coarse,
                     std::optional<meta::TimeCodeFine>& fine) {
  // Both outputs are reset first, so a code that is absent stays empty.
  coarse.reset();
  fine.reset();
  if (r.read(1)) {
    meta::TimeCodeCoarse t;
    t.hours = field(r, 5);
    t.minutes = field(r, 6);
    t.eight_seconds = field(r, 3);
    coarse = t;
  }
  if (r.read(1)) {
    meta::TimeCodeFine t;
    t.seconds = field(r, 3);
    t.frames = field(r, 5);
    t.fractions = field(r, 6);
    fine = t;
  }
}

// The four level codes are written raw, 3 bits each, after a 2-bit dmixmod.
void write_extended_bsi(BitWriter& w, const meta::AlternateBsi& a) {
  put_flag(w, a.xbsi1e);
  if (a.xbsi1e) {
    w.put(a.mix.dmixmod, 2);
    w.put(a.mix.ltrtcmixlev, 3);
    w.put(a.mix.ltrtsurmixlev, 3);
    w.put(a.mix.lorocmixlev, 3);
    w.put(a.mix.lorosurmixlev, 3);
  }
  put_flag(w, a.xbsi2e);
  if (a.xbsi2e) {
    w.put(static_cast<std::uint32_t>(a.dsurexmod), 2);
    w.put(static_cast<std::uint32_t>(a.dheadphonmod), 2);
    w.put(static_cast<std::uint32_t>(a.adconvtyp), 1);
    w.put(0, 8);  // xbsi2 is reserved
    put_flag(w, a.encinfo);
  }
}

void read_extended_bsi(BitReader& r, meta::AlternateBsi& a) {
  a.xbsi1e = r.read(1) != 0;
  if (a.xbsi1e) {
    const std::int32_t dmixmod = field(r, 2);
    // A dmixmod of 3 reads as 0.
    a.mix.dmixmod = static_cast<std::uint8_t>(dmixmod == 3 ? 0 : dmixmod);
    a.mix.ltrtcmixlev = static_cast<std::uint8_t>(r.read(3));
    a.mix.ltrtsurmixlev = static_cast<std::uint8_t>(r.read(3));
    a.mix.lorocmixlev = static_cast<std::uint8_t>(r.read(3));
    a.mix.lorosurmixlev = static_cast<std::uint8_t>(r.read(3));
  }
  a.xbsi2e = r.read(1) != 0;
  if (a.xbsi2e) {
    a.dsurexmod = static_cast<meta::SurroundExMode>(r.read(2));
    const std::int32_t headphone = field(r, 2);
    a.dheadphonmod = static_cast<meta::HeadphoneMode>(headphone == 3 ? 0 : headphone);
    a.adconvtyp = static_cast<meta::AdConverterType>(r.read(1));
    // xbsi2 is kept on reading, though the writer always emits 0.
    a.xbsi2 = static_cast<std::uint8_t>(r.read(8));
    a.encinfo = r.read(1) != 0;
  }
}

void skip_additional_bsi(BitReader& r) {
  if (!r.read(1)) return;
  const std::int64_t addbsil = r.read(6);
  // Example: addbsil 0 skips 8 bits and addbsil 63 skips 512.
  r.skip((addbsil + 1) * 8);
}

}  // namespace ac3::syntax
