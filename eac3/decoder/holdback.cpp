// Transient pre-noise processing across a row's held-back substream and the
// new one, and the one-substream delay it needs: once a row has signalled
// the processing, each of its substreams leaves one call late.
#include <algorithm>
#include <cstddef>

#include "eac3/decoder/decoder_state.hpp"
#include "kestrune/ac3/output.hpp"

namespace ac3::eac3_decoder_detail {

namespace {

constexpr int kSpan = decoding::kFrameSamples;  // the held-back half of the work buffer

// Copies up to a frame of `from` into `to`, as far as both reach.
void copy_in(const std::vector<float>& from, float* to) {
  std::copy_n(from.begin(), std::min<std::size_t>(from.size(), kSpan), to);
}

void copy_out(const float* from, std::vector<float>& to) {
  std::copy_n(from, std::min<std::size_t>(to.size(), kSpan), to.begin());
}

}  // namespace

std::expected<std::optional<DecodedSubstream>, DecodeError> hold_back(Eac3Decoder::Impl& st, int row,
                                                                    const AudioFrameInfo& frame,
                                                                    DecodedSubstream&& fresh) {
  HeldSlot& held = st.held_back[static_cast<std::size_t>(row)];
  const int nfchans = fullbw_channel_count(fresh.acmod);
  if (frame.transproce && nfchans > 0) {
    std::vector<float>& work = st.holdback_work;
    work.resize(2 * kSpan);
    for (int ch = 0; ch < nfchans; ++ch) {
      if (!frame.chintransproc[ch]) continue;
      const int location = 4 * frame.transprocloc[ch];
      const int length = frame.transproclen[ch];
      const auto [first, at] = transient_prenoise_range(location, length);
      // The repaired stretch must lie within the held-back substream and the new one.
      if (first < -kSpan || at > kSpan) return std::unexpected(DecodeError::kUnsupported);
      std::fill(work.begin(), work.end(), 0.0f);
      const auto c = static_cast<std::size_t>(ch);
      const bool partner = held && c < held->channels.size();
      if (partner) copy_in(held->channels[c], work.data());
      if (c < fresh.channels.size()) copy_in(fresh.channels[c], work.data() + kSpan);
      apply_transient_prenoise(work, location + kSpan, length);
      if (partner) copy_out(work.data(), held->channels[c]);
      if (c < fresh.channels.size()) copy_out(work.data() + kSpan, fresh.channels[c]);
    }
  }
  if (held) {
    std::optional<DecodedSubstream> out(std::move(*held));
    held = std::move(fresh);
    return out;
  }
  if (frame.transproce) {
    held = std::move(fresh);
    return std::optional<DecodedSubstream>();
  }
  return std::optional<DecodedSubstream>(std::move(fresh));
}

}  // namespace ac3::eac3_decoder_detail
