/*
 * Tests ObjectEncoder, which takes one 1536-sample frame per dynamic object plus one placement per
 * object. It mixes them into a six-slot bed and fills a coefficient matrix and a sequence number.
 * Objects makes seeded noise or silence with spans for encode_frame, and placements spreads
 * objects along x. The tests cover construction limits, latency totals, the bed's per-sample gain
 * ramp against a reference built from spatial::pan_room, zero coefficients for muted objects, and
 * refusal of bad frames with no state change. They also check the sequence counter's wrap.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "kestrune/joc.hpp"
#include "kestrune/oba.hpp"
#include "kestrune/spatial.hpp"

namespace ac3::oba {
namespace {

constexpr std::size_t kFrame = 1536;

struct Objects {
  // The seed mixes seed and frame, so each frame gets different but repeatable audio.
  Objects(int count, int frame, bool silent = false, unsigned seed = 1) : data(static_cast<std::size_t>(count)) {
    std::mt19937 rng(seed * 7919u + static_cast<unsigned>(frame));
    std::uniform_real_distribution<float> dist(-0.25f, 0.25f);
    for (auto& d : data) {
      d.resize(kFrame);
      for (float& x : d) x = silent ? 0.0f : dist(rng);
      // The spans point into data's buffers, so an Objects must not be copied or moved once built.
      spans.emplace_back(d);
    }
  }
  std::vector<std::vector<float>> data;
  std::vector<std::span<const float>> spans;
};

std::vector<ObjectPlacement> placements(int count) {
  std::vector<ObjectPlacement> p(static_cast<std::size_t>(count));
  // Object o sits at x = 0.1 * o, y = 0.2.
  for (int o = 0; o < count; ++o) p[static_cast<std::size_t>(o)].position = {0.1 * o, 0.2, 0.0};
  return p;
}

TEST(ObjectEncoder, ConstructionRefusesWhatItCannotCode) {
  EXPECT_THROW(ObjectEncoder(ObjectConfig{}, 0), std::length_error);  // would code "-1 objects"
  EXPECT_THROW(ObjectEncoder(ObjectConfig{}, -3), std::length_error);
  // Band indices outside 0..7 throw.
  for (int idx : {-1, 8}) {
    ObjectConfig config;
    config.num_bands_idx = idx;
    EXPECT_THROW(ObjectEncoder(config, 2), std::invalid_argument) << idx;
  }
  const ObjectEncoder e(ObjectConfig{}, 3);
  EXPECT_EQ(e.dynamic_object_count(), 3);
  EXPECT_TRUE(e.program().dynamic_only);
  EXPECT_TRUE(e.program().lfe);
  EXPECT_EQ(e.program().dynamic_objects, 3);
  EXPECT_EQ(e.program().isf_index, -1);
  // Three dynamic objects plus LFE.
  EXPECT_EQ(object_count(e.program()), 4);
  // 5 by 9 coefficients per object, all zero before any frame.
  EXPECT_EQ(e.parameters().matrix, std::vector<double>(3 * 5 * 9, 0.0));
  EXPECT_EQ(e.bed().size(), 6u);
}

TEST(ObjectEncoder, Latency) {
  struct Case {
    bool metadata;
    joc::Domain domain;
    int total;
  };
  // With metadata the total depends on the domain (2368 for QMF, 2048 for MDCT). Without metadata
  // both give 1792, and the bed's own budget never changes.
  for (const Case& c : {Case{true, joc::Domain::kQmf, 2368}, Case{true, joc::Domain::kMdct, 2048},
                        Case{false, joc::Domain::kQmf, 1792}, Case{false, joc::Domain::kMdct, 1792}}) {
    ObjectConfig config;
    config.emit_object_metadata = c.metadata;
    config.joc_domain = c.domain;
    const ObjectEncoder e(config, 2);
    EXPECT_EQ(e.latency().total_samples(), c.total);
    const LatencyBudget bed = e.bed_latency();
    EXPECT_EQ(bed.frame_samples, 1536);
    EXPECT_EQ(bed.transform_samples, 256);
    EXPECT_EQ(bed.lookahead_samples, 0);
    EXPECT_EQ(bed.holdback_samples, 0);
  }
}

// The bed as specified: pan gains i into slot i (L, C, R, Ls, Rs), LFE
// sends into slot 5, ramped from the last frame's gains to this frame's,
// reaching them on sample 1535; the first frame at constant gain.
TEST(ObjectEncoder, BedIsTheRampedMix) {
  ObjectEncoder e(ObjectConfig{}, 2);
  const std::vector<std::vector<ObjectPlacement>> frames{
      {{.position = {0.2, 0.1, 0.0}, .gain = 0.8, .lfe_send = 0.5}, {.position = {0.9, 0.7, 0.3}, .gain = 1.0}},
      {{.position = {0.5, 0.5, 0.0}, .gain = 0.4, .lfe_send = 0.0}, {.position = {0.9, 0.7, 0.3}, .gain = 1.5}}};
  std::vector<std::array<double, 6>> previous(2);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const Objects in(2, static_cast<int>(f));
    ASSERT_TRUE(e.encode_frame(in.spans, frames[f]).has_value());
    std::vector<std::vector<float>> want(6, std::vector<float>(kFrame, 0.0f));
    for (std::size_t o = 0; o < 2; ++o) {
      const ObjectPlacement& p = frames[f][o];
      const std::array<double, 5> pan = spatial::pan_room(p.position.x, p.position.y);
      std::array<double, 6> current{};
      for (std::size_t i = 0; i < 5; ++i) current[i] = pan[i] * p.gain;
      current[5] = p.gain * p.lfe_send;
      // On the first frame previous equals current, so the gain is constant.
      if (f == 0) previous[o] = current;
      for (std::size_t slot = 0; slot < 6; ++slot) {
        const double a = previous[o][slot], b = current[slot];
        // Slots at zero in both frames add nothing.
        if (a == 0.0 && b == 0.0) continue;
        for (std::size_t n = 0; n < kFrame; ++n) {
          // The gain is a + (n + 1)(b - a) / 1536, so it is exactly b at n = 1535. EXPECT_EQ makes
          // the encoder match this double arithmetic and the float cast order.
          want[slot][n] += static_cast<float>((a + static_cast<double>(n + 1) * (b - a) / 1536.0) * in.data[o][n]);
        }
      }
      previous[o] = current;
    }
    for (std::size_t slot = 0; slot < 6; ++slot) EXPECT_EQ(e.bed()[slot], want[slot]) << "frame " << f << " slot " << slot;
  }
}

TEST(ObjectEncoder, GainRampReachesItsTargetOnTheLastSample) {
  ObjectEncoder e(ObjectConfig{}, 1);
  std::vector<float> ones(kFrame, 1.0f);
  const std::vector<std::span<const float>> in{ones};
  // Hard C, then hard L (azimuth 30) at gain 0.5.
  ASSERT_TRUE(e.encode_frame(in, std::vector<ObjectPlacement>{{.position = {0.5, 0.5, 0.0}}}).has_value());
  EXPECT_EQ(e.bed()[1], std::vector<float>(kFrame, 1.0f));  // the first frame at constant gain
  // Azimuth 30 degrees at y 0: 0.5 - 0.5 * tan(30°) ≈ 0.2113.
  const double x = 0.5 - 0.5 * std::tan(std::numbers::pi / 6.0);
  ASSERT_TRUE(e.encode_frame(in, std::vector<ObjectPlacement>{{.position = {x, 0.0, 0.0}, .gain = 0.5}}).has_value());
  EXPECT_NEAR(e.bed()[0][kFrame - 1], 0.5f, 1e-6);  // L reaches 0.5 on sample 1535
  EXPECT_NEAR(e.bed()[1][kFrame - 1], 0.0f, 1e-6);  // C reaches 0
  // At n = 767 the ramp is 768/1536 = half-way, so L is 0.25 and C is 0.5.
  EXPECT_NEAR(e.bed()[0][767], 0.25f, 1e-3);
  EXPECT_NEAR(e.bed()[1][767], 0.5f, 1e-3);
  EXPECT_LT(e.bed()[0][kFrame - 2], e.bed()[0][kFrame - 1]);
}

TEST(ObjectEncoder, SilentOrMutedObjectsLeaveTheBedAndGetZeroCoefficients) {
  ObjectEncoder e(ObjectConfig{}, 2);
  for (int f = 0; f < 2; ++f) {
    const Objects in(2, f);
    auto p = placements(2);
    p[0].position = {0.5, 0.5, 0.0};  // hard C: the bed's C holds object 1's share only
    p[0].gain = 0.0;
    p[1].gain = 1.0;
    ASSERT_TRUE(e.encode_frame(in.spans, p).has_value());
    const auto& m = e.parameters().matrix;
    // Object 0's 45 coefficients stay zero despite non-silent audio, while object 1's block has
    // some non-zero value.
    for (std::size_t i = 0; i < 5 * 9; ++i) EXPECT_EQ(m[i], 0.0) << i;  // object 0's block
    EXPECT_TRUE(std::any_of(m.begin() + 45, m.end(), [](double c) { return c != 0.0; }));
  }
}

TEST(ObjectEncoder, RefusesBadSpansAndZoneCodesWithoutChangingAnything) {
  ObjectEncoder e(ObjectConfig{}, 2);
  const Objects in(2, 0), three(3, 0);
  const std::vector<float> short_object(kFrame - 1, 0.1f);
  const std::vector<std::span<const float>> with_short{in.spans[0], short_object};
  const auto two = placements(2), one = placements(1);
  // The metadata's zone constraint code has 3 bits.
  auto zoned = placements(2);
  zoned[1].zone_constraints = 8;
  // Too many spans, too few placements, a short span and an out-of-range zone code all give the
  // same error.
  EXPECT_EQ(e.encode_frame(three.spans, two).error(), FrameError::kInvalidObjectAudio);
  EXPECT_EQ(e.encode_frame(in.spans, one).error(), FrameError::kInvalidObjectAudio);
  EXPECT_EQ(e.encode_frame(with_short, two).error(), FrameError::kInvalidObjectAudio);
  EXPECT_EQ(e.encode_frame(in.spans, zoned).error(), FrameError::kInvalidObjectAudio);
  // After four refusals the bed and the matrix are still all zero.
  for (const auto& slot : e.bed()) EXPECT_EQ(slot, std::vector<float>(kFrame, 0.0f));
  EXPECT_EQ(e.parameters().matrix, std::vector<double>(2 * 5 * 9, 0.0));
  // Nothing started: the first good frame still mixes at constant gain and
  // carries sequence 0.
  ASSERT_TRUE(e.encode_frame(in.spans, two).has_value());
  // A refused frame does not count, so the first good one still carries sequence 0.
  EXPECT_EQ(e.parameters().sequence, 0u);
  // Without object metadata the code is sent nowhere.
  ObjectConfig bed_only;
  bed_only.emit_object_metadata = false;
  EXPECT_TRUE(ObjectEncoder(bed_only, 2).encode_frame(in.spans, zoned).has_value());
}

TEST(ObjectEncoder, SequenceCountsSuccessfulFrames) {
  // A frame refused before it is coded moves nothing on.
  ObjectEncoder e(ObjectConfig{}, 2);
  const auto p = placements(2);
  auto zoned = placements(2);
  zoned[0].zone_constraints = 9;
  const Objects noisy(2, 0);
  ASSERT_TRUE(e.encode_frame(noisy.spans, p).has_value());
  EXPECT_EQ(e.parameters().sequence, 0u);
  EXPECT_FALSE(e.encode_frame(noisy.spans, zoned).has_value());
  ASSERT_TRUE(e.encode_frame(noisy.spans, p).has_value());
  EXPECT_EQ(e.parameters().sequence, 1u);

  ObjectConfig small;
  small.num_bands_idx = 0;
  small.emit_object_metadata = false;
  ObjectEncoder counter(small, 1);
  const Objects one(1, 0, true);
  const auto p1 = placements(1);
  // The sequence is 0 once, then 1..1023 repeating without returning to 0: frame 1024 gives (1023
  // % 1023) + 1 = 1.
  for (std::uint32_t f = 0; f <= 1025; ++f) {
    ASSERT_TRUE(counter.encode_frame(one.spans, p1).has_value());
    const std::uint32_t want = f == 0 ? 0u : (f - 1) % 1023 + 1;
    ASSERT_EQ(counter.parameters().sequence, want) << f;
  }
  EXPECT_EQ(counter.parameters().sequence, 2u);  // 0, 1 ... 1023, 1, 2
}

TEST(ObjectEncoder, SixteenObjectsNeedNoMetadata) {
  const Objects in(16, 0);
  const auto p = placements(16);
  // With metadata 16 objects throw; without it they code into a single substream.
  EXPECT_THROW(ObjectEncoder(ObjectConfig{}, 16), std::length_error);
  ObjectConfig config;
  config.emit_object_metadata = false;
  ObjectEncoder without(config, 16);
  const auto unit = without.encode_frame(in.spans, p);
  ASSERT_TRUE(unit.has_value());
  EXPECT_EQ(unit->substream_count(), 1u);
}

}  // namespace
}  // namespace ac3::oba
