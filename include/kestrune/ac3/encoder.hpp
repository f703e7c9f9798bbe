// The AC-3 frame encoder: one frame of PCM (1536 samples per channel) in,
// one A/52 syncframe (bsid 8, or bsid 6 with the Annex D alternate bit
// stream information) out.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestrune/ac3/types.hpp"
#include "kestrune/meta/bsi.hpp"
#include "kestrune/meta/downmix.hpp"
#include "kestrune/meta/dynamic_range.hpp"

namespace ac3 {

namespace verify {
struct FrameTrace;
}
namespace detail {
struct Ac3EncoderState;
}

// Plain configuration record, copied into the encoder at construction. It is
// checked by every encode_frame call, never at construction.
struct EncoderConfig {
  // fscod: only 48, 44.1 and 32 kHz are AC-3 rates.
  SampleRate sample_rate = SampleRate::k48000;
  // One of the 19 nominal rates of A/52 Table 5.18.
  std::int32_t bitrate_kbps = 192;
  std::int32_t dialnorm = 31;  // 1..31
  // dialnorm2 of the second programme; required for dual mono only.
  std::optional<std::int32_t> dialnorm2;
  // chbwcod (0..60) of every uncoupled channel; negative: chosen per frame.
  std::int32_t chbwcod = -1;
  // Fast-gain code (0..7) of the first code set; negative: chosen from the
  // bit rate per channel.
  std::int32_t fgaincod = -1;
  Acmod acmod = Acmod::k2_0;
  bool lfe = false;
  // Coupling may be used; whether it is, is decided frame by frame.
  bool coupling = false;
  std::int32_t cplbegf = -1;  // negative: chosen by the encoder; above 15 acts as 15
  std::int32_t cplendf = -1;  // negative: chosen by the encoder; above 15 acts as 15
  // The transforms' fast path, and the four-block batch transform.
  bool fast_mdct = true;
  // Allows dithflag to be set; when false every dithflag is 0.
  bool dither = true;
  std::optional<meta::Profile> drc;       // a dynrng word for every block
  std::optional<meta::HeavyConfig> heavy;  // a compr word for every frame
  std::optional<meta::Profile> drc2;       // dynrng2; dual mono only
  std::optional<meta::HeavyConfig> heavy2;  // compr2; dual mono only
  // Written when the mode has three front channels; also the centre gain of
  // the downmixes the heavy-compression peak guard bounds.
  meta::CentreMixLevel cmixlev = meta::CentreMixLevel::kMinus4_5dB;
  // Written when the mode has surrounds; also the surround gain of the guard.
  meta::SurroundMixLevel surmixlev = meta::SurroundMixLevel::kMinus6dB;
  meta::BsiInfo bsi;
  // When present: bsid 6 with the Annex D fields in place of the time codes.
  std::optional<meta::AlternateBsi> alternate_bsi;
  // 0: none; 1 and 2: a search over bit-allocation code sets scored by the
  // noise-to-signal ratio (1) or the noise-to-mask ratio (2). Values above 2
  // act as 0.
  std::uint8_t bit_allocation_search = 0;
  // Caller-owned trace, cleared and refilled by every encode_frame call.
  verify::FrameTrace* trace = nullptr;
};

// The configuration check every encode_frame runs before it reads the PCM,
// first failure first: kInvalidBitrate (a bit rate outside Table 5.18, a
// sample rate other than 48, 44.1 or 32 kHz, an acmod above 7),
// kInvalidDialnorm (dialnorm, or the dialnorm2 that 1+1 needs, outside
// 1..31), kInvalidMixLevel (a cmixlev or surmixlev outside 0..2: code 3 is
// reserved), kInvalidBsi (bit stream information or alternate bit stream
// information whose values do not fit their fields or are reserved codes,
// meta::valid_bsi_info and meta::valid_alternate_bsi, a time code with the
// alternate syntax, a chbwcod above 60, a fgaincod above 7), and last
// kInvalidBitrate when the configuration's smallest frame cannot hold its
// side information. A configuration that passes has every frame code.
[[nodiscard]] std::expected<void, FrameError> validate_encoder_config(const EncoderConfig& config);

// Encodes one syncframe per call. Move-only; the state carried from frame to
// frame (sample history, transient detectors, dynamic-range controllers,
// frame-size accumulator, rate-control memory) lives in a private record.
class FrameEncoder {
 public:
  explicit FrameEncoder(const EncoderConfig& config);
  FrameEncoder(FrameEncoder&& other) noexcept;
  FrameEncoder& operator=(FrameEncoder&& other) noexcept;
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;
  ~FrameEncoder();

  const EncoderConfig& config() const noexcept;
  // Full-bandwidth channels plus the LFE.
  int channel_count() const noexcept;
  // Always {1536, 256, 0, 0}.
  LatencyBudget latency() const noexcept;
  // Always 1792.
  int latency_samples() const noexcept;

  // One syncframe from `channels`: one span of at least 1536 samples (full
  // scale +-1.0) per input channel in AC-3 order, the LFE last. Fewer spans
  // than channel_count(), or a shorter span, give kInvalidChannelMap. A
  // configuration whose smallest frame (narrowest bandwidth, coarsest
  // exponents, no coupling) cannot hold its side information gives
  // kInvalidBitrate on every call; for any other, every frame codes, a frame
  // whose side information does not fit being coded lighter until it does,
  // and one whose coding would leave a block of loud input without audio
  // coded lighter where that carries it.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, FrameError> encode_frame(std::span<const std::span<const float>> channels);

 private:
  std::unique_ptr<detail::Ac3EncoderState> state_;
};

}  // namespace ac3
