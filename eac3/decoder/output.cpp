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

void apply_ac3_output(Eac3Decoder::Impl& st, DecodedSubstream& s, const MixLevels& levels) {
  st.output_stage.apply(s.channels, s.acmod, s.lfe, levels, s.dialnorm, s.dialnorm2);
}

}  // namespace ac3::eac3_decoder_detail

namespace ac3 {

// Each substream leaves as its own path would have returned it: one that
// decode_substream held back as that call returns it (an E-AC-3 substream
// without the output stage, an AC-3 syncframe through it), one of a waiting
// access unit through it.
std::vector<DecodedSubstream> Eac3Decoder::flush() {
  using namespace eac3_decoder_detail;
  Impl& st = *impl_;
  UnitQueues& units = st.units;
  std::vector<DecodedSubstream> released;
  for (std::size_t row = 0; row < st.held_back.size(); ++row) {
    HeldSlot& held = st.held_back[row];
    if (units.held_for[row] || !held) continue;
    const std::optional<MixLevels> ac3_levels = held.ac3_levels();
    released.push_back(std::move(*held));
    held.reset();
    if (ac3_levels) apply_ac3_output(st, released.back(), *ac3_levels);
  }
  // The waiting units, oldest first, each in the order its syncframes came,
  // whether a substream waits in its row's queue or is still held back.
  for (const PendingUnit& unit : units.pending) {
    for (std::size_t i = 0; i < unit.count; ++i) {
      const std::size_t row = unit.rows[i];
      auto& queue = units.rows[row];
      const auto entry = std::find_if(queue.begin(), queue.end(),
                                      [&](const QueuedSubstream& e) { return e.period == unit.period; });
      if (entry != queue.end()) {
        released.push_back(std::move(entry->substream));
        apply_output(st, released.back(), entry->ac3_levels);
        queue.erase(entry);
        continue;
      }
      std::optional<HeldFor>& held_for = units.held_for[row];
      HeldSlot& held = st.held_back[row];
      if (!held_for || held_for->period != unit.period || !held) continue;
      const std::optional<MixLevels> ac3_levels = held.ac3_levels();
      released.push_back(std::move(*held));
      apply_output(st, released.back(), ac3_levels);
      held.reset();
      held_for.reset();
    }
  }
  // Anything left was taken in by a call that failed: no unit returns it.
  for (std::size_t row = 0; row < st.held_back.size(); ++row) {
    if (!units.held_for[row]) continue;
    st.held_back[row].reset();
    units.held_for[row].reset();
  }
  units.clear();
  return released;
}

}  // namespace ac3
