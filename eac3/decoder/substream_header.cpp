// The syncinfo and bit stream information of an E-AC-3 syncframe, with the
// Annex E mixing metadata and informational metadata they may carry.
#include <algorithm>
#include <cstdint>

#include "foundations/syntax/bsi_fields.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/eac3_syntax.hpp"

namespace ac3 {
namespace {

int bits(BitReader& r, int n) { return static_cast<int>(r.read(n)); }
bool flag(BitReader& r) { return r.read(1) != 0; }

// Reads a presence bit, then n bits when it is set. An absent field costs one bit and yields
// nullopt.
std::optional<std::int32_t> optional_field(BitReader& r, int n) {
  if (!flag(r)) return std::nullopt;
  return bits(r, n);
}

std::optional<std::int32_t> optional_scale(BitReader& r) {
  const auto scale = read_optional_scale(r);
  if (!scale) return std::nullopt;
  return static_cast<std::int32_t>(*scale);
}

// Reads five bits in order: premixcmpsel, drcsrc, then the 3-bit premixcmpscl.
meta::PremixCompression read_premix(BitReader& r) {
  meta::PremixCompression p;
  p.premixcmpsel = flag(r);
  p.drcsrc = flag(r);
  p.premixcmpscl = bits(r, 3);
  return p;
}

// mixdef 3: mixdeflen, the mixdata2e and mixdata3e groups, then whatever
// fill the length announces beyond them.
void read_mixdef3(BitReader& r, meta::MixMetadata& m) {
  const int mixdeflen = bits(r, 5);
  // end is taken after mixdeflen is read and lies mixdeflen + 2 bytes further on. For example,
  // mixdeflen 3 puts it 40 bits ahead.
  const std::uint64_t end = r.position() + 8 * static_cast<std::uint64_t>(mixdeflen + 2);
  if (flag(r)) {
    meta::MixData2 d;
    d.premix = read_premix(r);
    d.extpgmlscl = optional_scale(r);
    d.extpgmcscl = optional_scale(r);
    d.extpgmrscl = optional_scale(r);
    d.extpgmlsscl = optional_scale(r);
    d.extpgmrsscl = optional_scale(r);
    d.extpgmlfescl = optional_scale(r);
    d.dmixscl = optional_scale(r);
    d.addche = flag(r);
    if (d.addche) {
      d.extpgmaux1scl = optional_scale(r);
      d.extpgmaux2scl = optional_scale(r);
    }
    m.mixdata2 = d;
  }
  if (flag(r)) {
    meta::MixData3 d;
    d.spchdat = bits(r, 5);
    if (flag(r)) {
      meta::SpeechData1 s1;
      s1.spchdat1 = bits(r, 5);
      s1.spchan1att = bits(r, 2);
      if (flag(r)) {
        meta::SpeechData2 s2;
        s2.spchdat2 = bits(r, 5);
        s2.spchan2att = bits(r, 3);
        s1.addspdat1 = s2;
      }
      d.addspchdat = s1;
    }
    m.mixdata3 = d;
  }
  // Any fill the length announces beyond the groups read is skipped. If the groups already reached
  // or passed end, nothing is skipped.
  if (r.position() < end) r.skip(static_cast<std::int64_t>(end - r.position()));
}

std::optional<meta::PanInfo> read_pan(BitReader& r) {
  if (!flag(r)) return std::nullopt;
  meta::PanInfo p;
  p.panmean = bits(r, 8);
  p.paninfo = bits(r, 6);
  return p;
}

// The programme block of an independent substream's mixing metadata.
void read_programme_mixing(BitReader& r, const SubstreamHeader& h, meta::MixMetadata& m) {
  const int acmod = static_cast<int>(h.acmod);
  m.pgmscl = optional_field(r, 6);
  // acmod 0 (1+1) carries a second programme scale for its second channel. The same applies to pan
  // information below.
  if (acmod == 0) m.pgmscl2 = optional_field(r, 6);
  m.extpgmscl = optional_field(r, 6);
  // mixdef 0 carries no further data.
  m.mixdef = static_cast<std::uint8_t>(r.read(2));
  switch (m.mixdef) {
    case 1: m.premix = read_premix(r); break;
    case 2: m.mixdata = static_cast<std::uint16_t>(r.read(12)); break;
    case 3: read_mixdef3(r, m); break;
    default: break;
  }
  if (acmod < 2) {
    m.paninfo = read_pan(r);
    if (acmod == 0) m.paninfo2 = read_pan(r);
  }
  if (flag(r)) {
    std::array<std::optional<std::int32_t>, 6> config{};
    // With one block per syncframe the configuration is a bare 5-bit value in slot 0. Otherwise
    // each block has an optional value, and slots past the block count stay empty.
    if (h.numblkscod == 0) {
      config[0] = bits(r, 5);
    } else {
      const int blocks = eac3_blocks_per_syncframe(h.numblkscod);
      for (int b = 0; b < blocks; ++b) config[b] = optional_field(r, 5);
    }
    m.blkmixcfginfo = config;
  }
}

meta::MixMetadata read_mixing(BitReader& r, const SubstreamHeader& h) {
  meta::MixMetadata m;
  const int acmod = static_cast<int>(h.acmod);
  // Downmix levels default to code 4 when the stream does not send them.
  m.ltrtcmixlev = m.lorocmixlev = m.ltrtsurmixlev = m.lorosurmixlev = 4;
  if (acmod > 2) {
    const int dmixmod = bits(r, 2);
    // dmixmod 3 is read as 0.
    m.dmixmod = static_cast<std::uint8_t>(dmixmod == 3 ? 0 : dmixmod);
    if (a52::three_front_channels(h.acmod)) {
      m.ltrtcmixlev = static_cast<std::uint8_t>(r.read(3));
      m.lorocmixlev = static_cast<std::uint8_t>(r.read(3));
    }
    if (a52::has_surround(h.acmod)) {
      // Codes 0..2 are reserved surround levels; they read as the nearest
      // defined level, -1.5 dB.
      m.ltrtsurmixlev = static_cast<std::uint8_t>(std::max(3u, r.read(3)));
      m.lorosurmixlev = static_cast<std::uint8_t>(std::max(3u, r.read(3)));
    }
  }
  if (h.lfe) m.lfemixlevcod = optional_field(r, 5);
  // Only independent substreams carry the programme mixing block.
  if (h.strmtyp == eac3::StreamType::kIndependent) read_programme_mixing(r, h, m);
  return m;
}

meta::BsiInfo read_informational(BitReader& r, const SubstreamHeader& h, bool reduced_rate) {
  meta::BsiInfo info;
  const int acmod = static_cast<int>(h.acmod);
  info.bsmod = static_cast<meta::BitstreamMode>(r.read(3));
  info.copyrightb = flag(r);
  info.origbs = flag(r);
  if (acmod == 2) {
    const int dsurmod = bits(r, 2);
    const int dheadphonmod = bits(r, 2);
    // A coded 3 for either mode is stored as 0.
    info.dsurmod = static_cast<meta::SurroundMode>(dsurmod == 3 ? 0 : dsurmod);
    info.dheadphonmod = static_cast<meta::HeadphoneMode>(dheadphonmod == 3 ? 0 : dheadphonmod);
  }
  // Only acmod 6 and 7 carry dsurexmod.
  if (acmod >= 6) info.dsurexmod = static_cast<meta::SurroundExMode>(r.read(2));
  info.audprodi = read_audio_production_info(r);
  if (acmod == 0) info.audprodi2 = read_audio_production_info(r);
  // sourcefscod is present only when fscod is not 3, the reduced sample-rate case.
  if (!reduced_rate) info.sourcefscod = flag(r);
  return info;
}

}  // namespace

int eac3_blocks_per_syncframe(int numblkscod) noexcept {
  static constexpr int kBlocks[4] = {1, 2, 3, 6};
  // Masking with 3 keeps the index inside the four-entry table for any input.
  return kBlocks[numblkscod & 3];
}

std::optional<meta::AudioProductionInfo> read_audio_production_info(BitReader& r) {
  return syntax::read_audio_production(r, true);
}

std::optional<std::uint32_t> read_optional_scale(BitReader& r) {
  if (!flag(r)) return std::nullopt;
  return r.read(4);
}

// Reads the fields in stream order and stops at the first invalid one. The frame size field must
// match frame_bytes exactly: a coded 767 gives 768 words, so the frame must be 1536 bytes.
std::expected<SubstreamHeader, DecodeError> read_substream_header(BitReader& r, std::size_t frame_bytes) {
  SubstreamHeader h;
  if (r.read(16) != a52::kSyncWord) return std::unexpected(DecodeError::kBadSyncWord);
  const int strmtyp = bits(r, 2);
  if (strmtyp == 3) return std::unexpected(DecodeError::kReservedValue);
  h.strmtyp = static_cast<eac3::StreamType>(strmtyp);
  h.substreamid = bits(r, 3);
  h.frame_words = bits(r, 11) + 1;
  if (2 * static_cast<std::size_t>(h.frame_words) != frame_bytes) return std::unexpected(DecodeError::kTruncated);
  const int fscod = bits(r, 2);
  // fscod 3 selects a reduced rate from fscod2 (sample rate code 3 + fscod2) and implies six
  // blocks, with no numblkscod field read.
  if (fscod == 3) {
    const int fscod2 = bits(r, 2);
    if (fscod2 == 3) return std::unexpected(DecodeError::kReservedValue);
    h.sample_rate = static_cast<SampleRate>(3 + fscod2);
    h.numblkscod = 3;
  } else {
    h.sample_rate = static_cast<SampleRate>(fscod);
    h.numblkscod = bits(r, 2);
  }
  h.acmod = static_cast<Acmod>(r.read(3));
  h.lfe = flag(r);
  h.bsid = bits(r, 5);
  // Only bsid 11 to 16 are accepted here; the pipeline routes bsid 8 and below to the AC-3 decoder
  // first.
  if (h.bsid < 11 || h.bsid > 16) return std::unexpected(DecodeError::kUnsupported);

  h.dialnorm = bits(r, 5);
  h.compre = flag(r);
  if (h.compre) h.compr = static_cast<std::uint8_t>(r.read(8));
  if (h.acmod == Acmod::kDualMono) {
    h.dialnorm2 = bits(r, 5);
    if (flag(r)) h.compr2 = static_cast<std::uint8_t>(r.read(8));
  }
  if (h.strmtyp == eac3::StreamType::kDependent && flag(r)) h.chanmap = static_cast<std::uint16_t>(r.read(16));
  if (flag(r)) h.mix_metadata = read_mixing(r, h);
  if (flag(r)) {
    h.bsi_info = read_informational(r, h, fscod == 3);
    // bsmod is set only when informational metadata is present.
    h.bsmod = static_cast<std::int32_t>(h.bsi_info->bsmod);
  }

  if (h.strmtyp == eac3::StreamType::kIndependent && h.numblkscod != 3) r.skip(1);  // convsync
  if (h.strmtyp == eac3::StreamType::kConvertible) {
    // With six blocks, blkid is implied without reading a bit; otherwise a flag decides whether
    // the 6-bit frmsizecod follows.
    const bool blkid = h.numblkscod == 3 || flag(r);
    if (blkid) r.skip(6);  // frmsizecod
  }
  // Additional BSI is skipped last, so the reader ends where the audio frame fields begin.
  syntax::skip_additional_bsi(r);
  return h;
}

}  // namespace ac3
