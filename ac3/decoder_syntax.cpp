// Syncframe checks and the bit stream information of an AC-3 syncframe.
#include <cstddef>

#include "ac3/decoder_internal.hpp"

namespace ac3::ac3dec {

DecoderConfig normalised(const DecoderConfig& config) noexcept {
  DecoderConfig c = config;
  switch (config.output.compression) {
    case CompressionMode::kLine:
      c.drc_scale = 1.0;
      c.heavy_compression = false;
      break;
    case CompressionMode::kRf:
      c.drc_scale = 1.0;
      c.heavy_compression = true;
      break;
    default: break;
  }
  return c;
}

std::optional<DecodeError> check_syncframe(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.size() <= 5) return DecodeError::kTruncated;
  // bsid decides whether this is a frame this decoder reads at all, so it is
  // looked at before the sync word.
  if ((bytes[5] >> 3) > 8) return DecodeError::kUnsupported;
  if (bytes[0] != 0x0B || bytes[1] != 0x77) return DecodeError::kBadSyncWord;
  const unsigned fscod = bytes[4] >> 6;
  const unsigned frmsizecod = bytes[4] & 0x3F;
  if (fscod == 3 || frmsizecod > 37) return DecodeError::kReservedValue;
  const std::size_t words = ac3_frame_words(fscod, frmsizecod);
  if (bytes.size() != 2 * words) return DecodeError::kTruncated;
  // crc1 zeroes the register at the 5/8 point; crc2 zeroes it at the end.
  const std::size_t fs58 = (words >> 1) + (words >> 3);
  if (crc16(bytes.subspan(2, 2 * fs58 - 2)) != 0) return DecodeError::kBadCrc;
  if (crc16(bytes.subspan(2 * fs58)) != 0) return DecodeError::kBadCrc;
  return std::nullopt;
}

namespace {

int bits(BitReader& r, int n) { return static_cast<int>(r.read(n)); }

meta::RoomType room_type(int code) {
  return code == 3 ? meta::RoomType::kNone : static_cast<meta::RoomType>(code);
}

// audprodie and, when set, mixlevel and roomtyp (of either programme).
std::optional<meta::AudioProductionInfo> read_audio_production(BitReader& r) {
  if (!r.read(1)) return std::nullopt;
  meta::AudioProductionInfo info;
  info.mixlevel = bits(r, 5);
  info.roomtyp = room_type(bits(r, 2));
  return info;
}

}  // namespace

void read_bsi(BitReader& r, DecodedFrame& f) {
  r.read(16);  // syncword
  r.read(16);  // crc1
  const int fscod = bits(r, 2);
  const int frmsizecod = bits(r, 6);
  f.sample_rate = static_cast<SampleRate>(fscod);
  f.bitrate_kbps = a52_nominal_bitrates[static_cast<std::size_t>(frmsizecod / 2) % a52_nominal_bitrates.size()];

  f.bsid = bits(r, 5);
  f.bsmod = bits(r, 3);
  f.bsi_info.bsmod = static_cast<meta::BitstreamMode>(f.bsmod);
  const int acmod = bits(r, 3);
  f.acmod = static_cast<Acmod>(acmod);
  if ((acmod & 1) && acmod != 1) {
    const int code = bits(r, 2);
    if (code != 3) f.cmixlev = static_cast<meta::CentreMixLevel>(code);
  }
  if (acmod & 4) {
    const int code = bits(r, 2);
    if (code != 3) f.surmixlev = static_cast<meta::SurroundMixLevel>(code);
  }
  if (acmod == 2) {
    const int code = bits(r, 2);
    f.bsi_info.dsurmod = static_cast<meta::SurroundMode>(code == 3 ? 0 : code);
  }
  f.lfe = r.read(1) != 0;
  f.dialnorm = bits(r, 5);
  if (r.read(1)) f.compr = static_cast<std::uint8_t>(r.read(8));
  f.bsi_info.langcode = r.read(1) != 0;
  if (f.bsi_info.langcode) r.skip(8);
  f.bsi_info.audprodi = read_audio_production(r);
  if (acmod == 0) {
    f.dialnorm2 = bits(r, 5);
    if (r.read(1)) f.compr2 = static_cast<std::uint8_t>(r.read(8));
    f.bsi_info.langcod2e = r.read(1) != 0;
    if (f.bsi_info.langcod2e) r.skip(8);
    f.bsi_info.audprodi2 = read_audio_production(r);
  }
  f.bsi_info.copyrightb = r.read(1) != 0;
  f.bsi_info.origbs = r.read(1) != 0;
  if (f.bsid != 6) {
    if (r.read(1)) {
      meta::TimeCodeCoarse t;
      t.hours = bits(r, 5);
      t.minutes = bits(r, 6);
      t.eight_seconds = bits(r, 3);
      f.bsi_info.timecod1 = t;
    }
    if (r.read(1)) {
      meta::TimeCodeFine t;
      t.seconds = bits(r, 3);
      t.frames = bits(r, 5);
      t.fractions = bits(r, 6);
      f.bsi_info.timecod2 = t;
    }
  } else {
    meta::AlternateBsi& a = f.alternate_bsi;
    a.xbsi1e = r.read(1) != 0;
    if (a.xbsi1e) {
      const int dmixmod = bits(r, 2);
      a.mix.dmixmod = static_cast<std::uint8_t>(dmixmod == 3 ? 0 : dmixmod);
      a.mix.ltrtcmixlev = static_cast<std::uint8_t>(r.read(3));
      a.mix.ltrtsurmixlev = static_cast<std::uint8_t>(r.read(3));
      a.mix.lorocmixlev = static_cast<std::uint8_t>(r.read(3));
      a.mix.lorosurmixlev = static_cast<std::uint8_t>(r.read(3));
    }
    a.xbsi2e = r.read(1) != 0;
    if (a.xbsi2e) {
      a.dsurexmod = static_cast<meta::SurroundExMode>(r.read(2));
      const int headphone = bits(r, 2);
      a.dheadphonmod = static_cast<meta::HeadphoneMode>(headphone == 3 ? 0 : headphone);
      a.adconvtyp = static_cast<meta::AdConverterType>(r.read(1));
      a.xbsi2 = static_cast<std::uint8_t>(r.read(8));
      a.encinfo = r.read(1) != 0;
    }
  }
  if (r.read(1)) {
    const int addbsil = bits(r, 6);
    r.skip(static_cast<std::int64_t>(addbsil + 1) * 8);
  }
}

}  // namespace ac3::ac3dec
