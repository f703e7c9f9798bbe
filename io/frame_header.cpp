/*
 * Parses the bit-stream information at the start of an AC-3 or E-AC-3 syncframe into a
 * FrameHeader. read_frame_header checks the sync word and passes the span to one of two readers
 * chosen by bsid. Each reader takes fields in syntax order through a BitReader, keeping some and
 * skipping others by their widths, and checks the reader's overrun flag once at the end. The
 * E-AC-3 reader hands the mixing metadata to skip_mixing_metadata, which must consume exactly the
 * bits the syntax defines so that the fields after it line up.
 */
#include "kestrune/io/frame_header.hpp"

#include "io/frame_header_internal.hpp"
#include "kestrune/ac3/bits.hpp"

namespace ac3::io {
namespace detail {

// fscod is the top two bits and frmsizecod the low six: 0x4C gives fscod 1 and frmsizecod 12. The
// length is twice the word count that ac3_frame_words gives for them.
std::optional<std::uint64_t> ac3_syncframe_bytes(std::uint8_t byte4) noexcept {
  const unsigned fscod = byte4 >> 6;
  const unsigned frmsizecod = byte4 & 0x3Fu;
  if (fscod == 3 || frmsizecod > 37) return std::nullopt;
  return 2 * static_cast<std::uint64_t>(ac3_frame_words(fscod, frmsizecod));
}

std::expected<FrameHeader, ScanError> read_ac3_header(ByteSpan bytes) noexcept {
  if (bytes.size() < 5) return std::unexpected(ScanError::kTruncated);
  const auto length = ac3_syncframe_bytes(bytes[4]);
  if (!length) return std::unexpected(ScanError::kReservedValue);

  FrameHeader h;
  h.kind = StreamKind::kAc3;
  h.bytes = *length;
  h.sample_rate = static_cast<SampleRate>(bytes[4] >> 6);
  // Consecutive frmsizecod values share one bit rate code: 12 and 13 both give 6.
  h.bit_rate_code = (bytes[4] & 0x3F) / 2;
  h.bitrate_kbps = a52_nominal_bitrates[static_cast<std::size_t>(h.bit_rate_code)];
  h.bsmod_present = true;

  // Every field is read with the reader's bounds test; a read past the span
  // sets the overrun flag, checked once at the end.
  BitReader r(bytes);
  // Skips the 16-bit sync word, crc1 and the fscod/frmsizecod byte already decoded above.
  r.skip(40);
  h.bsid = static_cast<std::int32_t>(r.read(5));
  h.bsmod = static_cast<std::int32_t>(r.read(3));
  const unsigned acmod = r.read(3);
  h.acmod = static_cast<Acmod>(acmod);
  // cmixlev is present only with three front channels (acmod 3, 5 or 7), and surmixlev only when
  // bit 2 marks surround channels.
  if ((acmod & 1) && acmod != 1) r.skip(2);  // cmixlev
  if (acmod & 4) r.skip(2);                  // surmixlev
  if (acmod == 2) h.dsurmod = static_cast<std::int32_t>(r.read(2));
  h.lfe = r.read(1) != 0;
  h.dialnorm = static_cast<std::int32_t>(r.read(5));
  if (r.read(1)) h.compr = static_cast<std::uint8_t>(r.read(8));
  if (r.read(1)) r.skip(8);  // langcod
  if (r.read(1)) r.skip(7);  // mixlevel, roomtyp
  // acmod 0 (1+1) carries a second dialnorm and compr for its second channel.
  if (acmod == 0) {
    h.dialnorm2 = static_cast<std::int32_t>(r.read(5));
    if (r.read(1)) h.compr2 = static_cast<std::uint8_t>(r.read(8));
  }
  // Fields set before this point may come from bits past the span, but the header is then
  // discarded.
  if (r.overrun()) return std::unexpected(ScanError::kTruncated);
  return h;
}

namespace {

// Walks the mixing metadata of an E-AC-3 bsi; true when it carries
// programme-level mixing information (scale factors, a mix definition or
// panning).
bool skip_mixing_metadata(BitReader& r, unsigned acmod, bool lfe, unsigned strmtyp, unsigned numblkscod) noexcept {
  if (acmod > 2) r.skip(2);                  // dmixmod
  if ((acmod & 1) && acmod > 2) r.skip(6);   // ltrtcmixlev, lorocmixlev
  if (acmod & 4) r.skip(6);                  // ltrtsurmixlev, lorosurmixlev
  if (lfe && r.read(1)) r.skip(5);           // lfemixlevcod
  // Only independent substreams (strmtyp 0) carry the programme-level fields that follow.
  if (strmtyp != 0) return false;
  bool programme = false;
  if (r.read(1)) {  // pgmscle
    programme = true;
    r.skip(6);
  }
  if (acmod == 0 && r.read(1)) r.skip(6);  // pgmscl2
  if (r.read(1)) {                         // extpgmscle
    programme = true;
    r.skip(6);
  }
  switch (r.read(2)) {  // mixdef
    case 1: programme = true; r.skip(5); break;
    case 2: programme = true; r.skip(12); break;
    case 3: {
      programme = true;
      const std::int64_t mixdeflen = r.read(5);
      // mixdeflen counts bytes less two: a value of 3 skips 40 bits.
      r.skip((mixdeflen + 2) * 8);
      break;
    }
    default: break;
  }
  if (acmod < 2) {
    if (r.read(1)) {  // paninfoe
      programme = true;
      r.skip(14);
    }
    if (acmod == 0 && r.read(1)) r.skip(14);  // paninfo2
  }
  if (r.read(1)) {  // frmmixcfginfoe
    // One block carries a single 5-bit field; with more blocks, each block has a flag and then its
    // own 5 bits, so six blocks read six flags.
    if (numblkscod == 0) {
      r.skip(5);
    } else {
      for (int blk = 0; blk < kBlocksPerNumblkscod[numblkscod]; ++blk)
        if (r.read(1)) r.skip(5);
    }
  }
  return programme;
}

}  // namespace

// The first 40 bits (sync word, strmtyp, substreamid, frmsiz, fscod and fscod2 or numblkscod) lie
// inside six bytes; every later read relies on the overrun check.
std::expected<FrameHeader, ScanError> read_eac3_header(ByteSpan bytes) noexcept {
  if (bytes.size() < 6) return std::unexpected(ScanError::kTruncated);
  BitReader r(bytes);
  r.skip(16);
  const unsigned strmtyp = r.read(2);
  const unsigned substreamid = r.read(3);
  const unsigned frmsiz = r.read(11);
  const unsigned fscod = r.read(2);
  const unsigned fscod2_or_numblkscod = r.read(2);
  if (strmtyp == 3) return std::unexpected(ScanError::kReservedValue);
  // fscod 3 with fscod2 3 is the reserved sample-rate combination.
  if (fscod == 3 && fscod2_or_numblkscod == 3) return std::unexpected(ScanError::kReservedValue);

  FrameHeader h;
  h.kind = StreamKind::kEac3;
  // frmsiz counts 16-bit words less one: 383 gives 768 bytes.
  h.bytes = (static_cast<std::uint64_t>(frmsiz) + 1) * 2;
  h.strmtyp = static_cast<eac3::StreamType>(strmtyp);
  h.substreamid = static_cast<std::int32_t>(substreamid);
  unsigned numblkscod = 3;
  // At a reduced rate, the two bits after fscod are fscod2, so the rate value is offset by 3, and
  // numblkscod stays 3 (six blocks).
  if (fscod == 3) {
    h.sample_rate = static_cast<SampleRate>(3 + fscod2_or_numblkscod);
    h.reduced_rate = true;
  } else {
    h.sample_rate = static_cast<SampleRate>(fscod);
    numblkscod = fscod2_or_numblkscod;
  }
  h.numblkscod = static_cast<std::int32_t>(numblkscod);

  const unsigned acmod = r.read(3);
  h.acmod = static_cast<Acmod>(acmod);
  h.lfe = r.read(1) != 0;
  h.bsid = static_cast<std::int32_t>(r.read(5));
  h.dialnorm = static_cast<std::int32_t>(r.read(5));
  if (r.read(1)) h.compr = static_cast<std::uint8_t>(r.read(8));
  if (acmod == 0) {
    h.dialnorm2 = static_cast<std::int32_t>(r.read(5));
    if (r.read(1)) h.compr2 = static_cast<std::uint8_t>(r.read(8));
  }
  // Only dependent substreams (strmtyp 1) can carry a chanmap, and only when its flag is set.
  if (strmtyp == 1 && r.read(1)) h.chanmap = static_cast<std::uint16_t>(r.read(16));

  if (r.read(1))  // mixmdate
    h.mix_metadata = skip_mixing_metadata(r, acmod, h.lfe, strmtyp, numblkscod);

  if (r.read(1)) {  // infomdate
    h.bsmod_present = true;
    h.bsmod = static_cast<std::int32_t>(r.read(3));
    r.skip(2);  // copyrightb, origbs
    if (acmod == 2) {
      h.dsurmod = static_cast<std::int32_t>(r.read(2));
      r.skip(2);  // dheadphonmod
    }
    if (acmod >= 6) r.skip(2);               // dsurexmod
    if (r.read(1)) r.skip(8);                // mixlevel, roomtyp, adconvtyp
    if (acmod == 0 && r.read(1)) r.skip(8);  // the same for channel 2
    if (fscod != 3) r.skip(1);               // sourcefscod
  }
  // convsync appears only in independent substreams of fewer than six blocks.
  if (strmtyp == 0 && numblkscod != 3) r.skip(1);  // convsync
  // A converted substream (strmtyp 2) of six blocks always carries frmsizecod; with fewer blocks,
  // a blkid flag decides.
  if (strmtyp == 2) {
    const bool blkid = numblkscod == 3 || r.read(1) != 0;
    if (blkid) r.skip(6);  // frmsizecod
  }

  if (r.read(1)) {  // addbsie
    // addbsil gives the block length in bytes less one, so block_bits counts the bits after the
    // length field. With addbsil 1 (16 bits), a zero lead and a set flag, the next byte is the
    // complexity index and nothing is left to skip.
    const std::int64_t block_bits = (static_cast<std::int64_t>(r.read(6)) + 1) * 8;
    const unsigned lead = r.read(7);
    const bool flag = r.read(1) != 0;
    std::int64_t consumed = 8;
    if (lead == 0 && flag && block_bits >= 16) {
      h.oba_complexity_index = static_cast<std::int32_t>(r.read(8));
      consumed = 16;
    }
    // The rest of the block is not read, but it must lie inside the span.
    r.skip(block_bits - consumed);
  }
  // A truncated addbsi block is caught here because its remaining bits are skipped before this
  // check.
  if (r.overrun()) return std::unexpected(ScanError::kTruncated);
  return h;
}

}  // namespace detail

// Text for each ScanError; a value outside the enumeration gives "unknown error".
std::string_view describe(ScanError error) noexcept {
  switch (error) {
    case ScanError::kEmpty: return "no frames in stream";
    case ScanError::kLostSync: return "lost sync: expected 0x0B77";
    case ScanError::kUnsupportedBsid: return "unsupported bsid (expected AC-3 <= 10 or E-AC-3 16)";
    case ScanError::kReservedValue: return "reserved value in syncinfo";
    case ScanError::kTruncated: return "stream ends mid-frame";
    case ScanError::kUnsupportedStructure: return "substreams arranged in a way this reader does not model";
  }
  return "unknown error";
}

// A span too short to yield a bsid reports truncation before the sync word is tested. bsid 0 to 10
// is read as AC-3 and bsid 16 as E-AC-3; every other bsid is refused.
std::expected<FrameHeader, ScanError> read_frame_header(ByteSpan bytes) noexcept {
  const auto bsid = stream_bsid(bytes);
  if (!bsid) return std::unexpected(ScanError::kTruncated);
  if (bytes[0] != 0x0B || bytes[1] != 0x77) return std::unexpected(ScanError::kLostSync);
  if (*bsid <= 10) return detail::read_ac3_header(bytes);
  if (*bsid == 16) return detail::read_eac3_header(bytes);
  return std::unexpected(ScanError::kUnsupportedBsid);
}

}  // namespace ac3::io
