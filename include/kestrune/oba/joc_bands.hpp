// Parameter bands of joint object coding. The reconstruction and the
// encoder's band energies work on 64 frequency slots (the 64 bands of the
// complex QMF bank, or groups of four MDCT bins); each band configuration
// maps the slots onto its parameter bands.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ac3::oba::joc {

inline constexpr int kFrequencySlots = 64;
inline constexpr int kBandConfigurations = 8;

// Parameter bands of each band configuration (num_bands_idx 0 to 7).
inline constexpr std::array<int, kBandConfigurations> kBandCounts{1, 3, 5, 7, 9, 12, 15, 23};

// The first slot of each band; a band runs up to the next band's first slot,
// the last band up to slot 63.
inline constexpr std::array<std::array<std::uint8_t, 23>, kBandConfigurations> kBandFirstSlots{{
    {0},
    {0, 3, 14},
    {0, 1, 3, 9, 23},
    {0, 1, 2, 4, 8, 14, 23},
    {0, 1, 2, 3, 5, 7, 9, 14, 23},
    {0, 1, 2, 3, 4, 6, 8, 11, 14, 18, 23, 35},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 23, 26, 30, 35, 41, 48},
}};

using SlotBandMap = std::array<std::uint8_t, kFrequencySlots>;

// For each band configuration, the band index of every slot.
inline constexpr std::array<SlotBandMap, kBandConfigurations> kSlotToBand = [] {
  std::array<SlotBandMap, kBandConfigurations> maps{};
  for (int config = 0; config < kBandConfigurations; ++config) {
    int band = 0;
    for (int slot = 0; slot < kFrequencySlots; ++slot) {
      while (band + 1 < kBandCounts[config] && slot >= kBandFirstSlots[config][band + 1]) ++band;
      maps[config][slot] = static_cast<std::uint8_t>(band);
    }
  }
  return maps;
}();

// The slot-to-band map of a band configuration (0 to 7).
[[nodiscard]] constexpr std::span<const std::uint8_t, kFrequencySlots> slot_to_band(
    int num_bands_idx) noexcept {
  return kSlotToBand[static_cast<std::size_t>(num_bands_idx)];
}

}  // namespace ac3::oba::joc
