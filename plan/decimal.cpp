#include <array>
#include <charconv>
#include <system_error>

#include "plan/decimal.hpp"

namespace ac3::plan::detail {

std::optional<std::uint32_t> parse_decimal(std::string_view text) noexcept {
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no sign and no white space for an unsigned type, and
  // reports overflow; the whole text must be digits.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

std::optional<double> parse_real(std::string_view text) noexcept {
  // from_chars has no leading "+"; one is taken as the sign of the number.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (text.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

void append_decimal(std::string& out, std::int64_t value) {
  std::array<char, 24> buffer{};
  const auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (ec == std::errc{}) out.append(buffer.data(), ptr);
}

void append_fixed6(std::string& out, double value) {
  // The longest fixed form of a double: 309 integer digits, sign, point, six decimals.
  std::array<char, 328> buffer{};
  const auto [ptr, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 6);
  if (ec == std::errc{}) out.append(buffer.data(), ptr);
}

}  // namespace ac3::plan::detail
