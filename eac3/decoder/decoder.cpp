// The E-AC-3 decoder object: construction, moves, the latency queries, and
// the public entry points.
#include <utility>

#include "ac3/decoder_internal.hpp"
#include "eac3/decoder/decoder_state.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"

namespace ac3 {

Eac3Decoder::Impl::Impl(const DecoderConfig& c) : config(detail::normalised(c)), output_stage(c.output) {}

Eac3Decoder::Eac3Decoder() : Eac3Decoder(DecoderConfig{}) {}

Eac3Decoder::Eac3Decoder(const DecoderConfig& config) : impl_(std::make_unique<Impl>(config)) {}

Eac3Decoder::Eac3Decoder(Eac3Decoder&& other) noexcept = default;

Eac3Decoder& Eac3Decoder::operator=(Eac3Decoder&& other) noexcept {
  // Moving a decoder onto itself keeps it as it is.
  if (this != &other) {
    std::unique_ptr<Impl> previous = std::exchange(impl_, std::move(other.impl_));
    previous.reset();
  }
  return *this;
}

Eac3Decoder::~Eac3Decoder() = default;

int Eac3Decoder::latency_samples() const noexcept {
  if (!impl_) return 0;
  for (const auto& held : impl_->held_back)
    if (held) return 1536;
  return 0;
}

int Eac3Decoder::output_latency_samples() const noexcept {
  return impl_ ? impl_->output_stage.latency_samples() : 0;
}

std::expected<std::optional<DecodedSubstream>, DecodeError> Eac3Decoder::decode_substream(
    std::span<const std::byte> frame) {
  // A syncframe that fails is reported with its error; no substitute is made.
  return decode_substream_core(frame);
}

std::expected<std::optional<DecodedAccessUnit>, DecodeError> Eac3Decoder::decode_access_unit(
    std::span<const std::byte> unit) {
  return decode_access_unit_into(unit, {});
}

std::expected<std::optional<DecodedAccessUnit>, DecodeError> Eac3Decoder::decode_access_unit_into(
    std::span<const std::byte>, std::span<const std::span<float>>) {
  // Units are not assembled into programmes yet.
  return std::unexpected(DecodeError::kUnsupported);
}

std::vector<DecodedSubstream> Eac3Decoder::flush() {
  std::vector<DecodedSubstream> released;
  for (auto& held : impl_->held_back) {
    if (!held) continue;
    released.push_back(std::move(*held));
    held.reset();
  }
  for (auto& queue : impl_->queues) {
    for (auto& substream : queue) released.push_back(std::move(substream));
    queue.clear();
  }
  return released;
}

std::expected<DecodedSubstream, DecodeError> Eac3Decoder::decode_ac3_core(std::span<const std::byte> frame) {
  Impl& st = *impl_;
  if (!st.ac3_decoder) st.ac3_decoder = std::make_unique<FrameDecoder>(st.config);
  auto decoded = st.ac3_decoder->decode_frame(frame);
  if (!decoded) return std::unexpected(decoded.error());
  DecodedFrame& f = *decoded;
  DecodedSubstream s;
  s.sample_rate = f.sample_rate;
  s.acmod = f.acmod;
  s.lfe = f.lfe;
  s.dialnorm = f.dialnorm;
  s.compr = f.compr;
  s.dynrng = f.dynrng;
  s.dialnorm2 = f.dialnorm2;
  s.compr2 = f.compr2;
  s.dynrng2 = f.dynrng2;
  s.blksw = std::move(f.blksw);
  s.channels = std::move(f.channels);
  return s;
}

}  // namespace ac3
