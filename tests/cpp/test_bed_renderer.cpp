#include <gtest/gtest.h>

#include <vector>

#include "kestrune/spatial.hpp"

namespace ac3::spatial {
namespace {

constexpr std::size_t kBlock = BedRenderer::kBlockSamples;

// Output buffers, filled with a marker so that zeroing shows.
struct Outputs {
  explicit Outputs(std::size_t count = 6, std::size_t length = kBlock)
      : data(count, std::vector<float>(length, 9.0f)) {
    for (auto& d : data) spans.emplace_back(d);
  }
  std::vector<std::vector<float>> data;
  std::vector<std::span<float>> spans;
};

TEST(BedRenderer, IndicesAndFirstBlockAtConstantGain) {
  BedRenderer r;
  EXPECT_EQ(r.add_object({.azimuth = 70.0, .gain = 0.5, .lfe_send = 0.25}), 0u);
  EXPECT_EQ(r.add_object({.azimuth = 0.0, .gain = 0.0}), 1u);
  EXPECT_EQ(r.add_object({.azimuth = -30.0}), 2u);

  const std::vector<float> ones(kBlock, 1.0f), twos(kBlock, 2.0f), quiet(kBlock, 0.0f);
  const std::vector<std::span<const float>> objects{ones, twos, quiet};
  Outputs out(7);  // a seventh output is zeroed as well
  ASSERT_TRUE(r.render_block(objects, out.spans));
  const float half = static_cast<float>(0.5 * 0.7071067811865476);
  for (std::size_t n = 0; n < kBlock; ++n) {
    EXPECT_FLOAT_EQ(out.data[0][n], half);  // L
    EXPECT_EQ(out.data[1][n], 0.0f);        // C: the gain-0 object writes nothing
    EXPECT_EQ(out.data[2][n], 0.0f);        // R: the silent object adds zeros
    EXPECT_FLOAT_EQ(out.data[3][n], half);  // Ls
    EXPECT_EQ(out.data[4][n], 0.0f);
    EXPECT_EQ(out.data[5][n], 0.125f);  // LFE: 0.5 x 0.25
    EXPECT_EQ(out.data[6][n], 0.0f);
  }
}

TEST(BedRenderer, TargetChangesRampAcrossTheNextBlock) {
  BedRenderer r;
  ASSERT_EQ(r.add_object({.azimuth = 0.0, .gain = 1.0, .lfe_send = 0.0}), 0u);
  const std::vector<float> ones(kBlock, 1.0f);
  const std::vector<std::span<const float>> objects{ones};
  Outputs out;
  ASSERT_TRUE(r.render_block(objects, out.spans));
  ASSERT_TRUE(r.set_target(0, {.azimuth = 30.0, .gain = 1.0, .lfe_send = 1.0}));
  ASSERT_TRUE(r.render_block(objects, out.spans));
  for (std::size_t n = 0; n < kBlock; ++n) {
    const double up = static_cast<double>(n + 1) / 256.0;
    EXPECT_EQ(out.data[0][n], static_cast<float>(up)) << n;        // L from 0 to 1
    EXPECT_EQ(out.data[1][n], static_cast<float>(1.0 - up)) << n;  // C from 1 to 0
    EXPECT_EQ(out.data[5][n], static_cast<float>(up)) << n;        // LFE from 0 to 1
  }
  EXPECT_EQ(out.data[0][kBlock - 1], 1.0f);
  EXPECT_EQ(out.data[1][kBlock - 1], 0.0f);
  // The next block holds the target.
  ASSERT_TRUE(r.render_block(objects, out.spans));
  EXPECT_EQ(out.data[0], std::vector<float>(kBlock, 1.0f));
  EXPECT_EQ(out.data[1], std::vector<float>(kBlock, 0.0f));
}

TEST(BedRenderer, NoObjectsOnlyZeroes) {
  BedRenderer r;
  Outputs out(6, 300);
  ASSERT_TRUE(r.render_block({}, out.spans));
  for (const auto& d : out.data) EXPECT_EQ(d, std::vector<float>(300, 0.0f));
}

TEST(BedRenderer, RefusesBadSpansAndIndicesWithoutChangingAnything) {
  BedRenderer r;
  ASSERT_EQ(r.add_object({.azimuth = 0.0}), 0u);
  EXPECT_FALSE(r.set_target(1, {.azimuth = 30.0}));
  const std::vector<float> ones(kBlock, 1.0f), short_object(kBlock - 1, 1.0f);
  const std::vector<std::span<const float>> one{ones}, two{ones, ones}, short_one{short_object};
  Outputs five(5), six, short_out(6, kBlock - 1);
  EXPECT_FALSE(r.render_block({}, six.spans));         // fewer object spans than objects
  EXPECT_FALSE(r.render_block(two, six.spans));        // more
  EXPECT_FALSE(r.render_block(short_one, six.spans));  // a short object
  EXPECT_FALSE(r.render_block(one, five.spans));       // five outputs
  EXPECT_FALSE(r.render_block(one, short_out.spans));  // short outputs
  for (const auto& d : six.data) EXPECT_EQ(d, std::vector<float>(kBlock, 9.0f));
  for (const auto& d : short_out.data) EXPECT_EQ(d, std::vector<float>(kBlock - 1, 9.0f));
  // The object has not started: its first block is still at constant gain.
  ASSERT_TRUE(r.render_block(one, six.spans));
  EXPECT_EQ(six.data[1], std::vector<float>(kBlock, 1.0f));
}

}  // namespace
}  // namespace ac3::spatial
