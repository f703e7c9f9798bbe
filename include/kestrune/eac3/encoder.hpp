// The E-AC-3 substream encoder: one syncframe of PCM (1, 2, 3 or 6 audio
// blocks of 256 samples per channel) in, one A/52 Annex E syncframe out; its
// configuration, the configuration check, the frame's dynamic-range words
// and the silent frame.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrune/ac3/types.hpp"
#include "kestrune/meta/bsi.hpp"
#include "kestrune/meta/dynamic_range.hpp"

namespace ac3::verify {
struct Eac3SubstreamTrace;
}

namespace ac3::eac3 {

namespace detail {
struct EncoderState;
struct EncoderAccess;
}

// Long-term average of a variable frame size.
struct VbrAverage {
  std::uint32_t kbps = 0;
  std::uint32_t window = 32;  // frames
};

// Variable frame size; its presence in FrameConfig selects it.
struct VbrConfig {
  // Quality level 0..1 that sets the SNR offset when no average is given.
  double quality = 0.5;
  std::optional<std::uint32_t> min_kbps;  // floor of the frame size, as a bit rate
  std::optional<std::uint32_t> max_kbps;  // ceiling of the frame size, as a bit rate
  // The rate the bandwidth and tool decisions assume; absent: the average,
  // else the maximum, else 192.
  std::optional<std::uint32_t> nominal_kbps;
  std::optional<VbrAverage> average;
};

// Plain configuration record of one substream, copied into the encoder at
// construction. It is checked by every encode_frame call, never at
// construction. A bit rate converts to a frame of floor(floor(blocks x kbps
// x 256000 / rate_Hz) / 16) words, 1..2048.
struct FrameConfig {
  SampleRate sample_rate = SampleRate::k48000;  // 24, 22.05, 16 kHz need numblkscod 3
  std::uint32_t bitrate_kbps = 192;             // constant frame size; ignored with vbr
  std::optional<VbrConfig> vbr;
  Acmod acmod = Acmod::k2_0;
  bool lfe = false;
  std::int32_t numblkscod = 3;  // 0..3: 1, 2, 3 or 6 blocks per syncframe
  std::int32_t dialnorm = 31;   // 1..31
  std::optional<std::int32_t> dialnorm2;  // 1..31, required for 1+1
  std::int32_t chbwcod = -1;    // 0..60, or negative: chosen per frame
  // Fast-gain code; above 7 acts as 7; negative: code 4.
  std::int32_t fgaincod = -1;
  StreamType strmtyp = StreamType::kIndependent;  // independent or dependent
  std::int32_t substreamid = 0;                   // 0..7
  std::optional<std::uint16_t> chanmap;  // custom channel map of a dependent substream
  bool last_dependent = false;           // the last dependent substream of its programme
  std::optional<meta::Profile> drc;        // dynrng words measured per block
  std::optional<meta::HeavyConfig> heavy;  // a compr word per frame, for the whole programme; independent only
  std::optional<meta::Profile> drc2;       // dynrng2, 1+1 only
  std::optional<meta::HeavyConfig> heavy2;  // compr2, 1+1 only
  std::optional<meta::MixMetadata> mix_metadata;  // Annex E mixing metadata to write
  std::optional<meta::BsiInfo> bsi;               // informational metadata to write
  bool auto_tools = false;  // coupling, spectral extension (and AHT at six blocks) decided per frame
  bool coupling = false;
  std::int32_t cplbegf = -1;  // negative: chosen; above 15 acts as 15
  bool enhanced = false;      // enhanced coupling in place of standard coupling
  bool spx = false;
  std::int32_t spxbegf = -1;  // negative: chosen; above 7 acts as 7
  bool spx_atten = true;
  std::int32_t spxattencod = -1;  // negative: 2; above 31 acts as 31
  bool aht = false;               // adaptive hybrid transform; six blocks
  std::int32_t gaqmod = -1;       // negative: chosen per channel
  // Transient locations for the decoder's pre-noise processing, which
  // replaces the audio before each transient with earlier audio (three- and
  // six-block frames: the processing reaches further back than a shorter
  // frame before it; the first frame signals it without one); adds a frame
  // of hold-back to the latency.
  bool transient_prenoise = false;
  bool fast_mdct = true;  // factored transforms, four long blocks at a time
  // 1: search bit-allocation code sets for constant-bit-rate frames.
  std::uint8_t bit_allocation_search = 0;
  bool dither = true;  // dithflag may be set
  std::optional<std::int32_t> oba_complexity_index;  // 1..16, written in addbsi
  // Caller-owned trace, cleared and refilled by every encode_frame call.
  verify::Eac3SubstreamTrace* trace = nullptr;
};

// The dynamic-range words of one frame (A/52 §7.7).
struct FrameMetadata {
  std::array<std::uint8_t, 6> dynrng{};  // one word per block; past the block count unread
  std::optional<std::uint8_t> compr;
  std::array<std::uint8_t, 6> dynrng2{};  // second programme of 1+1
  std::optional<std::uint8_t> compr2;
  friend bool operator==(const FrameMetadata&, const FrameMetadata&) = default;
};

// The configuration check every encode runs, first failure first:
// kInvalidSubstream (block count, reduced rates, aht with fewer than six
// blocks), kInvalidBitrate (frame size), kInvalidDialnorm (dialnorm2 of
// 1+1), kInvalidSubstream (substreamid, strmtyp), kInvalidObjectAudio,
// kInvalidSubstream / kInvalidChannelMap (chanmap, heavy on a dependent),
// kInvalidMixLevel (a downmix code or lfemixlevcod that does not fit its
// field or is reserved: meta::valid_downmix_codes), kInvalidBsi (any other
// mixing-metadata value that does not fit, meta::valid_mix_metadata, or
// block mixing entries the block count cannot carry as given: entry 0
// absent with one block, an entry past the block count), kInvalidBsi
// (informational metadata that does not fit: meta::valid_eac3_bsi_info;
// then a chbwcod above 60 or an acmod above 7, which do not fit their
// fields), and last kInvalidBitrate when the frame
// size (with variable frame size: the maximum, when no average is set)
// cannot hold the configuration's smallest frame: the narrowest bandwidth,
// the coarsest exponents and no optional side information, with the
// metadata the configuration writes (and with transient_prenoise the first
// frame's transproce and a flag per full-bandwidth channel). A
// configuration that passes never has a frame fail for lack of room, save
// for aux bytes that the frame cannot hold.
[[nodiscard]] std::expected<void, FrameError> validate_frame_config(const FrameConfig& config);

// The first of validate_frame_config's block-count rules that `config`
// breaks, in words, or nothing when it keeps them: "numblkscod must be
// 0..3, not 4", "24 kHz needs six blocks a frame (numblkscod 3), not
// numblkscod 1" (22.05 and 16 kHz likewise), "aht needs six blocks a frame
// (numblkscod 3), not numblkscod 2". Every frame of a configuration it names
// fails with kInvalidSubstream.
[[nodiscard]] std::optional<std::string> block_count_refusal(const FrameConfig& config);

// Encodes one substream syncframe per call. Move-only; the state carried
// from frame to frame (sample history, transient detectors, dynamic-range
// controllers, syncframe position, bandwidth and SNR-offset memory) lives in
// a private record.
class FrameEncoder {
 public:
  explicit FrameEncoder(const FrameConfig& config);
  FrameEncoder(FrameEncoder&& other) noexcept;
  FrameEncoder& operator=(FrameEncoder&& other) noexcept;
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;
  ~FrameEncoder();

  const FrameConfig& config() const noexcept;
  // Full-bandwidth channels of acmod plus the LFE: the spans encode_frame reads.
  int channel_count() const noexcept;
  // 256 x {1, 2, 3, 6}[numblkscod & 3]: the samples each span must hold.
  int samples_per_frame() const noexcept;
  // {samples_per_frame(), 256, 0, samples_per_frame() with transient_prenoise, else 0}.
  LatencyBudget latency() const noexcept;
  int latency_samples() const noexcept;

  // One syncframe from `channels` (at least channel_count() spans of at
  // least samples_per_frame() samples, full-bandwidth channels in acmod
  // order, the LFE last), the frame's dynamic-range words and `aux` bytes
  // carried in block 0's skip field (under 512). Fewer or shorter spans give
  // kInvalidChannelMap and aux of 512 bytes or more kInvalidObjectAudio,
  // both before anything changes. A frame whose side information does not
  // fit as decided is coded with less of it (no delta bit allocation,
  // coarser exponents, cheaper tool parameters, a narrower bandwidth) until
  // it fits; aux bytes that not even the smallest frame can hold give
  // kInvalidObjectAudio.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, FrameError> encode_frame(
      std::span<const std::span<const float>> channels, const FrameMetadata& metadata,
      std::span<const std::uint8_t> aux);
  // The same with the dynamic-range words measured by the encoder's own
  // controllers from the PCM.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, FrameError> encode_frame(
      std::span<const std::span<const float>> channels, std::span<const std::uint8_t> aux);

 private:
  // The access-unit encoder saves and restores the kept state around a unit.
  friend struct detail::EncoderAccess;
  std::unique_ptr<detail::EncoderState> state_;
};

// One syncframe that decodes to silence, for a constant-bit-rate
// configuration: every exponent 24, no mantissas, the configuration's bsi
// and the aux bytes in block 0. kInvalidBitrate with vbr set.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FrameError> build_silent_frame(
    const FrameConfig& config, std::span<const std::uint8_t> aux);

}  // namespace ac3::eac3
