// Objects through the object encoder and the E-AC-3 decoder's access units: every object
// comes back from the decoded bed at the stated lag, and a decoder that
// ignores the objects plays each one at its panned place in the bed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/joc.hpp"
#include "kestrune/oba.hpp"
#include "kestrune/spatial.hpp"

namespace ac3::oba {
namespace {

constexpr std::size_t kFrame = 1536;

// Object o is a tone in the middle of the first frequency slot of parameter
// band o + 1 of the default band configuration (slots of 375 Hz), so that
// each band holds one object.
std::vector<float> object_signal(int o, int frames) {
  const auto first_slot = joc::kBandFirstSlots[4][static_cast<std::size_t>(o + 1)];
  const double f = (first_slot + 0.5) * 375.0;
  std::vector<float> x(kFrame * static_cast<std::size_t>(frames));
  for (std::size_t n = 0; n < x.size(); ++n) {
    x[n] = static_cast<float>(0.2 * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(n) / 48000.0 + o));
  }
  return x;
}

ObjectPlacement placement_of(int o) {
  ObjectPlacement p;
  p.position = {0.05 + 0.125 * o, o % 2 == 0 ? 0.05 : 0.9, 0.0};
  return p;
}

struct Result {
  double correlation;
  double snr_db;
};

Result compare(const std::vector<float>& in, const std::vector<float>& out, std::size_t lag, std::size_t from) {
  double xx = 0.0, yy = 0.0, xy = 0.0, err = 0.0;
  for (std::size_t n = from; n < out.size(); ++n) {
    const double x = in[n - lag], y = out[n];
    xx += x * x;
    yy += y * y;
    xy += x * y;
    err += (y - x) * (y - x);
  }
  return {xy / std::sqrt(xx * yy), 10.0 * std::log10(xx / err)};
}

std::span<const std::byte> view(const eac3::AccessUnit& unit) { return std::as_bytes(std::span(unit.bytes)); }

TEST(ObjectRoundTrip, ObjectsComeBackAtTheStatedLag) {
  constexpr int kFrames = 8;
  for (const joc::Domain domain : {joc::Domain::kMdct, joc::Domain::kQmf}) {
    for (const int count : {1, 4, 8}) {
      SCOPED_TRACE(std::string(domain == joc::Domain::kQmf ? "QMF " : "MDCT ") + std::to_string(count));
      ObjectConfig config;
      config.joc_domain = domain;
      ObjectEncoder encoder(config, count);
      DecoderConfig dc;
      dc.joc_domain = domain;
      Eac3Decoder decoder(dc);

      std::vector<std::vector<float>> inputs, outputs(static_cast<std::size_t>(count));
      std::vector<ObjectPlacement> placements;
      for (int o = 0; o < count; ++o) {
        inputs.push_back(object_signal(o, kFrames));
        placements.push_back(placement_of(o));
      }
      for (int f = 0; f < kFrames; ++f) {
        std::vector<std::span<const float>> spans;
        for (const auto& in : inputs) spans.emplace_back(std::span(in).subspan(kFrame * static_cast<std::size_t>(f), kFrame));
        const auto unit = encoder.encode_frame(spans, placements);
        ASSERT_TRUE(unit.has_value()) << static_cast<int>(unit.error());
        ASSERT_EQ(unit->substream_count(), 1u);
        const auto decoded = decoder.decode_access_unit(view(*unit));
        ASSERT_TRUE(decoded && *decoded);
        const DecodedAccessUnit& s = **decoded;
        ASSERT_EQ(s.object_audio.size(), static_cast<std::size_t>(count));
        std::vector<std::int32_t> indices(static_cast<std::size_t>(count));
        for (int o = 0; o < count; ++o) indices[static_cast<std::size_t>(o)] = o + 1;
        EXPECT_EQ(s.object_indices, indices);
        for (std::size_t o = 0; o < s.object_audio.size(); ++o) {
          outputs[o].insert(outputs[o].end(), s.object_audio[o].begin(), s.object_audio[o].end());
        }
      }
      // The codec's transform delay, then the reconstruction's.
      const std::size_t lag = static_cast<std::size_t>(encoder.latency().transform_samples);
      EXPECT_EQ(lag, domain == joc::Domain::kQmf ? 256u + 576u : 512u);
      for (std::size_t o = 0; o < static_cast<std::size_t>(count); ++o) {
        const Result r = compare(inputs[o], outputs[o], lag, 3 * kFrame);
        std::printf("[ objects  ] %s, %d objects: object %zu correlation %.4f SNR %.1f dB\n",
                    domain == joc::Domain::kQmf ? "QMF" : "MDCT", count, o, r.correlation, r.snr_db);
        EXPECT_GT(r.correlation, 0.95) << "object " << o;
        EXPECT_GT(r.snr_db, 10.0) << "object " << o;
      }
    }
  }
}

// A decoder that ignores the objects plays the bed: an object panned hard
// right comes out of R (coded channel 2), one panned hard centre out of C.
TEST(ObjectRoundTrip, PlainDecodePlaysTheBedInItsCodedOrder) {
  const double right_x = 0.5 + 0.5 * std::tan(std::numbers::pi / 6.0);  // azimuth -30
  ASSERT_NEAR(spatial::pan_room(right_x, 0.0)[2], 1.0, 1e-12);
  for (const auto& [x, loud] : {std::pair{right_x, std::size_t{2}}, std::pair{0.5, std::size_t{1}}}) {
    ObjectEncoder encoder(ObjectConfig{}, 1);
    Eac3Decoder decoder(DecoderConfig{});
    const std::vector<float> tone = object_signal(3, 4);
    std::array<double, 6> energy{};
    for (int f = 0; f < 4; ++f) {
      const std::vector<std::span<const float>> spans{std::span(tone).subspan(kFrame * static_cast<std::size_t>(f), kFrame)};
      const auto unit = encoder.encode_frame(spans, std::vector<ObjectPlacement>{{.position = {x, 0.0, 0.0}}});
      ASSERT_TRUE(unit.has_value());
      const auto decoded = decoder.decode_access_unit(view(*unit));
      ASSERT_TRUE(decoded && *decoded);
      ASSERT_EQ((*decoded)->channels.size(), 6u);
      for (std::size_t c = 0; c < 6; ++c) {
        for (float v : (*decoded)->channels[c]) energy[c] += double{v} * v;
      }
    }
    for (std::size_t c = 0; c < 6; ++c) {
      if (c != loud) {
        EXPECT_LT(energy[c], 1e-4 * energy[loud]) << "channel " << c << " beside " << loud;
      }
    }
  }
}

// Four objects over five frames, each its tone of object_signal at its
// place of placement_of.
struct Programme {
  static constexpr int kCount = 4;
  static constexpr int kFrames = 5;
  std::vector<std::vector<float>> inputs;
  std::vector<ObjectPlacement> good;

  Programme() {
    for (int o = 0; o < kCount; ++o) {
      inputs.push_back(object_signal(o, kFrames));
      good.push_back(placement_of(o));
    }
  }
  std::vector<std::span<const float>> frame(int f) const {
    std::vector<std::span<const float>> spans;
    for (const auto& in : inputs) spans.emplace_back(std::span(in).subspan(kFrame * static_cast<std::size_t>(f), kFrame));
    return spans;
  }
  // Frame f's samples, to be spoiled.
  std::vector<std::vector<float>> samples(int f) const {
    std::vector<std::vector<float>> out;
    for (const std::span<const float> x : frame(f)) out.emplace_back(x.begin(), x.end());
    return out;
  }
};

// A frame offered in place of the programme's own: the objects' samples
// and their placements.
struct Offer {
  std::vector<std::vector<float>> samples;
  std::vector<ObjectPlacement> placement;
};

double energy(std::span<const float> x) {
  double e = 0.0;
  for (const float v : x) e += double{v} * v;
  return e;
}

// Where a refused frame left the range, as out_of_range() tells it: the
// where, and the bed's sample and channel (its value's sign, or a NaN) or
// the estimation's object.
void expect_out_of_range(const std::optional<OutOfRange>& got, const std::optional<OutOfRange>& want) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!want) return;
  EXPECT_EQ(got->where, want->where);
  if (want->where == OutOfRange::Where::kEnergies) {
    EXPECT_EQ(got->object, want->object);
    return;
  }
  EXPECT_EQ(got->sample, want->sample);
  EXPECT_EQ(got->channel, want->channel);
  if (std::isnan(want->value)) {
    EXPECT_TRUE(std::isnan(got->value)) << got->value;
  } else {
    EXPECT_EQ(got->value, want->value);
  }
}

// Offers `bad` at frame `at`, which must be refused, leaving bed() and
// parameters() as they were and out_of_range() telling `where`, then codes
// the programme's own frames: every unit must be the one an encoder never
// offered `bad` codes, and every unit past the first (the transform's
// warm-up) must decode with the bed and every object playing.
void expect_refused_at_no_cost(const Programme& p, const ObjectConfig& config, int at, const Offer& bad,
                               const std::optional<OutOfRange>& where = std::nullopt) {
  std::vector<eac3::AccessUnit> twin;
  ObjectEncoder never_offered(config, Programme::kCount);
  for (int f = 0; f < Programme::kFrames; ++f) {
    auto unit = never_offered.encode_frame(p.frame(f), p.good);
    ASSERT_TRUE(unit.has_value());
    twin.push_back(std::move(*unit));
  }
  ObjectEncoder encoder(config, Programme::kCount);
  Eac3Decoder decoder(DecoderConfig{});
  for (int f = 0; f < Programme::kFrames; ++f) {
    if (f == at) {
      const std::vector<std::vector<float>> bed(encoder.bed().begin(), encoder.bed().end());
      const joc::FrameParameters parameters = encoder.parameters();
      const std::vector<std::span<const float>> spans(bad.samples.begin(), bad.samples.end());
      const auto refused = encoder.encode_frame(spans, bad.placement);
      ASSERT_FALSE(refused.has_value()) << "frame " << f;
      EXPECT_EQ(refused.error(), FrameError::kInvalidObjectAudio);
      EXPECT_TRUE(std::ranges::equal(encoder.bed(), bed)) << "frame " << f;
      EXPECT_EQ(encoder.parameters(), parameters) << "frame " << f;
      expect_out_of_range(encoder.out_of_range(), where);
    }
    const auto unit = encoder.encode_frame(p.frame(f), p.good);
    ASSERT_TRUE(unit.has_value());
    EXPECT_EQ(unit->bytes, twin[static_cast<std::size_t>(f)].bytes) << "frame " << f;
    EXPECT_FALSE(encoder.out_of_range().has_value());
    const auto decoded = decoder.decode_access_unit(view(*unit));
    ASSERT_TRUE(decoded && *decoded);
    if (f == 0) continue;
    const DecodedAccessUnit& s = **decoded;
    double bed = 0.0;
    for (std::size_t c = 0; c < 5; ++c) bed += energy(s.channels[c]);
    EXPECT_GT(bed, 1.0) << "frame " << f;
    ASSERT_EQ(s.object_audio.size(), config.emit_object_metadata ? std::size_t{Programme::kCount} : 0u);
    for (std::size_t o = 0; o < s.object_audio.size(); ++o) {
      EXPECT_GT(energy(s.object_audio[o]), 1e-3) << "frame " << f << " object " << o;
    }
  }
}

constexpr std::size_t kBadObject = 2;

// A placement whose gain, LFE send or position is not finite would fill the
// bed with NaN or infinity, silencing every channel and object of the unit.
// That frame is refused, at the first frame as at a later one, and the
// encoder goes on exactly as if it had never been offered.
TEST(ObjectRoundTrip, APlacementThatIsNotFiniteIsRefusedAndCostsNothingElse) {
  using Spoil = void (*)(ObjectPlacement&, double);
  const std::pair<const char*, Spoil> fields[] = {
      {"gain", [](ObjectPlacement& p, double v) { p.gain = v; }},
      {"lfe_send", [](ObjectPlacement& p, double v) { p.lfe_send = v; }},
      {"position.x", [](ObjectPlacement& p, double v) { p.position.x = v; }},
      {"position.y", [](ObjectPlacement& p, double v) { p.position.y = v; }},
      {"position.z", [](ObjectPlacement& p, double v) { p.position.z = v; }},
  };
  const Programme programme;
  for (const bool metadata : {true, false}) {
    ObjectConfig config;
    config.emit_object_metadata = metadata;
    for (const auto& [field, spoil] : fields) {
      for (const double value : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        for (const int at : {0, 2}) {
          SCOPED_TRACE(std::string(field) + " " + std::to_string(value) + " at frame " + std::to_string(at) +
                       (metadata ? "" : " without metadata"));
          Offer bad{programme.samples(at), programme.good};
          spoil(bad.placement[kBadObject], value);
          const std::optional<PlacementField> named = non_finite_field(bad.placement[kBadObject]);
          ASSERT_TRUE(named.has_value());
          EXPECT_EQ(named->name, field);
          EXPECT_FALSE(non_finite_field(programme.good[kBadObject]).has_value());
          expect_refused_at_no_cost(programme, config, at, bad);
        }
      }
    }
  }
}

// A sample that is not finite, in any object and whatever its gain, is
// refused as a placement that is not finite is: in the QMF domain one in
// the frame's last 576 samples would otherwise stay in the object's
// analysis filter bank and silence the object in the frames after, even at
// gain 0 where it reaches no bed channel. At the frame's start and in those
// last samples, at the first frame and a later one, in either domain, the
// encoder goes on as if it had never been offered the frame.
TEST(ObjectRoundTrip, ASampleThatIsNotFiniteIsRefusedAndCostsNothingElse) {
  const Programme programme;
  for (const joc::Domain domain : {joc::Domain::kQmf, joc::Domain::kMdct}) {
    ObjectConfig config;
    config.joc_domain = domain;
    for (const float value : {std::nanf(""), HUGE_VALF, -HUGE_VALF}) {
      for (const std::size_t where : {std::size_t{0}, std::size_t{1000}, kFrame - 1}) {
        for (const double gain : {0.0, 1.0}) {
          for (const int at : {0, 2}) {
            SCOPED_TRACE(std::string(domain == joc::Domain::kQmf ? "QMF: " : "MDCT: ") + std::to_string(value) +
                         " at sample " + std::to_string(where) + ", gain " + std::to_string(gain) + ", frame " +
                         std::to_string(at));
            Offer bad{programme.samples(at), programme.good};
            bad.samples[kBadObject][where] = value;
            bad.placement[kBadObject].gain = gain;
            EXPECT_EQ(non_finite_sample(bad.samples[kBadObject]), where);
            EXPECT_EQ(non_finite_sample(bad.samples[0]), std::nullopt);
            expect_refused_at_no_cost(programme, config, at, bad);
          }
        }
      }
    }
  }
  // Nor is a bed that leaves the float range coded beside a NaN sample:
  // two objects of 3e38 and -3e38 at gain 2 in one channel.
  Offer beside{programme.samples(2), programme.good};
  beside.samples[0].assign(kFrame, 3e38f);
  beside.samples[1].assign(kFrame, -3e38f);
  for (const std::size_t o : {std::size_t{0}, std::size_t{1}}) {
    beside.placement[o].position = {0.5, 0.0, 0.0};
    beside.placement[o].gain = 2.0;
  }
  beside.samples[kBadObject][kFrame - 1] = std::nanf("");
  expect_refused_at_no_cost(programme, ObjectConfig{}, 2, beside);
}

// Only the frame's samples are read: a NaN past the first 1536 of a longer
// span is neither named nor refused.
TEST(ObjectRoundTrip, SamplesPastTheFrameAreNotRead) {
  const Programme programme;
  std::vector<std::vector<float>> samples = programme.samples(1);
  samples[kBadObject].push_back(std::nanf(""));
  EXPECT_EQ(non_finite_sample(samples[kBadObject]), std::nullopt);
  std::vector<float> short_one(samples[kBadObject].begin(), samples[kBadObject].begin() + 100);
  short_one[99] = HUGE_VALF;
  EXPECT_EQ(non_finite_sample(short_one), 99u);
  ObjectEncoder longer(ObjectConfig{}, Programme::kCount), exact(ObjectConfig{}, Programme::kCount);
  const std::vector<std::span<const float>> spans(samples.begin(), samples.end());
  const auto unit = longer.encode_frame(spans, programme.good);
  const auto expected = exact.encode_frame(programme.frame(1), programme.good);
  ASSERT_TRUE(unit.has_value() && expected.has_value());
  EXPECT_EQ(unit->bytes, expected->bytes);
}

// In the bed: the first sample past the float range, its channel and value.
std::optional<OutOfRange> in_bed(std::size_t sample, std::size_t channel, float value) {
  OutOfRange where;
  where.sample = sample;
  where.channel = channel;
  where.value = value;
  return where;
}

std::optional<OutOfRange> in_energies_of(std::size_t object) {
  OutOfRange where;
  where.where = OutOfRange::Where::kEnergies;
  where.object = object;
  return where;
}

// Finite gains and LFE sends can still carry the objects past the float
// range in the bed, or their energies past the double range in the
// estimation; either would silence the bed and every object as a
// placement that is not finite does, and is refused alike, at the first
// frame and at later ones. out_of_range() tells where: the bed at the
// frame's own gains (every frame starts where object 2's tone is positive,
// and it stands between L and C), or the object whose energies overflow.
TEST(ObjectRoundTrip, AFrameThatLeavesTheFloatRangeIsRefusedAndCostsNothingElse) {
  using Spoil = void (*)(Offer&);
  struct Case {
    const char* what;
    Spoil spoil;
    bool first_frame;  // whether it leaves the range at the encoder's first frame too
    std::optional<OutOfRange> where;
  };
  constexpr float kInf = HUGE_VALF;
  constexpr std::size_t kL = 0, kC = 1, kLfe = 5;
  const Case cases[] = {
      {"gain 1e40", [](Offer& b) { b.placement[kBadObject].gain = 1e40; }, true, in_bed(0, kL, kInf)},
      {"gain -1e40", [](Offer& b) { b.placement[kBadObject].gain = -1e40; }, true, in_bed(0, kL, -kInf)},
      {"gain 1e300", [](Offer& b) { b.placement[kBadObject].gain = 1e300; }, true, in_bed(0, kL, kInf)},
      {"lfe_send 1e40", [](Offer& b) { b.placement[kBadObject].lfe_send = 1e40; }, true, in_bed(0, kLfe, kInf)},
      // Each finite, their product not.
      {"gain and lfe_send 1e200",
       [](Offer& b) { b.placement[kBadObject].gain = b.placement[kBadObject].lfe_send = 1e200; }, true,
       in_bed(0, kL, kInf)},
      // Each object in range, the four summed in the centre not.
      {"four objects of 2e38 in one channel",
       [](Offer& b) {
         for (auto& x : b.samples) std::ranges::fill(x, 2e38f);
         for (ObjectPlacement& p : b.placement) p.position = {0.5, 0.0, 0.0};
       },
       true, in_bed(0, kC, kInf)},
      // Past the range from sample 1000 on only.
      {"an object of 1e30 from sample 1000, at gain 1e10",
       [](Offer& b) {
         std::fill(b.samples[kBadObject].begin() + 1000, b.samples[kBadObject].end(), 1e30f);
         b.placement[kBadObject].gain = 1e10;
       },
       true, in_bed(1000, kL, kInf)},
      {"an infinite sample", [](Offer& b) { b.samples[kBadObject][700] = HUGE_VALF; }, true, std::nullopt},
      // Each object in range, the two summed in one channel a NaN.
      {"objects of 3e38 and -3e38 at gain 2 in one channel",
       [](Offer& b) {
         b.samples[0].assign(kFrame, 3e38f);
         b.samples[1].assign(kFrame, -3e38f);
         for (const std::size_t o : {std::size_t{0}, std::size_t{1}}) {
           b.placement[o].position = {0.5, 0.0, 0.0};
           b.placement[o].gain = 2.0;
         }
       },
       true, in_bed(0, kC, std::nanf(""))},
      // A silent frame: the bed holds nothing of the object, but the powers
      // its analysis still reads from the frame before, times the gain
      // squared, overflow.
      {"gain 1e200 over silence",
       [](Offer& b) {
         std::ranges::fill(b.samples[kBadObject], 0.0f);
         b.placement[kBadObject].gain = 1e200;
       },
       false, in_energies_of(kBadObject)},
  };
  const Programme programme;
  for (const bool metadata : {true, false}) {
    ObjectConfig config;
    config.emit_object_metadata = metadata;
    for (const Case& c : cases) {
      for (const int at : {0, 2, Programme::kFrames - 1}) {
        if (at == 0 && !c.first_frame) continue;
        SCOPED_TRACE(std::string(c.what) + " at frame " + std::to_string(at) + (metadata ? "" : " without metadata"));
        Offer bad{programme.samples(at), programme.good};
        c.spoil(bad);
        expect_refused_at_no_cost(programme, config, at, bad, c.where);
      }
    }
  }
}

// The frames refused before anything is panned -- spans of another count,
// a short object, a zone code past its 3 bits -- leave the encoder as the
// others do, at the first frame and at a later one.
TEST(ObjectRoundTrip, AFrameOfTheWrongShapeOrZoneCodeIsRefusedAndCostsNothingElse) {
  using Spoil = void (*)(Offer&);
  const std::pair<const char*, Spoil> cases[] = {
      {"an object too many", [](Offer& b) { b.samples.push_back(b.samples[0]); }},
      {"an object too few", [](Offer& b) { b.samples.pop_back(); }},
      {"a placement too few", [](Offer& b) { b.placement.pop_back(); }},
      {"a short object", [](Offer& b) { b.samples[kBadObject].pop_back(); }},
      {"zone code 8", [](Offer& b) { b.placement[kBadObject].zone_constraints = 8; }},
  };
  const Programme programme;
  for (const auto& [what, spoil] : cases) {
    for (const int at : {0, 2}) {
      SCOPED_TRACE(std::string(what) + " at frame " + std::to_string(at));
      Offer bad{programme.samples(at), programme.good};
      spoil(bad);
      expect_refused_at_no_cost(programme, ObjectConfig{}, at, bad);
    }
  }
}

// Gains that keep the objects in range are coded, however large; and a huge
// gain coded over an object's silence does not hold the next frames back:
// the frame that would ramp from it past the range starts at its own gains.
TEST(ObjectRoundTrip, LargeGainsInRangeAreCodedAndARampFromAHugeGainIsNot) {
  const Programme programme;
  ObjectEncoder encoder(ObjectConfig{}, Programme::kCount);
  std::vector<ObjectPlacement> loud = programme.good;
  for (ObjectPlacement& p : loud) p.gain = 1e38;  // tones at 0.2: 2e37
  ASSERT_TRUE(encoder.encode_frame(programme.frame(0), loud).has_value());

  ObjectEncoder after_silence(ObjectConfig{}, Programme::kCount);
  Eac3Decoder decoder(DecoderConfig{});
  for (int f = 0; f < Programme::kFrames; ++f) {
    std::vector<std::vector<float>> samples = programme.samples(f);
    std::vector<ObjectPlacement> placement = programme.good;
    if (f == 1) {
      std::ranges::fill(samples[kBadObject], 0.0f);
      placement[kBadObject].gain = 1e40;
    }
    const std::vector<std::span<const float>> spans(samples.begin(), samples.end());
    const auto unit = after_silence.encode_frame(spans, placement);
    ASSERT_TRUE(unit.has_value()) << "frame " << f;
    const auto decoded = decoder.decode_access_unit(view(*unit));
    ASSERT_TRUE(decoded && *decoded);
    if (f < 3) continue;  // the warm-up, the silence and the jump back
    for (std::size_t o = 0; o < Programme::kCount; ++o) {
      EXPECT_GT(energy((*decoded)->object_audio[o]), 1e-3) << "frame " << f << " object " << o;
    }
  }
}

// A gain past 2^64 is analysed on a copy of the filter banks, in case its
// energies overflow; a frame coded with one, over an object's silence at
// the first frame, moves them on as any frame does. Its silence weighs
// nothing, so every unit is that of an encoder given gain 1 there.
TEST(ObjectRoundTrip, AFrameCodedWithAGainPast2To64MovesTheFilterBanksOn) {
  const Programme programme;
  ObjectEncoder huge(ObjectConfig{}, Programme::kCount);
  ObjectEncoder plain(ObjectConfig{}, Programme::kCount);
  for (int f = 0; f < Programme::kFrames; ++f) {
    std::vector<std::vector<float>> samples = programme.samples(f);
    std::vector<ObjectPlacement> placement = programme.good;
    if (f == 0) std::ranges::fill(samples[kBadObject], 0.0f);
    const std::vector<std::span<const float>> spans(samples.begin(), samples.end());
    const auto expected = plain.encode_frame(spans, placement);
    if (f == 0) placement[kBadObject].gain = 1e100;
    const auto unit = huge.encode_frame(spans, placement);
    ASSERT_TRUE(expected.has_value() && unit.has_value()) << "frame " << f;
    EXPECT_EQ(unit->bytes, expected->bytes) << "frame " << f;
  }
}

}  // namespace
}  // namespace ac3::oba
