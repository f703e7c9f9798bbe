// Joint object coding reconstruction in the MDCT domain: each 256-sample
// block of the bed is windowed and transformed, every object's spectrum is
// formed as a coefficient-weighted sum of the bed spectra (one coefficient per
// group of four bins), and an inverse transform with overlap-add turns it back
// into samples. The objects lag the bed by one block, 256 samples.
#include <algorithm>

#include "kestrune/ac3/transform.hpp"
#include "objects/joc_reconstruction_internal.hpp"

namespace ac3::oba::joc::detail {
namespace {

constexpr int kBlocks = 6;
constexpr int kBlock = 256;

// Samples 256(b - 1) to 256(b + 1) - 1 of a bed channel as doubles, the
// channel's history standing in for the 256 samples before the frame.
void gather_block(std::span<const float> channel, const std::array<double, 256>& history, int block,
                  std::array<double, 512>& out) {
  if (block == 0) {
    std::ranges::copy(history, out.begin());
    std::ranges::copy(channel.first(kBlock), out.begin() + kBlock);
    return;
  }
  std::ranges::copy(channel.subspan(static_cast<std::size_t>(kBlock * (block - 1)), 2 * kBlock), out.begin());
}

void transform_bed(std::span<const std::span<const float>> bed, int channels, int block,
                   ReconstructionState& s, bool fast) {
  int c = 0;
  if (fast) {
    for (; c + 4 <= channels; c += 4) {
      for (int i = 0; i < 4; ++i) {
        gather_block(bed[static_cast<std::size_t>(c + i)], s.bed_history[static_cast<std::size_t>(c + i)], block,
                     s.time_block);
        apply_analysis_window(s.time_block, s.windowed_blocks[static_cast<std::size_t>(i)]);
      }
      mdct512_forward_batch4(s.windowed_blocks[0], s.windowed_blocks[1], s.windowed_blocks[2],
                             s.windowed_blocks[3], s.bed_spectra[static_cast<std::size_t>(c)],
                             s.bed_spectra[static_cast<std::size_t>(c + 1)],
                             s.bed_spectra[static_cast<std::size_t>(c + 2)],
                             s.bed_spectra[static_cast<std::size_t>(c + 3)]);
    }
  }
  for (; c < channels; ++c) {
    gather_block(bed[static_cast<std::size_t>(c)], s.bed_history[static_cast<std::size_t>(c)], block, s.time_block);
    apply_analysis_window(s.time_block, s.windowed_blocks[0]);
    mdct512_forward(s.windowed_blocks[0], s.bed_spectra[static_cast<std::size_t>(c)], fast);
  }
}

// The object's spectrum for one block: Y[4k + j] = sum over c of w_c(k) X_c[4k + j],
// summed from zero in channel order into a local the compiler can keep
// apart from the state's buffers.
void object_spectrum(const FrameParameters& p, const FrameLayout& layout, int o, int block,
                     ReconstructionState& s) {
  const ObjectLayout& ol = layout.object[static_cast<std::size_t>(o)];
  const RampStep step = mdct_ramp_step(ol.shape, block);
  std::array<double, 256> y{};
  std::array<double, kFrequencySlots> w{};
  const auto channels = static_cast<std::size_t>(layout.state_channels);
  for (int c = 0; c < layout.state_channels; ++c) {
    const double* previous =
        s.previous_coefficients.data() + (static_cast<std::size_t>(o) * channels + static_cast<std::size_t>(c)) *
                                             kFrequencySlots;
    slot_coefficients(p, layout, o, c, step, nullptr, previous, w);
    const std::array<double, 256>& x = s.bed_spectra[static_cast<std::size_t>(c)];
    for (std::size_t k = 0; k < kFrequencySlots; ++k) {
      for (std::size_t j = 0; j < 4; ++j) y[4 * k + j] += w[k] * x[4 * k + j];
    }
  }
  s.object_spectra[static_cast<std::size_t>(o)] = y;
}

void emit(std::span<const double, 512> z, std::array<double, 256>& overlap, std::span<float> out) {
  for (std::size_t i = 0; i < kBlock; ++i) {
    out[i] = static_cast<float>(2.0 * (z[i] + overlap[i]));
    overlap[i] = z[kBlock + i];
  }
}

}  // namespace

void reconstruct_mdct(std::span<const std::span<const float>> bed, const FrameParameters& p, FrameLayout& layout,
                      ReconstructionState& s, bool fast_mdct, bool fast_imdct,
                      std::span<std::vector<float>> objects) {
  continues_previous(p, layout, s);
  if (s.overlap.size() != static_cast<std::size_t>(layout.objects)) {
    s.overlap.assign(static_cast<std::size_t>(layout.objects), std::array<double, 256>{});
  }

  std::array<int, kMaxObjects> present{};
  int present_count = 0;
  for (int o = 0; o < layout.objects; ++o) {
    if (layout.object[static_cast<std::size_t>(o)].present) present[static_cast<std::size_t>(present_count++)] = o;
  }

  for (int block = 0; block < kBlocks; ++block) {
    transform_bed(bed, layout.state_channels, block, s, fast_mdct);
    const auto at = static_cast<std::size_t>(kBlock * block);

    for (int o = 0; o < layout.objects; ++o) {
      if (layout.object[static_cast<std::size_t>(o)].present) continue;
      std::array<double, 256>& overlap = s.overlap[static_cast<std::size_t>(o)];
      std::span<float> out = std::span(objects[static_cast<std::size_t>(o)]).subspan(at, kBlock);
      for (std::size_t i = 0; i < kBlock; ++i) out[i] = static_cast<float>(2.0 * overlap[i]);
      overlap.fill(0.0);
    }

    for (int i = 0; i < present_count; ++i) object_spectrum(p, layout, present[static_cast<std::size_t>(i)], block, s);

    int i = 0;
    if (fast_imdct) {
      for (; i + 4 <= present_count; i += 4) {
        const auto o = [&](int j) { return static_cast<std::size_t>(present[static_cast<std::size_t>(i + j)]); };
        imdct512_windowed_batch4(s.object_spectra[o(0)], s.object_spectra[o(1)], s.object_spectra[o(2)],
                                 s.object_spectra[o(3)], s.object_blocks[o(0)], s.object_blocks[o(1)],
                                 s.object_blocks[o(2)], s.object_blocks[o(3)]);
      }
    }
    for (; i < present_count; ++i) {
      const auto o = static_cast<std::size_t>(present[static_cast<std::size_t>(i)]);
      imdct512_windowed(s.object_spectra[o], s.object_blocks[o], fast_imdct);
    }
    for (int j = 0; j < present_count; ++j) {
      const auto o = static_cast<std::size_t>(present[static_cast<std::size_t>(j)]);
      emit(s.object_blocks[o], s.overlap[o], std::span(objects[o]).subspan(at, kBlock));
    }
  }

  for (int c = 0; c < layout.state_channels; ++c) {
    const auto tail = bed[static_cast<std::size_t>(c)].subspan(kFrameSamples - kBlock, kBlock);
    std::ranges::copy(tail, s.bed_history[static_cast<std::size_t>(c)].begin());
  }
  remember_frame(p, layout, s);
}

}  // namespace ac3::oba::joc::detail
