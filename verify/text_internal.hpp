// Text helpers shared by the trace export and the mismatch descriptions:
// plain ASCII decimal numbers, whatever the locale.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ac3::verify::detail {

template <typename Int>
void append_number(std::string& out, Int value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// " channel N", " LFE" or " coupling" for a coded-stream index: the
// full-bandwidth channels come first, then the LFE, then the coupling channel.
inline void append_stream_label(std::string& out, std::int32_t stream, int full_bandwidth_channels,
                                int channels_with_lfe) {
  if (stream < full_bandwidth_channels) {
    out.append(" channel ");
    append_number(out, stream);
  } else if (stream < channels_with_lfe) {
    out.append(" LFE");
  } else {
    out.append(" coupling");
  }
}

// ": <field>" of a mismatch line, then "[<index>]" when the row is about one
// element or segment.
inline void append_field(std::string& out, std::string_view field, std::int32_t index) {
  out.append(": ");
  out.append(field);
  if (index >= 0) {
    out.push_back('[');
    append_number(out, index);
    out.push_back(']');
  }
}

// The `describe` lines of all rows joined by single line feeds, none after
// the last.
template <typename Row, typename Describe>
std::string join_lines(std::span<const Row> rows, Describe describe_row) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(describe_row(rows[i]));
  }
  return out;
}

}  // namespace ac3::verify::detail
