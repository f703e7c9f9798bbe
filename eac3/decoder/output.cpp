// Decoded PCM through the decoder's output stage: assembled access units,
// and at the end of a stream whatever flush releases.
#include <algorithm>
#include <cstddef>
#include <utility>

#include "eac3/decoder/access_unit.hpp"
#include "eac3/decoder/decoder_state.hpp"

namespace ac3::eac3_decoder_detail {

namespace {

// The output configuration asks for nothing the stage would do.
bool neutral(const OutputConfig& config) noexcept {
  return config.mode == OutputMode::kAsCoded && config.compression == CompressionMode::kCustom &&
         !config.apply_dialnorm;
}

bool downmixing(const OutputConfig& config, Acmod acmod) noexcept {
  return config.mode != OutputMode::kAsCoded && acmod != Acmod::kDualMono;
}

std::size_t downmix_outputs(const OutputConfig& config) noexcept {
  return config.mode == OutputMode::kMono ? 1 : 2;
}

bool has_lfe(const eac3::chanmap::Layout& layout) noexcept {
  const auto end = layout.slots.begin() + std::clamp(layout.count, 0, static_cast<int>(layout.slots.size()));
  return std::find(layout.slots.begin(), end, eac3::chanmap::Location::kLfe) != end;
}

// Gives a downmix of fewer channels than it leaves (a lone centre to Lo/Ro)
// silent channels of the frame's length to write its outputs into.
void widen_for_downmix(const OutputConfig& config, Acmod acmod, std::vector<std::vector<float>>& channels) {
  if (!downmixing(config, acmod) || channels.empty()) return;
  const std::size_t outputs = downmix_outputs(config);
  if (channels.size() < outputs) channels.resize(outputs, std::vector<float>(channels[0].size(), 0.0f));
}

void gather(std::vector<std::span<float>>& spans, std::vector<std::vector<float>>& channels) {
  spans.clear();
  for (auto& channel : channels) spans.emplace_back(channel);
}

}  // namespace

void apply_output(Eac3Decoder::Impl& st, DecodedAccessUnit& unit, std::span<const std::span<float>> out,
                  const MixLevels& levels) {
  const OutputConfig& config = st.config.output;
  if (neutral(config) || st.config.metadata_only) return;
  std::vector<std::span<float>>& spans = st.units.output_spans;
  if (out.empty()) {
    if (unit.channels.empty()) return;
    widen_for_downmix(config, unit.acmod, unit.channels);
    gather(spans, unit.channels);
  } else {
    spans.assign(out.begin(), out.end());
  }
  st.output_stage.apply(spans, unit.layout, unit.acmod, has_lfe(unit.layout), levels, unit.dialnorm,
                        unit.dialnorm2);
  if (out.empty() && downmixing(config, unit.acmod)) unit.channels.resize(downmix_outputs(config));
}

void apply_output(Eac3Decoder::Impl& st, DecodedSubstream& s, const std::optional<MixLevels>& ac3_levels) {
  const OutputConfig& config = st.config.output;
  if (st.config.metadata_only || s.channels.empty()) return;
  const eac3::chanmap::Layout layout = eac3::chanmap::chanmap_channel_slots(channel_word(s));
  widen_for_downmix(config, s.acmod, s.channels);
  std::vector<std::span<float>>& spans = st.units.output_spans;
  gather(spans, s.channels);
  st.output_stage.apply(spans, layout, s.acmod, s.lfe, ac3_levels ? *ac3_levels : mix_levels(s.mix_metadata),
                        s.dialnorm, s.dialnorm2);
  s.channels.resize(static_cast<std::size_t>(output_channel_count(config, s.acmod, s.lfe)));
}

}  // namespace ac3::eac3_decoder_detail

namespace ac3 {

// Each substream leaves as its own path would have returned it: one that
// decode_substream held back without the output stage, one waiting for an
// access unit through it.
std::vector<DecodedSubstream> Eac3Decoder::flush() {
  Impl& st = *impl_;
  eac3_decoder_detail::UnitQueues& units = st.units;
  std::vector<DecodedSubstream> released;
  for (std::size_t row = 0; row < st.held_back.size(); ++row) {
    eac3_decoder_detail::HeldSlot& held = st.held_back[row];
    const bool for_unit = units.held_for[row].has_value();
    units.held_for[row].reset();
    if (!held) continue;
    released.push_back(std::move(*held));
    held.reset();
    if (for_unit) eac3_decoder_detail::apply_output(st, released.back(), std::nullopt);
  }
  for (auto& queue : units.rows) {
    for (eac3_decoder_detail::QueuedSubstream& entry : queue) {
      released.push_back(std::move(entry.substream));
      eac3_decoder_detail::apply_output(st, released.back(), entry.ac3_levels);
    }
  }
  units.clear();
  return released;
}

}  // namespace ac3
