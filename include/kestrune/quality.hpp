// Quantisation-noise measures on the A/52 50-band partition and a
// perceptual model that estimates a masking threshold to compare them with.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "kestrune/ac3/types.hpp"

namespace ac3::quality {

// Per band: the energy of the coefficients and of their quantisation errors.
struct BandNoise {
  std::array<double, 50> signal{};  // sum of squared coefficient values
  std::array<double, 50> noise{};   // sum of squared reconstruction errors

  void clear() noexcept;
  double signal_energy() const noexcept;
  double noise_energy() const noexcept;
};

struct NoiseToMask {
  double mean_nmr_db = 0.0;
  double worst_nmr_db = 0.0;
  std::int32_t worst_band = -1;  // -1 when no band counts
  std::int32_t bands = 0;        // bands with signal and a positive threshold
  double weighted_log2_sum = 0.0;  // sum of bndsz * log2(1 + nmr)
};

struct PerceptualConfig {
  double full_scale_db = 96.0;  // sound pressure level of a full-scale signal
  bool apply_threshold_in_quiet = true;
  double quiet_cap_db = 60.0;  // highest threshold in quiet used
};

struct BlockAnalysis {
  std::array<double, 50> threshold{};  // masking threshold energy per band
  std::array<double, 50> energy{};     // signal energy per band
  std::array<double, 50> tonality{};   // 0 noise-like .. 1 tonal
  double perceptual_entropy = 0.0;
};

// The error the A/52 quantiser of `bap` leaves on a 25-bit fixed-point
// coefficient (2^24 = 1.0) coded with `exponent`, in coefficient units.
// Exponents are 0..24 and baps 0..15; values beyond are taken as the nearest.
double reconstruction_error(std::int32_t coefficient, int exponent, int bap) noexcept;

// Adds bins start..end-1 of one block of one channel to `record`.
// `coefficients` begins at bin `start`; `exponents` and `baps` are indexed by
// absolute bin. Bins that any span lacks, or past bin 252, are left out.
void accumulate_block(std::span<const std::int32_t> coefficients, std::span<const std::uint8_t> exponents,
                      std::span<const std::uint8_t> baps, int start, int end, BandNoise& record) noexcept;

// Signal-to-noise ratio in dB, at most 200 (also without signal or noise).
double snr_db(const BandNoise& record) noexcept;
void band_snr_db(const BandNoise& record, std::span<double, 50> out) noexcept;

NoiseToMask noise_to_mask(const BandNoise& record, std::span<const double, 50> thresholds) noexcept;

// Masking threshold per band from spread band energies and a tonality
// estimate that predicts each bin's magnitude from the two previous blocks
// of the same channel. A copy carries the history, so that a caller can
// analyse the same blocks more than one way from one state; assigning a
// model to one of the same channel count allocates nothing.
class PerceptualModel {
 public:
  // Throws std::length_error for a negative channel count.
  PerceptualModel(SampleRate rate, int channels, PerceptualConfig config);
  PerceptualModel(const PerceptualModel& other);
  PerceptualModel& operator=(const PerceptualModel& other);
  PerceptualModel(PerceptualModel&& other) noexcept;
  PerceptualModel& operator=(PerceptualModel&& other) noexcept;
  ~PerceptualModel();

  // Analyses the first `count` coefficients of one block (at most 256 and at
  // most the span's size) and advances the channel's history. A channel
  // outside 0..channels-1 is analysed as one without history and keeps none;
  // a moved-from model leaves `out` zeroed.
  void analyse(int channel, std::span<const double> coefficients, int count, BlockAnalysis& out) noexcept;
  // Forget the history of every channel, or of one (others are ignored).
  void reset() noexcept;
  void reset(int channel) noexcept;
  // The 50 band centre frequencies in Hz (empty for a moved-from model).
  std::span<const double> band_centre_hz() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ac3::quality
