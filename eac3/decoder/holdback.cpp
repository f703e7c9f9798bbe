// Transient pre-noise processing across a row's held-back substream and the
// new one, and the one-substream delay it needs: once a row has signalled
// the processing, each of its substreams leaves one call late.
#include <algorithm>
#include <cstddef>

#include "eac3/decoder/decoder_state.hpp"
#include "foundations/transient_prenoise_reach_internal.hpp"
#include "kestrune/ac3/output.hpp"

namespace ac3::eac3_decoder_detail {

bool prenoise_locations_supported(const AudioFrameInfo& frame, int nfchans) noexcept {
  if (!frame.transproce) return true;
  for (int ch = 0; ch < nfchans; ++ch) {
    if (frame.chintransproc[ch] && 4 * frame.transprocloc[ch] > decoding::kFrameSamples) return false;
  }
  return true;
}

std::optional<DecodedSubstream> pass_through(Eac3Decoder::Impl& st, int row, DecodedSubstream&& fresh,
                                             const std::optional<MixLevels>& ac3_levels, bool hold,
                                             Eac3Decoder::Passage& passage) {
  passage.row = row;
  HeldSlot& held = st.held_back[static_cast<std::size_t>(row)];
  if (passage.direct || (!held && !hold)) {
    passage.ac3_levels = ac3_levels;
    return std::optional<DecodedSubstream>(std::move(fresh));
  }
  if (!held) {
    held.hold(std::move(fresh), ac3_levels);
    return std::nullopt;
  }
  std::optional<DecodedSubstream> out(std::move(*held));
  passage.released = true;
  passage.ac3_levels = held.ac3_levels();
  held.hold(std::move(fresh), ac3_levels);
  return out;
}

std::optional<DecodedSubstream> hold_back(Eac3Decoder::Impl& st, int row, const AudioFrameInfo& frame,
                                          DecodedSubstream&& fresh, Eac3Decoder::Passage& passage) {
  HeldSlot& held = st.held_back[static_cast<std::size_t>(row)];
  const int nfchans = fullbw_channel_count(fresh.acmod);
  if (frame.transproce && nfchans > 0 && !passage.direct) {
    std::vector<float>& work = st.holdback_work;
    // Room for two whole frames from the start, so that no frame allocates.
    if (work.capacity() < 2 * static_cast<std::size_t>(decoding::kFrameSamples))
      work.reserve(2 * static_cast<std::size_t>(decoding::kFrameSamples));
    for (int ch = 0; ch < nfchans; ++ch) {
      if (!frame.chintransproc[ch]) continue;
      const int location = 4 * frame.transprocloc[ch];
      const int length = frame.transproclen[ch];
      const auto c = static_cast<std::size_t>(ch);
      if (c >= fresh.channels.size()) continue;
      // The held-back substream's audio of this channel ends where the new
      // substream's begins. One of another layout holds none of it: its
      // channel in this place is another.
      const bool same_layout = held && held->acmod == fresh.acmod && held->chanmap == fresh.chanmap;
      std::vector<float>* const before = same_layout && c < held->channels.size() ? &held->channels[c] : nullptr;
      const int held_count = before != nullptr ? static_cast<int>(before->size()) : 0;
      std::vector<float>& now = fresh.channels[c];
      // Only audio the decoder holds is read or rewritten: a location whose
      // reach leaves it keeps the channel as decoded.
      if (!foundations_detail::prenoise_fits(location, length, held_count, static_cast<int>(now.size()))) continue;
      work.clear();
      if (before != nullptr) work.insert(work.end(), before->begin(), before->end());
      work.insert(work.end(), now.begin(), now.end());
      apply_transient_prenoise(work, location + held_count, length);
      const auto split = work.begin() + held_count;
      if (before != nullptr) std::copy(work.begin(), split, before->begin());
      std::copy(split, work.end(), now.begin());
    }
  }
  return pass_through(st, row, std::move(fresh), std::nullopt, frame.transproce, passage);
}

}  // namespace ac3::eac3_decoder_detail
