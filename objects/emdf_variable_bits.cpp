// variable_bits fields: a value as groups of n bits, most significant group
// first, each group followed by a continuation flag. Every continuation adds
// one before the shift, so each group count covers its own range of values
// and every value has exactly one form.
#include "objects/emdf_variable_bits.hpp"

#include "kestrune/emdf/container.hpp"

namespace ac3::emdf {
namespace {

// The smallest group count g with value < T(g), T(1) = 2^n,
// T(g + 1) = T(g) + 2^((g + 1) n); also T(g - 1), the base of that range.
struct Groups {
  int count;
  std::uint64_t base;
};

Groups groups_for(std::uint32_t value, int n) noexcept {
  std::uint64_t base = 0;
  std::uint64_t span = std::uint64_t{1} << n;
  int count = 1;
  // For n >= 1 and a 32-bit value the thresholds stay below 2^48.
  while (value >= base + span) {
    base += span;
    span <<= n;
    ++count;
  }
  return {count, base};
}

}  // namespace

void put_variable_bits(BitWriter& writer, std::uint32_t value, int n) {
  if (n < 1 || n > 16) return;
  const Groups g = groups_for(value, n);
  const std::uint64_t remainder = value - g.base;
  const std::uint64_t mask = (std::uint64_t{1} << n) - 1;
  for (int i = g.count - 1; i >= 0; --i) {
    writer.put(static_cast<std::uint32_t>((remainder >> (i * n)) & mask), n);
    writer.put(i > 0 ? 1u : 0u, 1);
  }
}

std::uint32_t variable_bits_size(std::uint32_t value, int n) noexcept {
  if (n < 1 || n > 16) return 0;
  return static_cast<std::uint32_t>(groups_for(value, n).count) * static_cast<std::uint32_t>(n + 1);
}

namespace detail {

std::uint64_t read_variable_bits(BitReader& reader, int n) noexcept {
  std::uint64_t value = 0;
  for (;;) {
    value += reader.read(n);
    if (reader.read(1) == 0) break;
    // Past the overflow mark only the fact matters; stay there. A run of
    // continuation flags ends at the data's end, where bits read as zero.
    value = value >= kVariableBitsOverflow ? kVariableBitsOverflow : (value + 1) << n;
  }
  return value >= kVariableBitsOverflow ? kVariableBitsOverflow : value;
}

}  // namespace detail
}  // namespace ac3::emdf
