// Field-by-field comparison of an encoder's trace and a decoder's trace of
// the same AC-3 frame or E-AC-3 access unit. A comparison stops at the first
// place where the two part ways (the substream header, or the first audio
// block with any difference) and returns the differences there as rows; an
// empty result means the traces agree in everything compared. Rows read as
// one line of text each through `describe`, and a list of them as one text
// block through `report`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/verify/trace.hpp"

namespace ac3::verify {

// ---------------------------------------------------------------------------
// AC-3

// What an AC-3 mismatch row compares.
enum class Field : std::uint8_t {
  kBlockReached = 0,
  kBitOffset = 1,
  kStreamCount = 2,
  kDeltbaie = 3,
  kDeltnseg = 4,
  kDeltoffst = 5,
  kDeltlen = 6,
  kDeltba = 7,
  kBitAllocationComputed = 8,
  kExponentCount = 9,
  kExponent = 10,
  kBapCount = 11,
  kBap = 12,
};

// One difference between two AC-3 frame traces.
struct Mismatch {
  std::uint64_t frame = 0;
  std::int32_t block = -1;
  std::int32_t channel = -1;  // coded-stream index; -1 for the block as a whole
  std::int32_t index = -1;    // delta segment or element position; -1 otherwise
  Field field = Field::kBlockReached;
  std::int64_t encoder = 0;  // value in the first trace
  std::int64_t decoder = 0;  // value in the second trace

  friend bool operator==(const Mismatch&, const Mismatch&) = default;
};

// The rows of the first block where the two traces differ (or the single
// "block reached" row of the first block only one side reached); empty when
// they agree. The SNR offsets, masking curves and channel counts, which only
// a decoder records or which label rather than code, are not compared.
std::vector<Mismatch> compare(const FrameTrace& encoder, const FrameTrace& decoder, std::size_t frame);

// Short text naming the field; "unknown field" for a value outside the enumeration.
std::string_view describe(Field field) noexcept;

// One line without a line feed, e.g.
// "frame 12 block 3 channel 1: exponent[17] encoder=5 decoder=6". The two
// counts name the coded stream: an index below `full_bandwidth_channels` is
// a channel, below `channels_with_lfe` the LFE, any further one coupling.
std::string describe(const Mismatch& mismatch, int full_bandwidth_channels, int channels_with_lfe);

// The lines of all rows joined by single line feeds, none after the last.
std::string report(std::span<const Mismatch> mismatches, int full_bandwidth_channels, int channels_with_lfe);

// ---------------------------------------------------------------------------
// E-AC-3 (the fields are the values of Eac3Field, declared with the records)

// One difference between two E-AC-3 substream traces, or between the
// substream counts of two access units.
struct Eac3Mismatch {
  std::uint64_t frame = 0;
  std::int32_t substream = -1;  // position in the access unit
  std::int32_t block = -1;      // -1 in substream header rows
  // Coded-stream index in stream rows, full-bandwidth channel number in
  // channel rows (then `channel_is_number` is set); -1 otherwise.
  std::int32_t channel = -1;
  bool channel_is_number = false;
  // Channel number in transient pre-noise rows, segment in delta rows,
  // element position in element rows; -1 otherwise (and in count rows).
  std::int32_t index = -1;
  Eac3Field field = Eac3Field::kSubstreamCount;
  double encoder = 0.0;  // flags as 1 or 0, codes and counts as numbers
  double decoder = 0.0;

  // Field-wise; a NaN value makes two rows unequal, as it does two traces.
  friend bool operator==(const Eac3Mismatch&, const Eac3Mismatch&) = default;
};

// The header rows of the substream, or the rows of its first block with a
// difference, or nothing. `substream` is only copied into the rows. SNR
// offsets, masking curves and the two channel counts are not compared.
std::vector<Eac3Mismatch> compare(const Eac3SubstreamTrace& encoder, const Eac3SubstreamTrace& decoder,
                                  std::size_t frame, int substream);

// One "substreams in the access unit" row when the units hold different
// numbers of substreams; otherwise the rows of the first substream position
// whose traces differ, or nothing.
std::vector<Eac3Mismatch> compare(const Eac3AccessUnitTrace& encoder, const Eac3AccessUnitTrace& decoder,
                                  std::size_t frame);

// One line without a line feed, e.g.
// "frame 40 substream 1 block 2 channel 0: exponent[33] encoder=12 decoder=13".
// Whole values print as integers, others with six decimals.
std::string describe(const Eac3Mismatch& mismatch, int full_bandwidth_channels, int channels_with_lfe);

// The lines of all rows joined by single line feeds, none after the last;
// each row's coded streams are named from the channel counts of its
// substream in `trace` (both 0 when the trace has no such substream).
std::string report(std::span<const Eac3Mismatch> mismatches, const Eac3AccessUnitTrace& trace);

}  // namespace ac3::verify
