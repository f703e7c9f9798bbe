// The decoder's transient pre-noise processing on frames written field by
// field: the held-back substream stands in the work buffer where it lies in
// time, ending where the new one begins, whatever the block counts; a
// location whose processing would read or rewrite audio the decoder does
// not hold leaves its channel as decoded; and the decoder's latency is what
// it holds. The expected output is the same stream decoded without
// locations, processed in one piece where the decoder holds the audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "eac3_test_frames.hpp"
#include "zero_runs.hpp"
#include "foundations/transient_prenoise_reach_internal.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/output.hpp"

namespace ac3 {
namespace {

using test::Eac3FrameSpec;
using test::write_eac3_frame;

constexpr std::array<int, 4> kBlocksOf = {1, 2, 3, 6};

Eac3FrameSpec frame_of(unsigned numblkscod, std::uint32_t seed) {
  Eac3FrameSpec s = test::undithered_stereo(numblkscod, seed);
  s.transproce = true;  // every frame: the decoder holds back from the first it sees
  return s;
}

struct PrenoiseAt {
  unsigned code = 0;  // transprocloc: the location in 4-sample units
  unsigned length = 0;
};

using Stream = std::vector<std::vector<float>>;  // per channel, frames joined

// Decodes frames [first, end) of the stream, each with the location of its
// entry in channel 0 (none for an empty optional), joining the output.
struct Decoded {
  Stream pcm{2};
  std::vector<int> latency;  // after each frame
  std::string failure;
};

Decoded decode(const std::vector<unsigned>& numblkscods, const std::vector<std::optional<PrenoiseAt>>& locations,
               std::size_t first) {
  Decoded out;
  Eac3Decoder decoder;
  auto take = [&](const DecodedSubstream& s) {
    for (std::size_t ch = 0; ch < 2; ++ch) out.pcm[ch].insert(out.pcm[ch].end(), s.channels[ch].begin(), s.channels[ch].end());
  };
  for (std::size_t f = first; f < numblkscods.size(); ++f) {
    Eac3FrameSpec s = frame_of(numblkscods[f], static_cast<std::uint32_t>(100 + f));
    if (locations[f]) {
      s.chintransproc[0] = true;
      s.transprocloc[0] = locations[f]->code;
      s.transproclen[0] = locations[f]->length;
    }
    const auto got = decoder.decode_substream(write_eac3_frame(s).view());
    if (!got) return out.failure = "frame " + std::to_string(f) + ": " + std::string(describe(got.error())), out;
    if (*got) take(**got);
    out.latency.push_back(decoder.latency_samples());
  }
  for (const DecodedSubstream& s : decoder.flush()) take(s);
  return out;
}

using ac3::test::longest_zero_run;

TEST(Eac3PrenoiseHoldback, ProcessesWhereTheAudioIsHeldAndNowhereElse) {
  struct Case {
    std::string name;
    std::vector<unsigned> numblkscods;
    std::vector<std::optional<PrenoiseAt>> locations;  // channel 0, per frame
  };
  const auto at = [](int t, unsigned n = 0) { return std::optional<PrenoiseAt>(PrenoiseAt{static_cast<unsigned>(t / 4), n}); };
  const std::optional<PrenoiseAt> none;
  const std::vector<Case> cases = {
      // Six blocks: the reach fits from the second frame on; the first holds
      // nothing before it, so only a location 1024 or more into it fits.
      {"six blocks", {3, 3, 3, 3, 3}, {at(388, 40), at(388, 40), at(1280 + 200), at(64), at(1024)}},
      {"six blocks, the first frame", {3, 3}, {at(1024), at(1536)}},
      // Three blocks hold 768 samples before the frame: a location at 256 or
      // in the last block fits, one early in a block does not.
      {"three blocks", {2, 2, 2, 2, 2}, {at(600), at(256), at(700), at(100), at(768)}},
      // One and two blocks never hold enough.
      {"two blocks", {1, 1, 1, 1}, {none, at(500), at(256), at(8)}},
      {"one block", {0, 0, 0, 0}, {none, at(128), at(252), at(0)}},
      // A held substream of another length stands where it lies in time.
      {"mixed lengths", {3, 2, 3, 0, 3, 1, 3, 2}, {none, at(700), at(512), at(200), at(1024), at(400), at(300), at(600)}},
      // Past the new frame's end (within what the format allows).
      {"past the frame", {2, 0, 2}, {none, at(512), at(1000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t frames = c.numblkscods.size();
    for (std::size_t start = 0; start < frames; ++start) {
      SCOPED_TRACE("decoder started at frame " + std::to_string(start));
      const Decoded got = decode(c.numblkscods, c.locations, start);
      ASSERT_TRUE(got.failure.empty()) << got.failure;
      // What a decoder holding the stream from `start` gives: the same
      // frames decoded without locations, processed in one piece where the
      // reach lies in held audio.
      const Decoded plain = decode(c.numblkscods, std::vector<std::optional<PrenoiseAt>>(frames), start);
      ASSERT_TRUE(plain.failure.empty()) << plain.failure;
      Stream want = plain.pcm;
      int from = 0;
      int held = 0;
      for (std::size_t f = start; f < frames; ++f) {
        const int frame = 256 * kBlocksOf[c.numblkscods[f]];
        if (const auto& loc = c.locations[f]) {
          const int t = 4 * static_cast<int>(loc->code);
          const int n = static_cast<int>(loc->length);
          if (foundations_detail::prenoise_fits(t, n, held, frame)) apply_transient_prenoise(want[0], from + t, n);
        }
        EXPECT_EQ(got.latency[f - start], frame) << "frame " << f;
        held = frame;
        from += frame;
      }
      ASSERT_EQ(got.pcm[0].size(), want[0].size());
      EXPECT_TRUE(got.pcm[0] == want[0]);
      EXPECT_TRUE(got.pcm[1] == want[1]);
      EXPECT_EQ(longest_zero_run(got.pcm[0]), longest_zero_run(want[0]));
      EXPECT_LT(longest_zero_run(got.pcm[0]), 4u);
    }
  }
}

TEST(Eac3PrenoiseHoldback, TheRuleCoversExactlyTheHeldAudio) {
  // The edges of what a decoder holding `held` samples can process.
  struct Case {
    int t, n, held, frame;
    bool fits;
  };
  const std::vector<Case> cases = {
      {1024, 0, 0, 1536, true},     // c = 0: reads from 0
      {1023, 0, 0, 1536, false},    // c = 255: reads from 1023 - 510 - 1024
      {256, 0, 768, 768, true},     // reads from -768
      {320, 0, 768, 768, false},    // c = 64: from -832
      {512, 0, 512, 512, true},     // t at the frame's end, reads from -512
      {511, 0, 512, 512, false},
      {100, 255, 1536, 1536, true}, // the rewritten stretch starts n + c + 512 back
      {1536, 0, 1536, 1536, true},
      {1537, 0, 1536, 1536, false}, // past the frame
      {0, 0, 1536, 256, true},      // reads from -1024
  };
  for (const Case& c : cases) {
    EXPECT_EQ(foundations_detail::prenoise_fits(c.t, c.n, c.held, c.frame), c.fits) << c.t << " " << c.n << " " << c.held;
  }
}

// A frame naming a location past sample 1536 in one channel is refused
// whole, though a channel before it names a location the decoder could
// process: on both paths the decoder then holds and returns, call by call,
// what a twin that never saw the frame does, whether the frame is the
// first the decoder sees or one in the middle of the stream.
TEST(Eac3PrenoiseHoldback, ARefusedFrameChangesNothing) {
  using Pcm = std::vector<std::vector<float>>;
  for (const std::size_t refused : {std::size_t{0}, std::size_t{3}}) {
    std::vector<test::Eac3TestFrame> frames;
    for (std::size_t f = 0; f < 6; ++f) {
      Eac3FrameSpec s = frame_of(3, static_cast<std::uint32_t>(300 + f));
      s.chintransproc[0] = true;
      s.transprocloc[0] = 97;  // sample 388: its reach rewrites the held-back frame's tail
      s.transproclen[0] = 40;
      if (f == refused) {
        s.chintransproc[1] = true;
        s.transprocloc[1] = 400;  // sample 1600
      }
      frames.push_back(write_eac3_frame(s));
    }
    for (const bool units : {false, true}) {
      SCOPED_TRACE(std::string(units ? "decode_access_unit" : "decode_substream") + ", frame " +
                   std::to_string(refused) + " refused");
      // Each call's PCM, none when held back, or the error.
      const auto decode = [&](Eac3Decoder& d, const test::Eac3TestFrame& frame) -> std::expected<std::optional<Pcm>, DecodeError> {
        if (units) {
          const auto got = d.decode_access_unit(frame.view());
          if (!got) return std::unexpected(got.error());
          return *got ? std::optional((*got)->channels) : std::nullopt;
        }
        const auto got = d.decode_substream(frame.view());
        if (!got) return std::unexpected(got.error());
        return *got ? std::optional((*got)->channels) : std::nullopt;
      };
      Eac3Decoder seen;
      Eac3Decoder twin;
      for (std::size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const auto got = decode(seen, frames[f]);
        if (f == refused) {
          ASSERT_FALSE(got.has_value());
          EXPECT_EQ(got.error(), DecodeError::kUnsupported);
        } else {
          const auto want = decode(twin, frames[f]);
          ASSERT_TRUE(got.has_value() && want.has_value());
          EXPECT_TRUE(*got == *want);
        }
        EXPECT_EQ(seen.latency_samples(), twin.latency_samples());
      }
      const auto got = seen.flush();
      const auto want = twin.flush();
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].channels == want[i].channels);
    }
  }
}

TEST(Eac3PrenoiseHoldback, LatencyIsTheLongestHeldSubstream) {
  // Two rows: a one-block independent substream and a three-block one.
  Eac3Decoder decoder;
  Eac3FrameSpec a = frame_of(0, 1);
  Eac3FrameSpec b = frame_of(2, 2);
  b.substreamid = 1;
  ASSERT_TRUE(decoder.decode_substream(write_eac3_frame(a).view()));
  EXPECT_EQ(decoder.latency_samples(), 256);
  ASSERT_TRUE(decoder.decode_substream(write_eac3_frame(b).view()));
  EXPECT_EQ(decoder.latency_samples(), 768);
  EXPECT_EQ(decoder.flush().size(), 2u);
  EXPECT_EQ(decoder.latency_samples(), 0);
}

}  // namespace
}  // namespace ac3
