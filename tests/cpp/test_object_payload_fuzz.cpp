// Bounded, deterministic fuzzing of the three object-audio payload readers:
// random data and mutations of valid payloads (bit flips, cuts, spliced
// bytes). Every call must give a result or nothing, never crash, and what
// it gives must hold together.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestrune/emdf.hpp"
#include "kestrune/joc.hpp"
#include "kestrune/oba.hpp"

namespace ac3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns a changed copy and leaves `seed` as it was. `rng() % 5` picks one of five mutations. On
// an empty seed, the flip, overwrite and fill mutations return it unchanged, the cut returns it
// empty, and the insert still adds bytes at position 0.
Bytes mutate(const Bytes& seed, std::mt19937& rng) {
  Bytes b = seed;
  switch (rng() % 5) {
    case 0:  // flip a few bits
      // Flips one to four bits, each in a random byte at a random bit position.
      for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n && !b.empty(); ++i) {
        b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      }
      break;
    case 1:  // cut
      // Keeps `rng() % size` bytes, so the result is always shorter than the seed and may be
      // empty. A 10-byte seed keeps 0 to 9 bytes.
      b.resize(b.empty() ? 0 : rng() % b.size());
      break;
    case 2:  // overwrite a byte
      if (!b.empty()) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
      break;
    case 3:  // insert random bytes
      for (int i = 0, n = 1 + static_cast<int>(rng() % 8); i < n; ++i) {
        // The insert position is `rng() % size`, so on a non-empty buffer a byte is never appended
        // after the last one.
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(b.empty() ? 0 : rng() % b.size()),
                 static_cast<std::uint8_t>(rng()));
      }
      break;
    default:  // all ones or all zeros from some point on
      if (!b.empty()) {
        const std::uint8_t fill = rng() % 2 ? 0xFF : 0x00;
        // Fills from a random index to the end, always including the last byte.
        for (std::size_t i = rng() % b.size(); i < b.size(); ++i) b[i] = fill;
      }
      break;
  }
  return b;
}

Bytes random_bytes(std::mt19937& rng, std::size_t max) {
  // The length is uniform over 0 to `max` inclusive, so empty inputs are among those tried.
  Bytes b(rng() % (max + 1));
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

// Builds eight valid JOC payloads from fixed seed 3, the same on every run: band index i, 1 + 2i
// objects (1 to 15), fine quantisation on odd i. The matrix holds objects × 5 × band-count values,
// each a multiple of 0.1 from -2.0 to 2.0. The builder's result is dereferenced, so these
// parameters must always build.
std::vector<Bytes> joc_seeds() {
  std::vector<Bytes> seeds;
  std::mt19937 rng(3);
  for (int i = 0; i < 8; ++i) {
    oba::joc::FrameParameters p;
    p.num_objects = 1 + i * 2;
    p.num_bands_idx = i;
    p.fine_quant = i % 2 == 1;
    p.sequence = static_cast<std::uint32_t>(i * 100);
    p.matrix.resize(static_cast<std::size_t>(p.num_objects * 5 * oba::joc::kBandCounts[static_cast<std::size_t>(i)]));
    for (double& v : p.matrix) v = (static_cast<int>(rng() % 41) - 20) * 0.1;
    seeds.push_back(*oba::joc::build_payload(p));
  }
  return seeds;
}

std::vector<Bytes> oamd_seeds() {
  std::vector<Bytes> seeds;
  // Each count gives two seeds: the default programme, and the same objects with a bed of mask
  // 0x3C0 and `dynamic_only` off.
  for (int objects : {1, 3, 16, 40}) {
    oba::Program p;
    p.dynamic_objects = objects;
    std::vector<oba::DynamicObject> dyn(static_cast<std::size_t>(objects));
    for (std::size_t i = 0; i < dyn.size(); ++i) {
      dyn[i].position = {0.1 * static_cast<double>(i % 10), 0.3, -0.5};
      dyn[i].gain_db = -static_cast<double>(i);
      dyn[i].width = 0.2;
    }
    seeds.push_back(*oba::build_payload(p, dyn));
    p.dynamic_only = false;
    p.bed = 0x3C0;
    seeds.push_back(*oba::build_payload(p, dyn));
  }
  return seeds;
}

// An empty result is acceptable. A result must hold together: the matrix length must equal the
// sum, over the objects, of data points × bed channels × the band count for that object's index. A
// failed ASSERT here ends only this helper, but the failure is still recorded for the test.
void check_joc(const std::optional<oba::joc::FrameParameters>& p) {
  if (!p) return;
  ASSERT_GE(p->num_objects, 1);
  ASSERT_LE(p->num_objects, 16);
  ASSERT_TRUE(p->num_bed_channels == 5 || p->num_bed_channels == 7);
  ASSERT_EQ(p->objects.size(), static_cast<std::size_t>(p->num_objects));
  std::size_t expected = 0;
  for (const auto& o : p->objects) {
    ASSERT_GE(o.num_bands_idx, 0);
    ASSERT_LT(o.num_bands_idx, 8);
    expected += static_cast<std::size_t>(o.num_dpoints * p->num_bed_channels *
                                         oba::joc::kBandCounts[static_cast<std::size_t>(o.num_bands_idx)]);
  }
  ASSERT_EQ(p->matrix.size(), expected);
  for (double v : p->matrix) ASSERT_TRUE(v >= -9.609375 && v <= 9.50927734375);
}

void check_oamd(const std::optional<oba::DecodedProgram>& d) {
  if (!d) return;
  ASSERT_GE(d->program.dynamic_objects, 0);
  // Every block must hold exactly as many objects as the programme names dynamic objects.
  ASSERT_EQ(d->objects.size(), static_cast<std::size_t>(d->program.dynamic_objects));
  ASSERT_GE(d->blocks.size(), 1u);
  ASSERT_LE(d->blocks.size(), 8u);
  for (const auto& block : d->blocks) {
    ASSERT_EQ(block.objects.size(), d->objects.size());
    for (const auto& o : block.objects) {
      ASSERT_TRUE(o.position.x >= 0 && o.position.x <= 1);
      ASSERT_TRUE(o.position.y >= 0 && o.position.y <= 1);
      ASSERT_TRUE(o.position.z >= -1 && o.position.z <= 1);
      ASSERT_TRUE(o.gain_db >= -49 && o.gain_db <= 15);
    }
  }
  (void)oba::describe_objects(*d, 3);
  (void)oba::joc_object_indices(d->program);
}

TEST(ObjectPayloadFuzz, EmdfContainers) {
  std::mt19937 rng(101);
  const std::uint8_t body[] = {0x11, 0x22, 0x33};
  std::vector<Bytes> seeds;
  for (const Bytes& joc : joc_seeds()) {
    // The JOC seed goes under id 14 between two small payloads; the container builder gets a
    // second argument from 0 to 8.
    const emdf::Payload payloads[] = {{11, body}, {14, joc}, {40, body}};
    seeds.push_back(emdf::build_container(payloads, static_cast<int>(rng() % 9)));
  }
  for (int i = 0; i < 20000; ++i) {
    // One input in four is random data of up to 64 bytes; the rest are mutated containers.
    const Bytes data = i % 4 == 0 ? random_bytes(rng, 64)
                                  : mutate(seeds[rng() % seeds.size()], rng);
    const emdf::ParseResult r = emdf::parse_container(data);
    // Payload sizes are checked only when both the outer result and the optional inside it hold a
    // value.
    if (r && r->has_value()) {
      for (const emdf::ParsedPayload& p : **r) ASSERT_LE(p.bytes.size(), data.size());
    }
  }
}

TEST(ObjectPayloadFuzz, JocPayloads) {
  std::mt19937 rng(202);
  const std::vector<Bytes> seeds = joc_seeds();
  for (int i = 0; i < 20000; ++i) {
    const Bytes data = i % 4 == 0 ? random_bytes(rng, 96) : mutate(seeds[rng() % seeds.size()], rng);
    check_joc(oba::joc::parse_payload(data));
  }
}

TEST(ObjectPayloadFuzz, OamdPayloads) {
  std::mt19937 rng(303);
  const std::vector<Bytes> seeds = oamd_seeds();
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    const Bytes data = i % 4 == 0 ? random_bytes(rng, 96) : mutate(seeds[rng() % seeds.size()], rng);
    const std::optional<oba::DecodedProgram> d = oba::parse_payload(data);
    accepted += d.has_value();
    check_oamd(d);
  }
  // Counts the inputs that yielded a programme.
  EXPECT_GT(accepted, 0);  // the mutations reach past the first checks
}

}  // namespace
}  // namespace ac3
