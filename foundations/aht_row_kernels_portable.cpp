// The AHT rows bin by bin, as their definition reads: the reference the
// vector kernels are held to.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "foundations/aht_row_kernels_internal.hpp"
#include "foundations/fixed_point_kernels_internal.hpp"
#include "kestrune/eac3/aht.hpp"

namespace ac3::foundations_detail {
namespace {

void rows(const std::array<const double*, 6>& x, std::size_t count, std::array<std::int32_t, 6>* coefs,
          std::uint8_t* minimum) noexcept {
  const FixedPointKernels& fixed_point = kPortableFixedPointKernels;
  for (std::size_t i = 0; i < count; ++i) {
    const std::array<double, 6> blocks{x[0][i], x[1][i], x[2][i], x[3][i], x[4][i], x[5][i]};
    std::array<double, 6> row{};
    eac3::aht_forward(blocks, row);
    std::array<std::uint8_t, 6> exponents{};
    fixed_point.to_fixed25(row.data(), coefs[i].data(), 6);
    fixed_point.extract_exponents(coefs[i].data(), exponents.data(), 6);
    minimum[i] = std::min(minimum[i], *std::min_element(exponents.begin(), exponents.end()));
  }
}

}  // namespace

constinit const AhtRowKernels kPortableAhtRowKernels = {rows};

}  // namespace ac3::foundations_detail
