// Splitting elementary streams into syncframes and access units. Nothing is
// copied: every span refers into the caller's input, which must outlive it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "kestrune/ac3/types.hpp"

namespace ac3 {

using ByteSpan = std::span<const std::uint8_t>;

// Byte 5 >> 3 when the span holds more than five bytes; the sync word is not checked.
[[nodiscard]] std::optional<int> stream_bsid(ByteSpan bytes) noexcept;

// Every syncframe of a gap-free stream.
[[nodiscard]] std::expected<std::vector<ByteSpan>, DecodeError> split_frames(ByteSpan bytes);

// Units: an AC-3 frame or an independent E-AC-3 substream with the
// dependent substreams that follow it.
[[nodiscard]] std::expected<std::vector<ByteSpan>, DecodeError> split_access_units(ByteSpan bytes);
// The units of one programme only (a programme outside 0..7 keeps none).
[[nodiscard]] std::expected<std::vector<ByteSpan>, DecodeError> split_access_units(ByteSpan bytes, int programme);

// The distinct programme ids of the stream's units, ascending.
[[nodiscard]] std::expected<std::vector<int>, DecodeError> programme_ids(ByteSpan bytes);

// Whether the stream starts with an AC-3 frame directly followed by an
// E-AC-3 dependent substream.
bool has_eac3_extension_substreams(ByteSpan bytes) noexcept;

}  // namespace ac3
