// The E-AC-3 decoder object: construction, moves, the latency queries, the
// public entry points, concealment of lost substreams and the embedded AC-3
// decoder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "decoding/core.hpp"
#include "eac3/decoder/decoder_state.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/framing.hpp"

namespace ac3 {

Eac3Decoder::Impl::Impl(const DecoderConfig& c) : config(decoding::normalised(c)), output_stage(c.output) {}

namespace {

// The row a span of programme `programme` belongs to, read from its first
// bytes (strmtyp and substreamid in the top five bits of byte 2); -1 when
// it carries no readable bsid (five bytes or fewer) or no sync word.
int row_of_span(std::span<const std::byte> frame, int programme) noexcept {
  const ByteSpan bytes(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
  if (bytes.size() < 2 || bytes[0] != (a52::kSyncWord >> 8) || bytes[1] != (a52::kSyncWord & 0xFF)) return -1;
  const auto bsid = stream_bsid(bytes);
  if (!bsid) return -1;
  if (*bsid <= 8) return 0;
  return eac3_decoder_detail::row_of(static_cast<eac3::StreamType>(bytes[2] >> 6), (bytes[2] >> 3) & 7, programme);
}

}  // namespace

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
  const Impl& st = *impl_;
  int most = 0;
  // What decode_substream holds back: a substream a row, of 1, 2, 3 or 6 blocks.
  for (std::size_t row = 0; row < st.held_back.size(); ++row) {
    const auto& held = st.held_back[row];
    if (held && !st.units.held_for[row])
      most = std::max(most, a52::kBlockSamples * eac3_blocks_per_syncframe(held->numblkscod));
  }
  // Each programme's access units taken in and not yet returned, whether a
  // row holds one of their substreams back or they wait behind one.
  std::array<int, eac3_decoder_detail::kRows> waiting{};
  for (const auto& unit : st.units.pending) {
    int& samples = waiting[unit.programme];
    samples += unit.samples;
    most = std::max(most, samples);
  }
  return most;
}

int Eac3Decoder::output_latency_samples() const noexcept {
  return impl_ ? impl_->output_stage.latency_samples() : 0;
}

std::expected<std::optional<DecodedSubstream>, DecodeError> Eac3Decoder::decode_substream(
    std::span<const std::byte> frame) {
  Impl& st = *impl_;
  // One syncframe alone: nothing tells which programme a dependent
  // substream follows, so it is programme 0's.
  Passage passage;
  auto decoded = decode_substream_unprocessed(frame, passage);
  // What the row holds back now, if anything, is this path's and leaves
  // flush as this path returns it.
  if (decoded && passage.row >= 0) st.units.held_for[static_cast<std::size_t>(passage.row)].reset();
  if (decoded && *decoded && passage.ac3_levels) eac3_decoder_detail::apply_ac3_output(st, **decoded, *passage.ac3_levels);
  return decoded;
}

std::expected<std::optional<DecodedSubstream>, DecodeError> Eac3Decoder::decode_substream_unprocessed(
    std::span<const std::byte> frame, Passage& passage) {
  Impl& st = *impl_;
  auto decoded = decode_substream_core(frame, passage);
  if (decoded || st.config.concealment == 0) return decoded;
  int row = row_of_span(frame, passage.programme);
  if (row < 0) row = st.last_row;
  if (row < 0) return decoded;
  auto substitute = eac3_decoder_detail::conceal(st, decoded.error(), row);
  if (!substitute) return decoded;
  // The substitute stands where the lost frame would have: behind what its
  // row holds back.
  return eac3_decoder_detail::pass_through(st, row, std::move(*substitute), std::nullopt, false, passage);
}

std::expected<DecodedSubstream, DecodeError> Eac3Decoder::decode_ac3_core(std::span<const std::byte> frame) {
  Impl& st = *impl_;
  if (!st.ac3_decoder) {
    // The embedded decoder leaves its PCM as decoded; this decoder's own
    // output stage processes it once (decode_substream).
    DecoderConfig embedded = st.config;
    embedded.output = OutputConfig{};
    st.ac3_decoder = std::make_unique<FrameDecoder>(embedded);
  }
  auto decoded = st.ac3_decoder->decode_frame(frame);
  if (!decoded) return std::unexpected(decoded.error());
  DecodedFrame& f = *decoded;
  st.ac3_levels = mix_levels(f.cmixlev, f.surmixlev);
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
  // A frame the embedded decoder concealed is a substitute like any other.
  if (f.concealed) s.concealed = Concealment{f.conceal_error, f.conceal_muted ? Concealment::kMuted : Concealment::kFaded};
  return s;
}

}  // namespace ac3
