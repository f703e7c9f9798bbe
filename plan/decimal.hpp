// Numbers of the plan texts, read and written without the C locale so that
// a host process's locale (a comma as decimal separator, say) cannot change
// what a text means.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ac3::plan::detail {

// A whole text of ASCII digits (leading zeros allowed, no sign, no white
// space) whose value fits 32 bits; nothing otherwise.
std::optional<std::uint32_t> parse_decimal(std::string_view text) noexcept;

// A whole text holding one decimal floating-point number (an optional sign,
// digits with an optional point and exponent, or "inf" / "nan"); no white
// space, no hexadecimal form, no value out of the double range.
std::optional<double> parse_real(std::string_view text) noexcept;

// Plain decimal: "-" for a negative value, no leading zeros.
void append_decimal(std::string& out, std::int64_t value);
// Fixed notation with six digits after the point, as 0.500000.
void append_fixed6(std::string& out, double value);

}  // namespace ac3::plan::detail
