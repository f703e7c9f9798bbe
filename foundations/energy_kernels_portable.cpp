// The band sums one value at a time: the reference the vector kernels are
// held to. The blend code's sums keep the two-lane order their header
// defines, written out lane by lane.
#include <algorithm>
#include <bit>

#include "foundations/energy_kernels_internal.hpp"

namespace ac3::foundations_detail {
namespace {

constexpr std::uint64_t kField = 0x7FF0000000000000;
constexpr std::uint64_t kOne = 0x3FF0000000000000;

void six_energies(const double* const (&x)[6], int first, int end, double (&energies)[6]) noexcept {
  for (int j = 0; j < 6; ++j) {
    double e = 0.0;
    for (int k = first; k < end; ++k) e += x[j][k] * x[j][k];
    energies[j] = e;
  }
}

// The field of v (sign bit included) added to `fields`; v's significand
// with its sign kept.
double take_field(double v, std::uint64_t& fields) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  fields += bits >> 52;
  return std::bit_cast<double>((bits & ~kField) | kOne);
}

LogEnergySums log_energy_sums(const double* x, std::size_t n) noexcept {
  double a = 0.0;
  double products[2] = {1.0, 1.0};
  std::uint64_t fields[2] = {0, 0};
  std::size_t i = 0;
  while (i + 2 <= n) {
    const std::size_t stop = std::min(n & ~std::size_t{1}, i + 16);
    for (; i < stop; i += 2) {
      for (int lane = 0; lane < 2; ++lane) {
        const double e = x[i + static_cast<std::size_t>(lane)] * x[i + static_cast<std::size_t>(lane)] + 1e-30;
        a += e;
        products[lane] *= take_field(e, fields[lane]);
      }
    }
    for (int lane = 0; lane < 2; ++lane) {
      products[lane] = take_field(products[lane], fields[lane]);
      fields[lane] -= 1023;
    }
  }
  std::uint64_t exponents = fields[0] + fields[1] - 1023 * static_cast<std::uint64_t>(i);
  double product = products[0] * products[1];
  for (; i < n; ++i) {
    const double e = x[i] * x[i] + 1e-30;
    a += e;
    const auto bits = std::bit_cast<std::uint64_t>(e);
    exponents += (bits >> 52) - 1023;
    product *= std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFF) | kOne);
  }
  return {a, static_cast<std::int64_t>(exponents), product};
}

bool all_finite(const double* x, int start, int end) noexcept {
  for (int k = start; k < end; ++k)
    if (!(x[k] - x[k] == 0.0)) return false;
  return true;
}

}  // namespace

constinit const EnergyKernels kPortableEnergyKernels = {six_energies, log_energy_sums, all_finite};

}  // namespace ac3::foundations_detail
