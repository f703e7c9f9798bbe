// Exponents as coded.
#include "foundations/syntax/exponent_groups.hpp"

#include <cstddef>
#include <cstdint>

namespace ac3::syntax {

void write_exponent_groups(BitWriter& w, const EncodedExponents& e) {
  w.put(e.first, 4);
  w.put_each(std::span<const std::uint8_t>(e.codes), 7);
}

std::expected<void, DecodeError> read_exponent_groups(BitReader& r, std::uint8_t& first,
                                                      std::span<std::uint8_t> codes) {
  first = static_cast<std::uint8_t>(r.read(4));
  bool valid = true;
  // Four codes a read: a stream that ends early reads as zeros and flags
  // the overrun as code-by-code reads would.
  std::size_t i = 0;
  for (; i + 4 <= codes.size(); i += 4) {
    const std::uint32_t four = r.read(28);
    for (std::size_t j = 0; j < 4; ++j) {
      const auto code = static_cast<std::uint8_t>((four >> (21 - 7 * j)) & 0x7F);
      codes[i + j] = code;
      valid = valid && code <= 124;
    }
  }
  for (; i < codes.size(); ++i) {
    codes[i] = static_cast<std::uint8_t>(r.read(7));
    valid = valid && codes[i] <= 124;
  }
  if (!valid) return std::unexpected(DecodeError::kInvalidStream);
  return {};
}

}  // namespace ac3::syntax
