// Damaged and reordered access units through decode_access_unit and
// decode_access_unit_into: syncframes dropped, repeated, swapped, spliced
// from other units, cut, or damaged with and without a resealed CRC, under
// several configurations. Every call must end in a unit, an empty result or
// an error, with no crash and (in the sanitizer build) no report, and what
// waits inside the decoder must stay bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "ac3_test_frames.hpp"
#include "eac3_test_frames.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"

namespace ac3 {
namespace {

using test::Eac3FrameSpec;
using test::Eac3TestFrame;
using test::write_eac3_frame;
using Frames = std::vector<Eac3TestFrame>;

Eac3FrameSpec spec(unsigned strmtyp, unsigned acmod, bool lfe, std::optional<std::uint16_t> chanmap,
                   unsigned substreamid, std::uint32_t seed, bool prenoise) {
  Eac3FrameSpec s;
  s.strmtyp = strmtyp;
  s.acmod = acmod;
  s.lfe = lfe;
  s.chanmap = chanmap;
  s.substreamid = substreamid;
  if (strmtyp == 1) s.compr = 0;
  s.frame_words = 1024;
  s.exponent = 14;
  s.mantissa_seed = seed;
  s.dithflage = true;
  s.dither = seed % 2 == 0;
  if (prenoise) {
    s.transproce = true;
    s.chintransproc[0] = true;
    s.transprocloc[0] = 97;
    s.transproclen[0] = 40;
  }
  return s;
}

std::vector<Frames> seed_units() {
  std::vector<Frames> units;
  for (std::uint32_t f = 0; f < 2; ++f) {
    const bool held = f == 1;
    units.push_back({write_eac3_frame(spec(0, 7, true, {}, 0, 1 + f, false)),
                     write_eac3_frame(spec(1, 6, false, 0x1A00, 0, 2 + f, held)),
                     write_eac3_frame(spec(1, 6, false, 0x0014, 1, 3 + f, false))});
    units.push_back({write_eac3_frame(spec(0, 2, false, {}, 1, 4 + f, held)),
                     write_eac3_frame(spec(1, 2, false, 0x0200, 1, 5 + f, held))});
    units.push_back({write_eac3_frame(spec(0, 0, true, {}, 0, 6 + f, false))});
  }
  test::Ac3FrameSpec ac3;
  ac3.acmod = 7;
  ac3.lfe = true;
  ac3.frmsizecod = 30;
  ac3.mantissa_seed = 5;
  const auto frame = test::build_ac3_frame(ac3);
  units.push_back({Eac3TestFrame{frame.bytes, {}}, write_eac3_frame(spec(1, 2, false, 0x0200, 0, 8, false))});
  return units;
}

std::vector<std::uint8_t> damage(const std::vector<Frames>& seeds, std::mt19937& rng) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  Frames unit = seeds[pick(seeds.size())];
  switch (pick(8)) {
    case 0: std::shuffle(unit.begin(), unit.end(), rng); break;
    case 1: unit.push_back(unit[pick(unit.size())]); break;
    case 2:
      if (unit.size() > 1) unit.erase(unit.begin() + static_cast<std::ptrdiff_t>(pick(unit.size())));
      break;
    case 3: {
      const Frames& other = seeds[pick(seeds.size())];
      unit.insert(unit.begin() + static_cast<std::ptrdiff_t>(pick(unit.size() + 1)), other[pick(other.size())]);
      break;
    }
    case 4:
    case 5: {
      // Bit flips in one syncframe, the CRC resealed for half of them.
      Eac3TestFrame& f = unit[pick(unit.size())];
      const int flips = 1 + static_cast<int>(pick(6));
      for (int i = 0; i < flips; ++i) f.bytes[2 + pick(f.bytes.size() - 2)] ^= static_cast<std::uint8_t>(1u << pick(8));
      if (f.bytes.size() > 5 && (f.bytes[5] >> 3) > 10 && pick(2) == 0) f.reseal();
      break;
    }
    default: break;
  }
  std::vector<std::uint8_t> bytes;
  for (const Eac3TestFrame& f : unit) bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.end());
  if (pick(10) == 0) bytes.resize(pick(bytes.size() + 1));  // cut anywhere
  return bytes;
}

TEST(Eac3UnitsFuzz, DamagedAndReorderedUnits) {
  const std::vector<Frames> seeds = seed_units();
  std::vector<DecoderConfig> configs(6);
  configs[1].concealment = 1;
  configs[2].concealment = 2;
  configs[2].output.mode = OutputMode::kLoRo;
  configs[2].output.apply_dialnorm = true;
  configs[3].metadata_only = true;
  configs[4].programme = 1;
  configs[4].concealment = 1;
  configs[5].output.mode = OutputMode::kMono;
  configs[5].output.compression = CompressionMode::kRf;
  std::vector<std::vector<float>> storage(16, std::vector<float>(1536));
  std::vector<std::span<float>> buffers(storage.begin(), storage.end());
  std::mt19937 rng(0xACu);
  for (std::size_t c = 0; c < configs.size(); ++c) {
    Eac3Decoder decoder(configs[c]);
    int units = 0;
    for (int i = 0; i < 1500; ++i) {
      const auto bytes = damage(seeds, rng);
      const std::span<const std::byte> view(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
      const bool into = i % 3 == 0;
      // Now and then fewer buffers than a programme may need, or one too short.
      std::span<const std::span<float>> out = buffers;
      if (i % 9 == 0) out = out.first(rng() % 17);
      std::vector<float> short_one(1535);
      std::vector<std::span<float>> shortened(buffers);
      if (i % 9 == 3) {
        shortened[rng() % 16] = short_one;
        out = shortened;
      }
      const auto result = into ? decoder.decode_access_unit_into(view, out) : decoder.decode_access_unit(view);
      if (result && *result) {
        const DecodedAccessUnit& unit = **result;
        ++units;
        ASSERT_LE(unit.layout.count, 16);
        ASSERT_LE(unit.channels.size(), 16u);
        if (into || configs[c].metadata_only) {
          ASSERT_TRUE(unit.channels.empty());
        }
        for (const auto& channel : unit.channels) ASSERT_LE(channel.size(), 1536u);
      }
      if (i % 250 == 249) {
        // What waits inside: at most two units' substreams and a held-back one per row.
        ASSERT_LE(decoder.flush().size(), 2 * 9 + 32u) << c;
      }
    }
    // The damage leaves enough units whole for assembly to be exercised.
    EXPECT_GT(units, 100) << c;
  }
}

}  // namespace
}  // namespace ac3
