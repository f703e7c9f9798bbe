/*
 * Computes, for one block of up to 256 transform coefficients, each of the 50 bit-allocation
 * bands' energy, tonality and masking threshold, and the block's perceptual entropy. The
 * constructor fixes the band geometry once from the sample rate: centres in Hz and Bark, Bark
 * widths, threshold in quiet, and a spreading matrix with its nonzero support and normalisation.
 * Each analyse call smooths magnitudes, measures band energy and peak, and judges tonality by how
 * well the channel's previous two blocks predict this one. It then spreads energy across bands,
 * derives thresholds and entropy, and shifts that channel's history. All calls share Impl's
 * scratch arrays, which each analyse overwrites.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "foundations/a52_bit_allocation_tables.hpp"
#include "kestrune/quality.hpp"

namespace ac3::quality {
namespace {

// kBands indexes the kBandStart and kBandSize tables; kBlock sizes the magnitude scratch and each
// history array.
constexpr int kBands = 50;
constexpr int kBlock = 256;

using BandArray = std::array<double, kBands>;

// Critical-band rate (Bark) of a frequency in Hz.
double bark(double hz) noexcept {
  // Example: 1000 Hz gives 13·atan(0.76) + 3.5·atan(1/56.25) ≈ 8.449 + 0.062 ≈ 8.51 Bark.
  const double khz = hz / 1000.0;
  return 13.0 * std::atan(0.76 * khz) + 3.5 * std::atan(khz * khz / 56.25);
}

// Threshold in quiet in dB at `khz` kHz.
double quiet_db(double khz) noexcept {
  // The pow(khz, -0.8) term grows without bound toward 0 Hz, which is why build_geometry floors
  // its argument at 20 Hz; at 1 kHz the result is about 3.64 − 0.27 ≈ 3.37 dB.
  const double d = khz - 3.3;
  return 3.64 * std::pow(khz, -0.8) - 6.5 * std::exp(-0.6 * d * d) + 0.001 * std::pow(khz, 4.0);
}

// blocks counts how many of prev1 and prev2 hold real data; prediction needs both.
struct ChannelHistory {
  std::array<double, kBlock> prev1{};  // smoothed magnitudes of the previous block
  std::array<double, kBlock> prev2{};  // and of the block before
  int blocks = 0;                      // 0, 1 or 2
};

}  // namespace

struct PerceptualModel::Impl {
  PerceptualConfig config;
  int channels = 0;

  BandArray centre_hz{};
  BandArray centre_bark{};
  BandArray width_bark{};
  BandArray quiet{};  // threshold in quiet, energy per bin
  std::array<BandArray, kBands> spread{};  // [receiver][masker]
  // support_first and support_last give, per receiver band, the inclusive range of maskers with a
  // nonzero spread entry, so the smoothing loop skips zeros.
  std::array<int, kBands> support_first{};
  std::array<int, kBands> support_last{};
  // normalisation[i] = width_bark[i] / Σ spread[i][j]·width_bark[j], so energy spread evenly per
  // Bark keeps its band's energy after smoothing.
  BandArray normalisation{};

  std::vector<ChannelHistory> history;

  // Scratch of one analysis.
  std::array<double, kBlock> magnitude{};
  BandArray unpredictability{};
  BandArray smoothed_energy{};
  BandArray peak{};
  // bins[b] is the number of the band's bins below count; 0 marks a band the block leaves out.
  std::array<int, kBands> bins{};

  // A negative channel count throws; each channel starts with no history.
  Impl(SampleRate rate, int channel_count, PerceptualConfig cfg) : config(cfg), channels(channel_count) {
    if (channel_count < 0) throw std::length_error("PerceptualModel: negative channel count");
    history.resize(static_cast<std::size_t>(channel_count));
    build_geometry(static_cast<double>(sample_rate_hz(rate)));
  }

  // Bin k sits at k·fs/512 Hz. Example: at 48 kHz a band starting at bin 10 with size 1 has its
  // centre at 10.5·93.75 ≈ 984 Hz.
  void build_geometry(double fs) noexcept {
    for (std::size_t b = 0; b < kBands; ++b) {
      const double start = foundations_detail::kBandStart[b];
      const double size = foundations_detail::kBandSize[b];
      centre_hz[b] = (start + size / 2.0) * fs / 512.0;
      centre_bark[b] = bark(centre_hz[b]);
      // The 0.001 Bark floor keeps every width, and so every normalisation weight, positive.
      width_bark[b] = std::max(0.001, bark((start + size) * fs / 512.0) - bark(start * fs / 512.0));
      const double tq = quiet_db(std::max(centre_hz[b], 20.0) / 1000.0);
      // The quiet threshold is capped at quiet_cap_db and taken relative to full_scale_db; it is
      // stored per bin and multiplied by the bin count in analyse.
      quiet[b] = 0.25 * std::pow(10.0, (std::min(tq, config.quiet_cap_db) - config.full_scale_db) / 10.0);
    }
    for (std::size_t i = 0; i < kBands; ++i) {
      int first = -1;
      int last = -1;
      double weight = 0.0;
      for (std::size_t j = 0; j < kBands; ++j) {
        // The 0.474 offset puts the spreading function's peak near 0 dB for equal Bark: with d =
        // 0.474, sf = 15.81 + 3.555 − 17.5·√1.2247 ≈ −0.002 dB. Entries below −60 dB become 0 and
        // fall outside the support.
        const double d = centre_bark[i] - centre_bark[j] + 0.474;
        const double sf = 15.81 + 7.5 * d - 17.5 * std::sqrt(1.0 + d * d);
        const double entry = sf < -60.0 ? 0.0 : std::pow(10.0, sf / 10.0);
        spread[i][j] = entry;
        if (entry != 0.0) {
          if (first < 0) first = static_cast<int>(j);
          last = static_cast<int>(j);
        }
        weight += entry * width_bark[j];
      }
      // A row with no nonzero entry becomes an identity row, so that band's energy passes through
      // unspread.
      if (first < 0) {
        spread[i][i] = 1.0;
        first = last = static_cast<int>(i);
        normalisation[i] = 1.0;
      } else {
        normalisation[i] = weight == 0.0 ? 1.0 : width_bark[i] / weight;
      }
      support_first[i] = first;
      support_last[i] = last;
    }
  }

  // A channel outside 0..channels−1 is analysed without prediction and leaves no history. count is
  // clamped to 0..x.size(), and only bins below count are read.
  void analyse(int channel, std::span<const double> x, int count, BlockAnalysis& out) noexcept {
    out = BlockAnalysis{};
    ChannelHistory* h =
        channel >= 0 && channel < channels ? &history[static_cast<std::size_t>(channel)] : nullptr;
    const bool predict = h != nullptr && h->blocks >= 2;
    const int avail = static_cast<int>(std::min<std::size_t>(x.size(), static_cast<std::size_t>(std::numeric_limits<int>::max())));
    count = std::clamp(count, 0, avail);
    const int n = std::min(count, kBlock);

    // Magnitudes smoothed over each bin's neighbours within the block.
    for (int k = 0; k < kBlock; ++k) {
      double r = 0.0;
      if (k < n) {
        const auto u = static_cast<std::size_t>(k);
        double s = 0.0;
        if (k > 0) s += x[u - 1] * x[u - 1];
        s += x[u] * x[u];
        if (k + 1 < count) s += x[u + 1] * x[u + 1];
        r = std::sqrt(s);
      }
      magnitude[static_cast<std::size_t>(k)] = r;
    }

    BandArray chaos{};
    for (std::size_t b = 0; b < kBands; ++b) {
      const int s = foundations_detail::kBandStart[b];
      const int t = std::min(count, s + foundations_detail::kBandSize[b]);
      bins[b] = std::max(0, t - s);
      double e = 0.0;
      double pk = 0.0;
      double rr = 0.0;
      double u = 0.0;
      for (int k = s; k < t; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const double v = x[i];
        const double r = magnitude[i];
        e += v * v;
        pk = std::max(pk, std::fabs(v));
        rr += r * r;
        // p linearly extrapolates from the last two blocks. Example: prev2 = 1 and prev1 = 2 give
        // p = 3; r = 3 adds nothing to u (tonal), while r = 1 adds r²·2/4.
        if (predict) {
          const double p = 2.0 * h->prev1[i] - h->prev2[i];
          const double denom = std::fabs(p) + r;
          u += denom == 0.0 ? r * r : r * r * std::min(1.0, std::fabs(r - p) / denom);
        }
      }
      // Without two blocks of history, u = rr, so chaos is 1 and the band counts as noise; a
      // silent band also gets chaos 1.
      if (!predict) u = rr;
      out.energy[b] = e;
      peak[b] = pk;
      chaos[b] = rr == 0.0 ? 1.0 : u / rr;
    }

    for (std::size_t i = 0; i < kBands; ++i) {
      double sum = 0.0;
      for (int j = support_first[i]; j <= support_last[i]; ++j) {
        sum += spread[i][static_cast<std::size_t>(j)] * out.energy[static_cast<std::size_t>(j)];
      }
      smoothed_energy[i] = normalisation[i] * sum;
    }

    for (std::size_t b = 0; b < kBands; ++b) {
      const int nb = bins[b];
      if (nb <= 0) continue;
      // cw = 1 gives tau = 0 (noise); cw = 0.1 gives about 0.69; tau reaches 1 once cw falls below
      // about 0.049.
      const double cw = std::min(1.0, std::max(chaos[b], 1e-9));
      const double tau = std::min(1.0, std::max(0.0, -0.299 - 0.43 * std::log(cw)));
      out.tonality[b] = tau;
      // The offset moves from 5.5 dB for noise to 14.5 dB plus the band's Bark rate for a pure
      // tone.
      const double offset_db = (14.5 + centre_bark[b]) * tau + 5.5 * (1.0 - tau);
      double threshold = smoothed_energy[b] * std::pow(10.0, -offset_db / 10.0);
      // quiet[b] is per bin, hence the factor nb.
      if (config.apply_threshold_in_quiet) threshold = std::max(threshold, nb * quiet[b]);
      out.threshold[b] = threshold;
      if (threshold > 0.0 && peak[b] > 0.0) {
        // √(threshold/nb) acts as a per-bin quantiser step. Example: peak 1 with threshold/nb =
        // 0.01 gives step 0.1, floor 10, and log2 21 ≈ 4.39 bits per bin.
        out.perceptual_entropy += nb * std::log2(2.0 * std::floor(peak[b] / std::sqrt(threshold / nb)) + 1.0);
      }
    }

    // The history shifts only after the analysis, so this block's magnitudes predict the next one.
    if (h != nullptr) {
      h->prev2 = h->prev1;
      h->prev1 = magnitude;
      h->blocks = std::min(h->blocks + 1, 2);
    }
  }
};

PerceptualModel::PerceptualModel(SampleRate rate, int channels, PerceptualConfig config)
    : impl_(std::make_unique<Impl>(rate, channels, config)) {}

// A moved-from source, whose impl_ is null, copies as null.
PerceptualModel::PerceptualModel(const PerceptualModel& other)
    : impl_(other.impl_ ? std::make_unique<Impl>(*other.impl_) : nullptr) {}

PerceptualModel& PerceptualModel::operator=(const PerceptualModel& other) {
  if (this == &other) return *this;
  if (!other.impl_) {
    impl_.reset();
  } else if (impl_) {
    *impl_ = *other.impl_;  // the histories' storage is reused when the channel counts match
  } else {
    impl_ = std::make_unique<Impl>(*other.impl_);
  }
  return *this;
}

// The moved-from model has a null impl_: analyse then yields an empty BlockAnalysis, reset does
// nothing, and band_centre_hz is empty.
PerceptualModel::PerceptualModel(PerceptualModel&& other) noexcept = default;

PerceptualModel& PerceptualModel::operator=(PerceptualModel&& other) noexcept {
  if (this != &other) {
    impl_.reset();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

PerceptualModel::~PerceptualModel() = default;

void PerceptualModel::analyse(int channel, std::span<const double> coefficients, int count,
                              BlockAnalysis& out) noexcept {
  if (!impl_) {
    out = BlockAnalysis{};
    return;
  }
  impl_->analyse(channel, coefficients, count, out);
}

// Only the counts are zeroed: the next two analyses overwrite prev1 and prev2 before any
// prediction reads them.
void PerceptualModel::reset() noexcept {
  if (!impl_) return;
  for (auto& h : impl_->history) h.blocks = 0;
}

void PerceptualModel::reset(int channel) noexcept {
  if (!impl_ || channel < 0 || channel >= impl_->channels) return;
  impl_->history[static_cast<std::size_t>(channel)].blocks = 0;
}

// The span points into the model's own storage.
std::span<const double> PerceptualModel::band_centre_hz() const noexcept {
  if (!impl_) return {};
  return impl_->centre_hz;
}

}  // namespace ac3::quality
