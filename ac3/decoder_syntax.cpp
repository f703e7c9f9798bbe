// Syncframe checks and the bit stream information of an AC-3 syncframe.
#include <cstddef>

#include "ac3/decoder_internal.hpp"
#include "foundations/syntax/bsi_fields.hpp"
#include "kestrune/ac3/a52.hpp"

namespace ac3::detail {

std::expected<void, DecodeError> check_syncframe(std::span<const std::uint8_t> bytes) noexcept {
  // At least six bytes are needed because bsid is the top five bits of byte 5. A span of five
  // bytes or fewer fails here, before any other check runs.
  if (bytes.size() <= 5) return std::unexpected(DecodeError::kTruncated);
  // bsid decides whether this is a frame this decoder reads at all, so it is
  // looked at before the sync word.
  if ((bytes[5] >> 3) > 8) return std::unexpected(DecodeError::kUnsupported);
  if (bytes[0] != (a52::kSyncWord >> 8) || bytes[1] != (a52::kSyncWord & 0xFF)) return std::unexpected(DecodeError::kBadSyncWord);
  const unsigned fscod = bytes[4] >> 6;
  const unsigned frmsizecod = bytes[4] & 0x3F;
  // fscod 3 is a reserved sample-rate code, and frmsizecod values above 37 have no frame size, so
  // neither can be sized.
  if (fscod == 3 || frmsizecod > 37) return std::unexpected(DecodeError::kReservedValue);
  const std::size_t words = ac3_frame_words(fscod, frmsizecod);
  // Frame sizes are counted in 16-bit words, so the span must hold exactly one whole syncframe,
  // neither truncated nor followed by extra bytes.
  if (bytes.size() != 2 * words) return std::unexpected(DecodeError::kTruncated);
  // crc1 zeroes the register at the 5/8 point; crc2 zeroes it at the end.
  const std::size_t fs58 = (words >> 1) + (words >> 3);
  // For example, 768 words gives fs58 = 384 + 96 = 480. crc1 then checks bytes 2 through 959,
  // leaving out the sync word, and the register must end at zero.
  if (crc16(bytes.subspan(2, 2 * fs58 - 2)) != 0) return std::unexpected(DecodeError::kBadCrc);
  // crc2 checks the rest, from byte 2 * fs58 to the frame's end, and must likewise leave a zero
  // residue.
  if (crc16(bytes.subspan(2 * fs58)) != 0) return std::unexpected(DecodeError::kBadCrc);
  return {};
}

namespace {

int bits(BitReader& r, int n) { return static_cast<int>(r.read(n)); }

}  // namespace

// Fields are read in stream order, and every read advances r, so r must start at the syncword. The
// order must match write_bsi exactly.
void read_bsi(BitReader& r, DecodedFrame& f) {
  r.read(16);  // syncword
  r.read(16);  // crc1
  const int fscod = bits(r, 2);
  const int frmsizecod = bits(r, 6);
  f.sample_rate = static_cast<SampleRate>(fscod);
  // Each pair of frmsizecod values shares one nominal rate, so frmsizecod 37 gives row 18. The
  // modulo keeps any code inside the table.
  f.bitrate_kbps = a52_nominal_bitrates[static_cast<std::size_t>(frmsizecod / 2) % a52_nominal_bitrates.size()];

  f.bsid = bits(r, 5);
  f.bsmod = bits(r, 3);
  f.bsi_info.bsmod = static_cast<meta::BitstreamMode>(f.bsmod);
  const int acmod = bits(r, 3);
  f.acmod = static_cast<Acmod>(acmod);
  if (a52::three_front_channels(f.acmod)) {
    const int code = bits(r, 2);
    // The reserved code 3 leaves cmixlev as it was.
    if (code != 3) f.cmixlev = static_cast<meta::CentreMixLevel>(code);
  }
  if (a52::has_surround(f.acmod)) {
    const int code = bits(r, 2);
    if (code != 3) f.surmixlev = static_cast<meta::SurroundMixLevel>(code);
  }
  if (acmod == 2) {
    const int code = bits(r, 2);
    // The reserved dsurmod code 3 is stored as 0.
    f.bsi_info.dsurmod = static_cast<meta::SurroundMode>(code == 3 ? 0 : code);
  }
  f.lfe = r.read(1) != 0;
  const syntax::ProgrammeFields first = syntax::read_programme_fields(r);
  f.dialnorm = first.dialnorm;
  f.compr = first.compr;
  f.bsi_info.langcode = first.langcode;
  f.bsi_info.audprodi = first.audprodi;
  if (f.acmod == Acmod::kDualMono) {
    const syntax::ProgrammeFields second = syntax::read_programme_fields(r);
    f.dialnorm2 = second.dialnorm;
    f.compr2 = second.compr;
    f.bsi_info.langcod2e = second.langcode;
    f.bsi_info.audprodi2 = second.audprodi;
  }
  f.bsi_info.copyrightb = r.read(1) != 0;
  f.bsi_info.origbs = r.read(1) != 0;
  // bsid 6 carries the extended fields in place of the two time codes.
  if (f.bsid != 6) {
    syntax::read_time_codes(r, f.bsi_info.timecod1, f.bsi_info.timecod2);
  } else {
    syntax::read_extended_bsi(r, f.alternate_bsi);
  }
  syntax::skip_additional_bsi(r);
}

}  // namespace ac3::detail
