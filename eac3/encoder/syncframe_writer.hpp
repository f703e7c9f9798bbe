// The E-AC-3 syncframe writer (A/52 Annex E syntax): syncinfo, bsi, audfrm,
// the audio blocks, and the closing auxdatae, crcrsv and crc2.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "eac3/encoder/frame_syntax.hpp"
#include "foundations/encoding/syncframe_tail.hpp"
#include "kestrune/ac3/bits.hpp"
#include "kestrune/meta/bsi.hpp"
#include "kestrune/verify/trace.hpp"

namespace ac3::eac3 {

// Bits after the mantissas that every syncframe ends with: auxdatae,
// crcrsv and crc2.
inline constexpr int kClosingBits = ac3::encoding::kSyncframeClosingBits;
// The skip field's length is 9 bits.
inline constexpr std::size_t kMaxAuxBytes = 511;

// Everything of the syncframe up to (not including) auxdatae: syncinfo with
// frmsiz = words - 1, bsi, audfrm and every audio block with its skip field
// and mantissas. Fills `trace` (when not null) as it goes. Every value of
// `frame` must already fit its field.
void write_syncframe(BitWriter& out, const FrameConfig& config, int words, const FrameSyntax& frame,
                     std::span<const std::uint8_t> aux, verify::Eac3SubstreamTrace* trace);

// The mixdef 3 payload of the bsi (no length, no fill).
void write_extended_mix_metadata(const meta::MixMetadata& mix, BitWriter& out);

// A complete syncframe of exactly 2 x words bytes: kInvalidObjectAudio for
// aux of 512 bytes or more, kInvalidBitrate when the frame does not fit. The
// configuration's trace is filled as the frame is written, and cleared when
// it does not fit.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FrameError> assemble_syncframe(
    const FrameConfig& config, std::uint32_t words, const FrameSyntax& frame, std::span<const std::uint8_t> aux);

namespace detail {
// syncinfo and bsi.
void write_bsi(BitWriter& out, const FrameConfig& config, int words, const FrameSyntax& frame);
// audfrm.
void write_audfrm(BitWriter& out, const FrameConfig& config, const FrameSyntax& frame, bool aux);
// Audio block `block`.
void write_audblk(BitWriter& out, const FrameConfig& config, const FrameSyntax& frame, int block,
                  std::span<const std::uint8_t> aux, std::uint64_t frame_start, verify::Eac3SubstreamTrace* trace);
// What the syncframe spends on one slot's coding, split where a change of
// its runs or its own allocation alone can move it. `bits`: the slot's own
// fields (each new exponent set, absolute exponent and groups, with the gain
// range and bandwidth code a full-bandwidth channel sends beside it; its
// AHT flag while it has one run; its delta segments in each block) and the
// frame's SNR offset and fast-gain fields, whose form follows whether some
// channel has an offset or a gain code of its own. `signalling`: what the
// frame's other fields take from every slot's runs: per-block strategies or
// frame strategy codes, whether delta information is sent and in which
// blocks. Two states of the frame that differ only in one slot's coding and
// agree in `signalling` differ in length by the difference of that slot's
// `bits`.
struct SlotSideBits {
  std::int64_t bits = 0;
  std::uint32_t signalling = 0;
};
[[nodiscard]] SlotSideBits slot_side_bits(const FrameConfig& config, const FrameSyntax& frame, int slot) noexcept;
// A slot of one exponent run over `end` bins, every exponent at its largest
// (24) under `strategy`, covering every block: the cheapest exponents a
// channel can send, and those of silence.
[[nodiscard]] ChannelSyntax quiet_slot(int end, ExpStrategy strategy);
}  // namespace detail

}  // namespace ac3::eac3
