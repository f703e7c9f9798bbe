// Access units from the access-unit encoder decoded back into programmes:
// 5.1, 7.1 and 7.1.4, every input channel at its layout position, above a
// stated SNR (40 dB; measured 46 to 71 dB with tones at 448 + 256 kbit/s).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3.hpp"

namespace ac3 {
namespace {

using eac3::AccessUnitConfig;
using eac3::FrameConfig;
using eac3::chanmap::Location;

constexpr int kFrame = 1536;
constexpr int kDelay = 256;  // the transform overlap: decoded sample k is input sample k - 256
constexpr int kFrames = 12;

FrameConfig five_one() {
  FrameConfig c;
  c.acmod = Acmod::k3_2;
  c.lfe = true;
  c.bitrate_kbps = 448;
  return c;
}

FrameConfig dependent(std::uint16_t chanmap) {
  FrameConfig c;
  c.strmtyp = eac3::StreamType::kDependent;
  c.chanmap = chanmap;
  c.acmod = Acmod::k2_2;
  c.bitrate_kbps = 256;
  return c;
}

// Input channel i: a tone of its own; the LFE channels stay below 120 Hz.
double input(int channel, bool lfe, long n) {
  const double f = lfe ? 40.0 + 7.0 * channel : 250.0 + 131.0 * channel;
  return 0.25 * std::sin(2.0 * M_PI * f * static_cast<double>(n) / 48000.0);
}

struct Case {
  std::string name;
  AccessUnitConfig config;
  std::vector<Location> layout;
  std::vector<int> source;  // the input channel each layout position carries
  int lfe_input;
};

TEST(Eac3UnitsRoundTrip, EveryChannelBackAtItsPlace) {
  using L = Location;
  AccessUnitConfig u51;
  u51.independent = five_one();
  AccessUnitConfig u71 = u51;
  u71.dependents.push_back(dependent(0x1A00));  // Ls Rs Lrs Rrs
  AccessUnitConfig u714 = u71;
  u714.dependents.push_back(dependent(0x0014));  // Vhl Vhr Lts Rts
  // Input channels: the independent's L C R Ls Rs LFE (0..5), then each
  // dependent's in its chanmap order. A dependent's Ls and Rs take the
  // place of the independent's.
  const std::vector<Case> cases = {
      {"5.1", u51, {L::kL, L::kC, L::kR, L::kLs, L::kRs, L::kLfe}, {0, 1, 2, 3, 4, 5}, 5},
      {"7.1", u71, {L::kL, L::kC, L::kR, L::kLs, L::kRs, L::kLrs, L::kRrs, L::kLfe}, {0, 1, 2, 6, 7, 8, 9, 5}, 5},
      {"7.1.4",
       u714,
       {L::kL, L::kC, L::kR, L::kLs, L::kRs, L::kLrs, L::kRrs, L::kVhl, L::kVhr, L::kLts, L::kRts, L::kLfe},
       {0, 1, 2, 6, 7, 8, 9, 10, 11, 12, 13, 5},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    eac3::AccessUnitEncoder encoder(c.config);
    const int inputs = encoder.channel_count();
    Eac3Decoder decoder;
    std::vector<std::vector<float>> decoded(c.layout.size());
    for (int frame = 0; frame < kFrames; ++frame) {
      std::vector<std::vector<float>> pcm(static_cast<std::size_t>(inputs), std::vector<float>(kFrame));
      for (int ch = 0; ch < inputs; ++ch)
        for (int n = 0; n < kFrame; ++n)
          pcm[ch][n] = static_cast<float>(input(ch, ch == c.lfe_input, static_cast<long>(frame) * kFrame + n));
      const std::vector<std::span<const float>> spans(pcm.begin(), pcm.end());
      const auto unit = encoder.encode_access_unit(spans, {});
      ASSERT_TRUE(unit.has_value()) << describe(unit.error());
      const auto out = decoder.decode_access_unit(
          std::span<const std::byte>(reinterpret_cast<const std::byte*>(unit->bytes.data()), unit->bytes.size()));
      ASSERT_TRUE(out.has_value()) << describe(out.error());
      ASSERT_TRUE(out->has_value());
      const DecodedAccessUnit& u = **out;
      ASSERT_EQ(std::vector<Location>(u.layout.slots.begin(), u.layout.slots.begin() + u.layout.count), c.layout);
      ASSERT_EQ(u.channels.size(), c.layout.size());
      EXPECT_EQ(u.substream_count, static_cast<int>(1 + c.config.dependents.size()));
      for (std::size_t k = 0; k < c.layout.size(); ++k)
        decoded[k].insert(decoded[k].end(), u.channels[k].begin(), u.channels[k].end());
    }
    // SNR of each position against its input channel, from the second frame on.
    for (std::size_t k = 0; k < c.layout.size(); ++k) {
      const int source = c.source[k];
      double signal = 0.0;
      double noise = 0.0;
      for (long n = kFrame; n < static_cast<long>(decoded[k].size()); ++n) {
        const double want = static_cast<float>(input(source, source == c.lfe_input, n - kDelay));
        signal += want * want;
        noise += (decoded[k][n] - want) * (decoded[k][n] - want);
      }
      const double snr = 10.0 * std::log10(signal / std::max(noise, 1e-30));
      EXPECT_GT(snr, 40.0) << "position " << k << " (input " << source << ")";
    }
  }
}

}  // namespace
}  // namespace ac3
