// Renders mono objects, each with an azimuth, a gain and an LFE send, into
// a 5.1 bed (L, C, R, Ls, Rs, LFE in this order), one block of 256 samples
// at a time, ramping every gain linearly from block to block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ac3::spatial {

// An object's target for the coming blocks.
struct ObjectState {
  double azimuth = 0.0;   // degrees, 0 front, positive toward the left
  double gain = 1.0;      // linear
  double lfe_send = 0.0;  // linear send to the LFE output, on top of `gain`
};

class BedRenderer {
 public:
  static constexpr std::size_t kBlockSamples = 256;
  static constexpr std::size_t kOutputs = 6;

  // Appends an object and returns its index: 0, 1, 2, ... in order. Its
  // first block is rendered at constant gain.
  std::uint64_t add_object(const ObjectState& state);

  // Replaces the target of object `index`; the next block ramps from where
  // the object was to the new target. False, changing nothing, for an index
  // that add_object has not returned.
  [[nodiscard]] bool set_target(std::size_t index, const ObjectState& state) noexcept;

  // Zeroes every output span over its whole length, then adds each object's
  // block (objects[i] for object i), panned by pan_azimuth, into outputs 0
  // to 4 and its LFE send into output 5. Each gain moves linearly from the
  // previous block's value to the target's, reaching it on the last sample.
  // False, changing nothing, unless there is one object span per object and
  // at least six outputs, every span holding at least 256 samples.
  [[nodiscard]] bool render_block(std::span<const std::span<const float>> objects,
                                  std::span<const std::span<float>> outputs) noexcept;

  [[nodiscard]] std::size_t object_count() const noexcept { return slots_.size(); }

 private:
  struct Slot {
    ObjectState target;
    std::array<double, 5> previous_gains{};  // L, C, R, Ls, Rs reached at the end of the last block
    double previous_lfe_gain = 0.0;
    bool started = false;
  };
  std::vector<Slot> slots_;
};

}  // namespace ac3::spatial
