// Exponents as coded.
#include "foundations/syntax/exponent_groups.hpp"

namespace ac3::syntax {

int exponent_group_size(ExpStrategy strategy) noexcept {
  switch (strategy) {
    case ExpStrategy::kD15: return 1;
    case ExpStrategy::kD25: return 2;
    case ExpStrategy::kD45: return 4;
    default: return 0;
  }
}

int exponent_groups(ExpStrategy strategy, int end) noexcept {
  switch (strategy) {
    case ExpStrategy::kD15: return (end - 1) / 3;
    case ExpStrategy::kD25: return (end + 2) / 6;
    case ExpStrategy::kD45: return (end + 8) / 12;
    default: return 0;
  }
}

int coupling_exponent_groups(ExpStrategy strategy, int start, int end) noexcept {
  const int size = exponent_group_size(strategy);
  return size == 0 ? 0 : (end - start) / (3 * size);
}

void write_exponent_groups(BitWriter& w, const EncodedExponents& e) {
  w.put(e.first, 4);
  for (std::uint8_t code : e.codes) w.put(code, 7);
}

std::expected<void, DecodeError> read_exponent_groups(BitReader& r, std::uint8_t& first,
                                                      std::span<std::uint8_t> codes) {
  first = static_cast<std::uint8_t>(r.read(4));
  bool valid = true;
  for (std::uint8_t& code : codes) {
    code = static_cast<std::uint8_t>(r.read(7));
    if (code > 124) valid = false;
  }
  if (!valid) return std::unexpected(DecodeError::kInvalidStream);
  return {};
}

}  // namespace ac3::syntax
