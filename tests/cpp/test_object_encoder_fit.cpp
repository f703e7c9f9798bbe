// What the object encoder accepts it codes: a configuration the stream
// cannot carry is refused when the encoder is built, naming the limit, and
// a unit whose metadata container does not fit beside the bed as configured
// is coded with coarser joint object coding, every unit decoding with its
// objects. Units that fit as configured are coded as they always were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/joc.hpp"
#include "kestrune/oba.hpp"
#include "output_hash.hpp"

namespace ac3::oba {
namespace {

constexpr std::size_t kFrame = 1536;

// Objects that move on a circle, each a tone of its own with a little noise,
// as one frame of spans and placements.
struct MovingObjects {
  MovingObjects(int count, int frame) : data(static_cast<std::size_t>(count), std::vector<float>(kFrame)) {
    std::mt19937 rng(static_cast<unsigned>(1 + frame));
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (int o = 0; o < count; ++o) {
      auto& x = data[static_cast<std::size_t>(o)];
      const double f = 200.0 + 370.0 * o;
      for (std::size_t n = 0; n < kFrame; ++n) {
        const double t = static_cast<double>(kFrame * static_cast<std::size_t>(frame) + n) / 48000.0;
        x[n] = static_cast<float>(0.2 * std::sin(2.0 * std::numbers::pi * f * t)) + noise(rng);
      }
      spans.emplace_back(x);
      const double a = 2.0 * std::numbers::pi * (frame / 48.0 + static_cast<double>(o) / count);
      ObjectPlacement p;
      p.position = {0.5 + 0.5 * std::cos(a), 0.5 + 0.5 * std::sin(a), 0.0};
      p.width = 0.1 * (o % 3);
      placement.push_back(p);
    }
  }
  std::vector<std::vector<float>> data;
  std::vector<std::span<const float>> spans;
  std::vector<ObjectPlacement> placement;
};

ObjectConfig config_of(std::int32_t num_bands_idx, bool fine, std::uint32_t kbps) {
  ObjectConfig c;
  c.num_bands_idx = num_bands_idx;
  c.fine_quant = fine;
  c.bitrate_kbps = kbps;
  return c;
}

// The lowest bed rate at which an encoder of `objects` objects is built.
std::uint32_t lowest_accepted(int objects) {
  for (std::uint32_t kbps = 32; kbps <= 640; ++kbps) {
    try {
      const ObjectEncoder e(config_of(4, false, kbps), objects);
      return kbps;
    } catch (const std::invalid_argument&) {
    }
  }
  return 0;
}

TEST(ObjectEncoderFit, ConstructionRefusesWhatTheStreamCannotCarry) {
  // The bed's object complexity index counts the objects and the LFE, up to 16.
  EXPECT_NO_THROW(ObjectEncoder(ObjectConfig{}, 15));
  try {
    const ObjectEncoder e(ObjectConfig{}, 16);
    ADD_FAILURE() << "16 objects with metadata accepted";
  } catch (const std::length_error& e) {
    EXPECT_NE(std::string(e.what()).find("at most 15 objects, not 16"), std::string::npos) << e.what();
  }
  ObjectConfig bed_only;
  bed_only.emit_object_metadata = false;
  EXPECT_NO_THROW(ObjectEncoder(bed_only, 40));

  // A bed rate whose frames cannot carry the container at its coarsest,
  // named with the rate from which they can; that rate is accepted, and more
  // objects need more.
  std::uint32_t previous = 0;
  for (const int objects : {1, 4, 8, 15}) {
    const std::uint32_t lowest = lowest_accepted(objects);
    ASSERT_GT(lowest, 32u) << objects;
    EXPECT_GE(lowest, previous) << objects;
    previous = lowest;
    try {
      const ObjectEncoder e(config_of(4, false, lowest - 1), objects);
      ADD_FAILURE() << objects << " objects over " << lowest - 1 << " kbit/s accepted";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("a bed of " + std::to_string(lowest - 1) + " kbit/s carries"), std::string::npos) << what;
      const std::string named = std::to_string(objects) + (objects == 1 ? " object" : " objects");
      EXPECT_NE(what.find("the container of " + named + " takes"), std::string::npos) << what;
      EXPECT_NE(what.find("a bed of " + std::to_string(lowest) + " kbit/s or more carries it"), std::string::npos)
          << what;
    }
    // The limit is the bed's and the count's, not the coding asked for.
    EXPECT_NO_THROW(ObjectEncoder(config_of(7, true, lowest), objects)) << objects;
  }
}

// The message of the std::invalid_argument that building `config` throws,
// or "" when it builds.
std::string refusal(const ObjectConfig& config, int objects) {
  try {
    const ObjectEncoder e(config, objects);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

// A bed the access-unit encoder would refuse is refused when the encoder is
// built, with the reason and the rates that work, and those rates build.
TEST(ObjectEncoderFit, ABedThatCannotBeCodedIsRefusedWhenBuilt) {
  struct Case {
    SampleRate rate;
    std::uint32_t kbps;
    bool metadata;
    int objects;
  };
  for (const Case& k : {Case{SampleRate::k48000, 1, false, 2}, Case{SampleRate::k48000, 18, false, 2},
                        Case{SampleRate::k48000, 1025, false, 2}, Case{SampleRate::k48000, 5000, true, 2},
                        Case{SampleRate::k48000, 18, true, 1}, Case{SampleRate::k48000, 0, true, 15},
                        Case{SampleRate::k44100, 1000, true, 4}, Case{SampleRate::k32000, 4, false, 3}}) {
    ObjectConfig config = config_of(4, false, k.kbps);
    config.sample_rate = k.rate;
    config.emit_object_metadata = k.metadata;
    const std::string what = refusal(config, k.objects);
    SCOPED_TRACE(what);
    const std::string reason = "a bed of " + std::to_string(k.kbps) + " kbit/s cannot be coded (" +
                               std::string(describe(FrameError::kInvalidBitrate)) + "): a 5.1 bed at " +
                               std::to_string(sample_rate_hz(k.rate)) + " Hz takes ";
    ASSERT_EQ(what.rfind(reason, 0), 0u);
    unsigned lowest = 0, highest = 0, carrying = 0;
    ASSERT_EQ(std::sscanf(what.c_str() + reason.size(), "%u to %u kbit/s", &lowest, &highest), 2);
    if (k.rate == SampleRate::k48000) {
      EXPECT_EQ(lowest, 19u);
      EXPECT_EQ(highest, 1024u);
    }
    // The range named is the one the bed takes (with object metadata, its
    // fields take room in the bed's frame too).
    for (const std::uint32_t kbps : {lowest - 1, lowest, highest, highest + 1}) {
      ObjectConfig bed = config;
      bed.bitrate_kbps = kbps;
      const bool in_range = kbps >= lowest && kbps <= highest;
      EXPECT_EQ(refusal(bed, k.objects).find("cannot be coded") == std::string::npos, in_range) << kbps;
    }
    if (!k.metadata) continue;
    // With the objects' container, the rate from which it is carried.
    const std::string objects =
        std::to_string(k.objects) + (k.objects == 1 ? " object from " : " objects from ");
    const std::size_t at = what.find(", and carries the container of " + objects);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(what.c_str() + what.find(" from ", at) + 6, "%u kbit/s", &carrying), 1);
    config.bitrate_kbps = carrying;
    EXPECT_EQ(refusal(config, k.objects), "");
    config.bitrate_kbps = carrying - 1;
    EXPECT_NE(refusal(config, k.objects).find("a bed of " + std::to_string(carrying) + " kbit/s or more carries it"),
              std::string::npos);
  }
  for (const std::int32_t dialnorm : {0, 32}) {
    for (const bool metadata : {false, true}) {
      ObjectConfig config;
      config.dialnorm = dialnorm;
      config.emit_object_metadata = metadata;
      EXPECT_EQ(refusal(config, 2), "the bed's dialnorm is 1 to 31, not " + std::to_string(dialnorm));
    }
  }
}

// Every unit of configurations whose containers outgrow the 511 aux bytes
// or the room the bed leaves: each is coded, decodes with its objects, and
// the coarser codings take the coarse quantiser before fewer bands.
TEST(ObjectEncoderFit, EveryUnitOfAnAcceptedConfigurationIsCodedAndDecoded) {
  struct Case {
    int objects;
    std::int32_t num_bands_idx;
    bool fine;
    std::uint32_t kbps;  // 0: the lowest accepted
    double least_snr;    // over a bed coded well enough to judge the upmix by
  };
  constexpr int kUnits = 12;
  for (const Case& k : {Case{15, 7, true, 448, 10.0}, Case{12, 7, true, 0, -INFINITY}, Case{8, 7, true, 0, -INFINITY},
                        Case{4, 6, true, 0, -INFINITY}}) {
    const std::uint32_t kbps = k.kbps != 0 ? k.kbps : lowest_accepted(k.objects);
    const std::string what = std::to_string(k.objects) + " objects, bands " + std::to_string(k.num_bands_idx) +
                             (k.fine ? " fine" : " coarse") + " at " + std::to_string(kbps) + " kbit/s";
    ObjectEncoder encoder(config_of(k.num_bands_idx, k.fine, kbps), k.objects);
    Eac3Decoder decoder(DecoderConfig{});
    int coarser = 0;
    std::vector<std::vector<float>> inputs(static_cast<std::size_t>(k.objects)), outputs(inputs.size());
    for (int f = 0; f < kUnits; ++f) {
      const MovingObjects in(k.objects, f);
      const auto unit = encoder.encode_frame(in.spans, in.placement);
      ASSERT_TRUE(unit.has_value()) << what << ", unit " << f << ": " << describe(unit.error());
      const joc::FrameParameters& sent = encoder.parameters();
      if (sent.num_bands_idx != k.num_bands_idx || sent.fine_quant != k.fine) {
        ++coarser;
        EXPECT_LE(sent.num_bands_idx, k.num_bands_idx) << what;
        EXPECT_TRUE(sent.num_bands_idx == k.num_bands_idx || !sent.fine_quant) << what << ": bands before quantiser";
        EXPECT_EQ(sent.matrix.size(),
                  static_cast<std::size_t>(k.objects * 5 * joc::kBandCounts[static_cast<std::size_t>(sent.num_bands_idx)]));
      }
      const auto decoded = decoder.decode_access_unit(std::as_bytes(std::span(unit->bytes)));
      ASSERT_TRUE(decoded && *decoded) << what << ", unit " << f;
      ASSERT_EQ((*decoded)->object_audio.size(), static_cast<std::size_t>(k.objects)) << what << ", unit " << f;
      for (std::size_t o = 0; o < inputs.size(); ++o) {
        inputs[o].insert(inputs[o].end(), in.data[o].begin(), in.data[o].end());
        outputs[o].insert(outputs[o].end(), (*decoded)->object_audio[o].begin(), (*decoded)->object_audio[o].end());
      }
    }
    EXPECT_GT(coarser, 0) << what << ": the case is meant to need coarser units";
    // The objects come back from the bed. Over a good bed the upmix of each,
    // coarse as it may be, holds the object well above the rest of the mix;
    // over the lowest rates the bed itself is too coarse to judge it by.
    const auto lag = static_cast<std::size_t>(encoder.latency().transform_samples);
    double snr = 0.0;
    for (std::size_t o = 0; o < inputs.size(); ++o) {
      double signal = 0.0, error = 0.0, out = 0.0;
      for (std::size_t n = 4 * kFrame; n < outputs[o].size(); ++n) {
        const double x = inputs[o][n - lag], y = outputs[o][n];
        signal += x * x;
        error += (y - x) * (y - x);
        out += y * y;
      }
      EXPECT_GT(out, 1e-3 * signal) << what << ", object " << o << " decodes silent";
      snr += 10.0 * std::log10(signal / error) / static_cast<double>(inputs.size());
    }
    std::printf("[ objects  ] %s: %d of %d units coarser, mean object SNR %.1f dB\n", what.c_str(), coarser, kUnits,
                snr);
    EXPECT_GT(snr, k.least_snr) << what;
  }
}

// Units that fit as configured are the units the encoder always coded:
// their bytes are pinned, over configurations whose every unit fits.
TEST(ObjectEncoderFit, UnitsThatFitAsConfiguredAreCodedAsBefore) {
  struct Case {
    int objects;
    std::int32_t num_bands_idx;
    bool fine;
    std::uint32_t kbps;
    joc::Domain domain;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {3, 4, false, 448, joc::Domain::kQmf, 0xef7ad2cf9273b161ull},
      {8, 6, true, 448, joc::Domain::kQmf, 0x462c93e44fc23f7bull},
      {12, 4, false, 128, joc::Domain::kMdct, 0xd55ea9979fd567a9ull},
      {15, 5, false, 640, joc::Domain::kQmf, 0xf17802c98cc8103aull},
  };
  for (const Case& k : cases) {
    ObjectConfig config = config_of(k.num_bands_idx, k.fine, k.kbps);
    config.joc_domain = k.domain;
    ObjectEncoder encoder(config, k.objects);
    test::OutputHash hash;
    for (int f = 0; f < 8; ++f) {
      const MovingObjects in(k.objects, f);
      const auto unit = encoder.encode_frame(in.spans, in.placement);
      ASSERT_TRUE(unit.has_value()) << k.objects;
      EXPECT_EQ(encoder.parameters().num_bands_idx, k.num_bands_idx) << k.objects << ", unit " << f;
      EXPECT_EQ(encoder.parameters().fine_quant, k.fine) << k.objects << ", unit " << f;
      hash.add_bytes(unit->bytes);
    }
    EXPECT_EQ(hash.value, k.hash) << k.objects << " objects: " << test::hash_text(hash.value);
  }
}

}  // namespace
}  // namespace ac3::oba
