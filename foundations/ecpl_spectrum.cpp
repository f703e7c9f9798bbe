#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "kestrune/ac3/transform.hpp"
#include "kestrune/eac3/ecpl.hpp"

namespace ac3::eac3 {
namespace {

// Modulation by e^(-i pi n / 512), which moves the DFT bins to half-bin
// frequencies: C[n] = cos(n pi / 512), S[n] = -sin(n pi / 512).
struct Modulation {
  std::array<double, 512> cos_table{};
  std::array<double, 512> sin_table{};
};

const Modulation& modulation() {
  static const Modulation table = [] {
    Modulation m;
    for (std::size_t n = 0; n < 512; ++n) {
      const double angle = static_cast<double>(n) * std::numbers::pi / 512.0;
      m.cos_table[n] = std::cos(angle);
      m.sin_table[n] = -std::sin(angle);
    }
    return m;
  }();
  return table;
}

// Per-thread working storage, so that concurrent analyses never share it and
// none of them allocates.
struct SpectrumScratch {
  std::array<double, 512> previous;
  std::array<double, 512> current;
  std::array<double, 512> next;
  std::array<double, 512> samples;
  std::array<double, 512> z_re;
  std::array<double, 512> z_im;
  std::array<double, 512> spectrum_re;
  std::array<double, 512> spectrum_im;
};

thread_local SpectrumScratch scratch;

}  // namespace

void ecpl_channel_spectrum(std::span<const double, 256> previous,
                           std::span<const double, 256> current,
                           std::span<const double, 256> next, std::span<double, 256> re,
                           std::span<double, 256> im, bool fast) noexcept {
  SpectrumScratch& s = scratch;
  imdct512_windowed(previous, s.previous, fast);
  imdct512_windowed(current, s.current, fast);
  imdct512_windowed(next, s.next, fast);
  // The 512 samples around the current block: the overlaps on either side.
  for (std::size_t j = 0; j < 256; ++j) {
    s.samples[j] = s.previous[256 + j] + s.current[j];
    s.samples[256 + j] = s.current[256 + j] + s.next[j];
  }
  const Modulation& m = modulation();
  for (std::size_t n = 0; n < 512; ++n) {
    const double windowed = kbd_window[n] * s.samples[n];
    s.z_re[n] = windowed * m.cos_table[n];
    s.z_im[n] = windowed * m.sin_table[n];
  }
  dft512(s.z_re, s.z_im, s.spectrum_re, s.spectrum_im);
  for (std::size_t k = 0; k < 256; ++k) {
    re[k] = s.spectrum_re[k];
    im[k] = s.spectrum_im[k];
  }
}

}  // namespace ac3::eac3
