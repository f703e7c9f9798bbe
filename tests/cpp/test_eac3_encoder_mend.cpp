// The E-AC-3 rate control mends a hole in its own channel and block: new
// exponents from the block on where it reused a louder block's, a finer
// strategy, then the channel's own SNR offset and fast gain. Each frame is
// coded as decided twice from the same carried state, without the mend and
// with it: the mend changes only the channels whose blocks left a hole,
// takes nothing where it cannot lower the frame's holes, and leaves the
// next frame the same carried state. The frames are then coded as the
// encoder codes them and decoded, the two traces equal field by field, and
// the decoded frames' holes counted from the decoder's records.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3_holes.hpp"
#include "heard_silence.hpp"
#include "hole_material.hpp"
#include "pink_filter.hpp"
#include "foundations/encoding/code_sets.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/verify.hpp"

namespace ac3::eac3 {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

constexpr double kTwoPi = 6.283185307179586;

// Music-like broadband noise in every channel (pink, swelling by 3.5 dB
// either way at 1.3 Hz), and one channel plucked instead: a tone from
// `peak_db` decaying by `fall_db` over `decay` seconds, then held there,
// every `period` seconds.
struct Pluck {
  int channel = 1;
  double hz = 80.0;
  double peak_db = -10.0;
  double fall_db = 15.0;
  double decay = 0.06;
  double period = 0.37;
};

std::vector<std::vector<float>> plucked(const Pluck& p, int channels, int samples, double noise) {
  std::vector<std::vector<float>> out(u(channels), std::vector<float>(u(samples)));
  for (int ch = 0; ch < channels; ++ch) {
    std::uint32_t x = 4242u + 7919u * static_cast<std::uint32_t>(ch);
    const auto white = [&] {
      x = x * 1664525u + 1013904223u;
      return static_cast<double>(x >> 8) / 16777216.0 * 2.0 - 1.0;
    };
    test::PinkFilter pink;
    for (int n = 0; n < samples; ++n) {
      const double t = n / 48000.0;
      double v = 0.0;
      if (ch == p.channel) {
        const double since = std::fmod(t, p.period);
        const double db = p.peak_db - p.fall_db * std::min(since / p.decay, 1.0);
        v = std::pow(10.0, db / 20.0) * std::sin(kTwoPi * p.hz * since);
      } else {
        v = noise * (1.0 + 0.5 * std::sin(kTwoPi * 1.3 * t + ch)) * pink(white());
      }
      out[u(ch)][u(n)] = static_cast<float>(v);
    }
  }
  return out;
}

// What a coding decided of one slot: its range, its strategy in each block
// (reuse where a block takes an earlier one's exponents) and the exponents
// each block decodes with.
struct SlotCoding {
  int start = 0;
  int end = 0;
  std::vector<int> strategy;
  std::vector<std::vector<std::uint8_t>> exponents;
  bool operator==(const SlotCoding&) const = default;
};

// A frame coded as decided, from the carried state before it.
struct Decided {
  bool fits = false;
  int holes = 0;
  std::vector<SlotCoding> slots;
  std::vector<bool> holed;  // the slots a hole of the frame decodes from
  std::array<int, 6> tools{};  // coupling and extension ranges
  int previous_offset = -1;    // the carried state the frame leaves
  BitAllocCodes carried_codes{};
};

Decided code_as_decided(detail::EncoderState& s, std::span<const std::span<const float>> spans,
                        const detail::KeptState& before, bool mend) {
  Decided d;
  d.fits = test::code_as_decided(s, spans, before, mend ? detail::RateDepth::kMended : detail::RateDepth::kOffset);
  d.previous_offset = s.previous_offset;
  d.carried_codes = s.carried_codes;
  if (!d.fits) return d;
  const FrameSyntax& f = s.frame;
  d.holes = detail::count_holes(s);
  d.tools = {f.cplinu, f.cplstrtmant, f.cplendmant, f.spxinu, f.spxbegbin, f.spxendbin};
  d.holed.assign(u(s.slots), false);
  for (int ch = 0; ch < s.channels; ++ch) {
    for (int b = 0; b < s.blocks; ++b) {
      if (detail::holes_in_block(s, ch, b) == 0) continue;
      d.holed[u(ch)] = true;
      if (f.cplinu && s.cpl_slot >= 0 && ch < s.nfchans) d.holed[u(s.cpl_slot)] = true;
    }
  }
  for (int slot = 0; slot < s.slots; ++slot) {
    const ChannelSyntax& ch = f.chansyntax[u(slot)];
    SlotCoding c{ch.start_bin, ch.end_bin, {}, {}};
    for (int b = 0; b < s.blocks; ++b) {
      c.strategy.push_back(ch.run_starts(b) ? static_cast<int>(ch.run_of(b).strategy) : 0);
      c.exponents.push_back(ch.run_of(b).decoded);
    }
    d.slots.push_back(std::move(c));
  }
  return d;
}

struct Case {
  const char* what;
  Acmod acmod;
  bool lfe;
  std::uint32_t kbps;
  int frames;
  std::vector<std::vector<float>> (*material)(int channels, int samples);
  int only_slot;   // the one slot a mend may change; -1: any slot with a hole
  int max_heard;   // loud transforms and LFE blocks decoded without a mantissa (dithered or not), at most
  int max_silent;  // of them decoded as silence, neither mantissa nor dither, at most
  int min_mended;  // frames the mend lowers the holes of, at least
  int min_undone;  // frames whose holes it cannot lower (taking nothing), at least
  int min_split_d45 = 0;  // frames kept at one D45 run per channel where a channel has its own from a block on
};

// A plucked bass in the centre: -10 dBFS falling to -25 dBFS over 60 ms.
std::vector<std::vector<float>> centre_bass(int channels, int samples) {
  return plucked(Pluck{}, channels, samples, 0.3);
}

// A 45 Hz thump in the LFE: -6 dBFS falling by 40 dB over 30 ms.
std::vector<std::vector<float>> lfe_thump(int channels, int samples) {
  return plucked(Pluck{channels - 1, 45.0, -6.0, 40.0, 0.03, 0.29}, channels, samples, 0.2);
}

std::vector<std::vector<float>> clicks(int channels, int samples) {
  return test::hole_material(test::HoleMaterial::kClick, channels, false, samples);
}

TEST(Eac3Mend, AHoleIsMendedInItsOwnChannelAndBlock) {
  const Case cases[] = {
      // Frame-wide rungs filled these holes at the other channels' cost,
      // or left them.
      {"3/2+LFE, 192 kbit/s, a decaying bass in the centre", Acmod::k3_2, true, 192, 30, centre_bass, 1, 0, 0, 1, 0},
      {"3/2+LFE, 256 kbit/s, a decaying bass in the centre", Acmod::k3_2, true, 256, 30, centre_bass, 1, 0, 0, 1, 0},
      {"3/2+LFE, 96 kbit/s, a thump in the LFE", Acmod::k3_2, true, 96, 30, lfe_thump, 5, 4, 0, 3, 0},
      // Some clicks the frame cannot carry: those frames code as they were.
      // Where a quiet block's run takes a later click's exponents, the run
      // ends before the click: the frame keeps its coding, some blocks
      // dithered at their level, rather than narrowing every channel: more
      // transforms without a mantissa, none silent.
      {"2/0, 32 kbit/s, clicks over room tone", Acmod::k2_0, false, 32, 30, clicks, -1, 36, 0, 3, 1},
      // The frames do not fit as decided: the ladder's one D45 run per
      // channel is split at a click's block.
      {"2/0, 24 kbit/s, clicks over room tone", Acmod::k2_0, false, 24, 30, clicks, -1, 60, 7, 0, 0, 3},
  };
  for (const Case& k : cases) {
    FrameConfig c;
    c.acmod = k.acmod;
    c.lfe = k.lfe;
    c.numblkscod = 3;
    c.bitrate_kbps = k.kbps;
    verify::Eac3SubstreamTrace encoded;
    verify::Eac3AccessUnitTrace decoded;
    DecodeReport report;
    c.trace = &encoded;
    FrameEncoder enc(c);
    DecoderConfig dc;
    dc.eac3_trace = &decoded;
    dc.report = &report;
    Eac3Decoder dec(dc);
    detail::EncoderState& s = detail::EncoderAccess::of(enc);
    const int samples = enc.samples_per_frame();
    const auto pcm = k.material(enc.channel_count(), samples * k.frames);
    test::Eac3Holes heard;
    int mended = 0;
    int undone = 0;
    int split_d45 = 0;
    detail::KeptState before = s.saved;  // sized as the encoder's own copy
    for (int frame = 0; frame < k.frames; ++frame) {
      const std::string at = std::string(k.what) + ", frame " + std::to_string(frame);
      std::vector<std::span<const float>> spans;
      for (const auto& x : pcm) spans.push_back(std::span(x).subspan(u(frame * samples), u(samples)));
      s.save_kept(before);
      const Decided plain = code_as_decided(s, spans, before, false);
      const Decided mend = code_as_decided(s, spans, before, true);
      s.restore_kept(before);
      ASSERT_EQ(plain.fits, mend.fits) << at;
      // The next frame codes as if nothing had been mended.
      EXPECT_EQ(mend.previous_offset, plain.previous_offset) << at;
      EXPECT_TRUE(ac3::encoding::same_bit_allocation_codes(mend.carried_codes, plain.carried_codes)) << at;
      if (plain.fits) {
        EXPECT_LE(mend.holes, plain.holes) << at;
        EXPECT_EQ(mend.tools, plain.tools) << at;
        for (std::size_t slot = 0; slot < plain.slots.size(); ++slot) {
          if (mend.slots[slot] == plain.slots[slot]) continue;
          EXPECT_TRUE(plain.holed[slot]) << at << ": slot " << slot << " changed without a hole";
          if (k.only_slot >= 0) {
            EXPECT_EQ(static_cast<int>(slot), k.only_slot) << at;
          }
        }
        if (plain.holes > 0 && mend.holes < plain.holes) ++mended;
        if (plain.holes > 0 && mend.holes == plain.holes) {
          ++undone;
          EXPECT_EQ(mend.slots, plain.slots) << at << ": a mend that fills nothing is undone";
        }
      }

      const auto bytes = enc.encode_frame(spans, FrameMetadata{}, {});
      ASSERT_TRUE(bytes.has_value()) << at;
      if (plain.fits && plain.holes > 0 && mend.holes == 0) {
        EXPECT_EQ(s.step.rung, 0) << at << ": the ladder sees no hole the mend filled";
      }
      bool split = false;
      for (int slot = 0; slot < s.slots; ++slot) split = split || s.frame.chansyntax[u(slot)].run_count > 1;
      if (s.step.exponents == 3 && split) ++split_d45;
      const auto out = dec.decode_substream(std::as_bytes(std::span(*bytes)));
      ASSERT_TRUE(out && out->has_value()) << at;
      const auto rows = verify::compare(encoded, decoded.substreams().back(), u(frame), 0);
      ASSERT_TRUE(rows.empty()) << at << ":\n" << verify::report(rows, decoded);
      test::count_eac3_holes(s, decoded.substreams().back(), report, pcm, static_cast<long>(frame) * samples, frame,
                             heard);
    }
    EXPECT_GE(mended, k.min_mended) << k.what;
    EXPECT_GE(undone, k.min_undone) << k.what;
    EXPECT_GE(split_d45, k.min_split_d45) << k.what;

    EXPECT_LE(heard.holes + heard.lfe_silent, k.max_heard) << k.what << ": first at " << heard.first;
    EXPECT_LE(heard.silent + heard.refused + heard.lfe_silent, k.max_silent) << k.what << ": first at " << heard.first;
  }
}

// The plucked bass of 3/0 (hole_material kPluckedBass) in six-block frames
// with coupling: the bass lies below the coupling range, so the centre's
// coordinates are near zero, and the coupling channel's mantissas, which
// carry L and R, decode in the centre far below its input. The hole rule
// took them for the centre's audio and left its loud decaying blocks
// silent; it hears them through the coordinates now. Each case names such a
// transform; none of the excerpt's loud transforms is heard as silence
// (60 dB or more below its input).
TEST(Eac3Mend, ACoupledChannelHearsTheCouplingChannelThroughItsCoordinates) {
  struct Case {
    std::uint32_t kbps;
    int frame;
    int block;
  };
  const Case cases[] = {{112, 113, 2}, {128, 19, 4}, {160, 75, 5}, {192, 113, 5}};
  constexpr int kSignalFrames = 125;
  constexpr int kCentre = 1;
  const auto in = test::hole_material(test::HoleMaterial::kPluckedBass, 3, false, (kSignalFrames + 1) * 1536);
  for (const Case& k : cases) {
    const std::string what = "3/0 with coupling at " + std::to_string(k.kbps) + " kbit/s, frame " +
                             std::to_string(k.frame) + " block " + std::to_string(k.block);
    FrameConfig c;
    c.acmod = Acmod::k3_0;
    c.numblkscod = 3;
    c.coupling = true;
    c.bitrate_kbps = k.kbps;
    FrameEncoder enc(c);
    verify::Eac3AccessUnitTrace trace;
    DecodeReport report;
    DecoderConfig dc;
    dc.eac3_trace = &trace;
    dc.report = &report;
    Eac3Decoder dec(dc);
    std::vector<std::vector<float>> out(3);
    std::vector<std::array<bool, 6>> switched;
    std::vector<std::array<int, 3>> ends;  // per frame, the bins each channel decodes
    for (int f = 0; f <= kSignalFrames; ++f) {
      std::vector<std::span<const float>> spans;
      for (const auto& x : in) spans.push_back(std::span(x).subspan(u(f * 1536), 1536));
      const auto bytes = enc.encode_frame(spans, FrameMetadata{}, {});
      ASSERT_TRUE(bytes.has_value()) << what;
      const auto decoded = dec.decode_substream(std::as_bytes(std::span(*bytes)));
      ASSERT_TRUE(decoded && decoded->has_value()) << what;
      for (std::size_t ch = 0; ch < 3; ++ch) {
        out[ch].insert(out[ch].end(), (**decoded).channels[ch].begin(), (**decoded).channels[ch].end());
      }
      const verify::Eac3SubstreamTrace& t = trace.substreams().back();
      if (f == k.frame) {
        // What this is about: the centre is coupled in the block, the
        // coupling channel has mantissas there, and the centre's coordinates
        // scale them by 60 dB or more down.
        const verify::Eac3BlockTrace& bt = t.blocks[u(k.block)];
        ASSERT_EQ(bt.cplinu, 1) << what;
        ASSERT_EQ(bt.ecplinu, 0) << what;
        ASSERT_EQ(bt.channel_records[kCentre].chincpl, 1) << what;
        int pointers = 0;
        for (const std::uint8_t p : bt.streams.back().baps) pointers += p != 0 ? 1 : 0;
        EXPECT_GT(pointers, 0) << what;
        ASSERT_FALSE(bt.channel_records[kCentre].cplco.empty()) << what;
        for (const double co : bt.channel_records[kCentre].cplco) EXPECT_LE(8.0 * co, 1e-3) << what;
      }
      std::array<bool, 6> sw{};
      std::array<int, 3> end{};
      for (int b = 0; b < 6; ++b) sw[u(b)] = (report.block[u(b)].blksw >> kCentre & 1) != 0;
      for (int ch = 0; ch < 3; ++ch) {
        const verify::Eac3BlockTrace& bt = t.blocks[0];
        end[u(ch)] = bt.cplinu != 0 && bt.channel_records[u(ch)].chincpl != 0 ? bt.cplendmant : bt.streams[u(ch)].endmant;
      }
      switched.push_back(sw);
      ends.push_back(end);
    }
    const auto heard = [&](int f, int b, int ch) {
      const bool sw = ch == kCentre && switched[u(f)][u(b)];
      return test::heard_transforms(in[u(ch)], out[u(ch)], 1536L * f + 256L * b, sw, ends[u(f)][u(ch)]);
    };
    const test::HeardTransforms named = heard(k.frame, k.block, kCentre);
    ASSERT_FALSE(named.switched) << what;
    ASSERT_TRUE(named.loud(0)) << what;
    EXPECT_FALSE(named.silent(0)) << what << ": decoded " << 10.0 * std::log10(named.out(0) / named.in(0))
                                  << " dB against its input";
    test::HeardTally centre;
    for (int f = 0; f < kSignalFrames; ++f) {
      for (int b = 0; b < 6; ++b) {
        test::tally_heard(heard(f, b, kCentre), "frame " + std::to_string(f) + " block " + std::to_string(b), centre);
      }
    }
    EXPECT_GT(centre.loud, 0) << what;
    EXPECT_EQ(centre.silent, 0) << what << " (first at " << centre.first << ")";
  }
}

}  // namespace
}  // namespace ac3::eac3
