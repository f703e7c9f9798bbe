// syncinfo and the bit stream information of an E-AC-3 syncframe, with the
// mixing-metadata payload of mixdef 3.
#include <algorithm>

#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/syncframe_writer.hpp"
#include "foundations/syntax/bsi_fields.hpp"
#include "kestrune/ac3/a52.hpp"

namespace ac3::eac3 {
namespace {

constexpr std::uint32_t kBsid = 16;

void put_flag(BitWriter& out, bool flag) { out.put(flag ? 1u : 0u, 1); }

template <class T>
void put(BitWriter& out, T value, int bits) {
  // The value is cast to 32 bits and cut to `bits`, so each caller must pass a value that already
  // fits its field.
  out.put(static_cast<std::uint32_t>(value), bits);
}

// A flag, then the value when present.
void put_optional(BitWriter& out, const std::optional<std::int32_t>& value, int bits) {
  put_flag(out, value.has_value());
  if (value) put(out, *value, bits);
}

// Five bits in all; used by both mixdef 1 and the mixdata2 part of mixdef 3.
void write_premix(BitWriter& out, const meta::PremixCompression& p) {
  put_flag(out, p.premixcmpsel);
  put_flag(out, p.drcsrc);
  put(out, p.premixcmpscl, 3);
}

// One bit when absent, or 15 bits (flag, 8-bit panmean, 6-bit paninfo) when present.
void write_pan(BitWriter& out, const std::optional<meta::PanInfo>& pan) {
  put_flag(out, pan.has_value());
  if (!pan) return;
  put(out, pan->panmean, 8);
  put(out, pan->paninfo, 6);
}

// mixdeflen and the payload with its fill: the payload takes at least two
// bytes and at most 75 bits, so mixdeflen stays within 5 bits.
void write_mixdef3(BitWriter& out, const meta::MixMetadata& mix) {
  // The payload is written twice: first into scratch only to learn its length, because mixdeflen
  // must precede it. For example, 13 bits round up to 2 bytes, so mixdeflen is 0 followed by 3
  // fill bits; 75 bits give 10 bytes, so mixdeflen is 8.
  BitWriter scratch;
  write_extended_mix_metadata(mix, scratch);
  const auto bits = static_cast<int>(scratch.bit_count());
  const int bytes = std::max(2, (bits + 7) / 8);
  put(out, bytes - 2, 5);
  write_extended_mix_metadata(mix, out);
  // Fill is written in chunks of at most 32 bits. A 2-bit payload, for instance, needs 14 zero
  // bits to reach its 2 bytes.
  for (int fill = bytes * 8 - bits; fill > 0; fill -= std::min(fill, 32)) out.put(0, std::min(fill, 32));
}

void write_mix_metadata(BitWriter& out, const FrameConfig& c, const meta::MixMetadata& m) {
  const auto acmod = static_cast<unsigned>(c.acmod);
  const bool independent = c.strmtyp == StreamType::kIndependent;
  // The order of the fields follows acmod: dmixmod for more than two channels, centre levels with
  // three front channels, and surround levels with surround channels.
  if (acmod > 2) put(out, m.dmixmod, 2);
  if (a52::three_front_channels(c.acmod)) {
    put(out, m.ltrtcmixlev, 3);
    put(out, m.lorocmixlev, 3);
  }
  if (a52::has_surround(c.acmod)) {
    put(out, m.ltrtsurmixlev, 3);
    put(out, m.lorosurmixlev, 3);
  }
  if (c.lfe) put_optional(out, m.lfemixlevcod, 5);
  // Dependent substreams carry only the downmix levels; everything below belongs to independent
  // substreams.
  if (!independent) return;

  put_optional(out, m.pgmscl, 6);
  // acmod 0 is dual mono, so its second channel has its own scale.
  if (acmod == 0) put_optional(out, m.pgmscl2, 6);
  put_optional(out, m.extpgmscl, 6);
  put(out, m.mixdef, 2);
  switch (m.mixdef) {
    case 1: write_premix(out, m.premix); break;
    case 2: put(out, m.mixdata, 12); break;
    case 3: write_mixdef3(out, m); break;
    default: break;
  }
  if (acmod < 2) {
    write_pan(out, m.paninfo);
    if (acmod == 0) write_pan(out, m.paninfo2);
  }
  put_flag(out, m.blkmixcfginfo.has_value());
  if (m.blkmixcfginfo) {
    const auto& entries = *m.blkmixcfginfo;
    // With one block, a single 5-bit code is written without a per-block flag, and an empty entry
    // becomes 0.
    if (c.numblkscod == 0) {
      put(out, entries[0].value_or(0), 5);
    } else {
      // Each block gets a flag and then, if set, a 5-bit code; there are as many entries as
      // blocks_of returns.
      for (int b = 0; b < detail::blocks_of(c.numblkscod); ++b) put_optional(out, entries[static_cast<std::size_t>(b)], 5);
    }
  }
}

void write_informational(BitWriter& out, const FrameConfig& c, const meta::BsiInfo& info) {
  const auto acmod = static_cast<unsigned>(c.acmod);
  put(out, info.bsmod, 3);
  put_flag(out, info.copyrightb);
  put_flag(out, info.origbs);
  // Surround and headphone modes apply only to 2/0, and dsurexmod only to acmod 6 and 7.
  if (acmod == 2) {
    put(out, info.dsurmod, 2);
    put(out, info.dheadphonmod, 2);
  }
  if (acmod >= 6) put(out, info.dsurexmod, 2);
  syntax::write_audio_production(out, info.audprodi, true);
  if (acmod == 0) syntax::write_audio_production(out, info.audprodi2, true);
  // Sample-rate codes 3 and above are the reduced rates sent through fscod2, which carry no
  // sourcefscod.
  if (static_cast<unsigned>(c.sample_rate) < 3) put_flag(out, info.sourcefscod);
}

}  // namespace

void write_extended_mix_metadata(const meta::MixMetadata& mix, BitWriter& out) {
  // mixdata2 and mixdata3 each take a flag, so a payload with neither is 2 bits long.
  put_flag(out, mix.mixdata2.has_value());
  if (mix.mixdata2) {
    const meta::MixData2& d = *mix.mixdata2;
    write_premix(out, d.premix);
    // Seven scales, each a flag plus 4 bits.
    for (const auto* scale : {&d.extpgmlscl, &d.extpgmcscl, &d.extpgmrscl, &d.extpgmlsscl, &d.extpgmrsscl,
                              &d.extpgmlfescl, &d.dmixscl}) {
      put_optional(out, *scale, 4);
    }
    put_flag(out, d.addche);
    if (d.addche) {
      put_optional(out, d.extpgmaux1scl, 4);
      put_optional(out, d.extpgmaux2scl, 4);
    }
  }
  put_flag(out, mix.mixdata3.has_value());
  if (mix.mixdata3) {
    const meta::MixData3& d = *mix.mixdata3;
    put(out, d.spchdat, 5);
    put_flag(out, d.addspchdat.has_value());
    if (d.addspchdat) {
      put(out, d.addspchdat->spchdat1, 5);
      put(out, d.addspchdat->spchan1att, 2);
      put_flag(out, d.addspchdat->addspdat1.has_value());
      if (d.addspchdat->addspdat1) {
        put(out, d.addspchdat->addspdat1->spchdat2, 5);
        put(out, d.addspchdat->addspdat1->spchan2att, 3);
      }
    }
  }
}

namespace detail {

void write_bsi(BitWriter& out, const FrameConfig& c, int words, const FrameSyntax& frame) {
  const auto acmod = static_cast<unsigned>(c.acmod);
  const bool independent = c.strmtyp == StreamType::kIndependent;
  const auto rate = static_cast<unsigned>(c.sample_rate);

  put(out, a52::kSyncWord, 16);
  put(out, c.strmtyp, 2);
  put(out, c.substreamid, 3);
  // frmsiz is the frame length in 16-bit words minus one; for example, 768 words are sent as 767.
  put(out, words - 1, 11);
  // Reduced rates set fscod to 3 and send fscod2 in place of numblkscod, which the syntax then
  // takes to mean six blocks.
  if (rate >= 3) {
    put(out, 3, 2);
    put(out, rate - 3, 2);  // fscod2: 24, 22.05, 16 kHz
  } else {
    put(out, rate, 2);
    put(out, c.numblkscod, 2);
  }
  put(out, acmod, 3);
  put_flag(out, c.lfe);
  put(out, kBsid, 5);
  put(out, c.dialnorm, 5);

  // A dependent substream of a programme with compr carries the programme's
  // word, so that a decoder applies it to every channel of the programme.
  // Without compr, compre marks the last dependent of the programme (the
  // decoder tells the two apart by the programme's independent substream).
  const FrameMetadata& m = frame.metadata;
  if (independent || m.compr) {
    put_flag(out, m.compr.has_value());
    if (m.compr) put(out, *m.compr, 8);
  } else {
    put_flag(out, c.last_dependent);
    if (c.last_dependent) put(out, 0, 8);
  }
  if (acmod == 0) {
    put(out, c.dialnorm2.value_or(0), 5);
    // compr2 is written only in an independent substream, even when the metadata holds a value.
    const bool compr2 = independent && m.compr2.has_value();
    put_flag(out, compr2);
    if (compr2) put(out, *m.compr2, 8);
  }
  // chanmap belongs to dependent substreams only.
  if (!independent) {
    put_flag(out, c.chanmap.has_value());
    if (c.chanmap) put(out, *c.chanmap, 16);
  }

  put_flag(out, c.mix_metadata.has_value());
  if (c.mix_metadata) write_mix_metadata(out, c, *c.mix_metadata);
  put_flag(out, c.bsi.has_value());
  if (c.bsi) write_informational(out, c, *c.bsi);

  // convsync is present only in independent substreams whose frames have fewer than six blocks.
  if (independent && c.numblkscod != 3) put_flag(out, frame.convsync);
  put_flag(out, c.oba_complexity_index.has_value());
  // When present, addbsi adds 6 + 16 bits: the length field, a byte of 1, then the index.
  if (c.oba_complexity_index) {
    put(out, 1, 6);  // addbsil: two bytes follow
    put(out, 1, 8);
    put(out, *c.oba_complexity_index, 8);
  }
}

}  // namespace detail
}  // namespace ac3::eac3
