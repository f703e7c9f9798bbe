/*
 * Turns the per-access-unit sample counts of a scanned stream into start times and durations, and
 * maps a time back to the access unit that holds it. A unit starts at the sum of the counts before
 * it, and the rate comes from sample_rate_hz. Results come in seconds as doubles, or in a caller's
 * integer timescale through 128-bit intermediates clamped to 64 bits. A sample rate of 0 gives 0
 * or nullopt instead of a division.
 */
#include "kestrune/io/timing.hpp"

#include <cmath>
#include <limits>

namespace ac3::io {
namespace {

using u128 = unsigned __int128;

std::uint64_t saturate(u128 value) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return value > kMax ? kMax : static_cast<std::uint64_t>(value);
}

// Integer division truncates, so a start that falls between ticks rounds down to the earlier tick.
u128 scaled(u128 samples, std::uint32_t timescale, std::uint32_t rate) { return samples * timescale / rate; }

}  // namespace

double AccessUnitTiming::start_seconds() const noexcept {
  if (sample_rate == 0) return 0.0;
  return static_cast<double>(start_sample) / static_cast<double>(sample_rate);
}

double AccessUnitTiming::duration_seconds() const noexcept {
  if (sample_rate == 0) return 0.0;
  return static_cast<double>(duration_samples) / static_cast<double>(sample_rate);
}

std::uint64_t AccessUnitTiming::start_in_timescale(std::uint32_t timescale) const noexcept {
  if (sample_rate == 0) return 0;
  return saturate(scaled(start_sample, timescale, sample_rate));
}

std::uint64_t AccessUnitTiming::duration_in_timescale(std::uint32_t timescale) const noexcept {
  if (sample_rate == 0) return 0;
  // The duration is the difference of two truncated positions, not a scaled count, so consecutive
  // durations add up exactly to the next start. Example: rate 3, timescale 2, units of 1 sample:
  // starts 0, 0, 1 and durations 0, 1, 1.
  const u128 start = scaled(start_sample, timescale, sample_rate);
  const u128 end = scaled(u128{start_sample} + duration_samples, timescale, sample_rate);
  return saturate(end - start);
}

std::optional<AccessUnitTiming> access_unit_timing(const ScannedStream& stream, std::size_t index) {
  const auto& counts = stream.access_unit_samples;
  if (index >= counts.size()) return std::nullopt;
  AccessUnitTiming t;
  // The start is summed afresh on each call, so this costs time in proportion to the index.
  for (std::size_t i = 0; i < index; ++i) t.start_sample += counts[i];
  t.duration_samples = counts[index];
  t.sample_rate = sample_rate_hz(stream.sample_rate);
  return t;
}

std::uint64_t stream_duration_samples(const ScannedStream& stream) noexcept {
  std::uint64_t total = 0;
  for (const std::uint32_t count : stream.access_unit_samples) total += count;
  return total;
}

double stream_duration_seconds(const ScannedStream& stream) noexcept {
  const unsigned rate = sample_rate_hz(stream.sample_rate);
  if (rate == 0) return 0.0;
  return static_cast<double>(stream_duration_samples(stream)) / static_cast<double>(rate);
}

std::optional<std::size_t> access_unit_at_sample(const ScannedStream& stream, std::uint64_t sample) noexcept {
  const auto& counts = stream.access_unit_samples;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    total += counts[i];
    // Strict comparison: a sample equal to a running total belongs to the next unit. With counts
    // {1536, 1536}, sample 1536 gives 1, and sample 3072 gives nullopt.
    if (total > sample) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> access_unit_at_seconds(const ScannedStream& stream, double seconds) noexcept {
  const unsigned rate = sample_rate_hz(stream.sample_rate);
  if (rate == 0 || !std::isfinite(seconds) || seconds < 0.0) return std::nullopt;
  // The time is rounded to the nearest sample before the lookup, not truncated.
  const double sample = std::round(seconds * static_cast<double>(rate));
  // Anything from 2^64 on lies past every stream (and has no integer form).
  if (!(sample < 18446744073709551616.0)) return std::nullopt;
  return access_unit_at_sample(stream, static_cast<std::uint64_t>(sample));
}

std::optional<std::uint32_t> uniform_access_unit_samples(const ScannedStream& stream) noexcept {
  const auto& counts = stream.access_unit_samples;
  // An empty stream has no uniform count.
  if (counts.empty()) return std::nullopt;
  for (const std::uint32_t count : counts)
    if (count != counts.front()) return std::nullopt;
  return counts.front();
}

}  // namespace ac3::io
