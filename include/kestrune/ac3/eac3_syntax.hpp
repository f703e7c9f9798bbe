// Readers of the frame-level syntax of an E-AC-3 syncframe (A/52 Annex E):
// the syncinfo and bit stream information, and the audio frame element that
// precedes the first audio block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "kestrune/ac3/bits.hpp"
#include "kestrune/ac3/types.hpp"
#include "kestrune/meta/bsi.hpp"

namespace ac3 {

// Syncinfo and bsi of one E-AC-3 syncframe. Whatever the syntax does not read
// stays zero, false or absent.
struct SubstreamHeader {
  eac3::StreamType strmtyp = eac3::StreamType::kIndependent;
  std::int32_t substreamid = 0;  // 0..7
  std::int32_t bsid = 0;         // 11..16
  std::int32_t bsmod = 0;        // from the informational metadata; 0 without it
  std::int32_t frame_words = 0;  // frmsiz + 1: 16-bit words in the syncframe, 1..2048
  SampleRate sample_rate = SampleRate::k48000;
  std::int32_t numblkscod = 0;   // 0..3; 3 whenever fscod is 3
  Acmod acmod = Acmod::kDualMono;
  bool lfe = false;
  std::int32_t dialnorm = 0;     // as coded, 0 included
  // As coded. In a dependent substream compre and compr mean one of two
  // things, which the header alone cannot tell: when the independent
  // substream of the programme carries compr, they carry the programme's
  // compression word; otherwise compre marks the last dependent substream of
  // the programme and compr means nothing (Eac3Decoder decides which).
  bool compre = false;
  std::optional<std::uint8_t> compr;       // with compre
  std::optional<std::uint16_t> chanmap;    // dependent substreams with chanmape only
  std::optional<std::int32_t> dialnorm2;   // exactly when acmod is 1+1
  std::optional<std::uint8_t> compr2;      // 1+1 with compr2e
  std::optional<meta::MixMetadata> mix_metadata;  // mixmdate
  std::optional<meta::BsiInfo> bsi_info;          // infomdate
};

// The audio frame element in expanded form: strategies and flags per block
// and per channel slot, whether the syncframe coded them per block or per
// frame. Channel slots are the full-bandwidth channels in acmod order; block
// slots are the syncframe's audio blocks.
struct AudioFrameInfo {
  bool expstre = true;  // read only with six blocks
  bool ahte = false;    // read only with six blocks
  std::int32_t snroffststr = 0;  // 0 per frame, 1 per block, 2 per block and channel
  bool transproce = false;
  bool blkswe = false;
  bool dithflage = false;
  bool bamode = false;
  bool frmfgaincode = false;
  bool dbaflde = false;
  bool skipflde = false;
  std::int32_t frmcsnroffst = 0;  // snroffststr 0
  std::int32_t frmfsnroffst = 0;  // snroffststr 0
  std::array<std::array<std::uint8_t, 6>, 6> chexpstr{};  // [block][channel], ExpStrategy codes
  std::array<std::uint8_t, 6> lfeexpstr{};                // per block: 0 reuse, 1 new
  std::array<std::uint8_t, 6> cplstre{};
  std::array<std::uint8_t, 6> cplinu{};
  std::array<std::uint8_t, 6> cplexpstr{};                // written for blocks with coupling in use
  // Per channel slot; -1 where no attenuation code was sent.
  std::array<std::int32_t, 6> spxattencod{-1, -1, -1, -1, -1, -1};
  // Per channel slot; slot nfchans holds the LFE channel's flag.
  std::array<std::uint8_t, 6> chahtinu{};
  bool cplahtinu = false;
  std::array<std::uint8_t, 6> chintransproc{};
  std::array<std::int32_t, 6> transprocloc{};  // 10-bit code per channel slot
  std::array<std::int32_t, 6> transproclen{};  // 8-bit code per channel slot
};

// Audio blocks per syncframe for numblkscod 0..3 (taken modulo 4).
int eac3_blocks_per_syncframe(int numblkscod) noexcept;

// The syncinfo and bsi from the first bit of a syncframe of `frame_bytes`
// bytes; on success the reader stands where the audio frame element begins.
// Fails with kBadSyncWord, kReservedValue (strmtyp 3, fscod2 3), kTruncated
// (the frame size disagrees with frame_bytes) or kUnsupported (bsid outside
// 11..16). Bits past the end read as zero and set the reader's overrun flag.
[[nodiscard]] std::expected<SubstreamHeader, DecodeError> read_substream_header(BitReader& reader,
                                                                              std::size_t frame_bytes);

// audprodie and, when set, mixlevel, roomtyp (3 read as 0) and adconvtyp.
[[nodiscard]] std::optional<meta::AudioProductionInfo> read_audio_production_info(BitReader& reader);

// A 1-bit flag and, when it is set, a 4-bit value.
[[nodiscard]] std::optional<std::uint32_t> read_optional_scale(BitReader& reader);

// The audio frame element after bsi, for a syncframe of `blocks` audio
// blocks (1, 2, 3 or 6); on success the reader stands at audio block 0.
// Fails only on snroffststr 3 (kReservedValue).
[[nodiscard]] std::expected<AudioFrameInfo, DecodeError> read_audio_frame(BitReader& reader,
                                                                        const SubstreamHeader& header, int blocks);

}  // namespace ac3
