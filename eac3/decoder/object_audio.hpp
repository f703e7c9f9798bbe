// Object audio in E-AC-3 substreams: the EMDF containers carried in the
// audio blocks' skip fields (object audio metadata and joint object coding
// payloads), and the reconstruction of the objects from the decoded bed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kestrune/ac3/bits.hpp"
#include "kestrune/ac3/decoder_records.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/joc.hpp"

namespace ac3::eac3_decoder_detail {

// What one substream gathers from its skip fields.
struct SkipFieldObjects {
  std::array<std::uint8_t, 511> skip_bytes{};  // the current block's skip field
  std::vector<std::uint8_t> joc_bytes;        // the first JOC payload met; cleared per substream

  void start_substream() noexcept { joc_bytes.clear(); }
};

// Reads the `skipl` bytes of a block's skip field from the reader's current
// bit position (not necessarily a byte boundary) and, while the substream
// has no object metadata yet, reads the EMDF container they hold: an OAMD
// payload replaces the substream's object metadata, the first JOC payload is
// kept, the others are reported through the configuration's event callback.
// Every payload id goes into the report. A damaged or absent container ends
// the processing of this skip field and is no error of the substream.
void take_skip_field(BitReader& reader, int skipl, int block, SkipFieldObjects& gathered,
                     DecodedSubstream& substream, const DecoderConfig& config);

// Reconstructs the substream's objects from its bed when it carries object
// metadata and a JOC payload whose object count matches the metadata's, for
// five bed channels, in a six-block 3/2 substream: the bed is the decoded
// channels 0 to 4 (L, C, R, Ls, Rs; the LFE never takes part). Otherwise the
// substream keeps its metadata and has no object audio, and `state` is left
// as it was. `state` is created on first use.
void reconstruct_objects(DecodedSubstream& substream, std::span<const std::uint8_t> joc_bytes,
                         std::unique_ptr<oba::joc::ReconstructionState>& state, const DecoderConfig& config);

}  // namespace ac3::eac3_decoder_detail
