// The unit-gain scan bin by bin: the reference the vector kernel is held to.
#include "foundations/aht_bit_kernels_internal.hpp"

namespace ac3::foundations_detail {
namespace {

bool group_gain_coded(const std::uint8_t* h, unsigned gain_span) noexcept {
  const auto above = static_cast<signed char>(8 + gain_span);
  for (int i = 0; i < 16; ++i) {
    const auto v = static_cast<signed char>(h[i]);
    if (v > 7 && v < above) return true;
  }
  return false;
}

int unit_gain_groups(const std::uint8_t* hebaps, int start, int end, unsigned gain_span,
                     const std::uint8_t* unit_bits, int& bits) noexcept {
  int k = start;
  for (; k + 16 <= end; k += 16) {
    if (group_gain_coded(hebaps + k, gain_span)) break;
    for (int i = 0; i < 16; ++i) bits += unit_bits[hebaps[k + i]];
  }
  return k;
}

}  // namespace

constinit const AhtBitKernels kPortableAhtBitKernels = {unit_gain_groups};

}  // namespace ac3::foundations_detail
