// The AC-3 frame decoder and the frame it decodes; the configuration and the
// records it fills are in decoder_records.hpp, shared with the E-AC-3 decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestrune/ac3/decoder_records.hpp"
#include "kestrune/ac3/output.hpp"
#include "kestrune/ac3/types.hpp"
#include "kestrune/meta.hpp"

namespace ac3 {

// One decoded syncframe.
struct DecodedFrame {
  SampleRate sample_rate = SampleRate::k48000;
  std::int32_t bitrate_kbps = 0;
  std::int32_t bsid = 0;
  std::int32_t bsmod = 0;
  Acmod acmod = Acmod::kDualMono;
  bool lfe = false;
  meta::BsiInfo bsi_info{};
  meta::AlternateBsi alternate_bsi{};  // bsid 6 only; zero otherwise
  std::int32_t dialnorm = 0;           // as coded
  std::optional<meta::CentreMixLevel> cmixlev;
  std::optional<meta::SurroundMixLevel> surmixlev;
  std::optional<std::uint8_t> compr;
  std::array<std::uint8_t, 6> dynrng{};  // the word in force in each block
  std::optional<std::int32_t> dialnorm2;  // 1+1 only
  std::optional<std::uint8_t> compr2;     // 1+1 only
  std::array<std::uint8_t, 6> dynrng2{};  // 1+1 only
  std::vector<std::array<bool, 6>> blksw;  // per full-bandwidth channel, per block
  // PCM, 1536 samples per channel, as the output stage leaves it; empty after
  // decode_frame_into and in metadata-only mode.
  std::vector<std::vector<float>> channels;
  DecodeError conceal_error = DecodeError::kTruncated;  // meaningful only when concealed
  bool conceal_muted = false;
  bool concealed = false;
};

// Decodes AC-3 syncframes of one stream, in order.
class FrameDecoder {
 public:
  FrameDecoder();
  // Throws std::invalid_argument with decoder_config_refusal's text for a
  // configuration it names.
  explicit FrameDecoder(const DecoderConfig& config);
  FrameDecoder(FrameDecoder&& other) noexcept;
  FrameDecoder& operator=(FrameDecoder&& other) noexcept;
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;
  ~FrameDecoder();

  // Delay the output stage adds: 63 samples for Lt/Rt with the phase-shift
  // filter, else 0.
  int output_latency_samples() const noexcept;

  // One syncframe (exactly) to PCM in the result's channels.
  [[nodiscard]] std::expected<DecodedFrame, DecodeError> decode_frame(std::span<const std::byte> frame);
  // The same with the PCM written into out: at least as many spans as the
  // frame has channels and as the output stage produces (six are always
  // enough), each of at least 1536 floats; fewer or shorter spans are
  // reported as kInvalidStream before anything is written.
  [[nodiscard]] std::expected<DecodedFrame, DecodeError> decode_frame_into(std::span<const std::byte> frame,
                                                             std::span<const std::span<float>> out);

  struct State;

 private:
  [[nodiscard]] std::expected<DecodedFrame, DecodeError> decode_frame_core(std::span<const std::byte> frame,
                                                             std::span<const std::span<float>> out);
  [[nodiscard]] std::expected<DecodedFrame, DecodeError> conceal(DecodeError error, std::span<const std::span<float>> out);

  std::unique_ptr<State> state_;
};

}  // namespace ac3
