// Joint object coding reconstruction: each dynamic object is recovered from
// the decoded bed by applying the frame's upmix coefficients band by band,
// with the coefficients moving smoothly from one frame to the next. Two
// filter-bank domains: the MDCT of the bed (objects lag the bed by 256
// samples) and the 64-band complex QMF (objects lag the bed by 576 samples).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestrune/dsp.hpp"
#include "kestrune/oba/joc_bands.hpp"
#include "kestrune/oba/joc_domain.hpp"
#include "kestrune/oba/joc_payload.hpp"

namespace ac3::oba::joc {

inline constexpr int kFrameSamples = 1536;
inline constexpr int kMaxBedChannels = 7;   // the MDCT domain takes up to seven
inline constexpr int kQmfBedChannels = 5;   // the QMF domain always works on five
inline constexpr int kMdctObjectDelay = 256;
inline constexpr int kQmfObjectDelay = 576;

// The QMF-domain working record: filter banks and per-slot working storage.
struct QmfReconstruction {
  std::array<dsp::QmfAnalysis, kQmfBedChannels> analysis{};  // one per bed channel
  std::vector<dsp::QmfSynthesis> synthesis;                    // one per object
  std::array<std::array<double, kFrequencySlots>, kQmfBedChannels> bed_re{};
  std::array<std::array<double, kFrequencySlots>, kQmfBedChannels> bed_im{};
  std::array<double, kFrequencySlots> object_re{};
  std::array<double, kFrequencySlots> object_im{};
  std::array<std::array<double, kFrequencySlots>, kQmfBedChannels> slot_coefficients{};
  // The current frame's data points 0 and 1 of each object and bed channel
  // per frequency slot, gathered once per frame.
  std::array<std::array<std::array<double, kFrequencySlots>, 2>, kMaxObjects * kQmfBedChannels> targets{};
};

// All history and working storage of one reconstruction stream. A
// value-initialised record is the initial state. One state serves one stream
// in one domain, one call at a time. It holds about 150 KB inline, so
// long-lived states belong on the heap.
struct ReconstructionState {
  // Per bed channel, the last 256 samples of the previous frame (MDCT domain).
  std::array<std::array<double, 256>, kMaxBedChannels> bed_history{};
  // The previous frame's final coefficient per object, bed channel and
  // frequency slot (object, then channel, then the 64 slots).
  std::vector<double> previous_coefficients;
  std::int32_t previous_object_count = 0;
  std::int32_t previous_channel_count = 0;  // always 5 after a QMF-domain frame
  // Per object, the second half of its last inverse transform (MDCT domain).
  std::vector<std::array<double, 256>> overlap;

  // Working storage of the MDCT domain.
  std::array<std::array<double, 256>, kMaxBedChannels> bed_spectra{};
  std::array<double, 512> time_block{};
  std::array<std::array<double, 512>, 4> windowed_blocks{};
  std::array<std::array<double, 256>, kMaxObjects> object_spectra{};
  std::array<std::array<double, 512>, kMaxObjects> object_blocks{};

  // Created by the first QMF-domain call.
  std::unique_ptr<QmfReconstruction> qmf;
  // The coefficients of the frame before the previous one (QMF domain).
  std::vector<double> earlier_coefficients;
};

// Reconstructs one 1536-sample frame of every object, in object order.
//
// `bed` holds the decoded bed channels in the order the coefficients index
// them, each of at least 1536 samples: the MDCT domain reads the first
// `num_bed_channels`, the QMF domain the first five (it uses the first five
// channels of each object's coefficients). `fast_mdct` and `fast_imdct`
// select the FFT-based (batched) transforms of the MDCT domain; the QMF
// domain ignores them. Any `domain` other than kQmf selects the MDCT domain.
//
// Nothing is returned, and the state is left untouched, when the parameters
// or the bed cannot be read safely: more than 16 objects or a negative
// count, a bed channel count outside 1 to 7 (MDCT) or 5 to 7 (QMF), fewer
// bed spans than needed or one shorter than 1536 samples, an object list
// whose length is not the object count, an object with a band configuration
// outside 0 to 7 or a data point count outside 1 to 2, or a matrix shorter
// than the coefficient layout.
[[nodiscard]] std::optional<std::vector<std::vector<float>>> reconstruct(
    std::span<const std::span<const float>> bed, const FrameParameters& parameters,
    ReconstructionState& state, bool fast_mdct, bool fast_imdct, Domain domain);

}  // namespace ac3::oba::joc
