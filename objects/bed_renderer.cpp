// The 5.1 bed renderer: pan_azimuth gains ramped over each 256-sample block.
#include <algorithm>

#include "kestrune/spatial/bed_renderer.hpp"
#include "kestrune/spatial/panning.hpp"

namespace ac3::spatial {
namespace {

// out[n] += (p + (n + 1) (c - p) / 256) x[n], the product in double rounded
// to float before the addition; the ramp reaches c on the last sample.
void add_ramped(std::span<const float> x, double p, double c, std::span<float> out) noexcept {
  if (p == 0.0 && c == 0.0) return;
  const double block = static_cast<double>(BedRenderer::kBlockSamples);
  for (std::size_t n = 0; n < BedRenderer::kBlockSamples; ++n) {
    const double gain = p + static_cast<double>(n + 1) * (c - p) / block;
    out[n] += static_cast<float>(gain * static_cast<double>(x[n]));
  }
}

}  // namespace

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
  if (objects.size() != slots_.size() || outputs.size() < kOutputs) return false;
  const auto short_span = [](auto s) { return s.size() < kBlockSamples; };
  if (std::ranges::any_of(objects, short_span) || std::ranges::any_of(outputs, short_span)) return false;

  for (std::span<float> out : outputs) std::ranges::fill(out, 0.0f);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    std::array<double, 5> gains = pan_azimuth(slot.target.azimuth);
    for (double& g : gains) g *= slot.target.gain;
    const double lfe = slot.target.gain * slot.target.lfe_send;
    if (!slot.started) {
      slot.previous_gains = gains;
      slot.previous_lfe_gain = lfe;
      slot.started = true;
    }
    for (std::size_t j = 0; j < 5; ++j) add_ramped(objects[i], slot.previous_gains[j], gains[j], outputs[j]);
    add_ramped(objects[i], slot.previous_lfe_gain, lfe, outputs[5]);
    slot.previous_gains = gains;
    slot.previous_lfe_gain = lfe;
  }
  return true;
}

}  // namespace ac3::spatial
