// Transient pre-noise processing as the E-AC-3 encoder signals it and the
// decoder applies it: the stretch the decoder rewrites ends just before the
// transient as decoded, wherever the transient lies in its block and frame;
// the processing never reaches into audio the decoder does not hold nor over
// another transient, flagged by the detector or a click of the input it
// missed; the first frame keeps its flag at any rate, so that the
// decoder holds back what the encoder's latency says; and encoder and
// decoder traces agree field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "foundations/transient_prenoise_reach_internal.hpp"
#include "traced_codecs.hpp"
#include "zero_runs.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/verify.hpp"

namespace ac3::eac3 {
namespace {

constexpr int kFrame = 1536;
constexpr int kDelay = 256;  // decoded sample n is input sample n - 256

enum class Material { kTonesWithClicks, kRoomToneWithBursts };

struct Transient {
  long at;  // input sample
  int channel;
};

// Steady tones (or room tone near -55 dBFS) in every channel, with a click
// (or a decaying noise burst) at each transient.
std::vector<std::vector<float>> material(Material kind, int channels, long samples, const std::vector<Transient>& at,
                                         unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<std::vector<float>> x(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(samples)));
  for (int ch = 0; ch < channels; ++ch) {
    auto& row = x[static_cast<std::size_t>(ch)];
    double low = 0.0;
    for (long n = 0; n < samples; ++n) {
      const double t = static_cast<double>(n) / 48000.0;
      if (kind == Material::kTonesWithClicks) {
        row[static_cast<std::size_t>(n)] = static_cast<float>(0.2 * std::sin(2 * M_PI * 220.0 * (1 + 0.37 * ch) * t) +
                                                              0.1 * std::sin(2 * M_PI * 660.0 * (1 + 0.21 * ch) * t + ch));
      } else {
        low = 0.9 * low + 0.1 * g(rng);
        row[static_cast<std::size_t>(n)] = static_cast<float>(0.003 * low + 0.0005 * g(rng));
      }
    }
  }
  for (const Transient& tr : at) {
    auto& row = x[static_cast<std::size_t>(tr.channel)];
    if (kind == Material::kTonesWithClicks) {
      for (int k = 0; k < 6; ++k) row[static_cast<std::size_t>(tr.at + k)] += static_cast<float>((k % 2 ? -0.6 : 0.6) * std::exp(-k / 3.0));
    } else {
      for (int k = 0; k < 1200; ++k) row[static_cast<std::size_t>(tr.at + k)] += static_cast<float>(0.25 * g(rng) * std::exp(-k / 400.0));
    }
  }
  return x;
}

struct Coded {
  std::vector<std::vector<float>> decoded;  // each channel as one row, from the first decoded sample
  // Per full-bandwidth channel, the decoded sample at which each rewritten
  // stretch ends (the frame's start plus its location).
  std::vector<std::vector<long>> ends;
  // Per full-bandwidth channel, the decoded samples [first, end) each
  // location reads or rewrites.
  std::vector<std::vector<std::pair<long, long>>> reaches;
  std::vector<bool> transproce;  // per frame
  std::string failure;
};

// Codes and decodes the whole signal a frame at a time, comparing the two
// traces of every frame, checking that every location lies in audio the
// decoder holds and that the decoder holds back what the encoder's latency
// says.
Coded round_trip(FrameConfig config, const std::vector<std::vector<float>>& x) {
  test::TracedEac3Codec codec(config);
  auto& [encoded, decoded_trace, encoder, decoder] = codec;
  const int n = encoder.samples_per_frame();
  const int channels = encoder.channel_count();
  const int fullbw = fullbw_channel_count(config.acmod);
  Coded out;
  out.decoded.assign(static_cast<std::size_t>(channels), {});
  out.ends.assign(static_cast<std::size_t>(fullbw), {});
  out.reaches.assign(static_cast<std::size_t>(fullbw), {});
  auto take = [&](const DecodedSubstream& s) {
    for (std::size_t ch = 0; ch < out.decoded.size(); ++ch) {
      out.decoded[ch].insert(out.decoded[ch].end(), s.channels[ch].begin(), s.channels[ch].end());
    }
  };
  const long frames = static_cast<long>(x[0].size()) / n;
  for (long f = 0; f < frames; ++f) {
    std::vector<std::span<const float>> in;
    for (const auto& row : x) in.emplace_back(row.data() + f * n, static_cast<std::size_t>(n));
    const auto bytes = encoder.encode_frame(in, std::span<const std::uint8_t>());
    if (!bytes) return out.failure = "encode: " + std::string(describe(bytes.error())), out;
    out.transproce.push_back(encoded.transproce);
    for (int ch = 0; ch < fullbw && encoded.transproce; ++ch) {
      const auto c = static_cast<std::size_t>(ch);
      if (!encoded.chintransproc[c]) continue;
      const int t = encoded.transprocloc[c];
      out.ends[c].push_back(f * n + t);
      const auto [first, end] = foundations_detail::prenoise_range(t, encoded.transproclen[c]);
      out.reaches[c].emplace_back(f * n + first, f * n + end);
      if (!foundations_detail::prenoise_fits(t, encoded.transproclen[c], f > 0 ? n : 0, n)) {
        return out.failure = "frame " + std::to_string(f) + ": a location the decoder cannot process", out;
      }
    }
    const auto got = decoder.decode_substream(std::as_bytes(std::span(*bytes)));
    if (!got) return out.failure = "decode: " + std::string(describe(got.error())), out;
    const auto rows = verify::compare(encoded, decoded_trace.substreams().back(), static_cast<std::size_t>(f), 0);
    if (!rows.empty()) return out.failure = verify::report(rows, decoded_trace), out;
    if (decoder.latency_samples() != encoder.latency().holdback_samples) {
      return out.failure = "frame " + std::to_string(f) + ": the decoder holds back " +
                           std::to_string(decoder.latency_samples()) + " samples", out;
    }
    if (*got) take(**got);
  }
  for (const DecodedSubstream& s : decoder.flush()) take(s);
  return out;
}

FrameConfig config_3_2(bool prenoise, int numblkscod = 3) {
  FrameConfig c;
  c.acmod = Acmod::k3_2;
  c.lfe = true;
  c.bitrate_kbps = 448;
  c.numblkscod = numblkscod;
  c.transient_prenoise = prenoise;
  return c;
}

// A transient every other frame, at each block of the frame and early, in
// the middle and late in the block: in one channel or in all five.
std::vector<Transient> spread_transients(bool all_channels, long& samples) {
  std::vector<Transient> at;
  long frame = 2;
  for (int block = 0; block < 6; ++block) {
    for (const int offset : {8, 100, 250}) {
      for (int ch = 0; ch < (all_channels ? 5 : 1); ++ch) at.push_back({frame * kFrame + 256 * block + offset, ch});
      frame += 2;
    }
  }
  samples = (frame + 2) * kFrame;
  return at;
}

double energy(const std::vector<float>& x, long from, long to) {
  double e = 0.0;
  for (long n = from; n < to; ++n) e += static_cast<double>(x[static_cast<std::size_t>(n)]) * x[static_cast<std::size_t>(n)];
  return e;
}

TEST(Eac3TransientPrenoise, TheRewrittenStretchEndsJustBeforeTheDecodedTransient) {
  for (const bool all : {false, true}) {
    long samples = 0;
    const auto at = spread_transients(all, samples);
    const auto x = material(Material::kTonesWithClicks, 6, samples, at, 1);
    const Coded coded = round_trip(config_3_2(true), x);
    ASSERT_TRUE(coded.failure.empty()) << coded.failure;
    EXPECT_TRUE(coded.transproce.front()) << "the decoder holds a frame back from the first";
    for (const Transient& tr : at) {
      const long decoded_at = tr.at + kDelay;
      const auto& ends = coded.ends[static_cast<std::size_t>(tr.channel)];
      long nearest = 1L << 30;
      for (const long end : ends) {
        if (std::labs(end - decoded_at) < std::labs(nearest)) nearest = end - decoded_at;
      }
      // At the start of the detector's 64-sample segment: never after the
      // transient, and never more than a segment before it.
      EXPECT_LE(nearest, 0) << "input sample " << tr.at << ", channel " << tr.channel;
      EXPECT_GT(nearest, -64) << "input sample " << tr.at << ", channel " << tr.channel;
    }
    // No stretch ends anywhere but at a transient.
    std::size_t marks = 0;
    for (const auto& ends : coded.ends) marks += ends.size();
    EXPECT_EQ(marks, at.size()) << (all ? "all channels" : "one channel");
  }
}

TEST(Eac3TransientPrenoise, LowersThePreEchoBeforeBurstsOverRoomTone) {
  // Over room tone the copied audio stands in for the pre-echo: the error
  // in the 256 samples before each burst falls (by about 1 to 2 dB: the
  // decoder's fade back ends at the transient and keeps most of what lies
  // just before it).
  long samples = 0;
  const auto at = spread_transients(true, samples);
  const auto x = material(Material::kRoomToneWithBursts, 6, samples, at, 7);
  const Coded with = round_trip(config_3_2(true), x);
  const Coded without = round_trip(config_3_2(false), x);
  ASSERT_TRUE(with.failure.empty()) << with.failure;
  ASSERT_TRUE(without.failure.empty()) << without.failure;
  double error_with = 0.0, error_without = 0.0;
  for (const Transient& tr : at) {
    const auto ch = static_cast<std::size_t>(tr.channel);
    const long d = tr.at + kDelay;
    std::vector<float> a(256), b(256);
    for (long n = 0; n < 256; ++n) {
      const float sent = x[ch][static_cast<std::size_t>(d - 256 + n - kDelay)];
      a[static_cast<std::size_t>(n)] = with.decoded[ch][static_cast<std::size_t>(d - 256 + n)] - sent;
      b[static_cast<std::size_t>(n)] = without.decoded[ch][static_cast<std::size_t>(d - 256 + n)] - sent;
    }
    error_with += energy(a, 0, 256);
    error_without += energy(b, 0, 256);
  }
  EXPECT_LT(10.0 * std::log10(error_with / error_without), -0.5);
}

// Whether any part of a transient of the channel as decoded lies in a
// stretch its processing reads or rewrites: the copy would repeat or erase
// it. As decoded, a click and its coding noise run from where it lies
// through the end of the block after its own.
std::string transient_in_a_reach(const Coded& coded, const std::vector<Transient>& at) {
  for (const Transient& tr : at) {
    const long d = tr.at + kDelay;
    const long noise_end = (d / 256 + 2) * 256;
    for (const auto& [first, end] : coded.reaches[static_cast<std::size_t>(tr.channel)]) {
      if (d < end && noise_end > first) {
        return "the transient at input " + std::to_string(tr.at) + ", as decoded, reaches into [" + std::to_string(first) + ", " +
               std::to_string(end) + ")";
      }
    }
  }
  return {};
}

TEST(Eac3TransientPrenoise, SignalsOnlyWhatTheDecoderCanReach) {
  struct Case {
    std::string name;
    int numblkscod;
    std::vector<Transient> at;
    std::vector<long> expected_ends;  // decoded samples, channel 0
  };
  const std::vector<Case> cases = {
      // Three blocks hold 768 samples before the frame: a transient at the
      // start of the second decoded block, or anywhere in the third, has its
      // reach there; one carried into the next frame's first block does not.
      {"three blocks", 2, {{2 * 768 + 300, 0}, {6 * 768 + 600, 0}}, {2 * 768 + 512}},
      {"three blocks, in the second block", 2, {{4 * 768 + 10, 0}}, {4 * 768 + 256}},
      // One and two blocks never hold enough.
      {"two blocks", 1, {{4 * 512 + 300, 0}, {7 * 512 + 10, 0}}, {}},
      {"one block", 0, {{9 * 256 + 100, 0}}, {}},
      // A click 300 samples after another: its processing would copy the
      // first click over the stretch before it, so only the first is marked.
      {"a click close after another", 3, {{3 * kFrame + 600, 0}, {3 * kFrame + 900, 0}}, {3 * kFrame + 576 + kDelay}},
      // Clicks 10 and 250 samples into one decoded block, then one 1480
      // after the first: the third's processing reads from 64 samples after
      // the first, over the second.
      {"two clicks in a block, then a third",
       3,
       {{3 * kFrame + 266, 0}, {3 * kFrame + 506, 0}, {3 * kFrame + 1736, 0}},
       {3 * kFrame + 512}},
      // A click at the end of a frame's last decoded block, then one in the
      // next frame whose copy would start just past the first click's
      // segment: it would still read the first click's coding noise, which
      // runs through the next block.
      {"a click, then one whose copy reads the block after it",
       3,
       {{2 * kFrame + 1530 - kDelay, 0}, {3 * kFrame + 1034 - kDelay, 0}},
       {2 * kFrame + 1472}},
      // In the last block: the next frame carries it.
      {"in the last block", 3, {{3 * kFrame + 5 * 256 + 70, 0}}, {4 * kFrame + 64}},
  };
  for (const Case& c : cases) {
    const long samples = 8L * kFrame;
    const auto x = material(Material::kTonesWithClicks, 6, samples, c.at, 3);
    const Coded coded = round_trip(config_3_2(true, c.numblkscod), x);
    ASSERT_TRUE(coded.failure.empty()) << c.name << ": " << coded.failure;
    EXPECT_TRUE(coded.transproce.front()) << c.name;
    EXPECT_EQ(coded.ends[0], c.expected_ends) << c.name;
    EXPECT_EQ(transient_in_a_reach(coded, c.at), "") << c.name;
    for (std::size_t ch = 1; ch < coded.ends.size(); ++ch) EXPECT_TRUE(coded.ends[ch].empty()) << c.name << ", " << ch;
  }
}

TEST(Eac3TransientPrenoise, NoReachHoldsAnotherTransient) {
  // Clicks in bunches, 100 to 700 samples apart, in every channel at once
  // and at each block count that can carry locations.
  for (const int numblkscod : {2, 3}) {
    std::vector<Transient> at;
    for (long start = 2 * kFrame + 37; start < 14 * kFrame; start += 2 * kFrame + 411) {
      for (const long gap : {0L, 190L, 290L, 990L}) {
        for (int ch = 0; ch < 5; ++ch) at.push_back({start + gap + 13 * ch, ch});
      }
    }
    const auto x = material(Material::kTonesWithClicks, 6, 16L * kFrame, at, 5);
    const Coded coded = round_trip(config_3_2(true, numblkscod), x);
    ASSERT_TRUE(coded.failure.empty()) << coded.failure;
    EXPECT_EQ(transient_in_a_reach(coded, at), "") << numblkscod;
    std::size_t marks = 0;
    for (const auto& ends : coded.ends) marks += ends.size();
    EXPECT_GT(marks, 0u) << numblkscod;
  }
}

// A rattle: 12 to 24 equal clicks 48 to 64 samples apart over room tone
// (low-passed noise, about 0.002 rms), then a louder click 400 to 1000
// samples after it, in both channels of 2/0 at 192 kbit/s. The detector
// flags the rattle at its first click only; the loud click's processing
// would copy the later ones over the stretch before it. `clicks` lists
// where each click starts (input sample) and its channel.
struct Rattle {
  std::vector<std::vector<float>> x;
  std::vector<Transient> clicks;
  long quiet_from = 0;  // the stretch between the rattle and the loud click, input samples
  long quiet_to = 0;
};

Rattle rattle(int placement) {
  constexpr int kPlacements = 16;
  const int count = 12 + placement * 5 % 13;
  const int spacing = 48 + placement * 7 % 17;
  const int gap = 400 + placement * 241 % 601;
  const long loud = 4L * kFrame + placement * kFrame / kPlacements + placement * 13 % 29;
  const long last = loud - gap;
  Rattle r;
  r.x.assign(2, std::vector<float>(10L * kFrame));
  std::mt19937 rng(static_cast<unsigned>(100 + placement));
  std::normal_distribution<double> g(0.0, 1.0);
  auto click = [&](std::vector<float>& row, long at, double peak) {
    for (int k = 0; k < 6; ++k) row[static_cast<std::size_t>(at + k)] += static_cast<float>((k % 2 ? -peak : peak) * std::exp(-k / 3.0));
  };
  for (int ch = 0; ch < 2; ++ch) {
    auto& row = r.x[static_cast<std::size_t>(ch)];
    double low = 0.0;
    for (float& v : row) {
      low = 0.9 * low + 0.1 * g(rng);
      v = static_cast<float>(0.0087 * low);
    }
    for (int k = 0; k < count; ++k) {
      click(row, last - static_cast<long>(count - 1 - k) * spacing, 0.4);
      r.clicks.push_back({last - static_cast<long>(count - 1 - k) * spacing, ch});
    }
    click(row, loud, 0.9);
    r.clicks.push_back({loud, ch});
  }
  r.quiet_from = last + 6;
  r.quiet_to = loud;
  return r;
}

// The largest error of either channel, decoded against input, over input
// samples [from, to).
double peak_error(const Coded& coded, const std::vector<std::vector<float>>& x, long from, long to) {
  double peak = 0.0;
  for (std::size_t ch = 0; ch < x.size(); ++ch) {
    for (long n = from; n < to; ++n) {
      const double e = coded.decoded[ch][static_cast<std::size_t>(n + kDelay)] - static_cast<double>(x[ch][static_cast<std::size_t>(n)]);
      peak = std::max(peak, std::fabs(e));
    }
  }
  return peak;
}

TEST(Eac3TransientPrenoise, NoReachCopiesARattleTheDetectorFlagsOnlyAtItsStart) {
  // Copied, the rattle's clicks (0.4) would stand in the stretch before the
  // loud click, where the input holds room tone and the coding without the
  // processing leaves an error of about 0.05 to 0.15.
  FrameConfig with_config;
  with_config.transient_prenoise = true;
  const FrameConfig without_config;
  for (int placement = 0; placement < 16; ++placement) {
    const Rattle r = rattle(placement);
    const Coded with = round_trip(with_config, r.x);
    const Coded without = round_trip(without_config, r.x);
    ASSERT_TRUE(with.failure.empty()) << with.failure;
    ASSERT_TRUE(without.failure.empty()) << without.failure;
    const double peak_with = peak_error(with, r.x, r.quiet_from, r.quiet_to);
    const double peak_without = peak_error(without, r.x, r.quiet_from, r.quiet_to);
    EXPECT_LE(peak_with, peak_without + 0.05) << "placement " << placement << ": " << peak_with << " against " << peak_without;
    // No reach holds a click, as decoded; the rattle's first click, whose
    // reach holds room tone alone, is still marked in each channel.
    EXPECT_EQ(transient_in_a_reach(with, r.clicks), "") << "placement " << placement;
    for (std::size_t ch = 0; ch < 2; ++ch) {
      const long first = r.clicks[ch * r.clicks.size() / 2].at + kDelay;
      const auto& ends = with.ends[ch];
      EXPECT_TRUE(std::any_of(ends.begin(), ends.end(), [&](long end) { return end <= first && end > first - 64; }))
          << "placement " << placement << ", channel " << ch;
    }
  }
}

using ac3::test::longest_zero_run;

TEST(Eac3TransientPrenoise, TheFirstFrameKeepsItsFlagAtAnyRate) {
  // Rates so low that the first frame steps down past its optional data:
  // it still sets transproce, so every decoder holds back from the start
  // and the later locations reach into audio it holds, not into silence.
  struct Case {
    Acmod acmod;
    bool lfe;
    int numblkscod;
    std::uint32_t kbps;
    Material material;
  };
  const std::vector<Case> cases = {
      {Acmod::k3_2, true, 3, 24, Material::kTonesWithClicks},
      {Acmod::k3_2, true, 3, 48, Material::kRoomToneWithBursts},
      {Acmod::k3_2, true, 3, 70, Material::kTonesWithClicks},
      {Acmod::k2_0, false, 3, 12, Material::kTonesWithClicks},
      {Acmod::k2_0, false, 3, 28, Material::kRoomToneWithBursts},
      {Acmod::k2_0, false, 2, 24, Material::kTonesWithClicks},
      {Acmod::k3_2, true, 0, 96, Material::kTonesWithClicks},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(static_cast<int>(c.acmod)) + " at " + std::to_string(c.kbps) + " kbit/s, " +
                             std::to_string(c.numblkscod);
    FrameConfig config;
    config.acmod = c.acmod;
    config.lfe = c.lfe;
    config.numblkscod = c.numblkscod;
    config.bitrate_kbps = c.kbps;
    config.transient_prenoise = true;
    ASSERT_TRUE(validate_frame_config(config)) << name;
    std::vector<Transient> at;
    for (long s = 700; s < 10L * kFrame; s += 1901) at.push_back({s, 0});
    const int channels = fullbw_channel_count(c.acmod) + (c.lfe ? 1 : 0);
    auto x = material(c.material, channels, 12L * kFrame, at, 9);
    // Loud noise in the first frame, so that it is short of bits.
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> loud(-0.9f, 0.9f);
    for (auto& row : x) {
      for (long n = 0; n < kFrame; ++n) row[static_cast<std::size_t>(n)] += loud(rng);
    }
    const Coded with = round_trip(config, x);
    ASSERT_TRUE(with.failure.empty()) << name << ": " << with.failure;
    EXPECT_TRUE(with.transproce.front()) << name;
    config.transient_prenoise = false;
    const Coded without = round_trip(config, x);
    ASSERT_TRUE(without.failure.empty()) << name << ": " << without.failure;
    for (std::size_t ch = 0; ch < with.decoded.size(); ++ch) {
      EXPECT_LE(longest_zero_run(with.decoded[ch]), longest_zero_run(without.decoded[ch]) + 2) << name << ", " << ch;
    }
  }
}

TEST(Eac3TransientPrenoise, ADecoderJoiningMidStreamHoldsNoSilence) {
  // Started at each frame of a stream with a click in every frame, a
  // decoder processes only what it holds: no run of zeros appears that a
  // decoder from the start does not give. (The exact output on frames
  // written field by field: test_eac3_prenoise_holdback.cpp.)
  std::vector<Transient> at;
  for (long f = 0; f < 8; ++f) at.push_back({f * kFrame + 200 + 171 * f, static_cast<int>(f % 5)});
  const auto x = material(Material::kTonesWithClicks, 6, 9L * kFrame, at, 2);
  FrameConfig config = config_3_2(true);
  std::vector<std::vector<std::uint8_t>> stream;
  FrameEncoder encoder(config);
  for (long f = 0; f < 9; ++f) {
    std::vector<std::span<const float>> in;
    for (const auto& row : x) in.emplace_back(row.data() + f * kFrame, static_cast<std::size_t>(kFrame));
    auto bytes = encoder.encode_frame(in, std::span<const std::uint8_t>());
    ASSERT_TRUE(bytes);
    stream.push_back(std::move(*bytes));
  }
  auto decode_from = [&](std::size_t start) {
    std::vector<std::vector<float>> out(6);
    Eac3Decoder decoder;
    auto take = [&](const DecodedSubstream& s) {
      for (std::size_t ch = 0; ch < 6; ++ch) out[ch].insert(out[ch].end(), s.channels[ch].begin(), s.channels[ch].end());
    };
    for (std::size_t f = start; f < stream.size(); ++f) {
      const auto got = decoder.decode_substream(std::as_bytes(std::span(stream[f])));
      EXPECT_TRUE(got.has_value()) << start << " " << f;
      if (got && *got) take(**got);
    }
    for (const DecodedSubstream& s : decoder.flush()) take(s);
    return out;
  };
  const auto whole = decode_from(0);
  for (std::size_t start = 1; start < stream.size(); ++start) {
    const auto joined = decode_from(start);
    for (std::size_t ch = 0; ch < 6; ++ch) {
      ASSERT_EQ(joined[ch].size(), whole[ch].size() - start * kFrame);
      EXPECT_LE(longest_zero_run(joined[ch]), longest_zero_run(whole[ch]) + 2) << start << ", " << ch;
    }
  }
}

}  // namespace
}  // namespace ac3::eac3
