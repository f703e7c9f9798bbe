// The mantissa kernels one bin at a time, as their definitions read: the
// reference the vector kernels are held to.
#include <cstddef>
#include <cstdint>

#include "foundations/mantissa_kernels_internal.hpp"
#include "kestrune/ac3/mantissa.hpp"

namespace ac3::foundations_detail {

void portable_quantize_mantissas(const std::int32_t* fixed, const std::uint8_t* exponents, const std::uint8_t* baps,
                                 std::size_t n, std::uint32_t* codes) noexcept {
  for (std::size_t k = 0; k < n; ++k) codes[k] = quantize_mantissa(fixed[k] * (std::int32_t{1} << exponents[k]), baps[k]);
}

namespace {

int zero_baps(const std::uint8_t* baps, int begin, int end) noexcept {
  int zeros = 0;
  for (int k = begin; k < end; ++k) zeros += baps[k] == 0 ? 1 : 0;
  return zeros;
}

int bap_changes(const std::uint8_t* baps, int begin, int end) noexcept {
  int changes = 0;
  for (int k = begin + 1; k < end; ++k) changes += baps[k] != baps[k - 1] ? 1 : 0;
  return changes;
}

SplitCounts split_silent(const std::uint8_t* baps, int begin, int end, std::uint8_t* silent_at,
                         std::uint8_t* coded_at) noexcept {
  SplitCounts n;
  for (int k = begin; k < end; ++k) {
    const auto place = static_cast<std::uint8_t>(k - begin);
    if (baps[k] == 0) {
      silent_at[n.silent++] = place;
    } else {
      coded_at[n.coded++] = place;
    }
  }
  return n;
}

}  // namespace

constinit const MantissaKernels kPortableMantissaKernels = {
    portable_quantize_mantissas,
    zero_baps,
    bap_changes,
    split_silent,
};

}  // namespace ac3::foundations_detail
