// Scanning a whole AC-3 or E-AC-3 elementary stream held in memory: its
// access units, programmes, channel layout and the syntax values a muxer
// needs, without decoding audio. Unit spans view the caller's input and stay
// valid only while the caller keeps it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "kestrune/ac3/framing.hpp"
#include "kestrune/ac3/types.hpp"
#include "kestrune/io/frame_header.hpp"

namespace ac3::io {

// The bed of an associated independent substream (substreamid 1, 2 or 3),
// from its first syncframe.
struct SubstreamService {
  bool present = false;
  std::int32_t bsmod = 0;
  bool bsmod_present = false;
  Acmod acmod = Acmod::k2_0;
  bool lfe = false;
  bool mix_metadata = false;
};

// One programme: an independent substream (or an AC-3 core standing in for
// one) with the dependent substreams that extend it.
struct ScannedProgramme {
  std::int32_t substreamid = 0;
  Acmod acmod = Acmod::k2_0;  // of the programme's first independent substream
  bool lfe = false;
  std::int32_t channels = 0;  // of the channel map, a pair bit counting two
  std::int32_t bsid = 0;
  std::int32_t bsmod = 0;
  std::uint64_t substreams_per_unit = 0;  // syncframes of the first access unit
  std::optional<std::int32_t> oba_complexity_index;
  std::vector<ByteSpan> access_units;
};

// Every scalar describes the first programme (the lowest substreamid).
struct ScannedStream {
  StreamKind kind = StreamKind::kAc3;
  SampleRate sample_rate = SampleRate::k48000;  // of the stream's first syncframe
  // E-AC-3: of the latest independent substream (or AC-3 syncframe) of the
  // first programme.
  Acmod acmod = Acmod::k2_0;
  bool lfe = false;
  std::int32_t channels = 0;
  std::vector<ByteSpan> access_units;  // the first programme's
  std::vector<std::uint32_t> access_unit_samples;
  std::uint64_t substreams_per_unit = 0;
  std::vector<ScannedProgramme> programmes;  // in increasing substreamid
  std::int32_t bsid = 0;
  std::int32_t bsmod = 0;
  std::int32_t bit_rate_code = 0;  // AC-3 only
  std::optional<std::int32_t> oba_complexity_index;
  bool bsmod_present = false;
  std::int32_t dsurmod = 0;
  bool mix_metadata = false;
  std::uint8_t independent_substreams = 0;  // bit n: substreamid n seen (E-AC-3)
  std::array<SubstreamService, 3> associated_substreams{};  // substreamid 1, 2, 3
  // Chanmap-style mask of the first programme's first access unit.
  std::uint16_t channel_map = 0;
};

// `bytes` is a whole stream: syncframes back to back from its first byte to
// its last, each as long as its own header says. AC-3 syncframes (bsid
// 0..10), with or without E-AC-3 dependent substreams after them, make an
// AC-3 stream. A stream that starts with an E-AC-3 syncframe (bsid 16), or
// holds an independent E-AC-3 substream anywhere, is an E-AC-3 stream: its
// AC-3 syncframes are units of programme 0, six blocks each, as an E-AC-3
// decoder takes them.
[[nodiscard]] std::expected<ScannedStream, ScanError> scan(ByteSpan bytes);

}  // namespace ac3::io
