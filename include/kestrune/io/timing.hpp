// Access-unit timing of a scanned stream: where each unit starts, how long
// it lasts and which unit covers a sample or a time. Integer timescale
// values are always derived from the absolute sample position, so unit
// durations add up exactly to the next unit's start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "kestrune/io/scan.hpp"

namespace ac3::io {

struct AccessUnitTiming {
  std::uint64_t start_sample = 0;     // samples of all earlier units
  std::uint32_t duration_samples = 0;
  std::uint32_t sample_rate = 0;      // Hz; 0 for an unknown rate code

  // Each answers 0 when sample_rate is 0.
  double start_seconds() const noexcept;
  double duration_seconds() const noexcept;
  // floor(start * timescale / rate), formed without wrapping; a result past
  // 2^64 - 1 saturates there.
  std::uint64_t start_in_timescale(std::uint32_t timescale) const noexcept;
  // floor((start + duration) * timescale / rate) - start_in_timescale(timescale).
  std::uint64_t duration_in_timescale(std::uint32_t timescale) const noexcept;
};

// Empty when index is not a unit of the stream's first programme.
[[nodiscard]] std::optional<AccessUnitTiming> access_unit_timing(const ScannedStream& stream, std::size_t index);
std::uint64_t stream_duration_samples(const ScannedStream& stream) noexcept;
// 0.0 for an unknown rate code.
double stream_duration_seconds(const ScannedStream& stream) noexcept;
// The unit covering `sample` (units cover [start, start + duration)); empty
// past the stream's end.
[[nodiscard]] std::optional<std::size_t> access_unit_at_sample(const ScannedStream& stream, std::uint64_t sample) noexcept;
// The unit covering seconds x rate, rounded to the nearest sample (halves
// away from zero); empty for negative, NaN or infinite seconds, times past
// the stream's end and an unknown rate code.
[[nodiscard]] std::optional<std::size_t> access_unit_at_seconds(const ScannedStream& stream, double seconds) noexcept;
// The sample count every unit shares; empty for no units or differing counts.
[[nodiscard]] std::optional<std::uint32_t> uniform_access_unit_samples(const ScannedStream& stream) noexcept;

}  // namespace ac3::io
