// One syncframe's synchronisation and bit stream information as a muxer
// needs it, read without decoding audio and without checking any CRC.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "kestrune/ac3/framing.hpp"
#include "kestrune/ac3/types.hpp"

namespace ac3::io {

enum class StreamKind : std::uint8_t {
  kAc3 = 0,                   // AC-3 syncframes
  kEac3 = 1,                  // E-AC-3 syncframes
  kAc3CoreEac3Extension = 2,  // AC-3 syncframes extended by E-AC-3 dependent substreams (scanner only)
};

// Errors of frame-header reading and stream scanning.
enum class ScanError : std::uint8_t {
  kEmpty = 0,
  kLostSync = 1,
  kUnsupportedBsid = 2,
  kReservedValue = 3,
  kTruncated = 4,
  kUnsupportedStructure = 5,
};

std::string_view describe(ScanError error) noexcept;

// Raw syntax values of one syncframe; fields the syncframe does not carry
// hold 0, false or nothing.
struct FrameHeader {
  StreamKind kind = StreamKind::kAc3;
  std::uint64_t bytes = 0;  // syncframe length
  std::int32_t bsid = 0;
  std::int32_t bsmod = 0;
  bool bsmod_present = false;  // always for AC-3; infomdate for E-AC-3
  std::int32_t dsurmod = 0;    // only for 2/0
  SampleRate sample_rate = SampleRate::k48000;
  Acmod acmod = Acmod::kDualMono;
  bool lfe = false;
  std::int32_t dialnorm = 0;
  std::optional<std::uint8_t> compr;
  std::optional<std::int32_t> dialnorm2;  // dual mono only
  std::optional<std::uint8_t> compr2;     // dual mono only
  eac3::StreamType strmtyp = eac3::StreamType::kIndependent;
  std::int32_t substreamid = 0;
  std::int32_t numblkscod = 3;
  bool reduced_rate = false;  // fscod 3: 24, 22.05 or 16 kHz
  std::optional<std::uint16_t> chanmap;  // dependent substreams that carry one
  std::optional<std::int32_t> oba_complexity_index;
  bool mix_metadata = false;  // programme-level mixing metadata (independent substreams)
  std::int32_t bit_rate_code = 0;  // AC-3: frmsizecod / 2
  std::uint32_t bitrate_kbps = 0;  // AC-3: the nominal rate of that row

  // Full-bandwidth channels of acmod (dual mono counts 2) plus the LFE.
  std::int32_t coded_channels() const noexcept { return fullbw_channel_count(acmod) + (lfe ? 1 : 0); }
};

// Reads the header of the syncframe at the start of `bytes`; the span must
// reach the last bit of the bit stream information (for E-AC-3, the end of
// addbsi) and may run on past the syncframe. bsid 0..10 is read as AC-3,
// bsid 16 as E-AC-3.
[[nodiscard]] std::expected<FrameHeader, ScanError> read_frame_header(ByteSpan bytes) noexcept;

}  // namespace ac3::io
