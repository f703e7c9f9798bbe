// Caller-owned trace records that an encoder and a decoder fill while coding
// the same syncframe, block by block and stream by stream, so that the two can
// be compared field by field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kestrune/ac3/bitalloc.hpp"

namespace ac3::verify {

// One coded stream of one AC-3 audio block.
struct StreamTrace {
  // Decoded exponent of every bin from 0 to the stream's end bin; the
  // coupling channel's bins below its start bin read 24.
  std::vector<std::uint8_t> exponents;
  std::vector<std::uint8_t> baps;  // same bins; 0 below the coupling start bin
  DeltaBitAllocation delta;        // in force for the block; nseg 0 when none
  std::int32_t snr_offset = 0;     // ((csnroffst - 15) * 16 + fsnroffst) * 4; decoders only
  std::array<std::int32_t, 50> mask{};  // masking curve per band; decoders only
  // Decoders only: the value every bin decoded to, before rematrixing and
  // dynamic range: a mantissa, or dither, times its exponent's scale. The
  // bins of `baps`, and for a coupled channel on to the end of the
  // coupling range, as decoupled. A bin is exactly 0 when its mantissa is
  // and it takes no dither.
  std::vector<double> coefficients;
};

// One AC-3 audio block.
struct BlockTrace {
  bool reached = false;                  // writing or reading the block began
  bool bit_allocation_computed = false;  // `streams` holds the block's allocation
  std::uint64_t bit_offset = 0;          // first bit of the block, from the sync word
  std::uint8_t deltbaie = 0;
  // Channel-slot order: full-bandwidth channels, then the LFE, then the
  // coupling channel.
  std::vector<StreamTrace> streams;
};

// One AC-3 syncframe.
struct FrameTrace {
  std::int32_t fullbw_channels = 0;
  std::int32_t channels = 0;  // full-bandwidth channels plus the LFE
  std::array<BlockTrace, 6> blocks{};

  // Back to the empty frame; the outer stream vectors keep their capacity.
  void clear() noexcept;
};

// One coded stream of one E-AC-3 audio block.
struct Eac3StreamTrace {
  // The stream's coded bins, start_bin to endmant, in force for the block:
  // element k is bin start_bin + k.
  std::vector<std::uint8_t> exponents;
  std::vector<std::uint8_t> baps;
  DeltaBitAllocation delta;
  std::int32_t start_bin = 0;  // 0, or cplstrtmant for the coupling channel
  std::int32_t endmant = 0;    // exclusive
  std::uint8_t ahtinu = 0;
  std::int32_t chgaqmod = 0;              // block 0 only
  std::vector<std::uint8_t> aht_gains;    // block 0 only
  std::int32_t snr_offset = 0;            // decoders only
  std::array<std::int32_t, 50> mask{};    // decoders only
};

// One full-bandwidth channel of one E-AC-3 audio block.
struct Eac3ChannelTrace {
  std::uint8_t blksw = 0;
  std::uint8_t chincpl = 0;
  std::vector<double> cplco;           // standard coupling: one per sub-band
  std::vector<std::int32_t> ecplamp;   // enhanced coupling: one per band
  std::vector<std::int32_t> ecplangle;
  std::vector<std::int32_t> ecplchaos;
  std::uint8_t ecpltrans = 0;
  std::uint8_t chinspx = 0;
  std::vector<double> spxco;  // one per spectral-extension band
  std::int32_t spxblnd = 0;
};

// One E-AC-3 audio block.
struct Eac3BlockTrace {
  bool reached = false;
  bool bit_allocation_computed = false;
  std::uint64_t bit_offset = 0;  // first bit of the audblk syntax, from the sync word
  std::uint8_t deltbaie = 0;
  std::uint8_t cplinu = 0;
  std::uint8_t ecplinu = 0;
  std::int32_t cplstrtmant = 0;
  std::int32_t cplendmant = 0;  // exclusive
  std::uint8_t spxinu = 0;
  std::int32_t spx_start_bin = 0;
  std::int32_t spx_end_bin = 0;  // exclusive
  std::int32_t spx_copy_start_bin = 0;
  // Channel-slot order: full-bandwidth channels, then the LFE, then the
  // coupling channel.
  std::vector<Eac3StreamTrace> streams;
  std::vector<Eac3ChannelTrace> channel_records;  // one per full-bandwidth channel
};

// One E-AC-3 substream (one syncframe).
struct Eac3SubstreamTrace {
  std::uint8_t strmtyp = 0;
  std::int32_t substreamid = 0;
  std::int32_t blocks_per_syncframe = 6;
  std::int32_t fullbw_channels = 0;
  std::int32_t channels = 0;  // full-bandwidth channels plus the LFE
  bool transproce = false;
  // Per full-bandwidth channel, filled only when transproce.
  std::vector<bool> chintransproc;
  std::vector<std::int32_t> transprocloc;  // in samples (4 x the coded value)
  std::vector<std::int32_t> transproclen;
  std::array<Eac3BlockTrace, 6> blocks{};

  // Back to the empty substream; the outer vectors keep their capacity.
  void clear() noexcept;
};

// The substreams of one decoded E-AC-3 access unit, in decoding order.
struct Eac3AccessUnitTrace {
  std::vector<Eac3SubstreamTrace> records;  // high-water mark storage, never shrunk
  std::size_t used = 0;                     // the first `used` records form the unit

  std::span<const Eac3SubstreamTrace> substreams() const noexcept;
  // Entry `index` of `records`; the caller keeps the index in range.
  Eac3SubstreamTrace& substream(std::size_t index) noexcept;
  // Make `count` records current, growing the storage if needed, and clear them.
  void resize(std::size_t count);
  // The cleared record for the next substream; `first` opens a new unit.
  // The decoder opens one with each independent or convertible substream
  // and, with no record, with each AC-3 syncframe.
  Eac3SubstreamTrace& begin_substream(bool first);
};

// The fields an E-AC-3 trace comparison reports.
enum class Eac3Field : std::uint8_t {
  kSubstreamCount = 0,
  kStrmtyp = 1,
  kSubstreamid = 2,
  kBlocksPerSyncframe = 3,
  kTransproce = 4,
  kChintransproc = 5,
  kTransprocloc = 6,
  kTransproclen = 7,
  kBlockReached = 8,
  kBitOffset = 9,
  kBitAllocationComputed = 10,
  kStreamCount = 11,
  kFullBandwidthChannelCount = 12,
  kDeltbaie = 13,
  kCplinu = 14,
  kEcplinu = 15,
  kCplstrtmant = 16,
  kCplendmant = 17,
  kSpxinu = 18,
  kSpxStartBin = 19,
  kSpxEndBin = 20,
  kSpxCopyStartBin = 21,
  kStreamStartBin = 22,
  kEndmant = 23,
  kExponentCount = 24,
  kExponent = 25,
  kBapCount = 26,
  kBap = 27,
  kDeltnseg = 28,
  kDeltoffst = 29,
  kDeltlen = 30,
  kDeltba = 31,
  kAhtinu = 32,
  kChgaqmod = 33,
  kAhtGainCount = 34,
  kAhtGain = 35,
  kBlksw = 36,
  kChincpl = 37,
  kCplcoCount = 38,
  kCplco = 39,
  kEcplamp = 40,
  kEcplangle = 41,
  kEcplchaos = 42,
  kEcpltrans = 43,
  kEcplCoordinateCount = 44,
  kChinspx = 45,
  kSpxcoCount = 46,
  kSpxco = 47,
  kSpxblnd = 48,
};

// Short text naming the field; "unknown field" for a value outside the enumeration.
std::string_view describe(Eac3Field field) noexcept;

}  // namespace ac3::verify
