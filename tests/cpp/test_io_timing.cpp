/*
 * Checks how timing for each access unit is derived from a scanned stream's list of unit sample
 * counts and its sample-rate code. A unit's start sample is the sum of the earlier counts, and it
 * is then converted to seconds and to integer timescales. The tests also look up a unit index from
 * a sample or from a time. Timescale starts are floored, and durations are differences of
 * consecutive floored starts, so they add up without drift. Products wider than 64 bits must not
 * wrap, and results too large for 64 bits saturate. An unknown rate code yields zero rates and
 * times, and an index past the end yields no timing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kestrune/io.hpp"

namespace ac3::io {
namespace {

// Builds a stream with only the given unit sample counts and rate code, defaulting to 48 kHz; all
// other fields keep their defaults.
ScannedStream stream_with(std::vector<std::uint32_t> samples, SampleRate rate = SampleRate::k48000) {
  ScannedStream s;
  s.sample_rate = rate;
  s.access_unit_samples = std::move(samples);
  return s;
}

TEST(IoTiming, UnitTiming) {
  struct Case {
    SampleRate rate;
    std::size_t index;
    std::uint32_t timescale;
    std::uint64_t start_sample;
    double start_seconds;
    std::uint64_t start_ts, duration_ts;
  };
  // Start is index times 1536, and the timescale values floor start and end separately. At 44.1
  // kHz in 1000, unit 1 starts at floor(1536000 / 44100) = 34 and ends at floor(3072000 / 44100) =
  // 69, so its duration is 35 rather than the floored 34.83. At 48 kHz in 90000, 3072 x 90000 /
  // 48000 = 5760.
  const Case cases[] = {
      {SampleRate::k48000, 2, 90000, 3072, 0.064, 5760, 2880},
      {SampleRate::k44100, 0, 1000, 0, 0.0, 0, 34},
      {SampleRate::k44100, 1, 1000, 1536, 1536.0 / 44100.0, 34, 35},
      {SampleRate::k44100, 2, 1000, 3072, 3072.0 / 44100.0, 69, 35},
      {SampleRate::k16000, 1, 48000, 1536, 0.096, 4608, 4608},
  };
  const auto s48 = stream_with({1536, 1536, 1536, 1536});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate code " << int(c.rate) << " unit " << c.index);
    // Each case reuses the same four 1536-sample units and replaces only the rate code.
    auto s = s48;
    s.sample_rate = c.rate;
    const auto t = access_unit_timing(s, c.index);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->start_sample, c.start_sample);
    EXPECT_EQ(t->duration_samples, 1536u);
    EXPECT_EQ(t->sample_rate, sample_rate_hz(c.rate));
    EXPECT_DOUBLE_EQ(t->start_seconds(), c.start_seconds);
    EXPECT_DOUBLE_EQ(t->duration_seconds(), 1536.0 / sample_rate_hz(c.rate));
    EXPECT_EQ(t->start_in_timescale(c.timescale), c.start_ts);
    EXPECT_EQ(t->duration_in_timescale(c.timescale), c.duration_ts);
  }
  // Index 4 is one past the last of the four units, and an empty stream has no unit 0.
  EXPECT_FALSE(access_unit_timing(s48, 4));
  EXPECT_FALSE(access_unit_timing(ScannedStream{}, 0));

  // An unknown rate code: every accessor answers 0.
  const auto t = access_unit_timing(stream_with({1536, 1536}, static_cast<SampleRate>(6)), 1);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->sample_rate, 0u);
  EXPECT_EQ(t->start_seconds(), 0.0);
  EXPECT_EQ(t->duration_seconds(), 0.0);
  EXPECT_EQ(t->start_in_timescale(90000), 0u);
  EXPECT_EQ(t->duration_in_timescale(90000), 0u);
}

TEST(IoTiming, TimescaleDurationsAddUpWithoutWrapping) {
  // Consecutive durations sum to the next start, also where start x timescale
  // is far past 2^64 (2^45 x 2^32) while the result still fits.
  const std::uint64_t starts[] = {0, 1ull << 40, (1ull << 45) + 12345};
  for (const std::uint64_t first : starts) {
    std::uint64_t start = first;
    // The loop checks that each unit's start equals the running sum of all earlier durations,
    // seeded with the first unit's own start.
    AccessUnitTiming t{start, 1536, 44100};
    std::uint64_t sum = t.start_in_timescale(0xFFFFFFFFu);
    for (int i = 0; i < 50; ++i) {
      t = {start, 1536, 44100};
      EXPECT_EQ(t.start_in_timescale(0xFFFFFFFFu), sum) << first << " unit " << i;
      sum += t.duration_in_timescale(0xFFFFFFFFu);
      start += 1536;
    }
  }
  // 2^63 samples at 44.1 kHz in a 2^32 - 1 timescale: exactly computed.
  const unsigned __int128 exact = (static_cast<unsigned __int128>(1) << 63) * 0xFFFFFFFFu / 44100;
  const AccessUnitTiming big{1ull << 63, 1536, 44100};
  EXPECT_EQ(big.start_in_timescale(0xFFFFFFFFu), std::numeric_limits<std::uint64_t>::max());
  EXPECT_GT(exact, std::numeric_limits<std::uint64_t>::max());  // so it saturates
  const AccessUnitTiming fits{1ull << 44, 1536, 48000};
  EXPECT_EQ(fits.start_in_timescale(90000), static_cast<std::uint64_t>((static_cast<unsigned __int128>(1) << 44) * 90000 / 48000));
  // 90000 / 48000 reduces to 15 / 8, and 2^44 is divisible by 16, so the expected result is exact.
  EXPECT_EQ(fits.start_in_timescale(90000), (1ull << 44) / 16 * 30);
}

TEST(IoTiming, Lookups) {
  const auto s = stream_with({1536, 1536, 512});
  struct SampleCase {
    std::uint64_t sample;
    std::optional<std::size_t> unit;
  };
  // The units span samples 0-1535, 1536-3071 and 3072-3583; 3584 is the total length and lies past
  // the end.
  const SampleCase samples[] = {{0, 0},    {1535, 0}, {1536, 1}, {3071, 1}, {3072, 2},
                                {3583, 2}, {3584, std::nullopt}, {~0ull, std::nullopt}};
  for (const auto& c : samples) EXPECT_EQ(access_unit_at_sample(s, c.sample), c.unit) << c.sample;
  EXPECT_FALSE(access_unit_at_sample(ScannedStream{}, 0));

  struct SecondsCase {
    double seconds;
    std::optional<std::size_t> unit;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Times round to the nearest sample before lookup: 1535.4 samples falls in unit 0, but 1535.6
  // falls in unit 1. Negative times, NaN, infinities and times whose sample count reaches 2^64
  // find nothing. -0.0 and the smallest denormal map to sample 0.
  const SecondsCase seconds[] = {
      {-0.001, std::nullopt}, {0.0, 0}, {-0.0, 0}, {1535.4 / 48000, 0}, {1535.6 / 48000, 1},
      {0.064, 2},  // sample 3072
      {3583.4 / 48000, 2}, {3583.6 / 48000, std::nullopt}, {1e30, std::nullopt}, {1.8446744073709552e19 / 48000, std::nullopt},
      {nan, std::nullopt}, {-nan, std::nullopt}, {inf, std::nullopt}, {-inf, std::nullopt},
      {std::numeric_limits<double>::max(), std::nullopt}, {std::numeric_limits<double>::denorm_min(), 0},
  };
  for (const auto& c : seconds) EXPECT_EQ(access_unit_at_seconds(s, c.seconds), c.unit) << c.seconds;
  // With rate code 7 there is no rate, so no time can be placed, even zero.
  EXPECT_FALSE(access_unit_at_seconds(stream_with({1536}, static_cast<SampleRate>(7)), 0.0));

  // The total is 1536 + 1536 + 512.
  EXPECT_EQ(stream_duration_samples(s), 3584u);
  EXPECT_DOUBLE_EQ(stream_duration_seconds(s), 3584.0 / 48000);
  EXPECT_EQ(stream_duration_samples(ScannedStream{}), 0u);
  EXPECT_EQ(stream_duration_seconds(stream_with({1536}, static_cast<SampleRate>(6))), 0.0);
}

// A value comes back only when the stream is non-empty and every unit has the same count.
TEST(IoTiming, UniformUnitSamples) {
  EXPECT_EQ(uniform_access_unit_samples(stream_with({1536, 1536, 1536})), 1536u);
  EXPECT_EQ(uniform_access_unit_samples(stream_with({256})), 256u);
  EXPECT_FALSE(uniform_access_unit_samples(stream_with({1536, 512})));
  EXPECT_FALSE(uniform_access_unit_samples(stream_with({512, 512, 1536})));
  EXPECT_FALSE(uniform_access_unit_samples(stream_with({})));
}

}  // namespace
}  // namespace ac3::io
