// A stream of several programmes through one decoder, one access unit of
// one programme per call: each call gives that programme's unit (or nothing
// while its own rows hold a substream back), with exactly the PCM the
// programme gives decoded alone, and nothing piles up over a long stream.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ac3_signals.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/framing.hpp"
#include "kestrune/eac3.hpp"

namespace ac3 {
namespace {

using eac3::AccessUnitConfig;
using eac3::FrameConfig;
using eac3::ProgrammeConfig;
using test::Signal;

constexpr int kFrame = 1536;
constexpr int kPeriods = 12;

FrameConfig substream(Acmod acmod, bool lfe, std::uint32_t kbps, bool prenoise) {
  FrameConfig c;
  c.acmod = acmod;
  c.lfe = lfe;
  c.bitrate_kbps = kbps;
  c.transient_prenoise = prenoise;
  // The decoder's dither generator runs on across all rows, so only
  // undithered programmes can decode among others exactly as alone.
  c.dither = false;
  return c;
}

// Programme 0: 5.1 with a 2/2 dependent (7.1) whose clicks hold that
// dependent row back; programme 1: 2/0 with clicks and pre-noise data;
// programme 2: 1/0 without.
AccessUnitConfig three_programmes() {
  AccessUnitConfig config;
  config.independent = substream(Acmod::k3_2, true, 448, false);
  FrameConfig wide = substream(Acmod::k2_2, false, 256, true);
  wide.strmtyp = eac3::StreamType::kDependent;
  wide.chanmap = 0x1A00;  // Ls Rs Lrs Rrs
  config.dependents.push_back(wide);
  config.associated.push_back(ProgrammeConfig{substream(Acmod::k2_0, false, 192, true), {}});
  config.associated.push_back(ProgrammeConfig{substream(Acmod::k1_0, false, 96, false), {}});
  return config;
}

// The signal of each input channel, grouped by substream in transmission
// order: tones for programme 0's independent substream and programme 2,
// clicks for the two substreams that signal pre-noise data.
Signal signal_of(int channel) {
  if (channel >= 6 && channel < 12) return Signal::kChordWithClick;
  return channel < 6 ? Signal::kSine : Signal::kNoise;
}

using Bytes = std::vector<std::uint8_t>;

// units[period][programme]: each programme's access unit of each period,
// input channel ch carrying signal_of(ch).
template <typename SignalOf>
std::vector<std::vector<Bytes>> encode_periods(const AccessUnitConfig& config, SignalOf signal_of) {
  eac3::AccessUnitEncoder encoder(config);
  const int inputs = encoder.channel_count();
  std::vector<std::vector<Bytes>> units;
  for (int period = 0; period < kPeriods; ++period) {
    std::vector<std::vector<float>> pcm;
    for (int ch = 0; ch < inputs; ++ch)
      pcm.push_back(test::signal_samples(signal_of(ch), ch, static_cast<long>(period) * kFrame, kFrame));
    const std::vector<std::span<const float>> spans(pcm.begin(), pcm.end());
    const auto unit = encoder.encode_access_unit(spans, {});
    EXPECT_TRUE(unit.has_value()) << describe(unit.error());
    if (!unit) return {};
    const auto programmes = split_access_units(unit->bytes);
    EXPECT_TRUE(programmes.has_value());
    if (!programmes) return {};
    auto& row = units.emplace_back();
    for (const ByteSpan p : *programmes) row.emplace_back(p.begin(), p.end());
  }
  return units;
}

std::vector<std::vector<Bytes>> encode_periods() { return encode_periods(three_programmes(), signal_of); }

std::span<const std::byte> view(const Bytes& b) { return {reinterpret_cast<const std::byte*>(b.data()), b.size()}; }

using Result = std::optional<DecodedAccessUnit>;

void expect_same_unit(const Result& got, const Result& want, int programme, const std::string& where) {
  ASSERT_EQ(got.has_value(), want.has_value()) << where;
  if (!got) return;
  EXPECT_EQ(got->substreamid, programme) << where;
  EXPECT_EQ(got->substreamid, want->substreamid) << where;
  EXPECT_EQ(got->substream_count, want->substream_count) << where;
  EXPECT_EQ(got->layout.count, want->layout.count) << where;
  EXPECT_EQ(got->acmod, want->acmod) << where;
  EXPECT_TRUE(got->channels == want->channels) << where << ": PCM differs from the programme decoded alone";
}

TEST(Eac3Programmes, EachCallGivesItsOwnProgrammeAsDecodedAlone) {
  const auto units = encode_periods();
  ASSERT_EQ(units.size(), static_cast<std::size_t>(kPeriods));
  ASSERT_EQ(units[0].size(), 3u);

  // Each programme alone, through a decoder of its own.
  std::vector<Eac3Decoder> alone(3);
  std::vector<std::vector<Result>> expected(3);
  for (int p = 0; p < 3; ++p) {
    for (int period = 0; period < kPeriods; ++period) {
      auto r = alone[static_cast<std::size_t>(p)].decode_access_unit(view(units[period][p]));
      ASSERT_TRUE(r.has_value()) << describe(r.error());
      expected[p].push_back(std::move(*r));
    }
  }
  // The clicks do make programmes 0 and 1 hold a row back, from some
  // period on; programme 2 never does.
  for (int p = 0; p < 3; ++p) {
    int empty = 0;
    for (const Result& r : expected[p]) empty += r.has_value() ? 0 : 1;
    EXPECT_EQ(empty > 0, p != 2) << "programme " << p;
  }

  // All three through one decoder, in an order other than the stream's.
  const int order[] = {0, 2, 1};
  Eac3Decoder mixed;
  for (int period = 0; period < kPeriods; ++period) {
    for (const int p : order) {
      const auto r = mixed.decode_access_unit(view(units[period][p]));
      ASSERT_TRUE(r.has_value()) << describe(r.error());
      expect_same_unit(*r, expected[p][period], p,
                       "period " + std::to_string(period) + ", programme " + std::to_string(p));
    }
  }

  // Flush: the waiting units in the order their calls came, each in its
  // syncframes' order: programme 0's (its independent substream, queued,
  // then its held-back dependent), then programme 1's held-back independent.
  const auto flushed = mixed.flush();
  const auto flushed0 = alone[0].flush();
  const auto flushed1 = alone[1].flush();
  ASSERT_EQ(flushed0.size(), 2u);
  ASSERT_EQ(flushed1.size(), 1u);
  EXPECT_TRUE(alone[2].flush().empty());
  ASSERT_EQ(flushed.size(), 3u);
  const DecodedSubstream* in_order[] = {&flushed0[0], &flushed0[1], &flushed1[0]};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(flushed[i].strmtyp, in_order[i]->strmtyp) << i;
    EXPECT_EQ(flushed[i].substreamid, in_order[i]->substreamid) << i;
    EXPECT_TRUE(flushed[i].channels == in_order[i]->channels) << i;
  }
  EXPECT_EQ(flushed[2].substreamid, 1);
  EXPECT_EQ(flushed[1].strmtyp, eac3::StreamType::kDependent);
  EXPECT_EQ(mixed.latency_samples(), 0);
}

// Twenty times through the stream: what waits inside stays one programme
// unit's worth, as after a single pass.
TEST(Eac3Programmes, LongStreamsLeaveOnlyTheLastUnitsBehind) {
  const auto units = encode_periods();
  ASSERT_EQ(units.size(), static_cast<std::size_t>(kPeriods));
  for (const int passes : {1, 20}) {
    Eac3Decoder decoder;
    int returned = 0;
    for (int pass = 0; pass < passes; ++pass) {
      for (int period = 0; period < kPeriods; ++period) {
        for (const int p : {1, 0, 2}) {
          const auto r = decoder.decode_access_unit(view(units[period][p]));
          ASSERT_TRUE(r.has_value()) << describe(r.error());
          if (*r) {
            EXPECT_EQ((*r)->substreamid, p);
            ++returned;
          }
        }
      }
    }
    // Every unit but the last of each delayed programme has come out.
    EXPECT_EQ(returned, passes * kPeriods * 3 - 2) << passes;
    EXPECT_EQ(decoder.flush().size(), 3u) << passes;
  }
}

// Programmes whose dependent substreams carry the same substreamid (each
// programme numbers its dependents from 0): each dependent keeps its own
// overlap, held-back substream and concealment record, so every programme
// still decodes among the others exactly as alone.
FrameConfig dependent(Acmod acmod, std::uint32_t kbps, std::uint16_t chanmap, bool prenoise) {
  FrameConfig c = substream(acmod, false, kbps, prenoise);
  c.strmtyp = eac3::StreamType::kDependent;
  c.chanmap = chanmap;
  return c;
}

constexpr std::uint16_t kBackSurrounds = 0x1A00;  // Ls Rs Lrs Rrs
constexpr std::uint16_t kCentre = 0x4000;

void append(std::vector<Signal>& signals, Signal kind, int channels) { signals.insert(signals.end(), channels, kind); }

struct Flushed {
  int programme = 0;
  std::size_t index = 0;  // in what that programme's own decoder flushes
};

struct SharedIdCase {
  std::string name;
  AccessUnitConfig config;
  std::vector<Signal> signals;  // per input channel, by substream in transmission order
  std::vector<bool> delayed;    // per programme: whether a row of it holds a substream back
  std::vector<int> order;       // the programmes of a period, as one decoder takes them
  // What the mixed decoder flushes at the end of a clean run, in order: the
  // waiting units as their calls came, each in its syncframes' order.
  std::vector<Flushed> flushed;
};

std::vector<SharedIdCase> shared_id_cases() {
  std::vector<SharedIdCase> cases;
  {
    // Two 7.1 programmes; only the second's dependent signals pre-noise
    // processing, so only it is held back.
    SharedIdCase c;
    c.name = "two 7.1 programmes";
    c.config.independent = substream(Acmod::k3_2, true, 448, false);
    c.config.dependents.push_back(dependent(Acmod::k2_2, 256, kBackSurrounds, false));
    c.config.associated.push_back(ProgrammeConfig{substream(Acmod::k3_2, true, 448, false),
                                                  {dependent(Acmod::k2_2, 256, kBackSurrounds, true)}});
    append(c.signals, Signal::kSine, 6);
    append(c.signals, Signal::kNoise, 4);
    append(c.signals, Signal::kNoise, 6);
    append(c.signals, Signal::kChordWithClick, 4);
    c.delayed = {false, true};
    c.order = {1, 0};
    // Programme 1's independent substream, waiting for its held dependent, then that dependent.
    c.flushed = {{1, 0}, {1, 1}};
    cases.push_back(std::move(c));
  }
  {
    // Three programmes, each with a dependent 0: 7.1 whose dependent holds
    // back, 3/0 as 2/0 and a centre dependent, 7.1 holding back both rows.
    SharedIdCase c;
    c.name = "three programmes";
    c.config.independent = substream(Acmod::k3_2, true, 448, false);
    c.config.dependents.push_back(dependent(Acmod::k2_2, 256, kBackSurrounds, true));
    c.config.associated.push_back(
        ProgrammeConfig{substream(Acmod::k2_0, false, 192, false), {dependent(Acmod::k1_0, 96, kCentre, false)}});
    c.config.associated.push_back(ProgrammeConfig{substream(Acmod::k3_2, true, 448, true),
                                                  {dependent(Acmod::k2_2, 256, kBackSurrounds, true)}});
    append(c.signals, Signal::kSine, 6);
    append(c.signals, Signal::kChordWithClick, 4);
    append(c.signals, Signal::kNoise, 2);
    append(c.signals, Signal::kSine, 1);
    append(c.signals, Signal::kChordWithClick, 10);
    c.delayed = {true, false, true};
    c.order = {0, 2, 1};
    // Programme 0's unit (its independent substream, then its held
    // dependent), then programme 2's (both held).
    c.flushed = {{0, 0}, {0, 1}, {2, 0}, {2, 1}};
    cases.push_back(std::move(c));
  }
  return cases;
}

// Flips a bit in the middle of the last syncframe (the dependent) of a unit.
void damage_dependent(Bytes& unit) {
  const auto frames = split_frames(ByteSpan(unit));
  ASSERT_TRUE(frames.has_value());
  ASSERT_GE(frames->size(), 2u);
  const ByteSpan last = frames->back();
  unit[static_cast<std::size_t>(last.data() - unit.data()) + last.size() / 2] ^= 0x10;
}

bool same_substream(const DecodedSubstream& a, const DecodedSubstream& b) {
  return a.strmtyp == b.strmtyp && a.substreamid == b.substreamid && a.acmod == b.acmod && a.channels == b.channels;
}

TEST(Eac3Programmes, DependentsOfTheSameIdKeepToTheirProgramme) {
  constexpr int kDamagedPeriod = 5;
  for (const SharedIdCase& k : shared_id_cases()) {
    const auto clean = encode_periods(k.config, [&](int ch) { return k.signals[static_cast<std::size_t>(ch)]; });
    ASSERT_EQ(clean.size(), static_cast<std::size_t>(kPeriods)) << k.name;
    const std::size_t programmes = k.delayed.size();
    ASSERT_EQ(clean[0].size(), programmes) << k.name;
    // Clean, then with programme 1's dependent damaged once and concealed
    // (faded) from that dependent's own last good substream.
    for (const bool damaged : {false, true}) {
      const std::string where = k.name + (damaged ? ", damaged" : ", clean");
      auto units = clean;
      if (damaged) damage_dependent(units[kDamagedPeriod][1]);
      DecoderConfig config;
      config.concealment = damaged ? 1 : 0;

      std::vector<Eac3Decoder> alone;
      std::vector<std::vector<Result>> expected(programmes);
      for (std::size_t p = 0; p < programmes; ++p) {
        alone.emplace_back(config);
        for (int period = 0; period < kPeriods; ++period) {
          auto r = alone[p].decode_access_unit(view(units[period][p]));
          ASSERT_TRUE(r.has_value()) << where << ": " << describe(r.error());
          expected[p].push_back(std::move(*r));
        }
        int empty = 0;
        for (const Result& r : expected[p]) empty += r.has_value() ? 0 : 1;
        EXPECT_EQ(empty > 0, k.delayed[p]) << where << ", programme " << p;
      }
      if (damaged) {
        int concealed = 0;
        for (const Result& r : expected[1]) {
          if (!r || !r->concealed) continue;
          ++concealed;
          EXPECT_EQ(r->concealed->error, DecodeError::kBadCrc) << where;
          EXPECT_EQ(r->concealed->action, Concealment::kFaded) << where;
        }
        EXPECT_EQ(concealed, 1) << where;
      }

      Eac3Decoder mixed(config);
      for (int period = 0; period < kPeriods; ++period) {
        for (const int p : k.order) {
          const auto r = mixed.decode_access_unit(view(units[period][p]));
          ASSERT_TRUE(r.has_value()) << where << ": " << describe(r.error());
          expect_same_unit(*r, expected[p][period], p,
                           where + ", period " + std::to_string(period) + ", programme " + std::to_string(p));
        }
      }

      std::vector<std::vector<DecodedSubstream>> flushed_alone;
      for (Eac3Decoder& d : alone) flushed_alone.push_back(d.flush());
      const auto flushed = mixed.flush();
      EXPECT_EQ(mixed.latency_samples(), 0) << where;
      if (damaged) continue;
      ASSERT_EQ(flushed.size(), k.flushed.size()) << where;
      std::size_t total = 0;
      for (const auto& f : flushed_alone) total += f.size();
      EXPECT_EQ(total, flushed.size()) << where;
      for (std::size_t i = 0; i < flushed.size(); ++i) {
        const Flushed& want = k.flushed[i];
        const auto& own = flushed_alone[static_cast<std::size_t>(want.programme)];
        ASSERT_LT(want.index, own.size()) << where << ", flushed " << i;
        EXPECT_TRUE(same_substream(flushed[i], own[want.index])) << where << ", flushed " << i;
      }
    }
  }
}

}  // namespace
}  // namespace ac3
