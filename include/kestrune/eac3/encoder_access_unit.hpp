// The E-AC-3 access-unit encoder: the syncframes of every substream of up to
// eight programmes for one frame period, each programme an independent
// substream plus up to eight dependent substreams that widen it past 5.1;
// the planning that checks and normalises such a configuration, and the
// silent access unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrune/eac3/encoder.hpp"

namespace ac3::eac3 {

// One further programme of an access unit.
struct ProgrammeConfig {
  FrameConfig independent;
  std::vector<FrameConfig> dependents;  // transmission order, at most 8
};

// An access unit: the first programme, then further programmes.
struct AccessUnitConfig {
  // The first programme's independent substream; its sample rate and
  // numblkscod are those of the whole unit.
  FrameConfig independent;
  std::vector<FrameConfig> dependents;       // transmission order, at most 8
  std::vector<ProgrammeConfig> associated;  // at most 7
};

// The syncframes of one access unit, concatenated in transmission order.
struct AccessUnit {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> substream_bytes;  // length of each syncframe; they sum to bytes.size()

  std::size_t substream_count() const noexcept { return substream_bytes.size(); }
  // The bytes of substream i (i < substream_count()).
  std::span<const std::uint8_t> substream(std::size_t i) const noexcept;
};

// The normalised configurations of one programme (independent first):
// substreamid set, dependents marked kDependent with last_dependent on the
// last one, each dependent carrying the independent's drc and no heavy (its
// frames carry the programme's compr word when the independent has heavy).
// kInvalidSubstream (stream type, rate or block count not those of the unit,
// more than eight dependents), kInvalidDialnorm, any error of
// validate_frame_config, kInvalidBitrate when a dependent's rate cannot hold
// the programme's compr word beside its smallest frame, kTooManyChannels
// when the union of the substreams' channel locations names more than 16
// channels.
[[nodiscard]] std::expected<std::vector<FrameConfig>, FrameError> validate_programme(const ProgrammeConfig& programme,
                                                                                     std::int32_t substreamid,
                                                                                     SampleRate rate,
                                                                                     std::int32_t numblkscod);

// Every programme's normalised configurations, in programme order; the
// first programme takes substreamid 0, associated programme j takes j + 1.
// kInvalidSubstream for more than eight programmes, else the first
// programme error.
[[nodiscard]] std::expected<std::vector<std::vector<FrameConfig>>, FrameError> plan_access_unit(
    const AccessUnitConfig& config);

// block_count_refusal of the first substream configuration that has one
// (independent, dependents, then each associated programme's), prefixed
// with where it is: "dependents[1]: aht needs six blocks a frame
// (numblkscod 3), not numblkscod 2", "associated[0].independent: ...".
// Nothing when every substream keeps the block-count rules.
[[nodiscard]] std::optional<std::string> block_count_refusal(const AccessUnitConfig& config);

// The nominal size of an access unit in 16-bit words: the constant-bit-rate
// frame size of every substream added up (vbr not consulted).
[[nodiscard]] std::uint32_t access_unit_words(const AccessUnitConfig& config) noexcept;

// The most aux bytes (at most 511) that every access unit of `config`
// carries, whatever its audio: what the rate of the substream that carries
// them leaves beside that substream's smallest frame, the last step of its
// step-down ladder. 0 when the configuration does not plan.
[[nodiscard]] std::size_t aux_capacity(const AccessUnitConfig& config);

// Encodes one access unit per call with one FrameEncoder per substream.
// Every substream of a programme carries the programme's dynamic-range
// words, measured once per frame from the independent substream's channels;
// the aux bytes (an EMDF container) travel in the last substream of the
// first programme only. Move-only.
class AccessUnitEncoder {
 public:
  // Never fails: a configuration that does not plan is reported by every
  // encode_access_unit.
  explicit AccessUnitEncoder(const AccessUnitConfig& config);
  AccessUnitEncoder(AccessUnitEncoder&& other) noexcept;
  AccessUnitEncoder& operator=(AccessUnitEncoder&& other) noexcept;
  AccessUnitEncoder(const AccessUnitEncoder&) = delete;
  AccessUnitEncoder& operator=(const AccessUnitEncoder&) = delete;
  ~AccessUnitEncoder();

  // The configuration as given (not normalised).
  const AccessUnitConfig& config() const noexcept;
  // Input channel spans encode_access_unit reads: every substream's channels
  // in transmission order; 0 when the configuration does not plan.
  int channel_count() const noexcept;
  // frame_samples and transform_samples of the unit's independent
  // substream; holdback_samples the longest frame among the first
  // programme's substreams that set transient_prenoise.
  LatencyBudget latency() const noexcept;

  // One access unit from `channels` (channel_count() spans, grouped by
  // substream in transmission order, each holding its substream's
  // samples_per_frame()) and the `aux` bytes (under 512). Everything that
  // can be checked before coding is checked first: the configuration, aux
  // of 512 bytes or more (kInvalidObjectAudio), too few or too short spans
  // (kInvalidChannelMap). A unit that fails while its substreams are coded
  // returns that substream's error and leaves every substream encoder as it
  // was before the call.
  [[nodiscard]] std::expected<AccessUnit, FrameError> encode_access_unit(
      std::span<const std::span<const float>> channels, std::span<const std::uint8_t> aux);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An access unit that decodes to silence, one silent syncframe per
// substream of every programme (build_silent_frame of each normalised
// configuration), the aux bytes in the last substream of the first
// programme. Any error returns no bytes at all.
[[nodiscard]] std::expected<AccessUnit, FrameError> build_silent_access_unit(const AccessUnitConfig& config,
                                                                             std::span<const std::uint8_t> aux);

}  // namespace ac3::eac3
