// Joint object coding reconstruction in the 64-band complex QMF domain: the
// five bed channels are split into 24 slots of 64 subband samples per frame,
// each object's subband samples are a coefficient-weighted sum of the bed's,
// and one synthesis bank per object turns them back into samples. The
// objects lag the bed by 576 samples, nine slots.
#include <algorithm>
#include <utility>

#include "objects/joc_reconstruction_internal.hpp"

namespace ac3::oba::joc::detail {
namespace {

constexpr int kSlots = 24;
constexpr int kSlot = 64;

// Gathers each present object's data points per bed channel and slot.
void gather_targets(const FrameParameters& p, const FrameLayout& layout, QmfReconstruction& q) {
  for (int o = 0; o < layout.objects; ++o) {
    const ObjectLayout& ol = layout.object[static_cast<std::size_t>(o)];
    if (!ol.present) continue;
    for (int c = 0; c < kQmfBedChannels; ++c) {
      auto& points = q.targets[static_cast<std::size_t>(o * kQmfBedChannels + c)];
      slot_coefficients(p, layout, o, c, hold(RampValue::kFirst), nullptr, nullptr, points[0]);
      if (ol.shape.num_dpoints >= 2) {
        slot_coefficients(p, layout, o, c, hold(RampValue::kSecond), nullptr, nullptr, points[1]);
      }
    }
  }
}

void object_subbands(const FrameLayout& layout, int o, int slot, const ReconstructionState& s,
                     QmfReconstruction& q) {
  const ObjectLayout& ol = layout.object[static_cast<std::size_t>(o)];
  const RampStep step = qmf_ramp_step(ol.shape, slot);
  for (std::size_t c = 0; c < kQmfBedChannels; ++c) {
    const std::size_t row = static_cast<std::size_t>(o) * kQmfBedChannels + c;
    // The stored vectors are only named by continuing frames, which find
    // both of the frame's shape.
    const auto values = [&](RampValue v) -> const double* {
      switch (v) {
        case RampValue::kEarlier: return s.earlier_coefficients.data() + row * kFrequencySlots;
        case RampValue::kPrevious: return s.previous_coefficients.data() + row * kFrequencySlots;
        case RampValue::kFirst: return q.targets[row][0].data();
        case RampValue::kSecond: return q.targets[row][1].data();
      }
      return q.targets[row][0].data();
    };
    const double* a = values(step.from);
    std::array<double, kFrequencySlots>& m = q.slot_coefficients[c];
    if (step.from == step.to) {
      std::copy_n(a, kFrequencySlots, m.begin());
    } else {
      interpolate_slots(a, values(step.to), step.fraction, m.data());
    }
  }
  // Summed from zero in channel order, into locals the compiler can keep
  // apart from the bank's buffers.
  std::array<double, kFrequencySlots> re{}, im{};
  for (std::size_t c = 0; c < kQmfBedChannels; ++c) {
    const std::array<double, kFrequencySlots>& m = q.slot_coefficients[c];
    const std::array<double, kFrequencySlots>& bed_re = q.bed_re[c];
    const std::array<double, kFrequencySlots>& bed_im = q.bed_im[c];
    for (std::size_t k = 0; k < kFrequencySlots; ++k) {
      re[k] += m[k] * bed_re[k];
      im[k] += m[k] * bed_im[k];
    }
  }
  q.object_re = re;
  q.object_im = im;
}

}  // namespace

void reconstruct_qmf(std::span<const std::span<const float>> bed, const FrameParameters& p, FrameLayout& layout,
                     ReconstructionState& s, std::span<std::vector<float>> objects) {
  if (!s.qmf) s.qmf = std::make_unique<QmfReconstruction>();
  QmfReconstruction& q = *s.qmf;
  if (q.synthesis.size() != static_cast<std::size_t>(layout.objects)) {
    q.synthesis.assign(static_cast<std::size_t>(layout.objects), dsp::QmfSynthesis{});
  }

  const bool continues = continues_previous(p, layout, s);
  // After a frame in this domain both vectors have the same shape; a state
  // last used in the other domain may not, and then reads zeros.
  if (continues && s.earlier_coefficients.size() != s.previous_coefficients.size()) {
    s.earlier_coefficients.assign(s.previous_coefficients.size(), 0.0);
  }
  gather_targets(p, layout, q);

  for (int slot = 0; slot < kSlots; ++slot) {
    const auto at = static_cast<std::size_t>(kSlot * slot);
    for (std::size_t c = 0; c < kQmfBedChannels; ++c) {
      q.analysis[c].push(bed[c].subspan(at).first<kSlot>(), q.bed_re[c], q.bed_im[c]);
    }
    for (int o = 0; o < layout.objects; ++o) {
      if (layout.object[static_cast<std::size_t>(o)].present) {
        object_subbands(layout, o, slot, s, q);
      } else {
        q.object_re.fill(0.0);
        q.object_im.fill(0.0);
      }
      q.synthesis[static_cast<std::size_t>(o)].pull(
          q.object_re, q.object_im, std::span(objects[static_cast<std::size_t>(o)]).subspan(at).first<kSlot>());
    }
  }

  // The earlier coefficients take over the previous ones; the previous ones
  // become this frame's final values.
  std::swap(s.earlier_coefficients, s.previous_coefficients);
  remember_frame(p, layout, s);
}

}  // namespace ac3::oba::joc::detail
