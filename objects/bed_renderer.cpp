// The 5.1 bed renderer: pan_azimuth gains ramped over each 256-sample block.
#include <algorithm>

#include "kestrune/spatial/bed_renderer.hpp"
#include "kestrune/spatial/panning.hpp"
#include "objects/gain_ramp.hpp"

namespace ac3::spatial {
// The returned index is the slot's key for set_target and its place in the objects span of
// render_block.
std::uint64_t BedRenderer::add_object(const ObjectState& state) {
  slots_.push_back(Slot{.target = state});
  return slots_.size() - 1;
}

bool BedRenderer::set_target(std::size_t index, const ObjectState& state) noexcept {
  if (index >= slots_.size()) return false;
  slots_[index].target = state;
  return true;
}

bool BedRenderer::render_block(std::span<const std::span<const float>> objects,
                               std::span<const std::span<float>> outputs) noexcept {
  // Every check runs before the outputs are zeroed, so a refused block leaves them untouched.
  if (objects.size() != slots_.size() || outputs.size() < kOutputs) return false;
  const auto short_span = [](auto s) { return s.size() < kBlockSamples; };
  if (std::ranges::any_of(objects, short_span) || std::ranges::any_of(outputs, short_span)) return false;

  // Outputs are cleared first, since each slot adds its contribution on top of the others.
  for (std::span<float> out : outputs) std::ranges::fill(out, 0.0f);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    std::array<double, 5> gains = pan_azimuth(slot.target.azimuth);
    for (double& g : gains) g *= slot.target.gain;
    const double lfe = slot.target.gain * slot.target.lfe_send;
    // On a slot's first block the previous gains are set to the current ones, so the ramp is flat
    // and there is no fade-in from zero.
    if (!slot.started) {
      slot.previous_gains = gains;
      slot.previous_lfe_gain = lfe;
      slot.started = true;
    }
    for (std::size_t j = 0; j < 5; ++j)
      detail::add_ramped(objects[i], slot.previous_gains[j], gains[j], outputs[j].first(kBlockSamples));
    // outputs[5] carries the LFE send, the object gain times lfe_send, ramped like the five panned
    // gains.
    detail::add_ramped(objects[i], slot.previous_lfe_gain, lfe, outputs[5].first(kBlockSamples));
    // The gains reached here become the start of the next block's ramp, so a gain change in
    // set_target takes one block to arrive.
    slot.previous_gains = gains;
    slot.previous_lfe_gain = lfe;
  }
  return true;
}

}  // namespace ac3::spatial
