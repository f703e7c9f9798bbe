#include "foundations/aht_vq_internal.hpp"

namespace ac3::foundations_detail {

std::array<double, 6> vq_entry_values(const eac3::AhtVqEntry& entry) noexcept {
  std::array<double, 6> out{};
  for (std::size_t i = 0; i < 6; ++i) out[i] = static_cast<double>(entry[i]) * 0x1p-15;
  return out;
}

int vq_search(std::span<double, 6> values, std::span<const eac3::AhtVqEntry> codebook) noexcept {
  std::size_t best = 0;
  double best_distance = 0.0;
  for (std::size_t i = 0; i < codebook.size(); ++i) {
    const std::array<double, 6> candidate = vq_entry_values(codebook[i]);
    double distance = 0.0;
    bool abandoned = false;
    for (std::size_t j = 0; j < 6; ++j) {
      const double diff = values[j] - candidate[j];
      distance += diff * diff;
      // A later entry must be strictly closer, so stop once it cannot be.
      if (i > 0 && distance >= best_distance) {
        abandoned = true;
        break;
      }
    }
    if (!abandoned) {
      best = i;
      best_distance = distance;
    }
  }
  const std::array<double, 6> chosen = vq_entry_values(codebook[best]);
  for (std::size_t j = 0; j < 6; ++j) values[j] = chosen[j];
  return static_cast<int>(best);
}

}  // namespace ac3::foundations_detail

namespace ac3::eac3 {

// The A/52 Annex E codebooks are not built into the library: until they are,
// no hebap has a codebook and the vector quantiser reports that.
std::span<const AhtVqEntry> aht_vq_codebook(int /*hebap*/) noexcept { return {}; }

std::optional<int> aht_vector_quantize(std::span<double, 6> values, int hebap) noexcept {
  const std::span<const AhtVqEntry> codebook = aht_vq_codebook(hebap);
  if (codebook.empty()) return std::nullopt;
  return foundations_detail::vq_search(values, codebook);
}

std::optional<std::array<double, 6>> aht_vq_entry(int hebap, std::uint32_t index) noexcept {
  const std::span<const AhtVqEntry> codebook = aht_vq_codebook(hebap);
  if (index >= codebook.size()) return std::nullopt;
  return foundations_detail::vq_entry_values(codebook[index]);
}

}  // namespace ac3::eac3
