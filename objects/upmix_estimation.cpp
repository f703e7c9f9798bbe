// The encoder's estimate of the upmix matrix and the band energies it
// starts from.
#include <algorithm>
#include <cmath>

#include "kestrune/ac3/transform.hpp"
#include "kestrune/oba/upmix_estimation.hpp"
#include "objects/band_powers.hpp"
#include "objects/upmix_solve.hpp"

namespace ac3::oba {
namespace {

// One frame: six MDCT blocks of 256 new samples, or 24 QMF pushes of 64.
constexpr std::size_t kFrameSamples = 1536;
constexpr std::size_t kSlots = 64;
// Clamp range of every upmix coefficient.
constexpr double kLowestCoefficient = -9.5;
constexpr double kHighestCoefficient = 9.4;
using detail::kN;
using detail::kTiny;

// Needs at least one frame of samples, one band per QMF slot, and every band index inside
// energies.
bool shapes_fit(std::span<const float> samples, std::span<const std::uint8_t> band_map,
                std::span<const double> energies) noexcept {
  if (samples.size() < kFrameSamples || band_map.size() != kSlots) return false;
  return std::ranges::all_of(band_map, [&](std::uint8_t b) { return b < energies.size(); });
}

}  // namespace

namespace detail {

bool invert_augmented(std::array<std::array<double, 2 * kN>, kN>& a) noexcept {
  for (std::size_t k = 0; k < kN; ++k) {
    std::size_t pivot = k;
    for (std::size_t p = k + 1; p < kN; ++p) {
      if (std::abs(a[p][k]) > std::abs(a[pivot][k])) pivot = p;
    }
    if (std::abs(a[pivot][k]) < kTiny) return false;
    // Rows move whole, so both halves stay paired.
    std::swap(a[pivot], a[k]);
    const double scale = 1.0 / a[k][k];
    for (double& x : a[k]) x *= scale;
    for (std::size_t r = 0; r < kN; ++r) {
      // Rows already zero in the pivot column need no elimination.
      if (r == k || a[r][k] == 0.0) continue;
      const double f = a[r][k];
      for (std::size_t j = 0; j < 2 * kN; ++j) a[r][j] -= f * a[k][j];
    }
  }
  return true;
}

bool mdct_powers(std::span<const float> samples, FramePowers powers, bool fast_mdct) noexcept {
  if (samples.size() < kFrameSamples) return false;
  std::array<double, 512> block{}, windowed{};
  std::array<double, 256> spectrum{};
  for (std::size_t k = 0; k < 6; ++k) {
    for (std::size_t j = 0; j < 512; ++j) {
      // Block k spans input samples 256k - 256 to 256k + 255; the first block's leading half is
      // zero.
      const std::size_t n = 256 * k + j;  // sample n - 256
      block[j] = n < 256 ? 0.0 : static_cast<double>(samples[n - 256]);
    }
    apply_analysis_window(block, windowed);
    mdct512_forward(windowed, spectrum, fast_mdct);
    for (std::size_t m = 0; m < 256; ++m) powers[256 * k + m] = spectrum[m] * spectrum[m];
  }
  return true;
}

bool qmf_powers(std::span<const float> samples, FramePowers powers, dsp::QmfAnalysis& qmf) noexcept {
  if (samples.size() < kFrameSamples) return false;
  std::array<double, kSlots> re{}, im{};
  for (std::size_t t = 0; t < 24; ++t) {
    // Push t takes samples 64t to 64t + 63 and fills row t with the power of each of its 64
    // values.
    qmf.push(samples.subspan(64 * t).first<64>(), re, im);
    for (std::size_t k = 0; k < kSlots; ++k) powers[kSlots * t + k] = re[k] * re[k] + im[k] * im[k];
  }
  return true;
}

// Energies are zeroed first. Each row of row values splits into 64 slots of row / 64 consecutive
// values, and each slot's values are summed into band band_map[slot]. Example: a row of 256 gives
// four values per slot.
void add_band_powers(std::span<const double, kFramePowers> powers, std::size_t row,
                     std::span<const std::uint8_t> band_map, std::span<double> energies) noexcept {
  std::ranges::fill(energies, 0.0);
  const std::size_t per_slot = row / kSlots;
  for (std::size_t start = 0; start < kFramePowers; start += row) {
    const double* p = powers.data() + start;
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
      double& e = energies[band_map[slot]];
      for (std::size_t j = 0; j < per_slot; ++j) e += *p++;
    }
  }
}

}  // namespace detail

bool band_energy(std::span<const float> samples, std::span<const std::uint8_t> band_map, std::span<double> energies,
                 bool fast_mdct) noexcept {
  if (!shapes_fit(samples, band_map, energies)) return false;
  std::array<double, detail::kFramePowers> powers;
  if (!detail::mdct_powers(samples, powers, fast_mdct)) return false;
  detail::add_band_powers(powers, detail::kMdctPowerRow, band_map, energies);
  return true;
}

bool qmf_band_energy(std::span<const float> samples, std::span<const std::uint8_t> band_map,
                     std::span<double> energies, dsp::QmfAnalysis& qmf) noexcept {
  if (!shapes_fit(samples, band_map, energies)) return false;
  std::array<double, detail::kFramePowers> powers;
  if (!detail::qmf_powers(samples, powers, qmf)) return false;
  detail::add_band_powers(powers, detail::kQmfPowerRow, band_map, energies);
  return true;
}

bool estimate_upmix(std::span<const double> energies, std::span<const PanGains> pan_gains, std::size_t bands,
                    std::span<double> matrix) noexcept {
  const std::size_t objects = pan_gains.size();
  // Energies lie at [o * bands + b], coefficients at [(o * kN + l) * bands + b].
  if (bands == 0 || energies.size() != objects * bands || matrix.size() != objects * kN * bands) return false;
  for (std::size_t b = 0; b < bands; ++b) {
    std::array<std::array<double, 2 * kN>, kN> a{};
    for (std::size_t o = 0; o < objects; ++o) {
      const double e = energies[o * bands + b];
      // This test also skips NaN energies, so such objects add nothing and get zero coefficients.
      if (!(e > 0.0)) continue;
      const PanGains& g = pan_gains[o];
      for (std::size_t i = 0; i < kN; ++i) {
        if (g[i] == 0.0) continue;
        const double t = e * g[i];
        for (std::size_t j = 0; j < kN; ++j) a[i][j] += t * g[j];
      }
    }
    // Diagonal loading of 0.1 % of the mean diagonal, at least kTiny, keeps A invertible when few
    // objects or channels carry energy.
    double load = (a[0][0] + a[1][1] + a[2][2] + a[3][3] + a[4][4]) * 0.001 / 5.0;
    if (load < kTiny) load = kTiny;
    for (std::size_t i = 0; i < kN; ++i) {
      a[i][i] += load;
      a[i][kN + i] = 1.0;
    }
    // If inversion fails, every coefficient of this band is written as zero.
    const bool invertible = detail::invert_augmented(a);

    for (std::size_t o = 0; o < objects; ++o) {
      const double e = energies[o * bands + b];
      const PanGains& g = pan_gains[o];
      for (std::size_t l = 0; l < kN; ++l) {
        double u = 0.0;
        if (invertible && e > 0.0) {
          double sum = 0.0;
          // u = e * A^-1 g. Example: one object with g = (1, 0, 0, 0, 0) and e = 2 has A[0][0] =
          // 2.0004 after loading, so its first coefficient is 0.9998 and the rest are 0.
          for (std::size_t k = 0; k < kN; ++k) sum += a[k][kN + l] * g[k];
          u = sum * e;
          if (u < kLowestCoefficient) u = kLowestCoefficient;
          if (u > kHighestCoefficient) u = kHighestCoefficient;
        }
        matrix[(o * kN + l) * bands + b] = u;
      }
    }
  }
  return true;
}

}  // namespace ac3::oba
