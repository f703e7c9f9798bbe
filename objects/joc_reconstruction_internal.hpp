// What the two reconstruction domains share: the checked layout of a
// frame's coefficients and the per-slot coefficients of one object and bed
// channel at one time position.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "kestrune/oba/joc_reconstruction.hpp"
#include "objects/joc_ramp.hpp"

namespace ac3::oba::joc::detail {

// Where one object's coefficients sit in `matrix`, and how they move.
struct ObjectLayout {
  bool present = true;
  std::span<const std::uint8_t, kFrequencySlots> band_map = slot_to_band(0);
  std::size_t bands = 1;
  std::size_t start = 0;  // first entry of the object's block
  RampShape shape;
};

// A frame's coefficients, checked against the matrix and the bed.
struct FrameLayout {
  int objects = 0;
  int channels = 0;         // channel stride of the matrix (num_bed_channels)
  int state_channels = 0;   // channels the state keeps (MDCT: channels, QMF: 5)
  std::array<ObjectLayout, kMaxObjects> object{};
};

// The layout of the frame, or nothing when the parameters or the bed cannot
// be read without leaving a buffer.
[[nodiscard]] std::optional<FrameLayout> frame_layout(std::span<const std::span<const float>> bed,
                                                      const FrameParameters& p, Domain domain) noexcept;

// out[k] = a[k] + (b[k] - a[k]) f at every frequency slot: the point a
// fraction f of the way from the values a to the values b.
inline void interpolate_slots(const double* a, const double* b, double f, double* out) noexcept {
  for (std::size_t k = 0; k < kFrequencySlots; ++k) out[k] = a[k] + (b[k] - a[k]) * f;
}

// Object o's coefficient for bed channel c at every frequency slot, for one
// step of its ramp. `earlier` and `previous` are the 64 stored values of the
// same object and channel (read only by steps that name them).
void slot_coefficients(const FrameParameters& p, const FrameLayout& layout, int o, int c, RampStep step,
                       const double* earlier, const double* previous,
                       std::span<double, kFrequencySlots> out) noexcept;

// Whether the frame continues the previous one, also set on every object's
// ramp shape; resizes (zero filled) the previous-coefficient vector to the
// frame's shape when it differs, in which case the frame does not continue.
bool continues_previous(const FrameParameters& p, FrameLayout& layout, ReconstructionState& state);

// What the next frame continues from, kept after this one: the previous-
// coefficient vector becomes each object's last data point (zero for an
// absent object), laid out object, channel, slot; and the frame's object and
// state channel counts.
void remember_frame(const FrameParameters& p, const FrameLayout& layout, ReconstructionState& state);

void reconstruct_mdct(std::span<const std::span<const float>> bed, const FrameParameters& p,
                      FrameLayout& layout, ReconstructionState& state, bool fast_mdct, bool fast_imdct,
                      std::span<std::vector<float>> objects);

void reconstruct_qmf(std::span<const std::span<const float>> bed, const FrameParameters& p,
                     FrameLayout& layout, ReconstructionState& state, std::span<std::vector<float>> objects);

}  // namespace ac3::oba::joc::detail
