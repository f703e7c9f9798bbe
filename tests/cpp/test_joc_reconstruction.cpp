#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestrune/joc.hpp"
#include "objects/joc_ramp.hpp"

namespace ac3::oba::joc {
namespace {

using detail::RampShape;
using detail::RampStep;
using detail::RampValue;
using Channels = std::vector<std::vector<float>>;

constexpr std::size_t kFrame = 1536;

// `frames` frames of `channels` channels of noise, frame-major.
std::vector<Channels> noise_bed(int frames, int channels, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<Channels> out(static_cast<std::size_t>(frames), Channels(static_cast<std::size_t>(channels)));
  for (Channels& frame : out) {
    for (std::vector<float>& ch : frame) {
      ch.resize(kFrame);
      for (float& x : ch) x = dist(rng);
    }
  }
  return out;
}

std::vector<std::span<const float>> views(const Channels& channels) {
  return {channels.begin(), channels.end()};
}

// Parameters in the encoder's form (one band configuration, one data point).
FrameParameters frame(int objects, std::uint32_t sequence, int bands_idx = 4, int channels = 5) {
  FrameParameters p;
  p.num_objects = objects;
  p.num_bed_channels = channels;
  p.num_bands_idx = bands_idx;
  p.sequence = sequence;
  p.matrix.assign(static_cast<std::size_t>(objects * channels * kBandCounts[static_cast<std::size_t>(bands_idx)]),
                  0.0);
  return p;
}

void set_coefficient(FrameParameters& p, int object, int channel, double value) {
  const int bands = kBandCounts[static_cast<std::size_t>(p.num_bands_idx)];
  for (int b = 0; b < bands; ++b) {
    p.matrix[static_cast<std::size_t>((object * p.num_bed_channels + channel) * bands + b)] = value;
  }
}

Channels run(const Channels& bed, const FrameParameters& p, ReconstructionState& state, Domain domain,
             bool fast = true) {
  const auto v = views(bed);
  std::optional<Channels> out = reconstruct(v, p, state, fast, fast, domain);
  EXPECT_TRUE(out.has_value());
  return out.value_or(Channels{});
}

double max_difference(const Channels& a, const Channels& b) {
  EXPECT_EQ(a.size(), b.size());
  double worst = 0.0;
  for (std::size_t c = 0; c < std::min(a.size(), b.size()); ++c) {
    for (std::size_t n = 0; n < kFrame; ++n) worst = std::max(worst, std::abs(double{a[c][n]} - b[c][n]));
  }
  return worst;
}

struct DomainCase {
  Domain domain;
  int delay;
  bool fast;
};

class JocReconstructionDomain : public ::testing::TestWithParam<DomainCase> {};

// An object made of one bed channel with coefficient 1 is that channel,
// delayed by the domain's filter bank, whatever the other channels carry.
TEST_P(JocReconstructionDomain, UnitCoefficientDelaysTheBedChannel) {
  const DomainCase dc = GetParam();
  constexpr int kFrames = 5;
  const std::vector<Channels> bed = noise_bed(kFrames, 5, 7);
  ReconstructionState state;
  // Object o takes bed channel (2o + 1) mod 5.
  std::vector<std::vector<float>> objects(5), inputs(5);
  for (int f = 0; f < kFrames; ++f) {
    FrameParameters p = frame(5, static_cast<std::uint32_t>(f));
    for (int o = 0; o < 5; ++o) set_coefficient(p, o, (2 * o + 1) % 5, 1.0);
    const Channels out = run(bed[static_cast<std::size_t>(f)], p, state, dc.domain, dc.fast);
    ASSERT_EQ(out.size(), 5u);
    for (std::size_t o = 0; o < 5; ++o) {
      objects[o].insert(objects[o].end(), out[o].begin(), out[o].end());
      const auto& in = bed[static_cast<std::size_t>(f)][(2 * o + 1) % 5];
      inputs[o].insert(inputs[o].end(), in.begin(), in.end());
    }
  }
  // In the QMF domain the second frame finishes a ramp from the zeros that
  // the first (not continuing) frame left as earlier coefficients, and the
  // synthesis banks remember it for ten slots: the unit gain holds from the
  // fourth frame on. The MDCT domain holds it from the first delayed sample.
  const std::size_t from = dc.domain == Domain::kQmf ? 3 * kFrame : static_cast<std::size_t>(dc.delay);
  const auto delay = static_cast<std::size_t>(dc.delay);
  for (std::size_t o = 0; o < 5; ++o) {
    double worst = 0.0;
    for (std::size_t n = from; n < kFrames * kFrame; ++n) {
      worst = std::max(worst, std::abs(double{objects[o][n]} - inputs[o][n - delay]));
    }
    EXPECT_LT(worst, 1e-5) << "object " << o;
    // Nothing before the delay: the state starts silent.
    for (std::size_t n = 0; n < delay; ++n) EXPECT_LT(std::abs(objects[o][n]), 1e-6) << n;
  }
}

// The count of objects changing resets every overlap block or synthesis bank:
// the frame after the change equals that of a state whose objects were silent.
TEST_P(JocReconstructionDomain, CountChangeStartsObjectsFromSilence) {
  const DomainCase dc = GetParam();
  const std::vector<Channels> bed = noise_bed(2, 5, 11);
  ReconstructionState changed, silent;

  FrameParameters two = frame(2, 0);
  set_coefficient(two, 0, 0, 1.0);
  set_coefficient(two, 1, 2, 0.7);
  (void)run(bed[0], two, changed, dc.domain, dc.fast);
  (void)run(bed[0], frame(3, 0), silent, dc.domain, dc.fast);

  FrameParameters three = frame(3, 7);  // a non-zero sequence does not carry over a count change
  set_coefficient(three, 0, 0, 0.5);
  set_coefficient(three, 1, 1, -0.25);
  set_coefficient(three, 2, 4, 1.0);
  const Channels after_change = run(bed[1], three, changed, dc.domain, dc.fast);
  three.sequence = 0;
  const Channels reference = run(bed[1], three, silent, dc.domain, dc.fast);
  EXPECT_EQ(max_difference(after_change, reference), 0.0);
}

// With no objects the bed's history still advances: the next frame equals
// that of a state that reconstructed silent objects over the same bed, and
// differs from one that never saw it.
TEST_P(JocReconstructionDomain, ZeroObjectsAdvanceTheBedHistory) {
  const DomainCase dc = GetParam();
  const std::vector<Channels> bed = noise_bed(2, 5, 13);
  ReconstructionState none, silent, fresh;
  const auto v = views(bed[0]);
  const std::optional<Channels> empty = reconstruct(v, frame(0, 0), none, dc.fast, dc.fast, dc.domain);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  (void)run(bed[0], frame(1, 0), silent, dc.domain, dc.fast);

  FrameParameters one = frame(1, 0);
  set_coefficient(one, 0, 3, 1.0);
  const Channels a = run(bed[1], one, none, dc.domain, dc.fast);
  const Channels b = run(bed[1], one, silent, dc.domain, dc.fast);
  const Channels c = run(bed[1], one, fresh, dc.domain, dc.fast);
  EXPECT_EQ(max_difference(a, b), 0.0);
  EXPECT_GT(max_difference(a, c), 1e-3);
}

// Only a sequence of 0 breaks continuity; the numbering is not compared.
TEST_P(JocReconstructionDomain, OnlySequenceZeroBreaksContinuity) {
  const DomainCase dc = GetParam();
  const std::vector<Channels> bed = noise_bed(2, 5, 17);
  FrameParameters first = frame(2, 5);
  set_coefficient(first, 0, 0, 0.2);
  set_coefficient(first, 1, 4, -1.0);
  FrameParameters second = frame(2, 9);
  set_coefficient(second, 0, 0, 1.5);
  set_coefficient(second, 1, 4, 0.5);

  std::vector<Channels> outs;
  for (std::uint32_t sequence : {9u, 6u, 0u}) {
    ReconstructionState state;
    (void)run(bed[0], first, state, dc.domain, dc.fast);
    second.sequence = sequence;
    outs.push_back(run(bed[1], second, state, dc.domain, dc.fast));
  }
  EXPECT_EQ(max_difference(outs[0], outs[1]), 0.0);
  EXPECT_GT(max_difference(outs[0], outs[2]), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Domains, JocReconstructionDomain,
                         ::testing::Values(DomainCase{Domain::kMdct, kMdctObjectDelay, true},
                                           DomainCase{Domain::kMdct, kMdctObjectDelay, false},
                                           DomainCase{Domain::kQmf, kQmfObjectDelay, true}),
                         [](const auto& info) {
                           return std::string(info.param.domain == Domain::kQmf ? "Qmf" : "Mdct") +
                                  (info.param.fast ? "Fast" : "Direct");
                         });

TEST(JocReconstruction, FastAndDirectMdctPathsAgree) {
  // Seven channels and six objects, so batches of four and single calls mix.
  const std::vector<Channels> bed = noise_bed(2, 7, 19);
  ReconstructionState fast, direct;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> dist(-2.0, 2.0);
  for (int f = 0; f < 2; ++f) {
    FrameParameters p = frame(6, static_cast<std::uint32_t>(f), 5, 7);
    for (double& x : p.matrix) x = dist(rng);
    const Channels a = run(bed[static_cast<std::size_t>(f)], p, fast, Domain::kMdct, true);
    const Channels b = run(bed[static_cast<std::size_t>(f)], p, direct, Domain::kMdct, false);
    EXPECT_LT(max_difference(a, b), 1e-5);
  }
}

TEST(JocReconstruction, AbsentObjectPlaysItsTailThenSilence) {
  const std::vector<Channels> bed = noise_bed(2, 5, 23);
  ReconstructionState state;
  FrameParameters first = frame(2, 0);
  set_coefficient(first, 0, 1, 1.0);
  set_coefficient(first, 1, 2, 1.0);
  (void)run(bed[0], first, state, Domain::kMdct);

  // Object 0 absent, object 1 present with five coefficients of 1 on channel 2.
  FrameParameters second = frame(2, 1, 0);
  second.objects = {ObjectInfo{.present = false, .num_bands_idx = 4, .num_dpoints = 0},
                    ObjectInfo{.present = true, .num_bands_idx = 0}};
  second.matrix = {0.0, 0.0, 1.0, 0.0, 0.0};
  const Channels out = run(bed[1], second, state, Domain::kMdct);
  ASSERT_EQ(out.size(), 2u);
  // The tail of the previous frame's last inverse transform, then silence.
  double tail = 0.0;
  for (std::size_t n = 0; n < 256; ++n) tail = std::max(tail, double{std::abs(out[0][n])});
  EXPECT_GT(tail, 0.05);
  for (std::size_t n = 256; n < kFrame; ++n) EXPECT_EQ(out[0][n], 0.0f) << n;
  for (std::size_t n = 256; n < kFrame; ++n) EXPECT_NEAR(out[1][n], bed[1][2][n - 256], 1e-5) << n;
}

TEST(JocReconstruction, AbsentObjectDecaysFromItsSynthesisBank) {
  const std::vector<Channels> bed = noise_bed(2, 5, 31);
  ReconstructionState state;
  FrameParameters first = frame(1, 0);
  set_coefficient(first, 0, 4, 1.0);
  (void)run(bed[0], first, state, Domain::kQmf);
  FrameParameters second = frame(1, 1, 0);
  second.objects = {ObjectInfo{.present = false, .num_dpoints = 0}};
  second.matrix.clear();
  const Channels out = run(bed[1], second, state, Domain::kQmf);
  ASSERT_EQ(out.size(), 1u);
  // The bank's history plays out over ten slots, then silence.
  double tail = 0.0;
  for (std::size_t n = 0; n < 576; ++n) tail = std::max(tail, double{std::abs(out[0][n])});
  EXPECT_GT(tail, 0.05);
  for (std::size_t n = 640; n < kFrame; ++n) EXPECT_EQ(out[0][n], 0.0f) << n;
}

TEST(JocReconstruction, RefusesWhatItCannotReadSafely) {
  const Channels bed5 = noise_bed(1, 5, 29)[0];
  Channels short_bed = bed5;
  short_bed[4].resize(kFrame - 1);
  const Channels bed4(bed5.begin(), bed5.begin() + 4);
  struct Case {
    const char* what;
    Domain domain;
    FrameParameters p;
    const Channels* bed;
  };
  auto with = [](FrameParameters p, auto change) {
    change(p);
    return p;
  };
  const FrameParameters good = frame(2, 1);
  const std::vector<Case> cases{
      {"17 objects", Domain::kMdct, frame(17, 1), &bed5},
      {"negative count", Domain::kQmf, with(good, [](auto& p) { p.num_objects = -1; }), &bed5},
      {"no bed channels", Domain::kMdct, with(good, [](auto& p) { p.num_bed_channels = 0; }), &bed5},
      {"eight bed channels", Domain::kMdct, frame(1, 1, 4, 8), &bed5},
      {"four channels in the QMF domain", Domain::kQmf, frame(2, 1, 4, 4), &bed5},
      {"fewer spans than channels", Domain::kMdct, good, &bed4},
      {"fewer than five spans", Domain::kQmf, good, &bed4},
      {"a short span", Domain::kMdct, good, &short_bed},
      {"a short span", Domain::kQmf, good, &short_bed},
      {"band configuration 8", Domain::kMdct, with(good, [](auto& p) { p.num_bands_idx = 8; }), &bed5},
      {"matrix one short", Domain::kQmf, with(good, [](auto& p) { p.matrix.pop_back(); }), &bed5},
      {"object list too short", Domain::kMdct, with(good, [](auto& p) { p.objects.resize(1); }), &bed5},
      {"three data points", Domain::kQmf,
       with(good, [](auto& p) { p.objects = {ObjectInfo{.num_dpoints = 3}, ObjectInfo{}}; }), &bed5},
      {"object band configuration -1", Domain::kMdct,
       with(good, [](auto& p) { p.objects = {ObjectInfo{}, ObjectInfo{.num_bands_idx = -1}}; }), &bed5},
      {"two data points without their matrix", Domain::kMdct,
       with(good, [](auto& p) { p.objects = {ObjectInfo{.num_dpoints = 2}, ObjectInfo{}}; }), &bed5},
  };
  for (const Case& c : cases) {
    ReconstructionState state;
    const auto v = views(*c.bed);
    EXPECT_FALSE(reconstruct(v, c.p, state, true, true, c.domain).has_value()) << c.what;
    EXPECT_TRUE(state.previous_coefficients.empty()) << c.what;
    EXPECT_EQ(state.qmf, nullptr) << c.what;
  }
  // Two data points with their matrix are accepted.
  ReconstructionState state;
  const auto v = views(bed5);
  FrameParameters two_points = good;
  two_points.objects = {ObjectInfo{.num_dpoints = 2}, ObjectInfo{}};
  two_points.matrix.resize(two_points.matrix.size() * 3 / 2);
  EXPECT_TRUE(reconstruct(v, two_points, state, true, true, Domain::kQmf).has_value());
}

// --- ramp schedules ---------------------------------------------------------

void expect_near(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "position " << i;
}

double value_of(RampStep step, double earlier, double previous, double first, double second) {
  auto pick = [&](RampValue v) {
    switch (v) {
      case RampValue::kEarlier: return earlier;
      case RampValue::kPrevious: return previous;
      case RampValue::kFirst: return first;
      case RampValue::kSecond: return second;
    }
    return 0.0;
  };
  const double a = pick(step.from);
  return a + (pick(step.to) - a) * step.fraction;
}

TEST(JocRampSchedule, MdctBlocks) {
  // Coefficient values: earlier (unused in this domain) 100, previous 0,
  // data point 0 is 6, data point 1 is 18.
  auto values = [](RampShape shape) {
    std::vector<double> v;
    for (int b = 0; b < 6; ++b) v.push_back(value_of(detail::mdct_ramp_step(shape, b), 100.0, 0.0, 6.0, 18.0));
    return v;
  };
  using V = std::vector<double>;
  expect_near(values({.continues = false}), V(6, 6.0));
  expect_near(values({.continues = false, .num_dpoints = 2}), V(6, 18.0));
  expect_near(values({.continues = true}), (V{1, 2, 3, 4, 5, 6}));  // sixths of the way
  expect_near(values({.continues = true, .num_dpoints = 2}), (V{2, 4, 6, 10, 14, 18}));
  expect_near(values({.continues = true, .slope = true, .num_dpoints = 2, .dpoint_offset = {8, 16}}),
            (V{0, 0, 6, 6, 18, 18}));
  EXPECT_EQ(values({.continues = true, .slope = true, .num_dpoints = 1, .dpoint_offset = {12, 0}}),
            (V{0, 0, 0, 6, 6, 6}));
}

TEST(JocRampSchedule, QmfSlots) {
  // Earlier 0, previous 24, data point 0 is 48, data point 1 is 72.
  auto values = [](RampShape shape) {
    std::vector<double> v;
    for (int s = 0; s < 24; ++s) v.push_back(value_of(detail::qmf_ramp_step(shape, s), 0.0, 24.0, 48.0, 72.0));
    return v;
  };
  std::vector<double> one(24), two(24), sloped(24), fresh(24), fresh_two(24);
  for (int s = 0; s < 24; ++s) {
    const double finishing = s + 16.0;  // earlier 0 to previous 24, from 16/24 to 24/24
    one[static_cast<std::size_t>(s)] = s <= 8 ? finishing : 24.0 + (s - 8);
    two[static_cast<std::size_t>(s)] = s <= 8 ? finishing : s <= 20 ? 24.0 + 2.0 * (s - 8) : 48.0 + 2.0 * (s - 20);
    sloped[static_cast<std::size_t>(s)] = s <= 8 ? finishing : s < 12 ? 24.0 : s < 19 ? 48.0 : 72.0;
    fresh[static_cast<std::size_t>(s)] = 48.0;
    fresh_two[static_cast<std::size_t>(s)] = s <= 8 ? 48.0 : 72.0;
  }
  expect_near(values({.continues = true}), one);
  expect_near(values({.continues = true, .num_dpoints = 2}), two);
  expect_near(values({.continues = true, .slope = true, .num_dpoints = 2, .dpoint_offset = {3, 10}}), sloped);
  expect_near(values({.continues = false}), fresh);
  expect_near(values({.continues = false, .num_dpoints = 2}), fresh_two);
  // A one-point ramp reaches the new value at slot 8 of the next frame: slot 9
  // is 1/24 of the way, slot 23 is 15/24.
  EXPECT_EQ(detail::qmf_ramp_step({.continues = true}, 9).fraction, 1.0 / 24.0);
  EXPECT_EQ(detail::qmf_ramp_step({.continues = true}, 8).fraction, 1.0);
}

}  // namespace
}  // namespace ac3::oba::joc
