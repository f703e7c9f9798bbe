// The encoding tools both encoders share.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "foundations/encoding/analysis.hpp"
#include "foundations/encoding/code_sets.hpp"
#include "foundations/encoding/dither_flags.hpp"
#include "foundations/encoding/holes.hpp"
#include "foundations/encoding/snr_offset_search.hpp"
#include "foundations/encoding/syncframe_tail.hpp"
#include "kestrune/ac3/types.hpp"

namespace ac3 {
namespace {

std::uint16_t crc_from(std::span<const std::uint8_t> frame, std::size_t first) {
  return crc16(frame.subspan(first));
}

// A frame of `words` words whose contents end `fill` bits before the
// closing bits, with a pseudo-random payload after the sync word.
std::vector<std::uint8_t> closed_frame(int words, int fill) {
  BitWriter w;
  w.put(0x0B77, 16);
  std::uint32_t x = 0x9E3779B9u;
  std::int64_t left = 16 * static_cast<std::int64_t>(words) - encoding::kSyncframeClosingBits - fill - 16;
  while (left > 0) {
    x = x * 1664525u + 1013904223u;
    const int n = left >= 13 ? 13 : static_cast<int>(left);
    w.put((x >> 7) & ((1u << n) - 1), n);
    left -= n;
  }
  encoding::close_syncframe(w, words);
  EXPECT_EQ(w.pending(), 0);
  return std::move(w).bytes();
}

TEST(EncodingSyncframeTail, ClosesToTheFrameSizeWithACheckingCrc2) {
  struct Case {
    int words;
    int fill;  // zero bits the contents leave before the closing bits
  };
  for (const Case c : {Case{3, 0}, Case{64, 0}, Case{64, 37}, Case{384, 1}, Case{1393, 800}}) {
    std::vector<std::uint8_t> f = closed_frame(c.words, c.fill);
    ASSERT_EQ(f.size(), 2u * static_cast<std::size_t>(c.words)) << c.words;
    // auxdatae, crcrsv and crc2 are zero before the CRC, and so is the fill.
    EXPECT_EQ(f[f.size() - 3] & 0x3, 0) << c.words;
    EXPECT_EQ(f[f.size() - 2] | f[f.size() - 1], 0) << c.words;
    encoding::write_crc2(f);
    EXPECT_EQ(crc_from(f, 2), 0) << c.words;
    EXPECT_EQ(f[f.size() - 3] & 1, 0) << c.words << ": crcrsv";
  }
}

TEST(EncodingSyncframeTail, Crc2NeverReadsAsASyncWord) {
  // Two bytes before the closing bits are chosen so that the CRC of bytes
  // 2 .. size - 3 is 0x0B77; the tail then sets crcrsv and a different crc2.
  for (int words : {4, 64, 1393}) {
    std::vector<std::uint8_t> f = closed_frame(words, 0);
    const std::size_t size = f.size();
    const std::uint16_t prefix = crc16(std::span<const std::uint8_t>(f).subspan(2, size - 7));
    bool steered = false;
    for (std::uint32_t v = 0; v < 0x10000 && !steered; ++v) {
      std::uint16_t r = crc16_update(prefix, static_cast<std::uint8_t>(v >> 8));
      r = crc16_update(r, static_cast<std::uint8_t>(v & 0xFF));
      if (crc16_update(r, f[size - 3]) == 0x0B77) {
        f[size - 5] = static_cast<std::uint8_t>(v >> 8);
        f[size - 4] = static_cast<std::uint8_t>(v & 0xFF);
        steered = true;
      }
    }
    ASSERT_TRUE(steered);
    ASSERT_EQ(crc16(std::span<const std::uint8_t>(f).subspan(2, size - 4)), 0x0B77);
    encoding::write_crc2(f);
    EXPECT_EQ(f[size - 3] & 1, 1) << words << ": crcrsv";
    EXPECT_NE((f[size - 2] << 8) | f[size - 1], 0x0B77) << words;
    EXPECT_EQ(crc_from(f, 2), 0) << words;
  }
}

TEST(EncodingSnrOffsetSearch, FindsTheLargestFittingOffsetFromAnyStart) {
  // Mantissa bits growing with the offset, in steps, as real allocations do.
  const auto bits = [](int s) { return static_cast<std::int64_t>(s / 3) * 10; };
  struct Case {
    int previous;
    std::int64_t budget;
    int expected;
    int max_evaluations;
  };
  const Case cases[] = {
      {-1, 2000, 602, 10},    // no previous offset: bisection over 0..1023
      {602, 2000, 602, 2},    // a steady signal: the previous offset and one step up
      {600, 2000, 602, 4},    // a little below: gallop up, then bisect
      {700, 2000, 602, 16},   // above: gallop down, then bisect
      {0, 2000, 602, 22},
      {1023, 2000, 602, 22},
      {300, 5, 2, 22},        // only offsets whose bits are 0 fit
      {300, -1, 0, 22},       // nothing fits, not even the smallest step: 0
      {-1, 1'000'000, 1023, 10},
      {1023, 1'000'000, 1023, 1},
  };
  for (const Case& c : cases) {
    int evaluations = 0;
    const encoding::SnrOffsetChoice choice = encoding::search_snr_offset(c.previous, c.budget, [&](int s) {
      ++evaluations;
      return bits(s);
    });
    EXPECT_EQ(choice.offset, c.expected) << c.previous << ", " << c.budget;
    EXPECT_EQ(choice.bits, choice.offset == 0 ? 0 : bits(choice.offset)) << c.previous << ", " << c.budget;
    EXPECT_LE(evaluations, c.max_evaluations) << c.previous << ", " << c.budget;
  }
}

TEST(EncodingCodeSets, BestSetNeedsAClearMarginAndLeakCodesFollowTheGains) {
  const BitAllocCodes a{2, 1, 1, 3, 4, 4};
  const BitAllocCodes b{2, 1, 1, 2, 4, 1};
  EXPECT_TRUE(encoding::same_bit_allocation_codes(a, a));
  EXPECT_FALSE(encoding::same_bit_allocation_codes(a, b));
  encoding::BestCodeSet best(a, -20.0);
  EXPECT_FALSE(best.offer(b, -20.04));  // a near tie keeps the set tried first
  EXPECT_FALSE(best.offer(b, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(best.offer(b, -20.06));
  EXPECT_TRUE(encoding::same_bit_allocation_codes(best.codes(), b));
  EXPECT_EQ(best.score(), -20.06);

  // PSD 3072 - 128 e less the gain and 768, in steps of 256 rounded down,
  // within 0..7: fast gain 640 (fgaincod 4), slow gain 1240 (sgaincod 1).
  struct Leak {
    int exponent;
    int fgaincod;
    int fast, slow;
  };
  for (const Leak l : {Leak{0, 4, 6, 4}, Leak{10, 4, 1, 0}, Leak{24, 4, 0, 0}, Leak{0, 0, 7, 4}}) {
    const encoding::CouplingLeakCodes codes = encoding::coupling_leak_codes(l.exponent, BitAllocCodes{2, 1, 1, 3, 4, l.fgaincod});
    EXPECT_EQ(codes.fast, l.fast) << l.exponent << ", " << l.fgaincod;
    EXPECT_EQ(codes.slow, l.slow) << l.exponent << ", " << l.fgaincod;
  }
  // Nothing to score: no slot with signal.
  std::vector<quality::BandNoise> silent(12);
  EXPECT_EQ(encoding::noise_to_signal_db(silent, 6), -200.0);
}

TEST(EncodingDitherFlags, EnergiesOverTheZeroPointerBins) {
  EXPECT_EQ(encoding::dither_energy(0), 0.16663);
  EXPECT_EQ(encoding::dither_energy(3), 0.16663 / 64.0);
  EXPECT_EQ(encoding::dither_energy(30), encoding::dither_energy(24));

  std::vector<std::uint8_t> baps = {3, 0, 0, 5, 0, 1};
  std::vector<std::uint8_t> exponents = {0, 1, 2, 3, 4, 5};
  std::vector<double> x = {9.0, 0.5, 0.25, 7.0, 0.125, 3.0};
  encoding::UnallocatedBins zero;
  encoding::find_unallocated_bins(baps, 1, 6, zero);
  ASSERT_EQ(zero.count, 3);
  EXPECT_EQ(zero.bin[0], 1);
  EXPECT_EQ(zero.bin[2], 4);
  double dither = 0.0;
  double signal = 0.0;
  encoding::add_dither_energy(exponents, zero, dither);
  encoding::add_signal_energy(x, baps, 1, 6, zero, signal);
  EXPECT_DOUBLE_EQ(dither, 0.16663 * (1.0 / 4 + 1.0 / 16 + 1.0 / 256));
  EXPECT_EQ(signal, 0.25 + 0.0625 + 0.015625);
  EXPECT_TRUE(encoding::dither_flag(signal, dither));
  EXPECT_FALSE(encoding::dither_flag(0.0, 0.0));
  EXPECT_FALSE(encoding::dither_flag(0.01, dither));
  // A coefficient that is not finite, even one with a mantissa, leaves the
  // signal energy not a number, and no dither.
  x[3] = std::numeric_limits<double>::infinity();
  signal = 0.0;
  encoding::add_signal_energy(x, baps, 1, 6, zero, signal);
  EXPECT_TRUE(std::isnan(signal));
  EXPECT_FALSE(encoding::dither_flag(signal, dither));
}

// The energies of blocks sharing one allocation, summed side by side,
// against each block's own sum: one to eight blocks, some holding an
// infinity or a NaN in the range, from sums already begun.
TEST(EncodingDitherFlags, BlocksSummedTogetherAsEachAlone) {
  std::mt19937 rng(418);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  const double odd_values[] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  for (int trial = 0; trial < 300; ++trial) {
    const int count = 1 + trial % 8;
    std::vector<std::vector<double>> x(static_cast<std::size_t>(count), std::vector<double>(253));
    std::vector<std::uint8_t> baps(253);
    for (auto& b : baps) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : 1 + rng() % 15);
    for (auto& block : x) {
      for (double& v : block) v = value(rng);
    }
    const int start = static_cast<int>(rng() % 60);
    const int end = start + 1 + static_cast<int>(rng() % static_cast<unsigned>(253 - start));
    if (trial % 5 == 0) {
      auto& block = x[rng() % x.size()];
      block[static_cast<std::size_t>(start + static_cast<int>(rng() % static_cast<unsigned>(end - start)))] =
          odd_values[rng() % 2];
    }
    encoding::UnallocatedBins zero;
    encoding::find_unallocated_bins(baps, start, end, zero);
    std::vector<const double*> blocks;
    std::vector<double> together;
    std::vector<double> alone;
    for (const auto& block : x) {
      blocks.push_back(block.data());
      together.push_back(0.5 * static_cast<double>(blocks.size()));
      alone.push_back(together.back());
      encoding::add_signal_energy(block, baps, start, end, zero, alone.back());
    }
    encoding::add_signal_energies(blocks, baps, start, end, zero, together);
    for (std::size_t j = 0; j < x.size(); ++j) {
      if (std::isnan(alone[j])) {
        EXPECT_TRUE(std::isnan(together[j])) << "trial " << trial << " block " << j;
      } else {
        EXPECT_EQ(together[j], alone[j]) << "trial " << trial << " block " << j;
      }
    }
  }
}

// The signal energy against its plain form, bin by bin in bin order, over
// random blocks and ranges, some holding an infinity or a NaN anywhere in
// the range (the finiteness check runs four bins at a time).
TEST(EncodingDitherFlags, SignalEnergyIsTheBinByBinSum) {
  std::mt19937 rng(417);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  const double specials[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
  for (int trial = 0; trial < 600; ++trial) {
    std::vector<double> x(253);
    std::vector<std::uint8_t> baps(253);
    for (std::size_t k = 0; k < x.size(); ++k) {
      x[k] = value(rng);
      baps[k] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : 1 + rng() % 15);
    }
    const int start = static_cast<int>(rng() % 60);
    const int end = start + 1 + static_cast<int>(rng() % static_cast<unsigned>(253 - start));
    if (trial % 3 != 0) {
      const int at = start + static_cast<int>(rng() % static_cast<unsigned>(end - start));
      x[static_cast<std::size_t>(at)] = specials[rng() % 3];
    }
    // Outside the range a special value changes nothing.
    if (start > 0 && trial % 4 == 0) x[static_cast<std::size_t>(start - 1)] = specials[rng() % 3];
    encoding::UnallocatedBins zero;
    encoding::find_unallocated_bins(baps, start, end, zero);
    double signal = 0.25;
    encoding::add_signal_energy(x, baps, start, end, zero, signal);
    double want = 0.25;
    for (int k = start; k < end; ++k) {
      const double unallocated = baps[static_cast<std::size_t>(k)] == 0 ? 1.0 : 0.0;
      want += unallocated * (x[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(k)]);
    }
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(signal)) << "trial " << trial;
    } else {
      EXPECT_EQ(signal, want) << "trial " << trial;
    }
  }
}

// The holes of a channel's block coded from its own bins and, coupled, the
// coupling channel's, as both encoders count them: each transform's bins
// carry audio where some mantissa decodes, hold energy where some
// coefficient is not zero.
TEST(EncodingHoles, LoudTransformsWithoutADecodedMantissa) {
  // Sixteen bins at 0.1 of full scale under exponent 0: a bap-1 mantissa of
  // such a bin quantises to 0, a bap-5 one does not.
  constexpr int kBins = 16;
  const std::vector<double> loud(kBins, 0.1);
  const std::vector<double> silent(kBins, 0.0);
  const std::vector<std::int32_t> fixed_loud(kBins, static_cast<std::int32_t>(0.1 * (1 << 24)));
  const std::vector<std::int32_t> fixed_silent(kBins, 0);
  const std::vector<std::uint8_t> exponents(kBins, 0);
  const std::vector<std::uint8_t> none(kBins, 0);
  std::vector<std::uint8_t> one_bap1(kBins, 0);
  one_bap1[3] = 1;
  std::vector<std::uint8_t> one_bap5(kBins, 0);
  one_bap5[3] = 5;  // an odd bin: the second short transform's
  const std::vector<std::uint8_t> all_bap5(kBins, 5);
  const auto bins = [&](const std::vector<double>& x, const std::vector<std::int32_t>& fixed,
                        const std::vector<std::uint8_t>& baps) {
    return encoding::CodedBins{x, fixed, exponents, baps, 0, kBins};
  };
  const encoding::CodedBins coupling_coded = bins(loud, fixed_loud, all_bap5);
  const encoding::CodedBins coupling_empty = bins(loud, fixed_loud, none);
  const encoding::BlockLoudness both{true, true};
  const encoding::BlockLoudness before_only{true, false};
  const encoding::BlockLoudness own_only{false, true};
  const encoding::BlockLoudness quiet{false, false};
  struct Case {
    const char* name;
    encoding::CodedBins own;
    const encoding::CodedBins* coupling;
    bool switched;
    encoding::BlockLoudness loud;
    int holes;
  };
  const Case cases[] = {
      {"no mantissa", bins(loud, fixed_loud, none), nullptr, false, both, 1},
      {"no mantissa, quiet input", bins(loud, fixed_loud, none), nullptr, false, quiet, 0},
      {"no mantissa, loud only before the block", bins(loud, fixed_loud, none), nullptr, false, before_only, 1},
      {"no mantissa, no energy in the bins", bins(silent, fixed_silent, none), nullptr, false, both, 0},
      {"one mantissa that quantises to 0", bins(loud, fixed_loud, one_bap1), nullptr, false, both, 1},
      {"one mantissa that decodes", bins(loud, fixed_loud, one_bap5), nullptr, false, both, 0},
      {"mantissas that carry the block", bins(loud, fixed_loud, all_bap5), nullptr, false, both, 0},
      {"coupling channel coded", bins(loud, fixed_loud, none), &coupling_coded, false, both, 0},
      {"coupling channel empty too", bins(loud, fixed_loud, none), &coupling_empty, false, both, 1},
      // A switched block: the even bins are the first short transform, the
      // odd ones the second.
      {"switched, only the second transform decodes, loud in both", bins(loud, fixed_loud, one_bap5), nullptr, true,
       both, 1},
      {"switched, only the second transform decodes, loud in its half", bins(loud, fixed_loud, one_bap5), nullptr,
       true, own_only, 0},
      {"switched, only the second transform decodes, loud before", bins(loud, fixed_loud, one_bap5), nullptr, true,
       before_only, 1},
      {"switched, both transforms decode", bins(loud, fixed_loud, all_bap5), nullptr, true, both, 0},
      {"switched, neither transform decodes", bins(loud, fixed_loud, one_bap1), nullptr, true, both, 2},
  };
  for (const Case& c : cases) {
    const auto carries = [&](encoding::Bins which) {
      return encoding::carries_audio(c.own, which) ||
             (c.coupling != nullptr && encoding::carries_audio(*c.coupling, which));
    };
    const auto holds = [&](encoding::Bins which) {
      return encoding::holds_energy(c.own, which) ||
             (c.coupling != nullptr && encoding::holds_energy(*c.coupling, which));
    };
    EXPECT_EQ(encoding::block_hole_count(c.switched, carries, holds, [&] { return c.loud; }), c.holes) << c.name;
  }
}

// The coefficients of six blocks of `pcm` after `history`, transformed as
// the encoders transform them, block `switched` (if any) switched.
std::vector<double> transformed(const std::vector<float>& pcm, std::array<double, 256> history, int switched = -1) {
  std::array<bool, 6> blksw{};
  if (switched >= 0) blksw[static_cast<std::size_t>(switched)] = true;
  encoding::AnalysisScratch scratch;
  std::vector<double> coefficients(6 * 256);
  encoding::transform_channel(pcm, 6, blksw, false, history, scratch, coefficients);
  return coefficients;
}

std::span<const double> block_of(const std::vector<double>& coefficients, int b) {
  return std::span<const double>(coefficients).subspan(static_cast<std::size_t>(256 * b), 256);
}

TEST(EncodingHoles, ATransformIsLoudByWhatItsWindowedInputPutsInItsBins) {
  // Samples are audible from -50 dBFS on.
  EXPECT_TRUE(encoding::audible(std::vector<float>(256, 0.00317f)));
  EXPECT_FALSE(encoding::audible(std::vector<float>(256, 0.00315f)));
  EXPECT_FALSE(encoding::audible(std::span<const float>{}));
  // Steady noise: loud from -50 dBFS on, whatever the transform's length
  // (3 dB either side, above what a transform's energy varies by).
  std::mt19937 rng(7);
  std::normal_distribution<double> gauss(0.0, 1.0);
  for (const double dbfs : {-47.0, -53.0}) {
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    std::vector<float> pcm(1536);
    for (float& v : pcm) v = static_cast<float>(amplitude * gauss(rng));
    std::array<double, 256> history{};
    for (double& v : history) v = amplitude * gauss(rng);
    const std::vector<double> x = transformed(pcm, history, 3);
    for (int b = 0; b < 6; ++b) {
      const encoding::BlockLoudness loud = encoding::transform_loudness(block_of(x, b), 0, 256, b == 3);
      EXPECT_EQ(loud.before, dbfs > -50.0) << dbfs << " dBFS, block " << b;
      EXPECT_EQ(loud.own, dbfs > -50.0) << dbfs << " dBFS, block " << b;
    }
  }
  // An impulse at the first sample of block 1 lies at the peak of block 1's
  // window and at the first sample of block 2's, where the window is about
  // 1e-8 in power: only block 1 is loud, though the half block 2 reads
  // before it is far above -50 dBFS.
  std::vector<float> pcm(1536, 0.0f);
  pcm[256] = 0.5f;
  const std::vector<double> click = transformed(pcm, {});
  struct Case {
    int block;
    bool loud;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, false}}) {
    EXPECT_EQ(encoding::transform_loudness(block_of(click, c.block), 0, 256, false).any(), c.loud) << "block " << c.block;
  }
  // A switched block judges its short transforms apart: a click in the
  // middle of block 4 is in its second, and in block 5's first half.
  pcm.assign(1536, 0.0f);
  pcm[4 * 256 + 128] = 0.2f;
  const std::vector<double> late = transformed(pcm, {}, 4);
  const encoding::BlockLoudness own = encoding::transform_loudness(block_of(late, 4), 0, 256, true);
  EXPECT_FALSE(own.before);
  EXPECT_TRUE(own.own);
  EXPECT_TRUE(encoding::transform_loudness(block_of(late, 5), 0, 256, false).any());
}

TEST(EncodingHoles, ABandLimitedChannelIsLoudOnlyByWhatItsBinsHold) {
  // The LFE codes bins 0..6: a 3 kHz tone at -10 dBFS is not loud there, a
  // 60 Hz tone at -40 dBFS is.
  const auto tone = [](double hz, double dbfs) {
    std::vector<float> pcm(1536);
    for (std::size_t n = 0; n < pcm.size(); ++n) {
      pcm[n] = static_cast<float>(std::pow(10.0, dbfs / 20.0) * std::sqrt(2.0) * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / 48000.0));
    }
    return pcm;
  };
  const std::vector<double> high = transformed(tone(3000.0, -10.0), {});
  const std::vector<double> low = transformed(tone(60.0, -40.0), {});
  for (int b = 1; b < 6; ++b) {
    EXPECT_FALSE(encoding::transform_loudness(block_of(high, b), 0, 7, false).any()) << "block " << b;
    EXPECT_TRUE(encoding::transform_loudness(block_of(high, b), 0, 256, false).any()) << "block " << b;
    EXPECT_TRUE(encoding::transform_loudness(block_of(low, b), 0, 7, false).any()) << "block " << b;
  }
}

TEST(EncodingHoles, TheHolesOfABlockFromItsTransforms) {
  // What carries audio, from which slots, and what holds energy, per
  // transform: kAll for a long block, kEven and kOdd for a switched one.
  struct Case {
    const char* name;
    bool switched;
    bool carries_all, carries_even, carries_odd;
    encoding::BlockLoudness loud;
    bool holds;
    int holes;
  };
  const Case cases[] = {
      {"long, carries audio", false, true, true, true, {true, true}, true, 0},
      {"long, without audio", false, false, false, false, {true, true}, true, 1},
      {"long, without audio, quiet", false, false, false, false, {false, false}, true, 0},
      {"long, without audio, no energy in its bins", false, false, false, false, {true, true}, false, 0},
      {"switched, both transforms carry", true, false, true, true, {true, true}, true, 0},
      {"switched, the first without audio", true, false, false, true, {true, true}, true, 1},
      {"switched, the first without audio, its half quiet", true, false, false, true, {false, true}, true, 0},
      {"switched, neither carries", true, false, false, false, {true, true}, true, 2},
      {"switched, neither carries, only the second loud", true, false, false, false, {false, true}, true, 1},
  };
  for (const Case& c : cases) {
    int asked = 0;
    const auto carries = [&](encoding::Bins which) {
      return which == encoding::Bins::kAll ? c.carries_all : which == encoding::Bins::kEven ? c.carries_even : c.carries_odd;
    };
    const auto holds = [&](encoding::Bins) { return c.holds; };
    const auto loudness = [&] {
      ++asked;
      return c.loud;
    };
    EXPECT_EQ(encoding::block_hole_count(c.switched, carries, holds, loudness), c.holes) << c.name;
    // The loudness is read only for blocks with a transform without audio.
    const bool all_carry = c.switched ? c.carries_even && c.carries_odd : c.carries_all;
    EXPECT_EQ(asked, all_carry ? 0 : 1) << c.name;
  }
}

TEST(EncodingHoles, DitherAtAboutTheInputsLevelStandsInForIt) {
  // Within 6 dB below the input: the energy rule dithers it, and it is
  // heard as the block.
  EXPECT_TRUE(encoding::dither_stands_in(1.0, 1.0));
  EXPECT_TRUE(encoding::dither_stands_in(1.0, 0.25));
  EXPECT_FALSE(encoding::dither_stands_in(1.0, 0.249));
  // Above the input the energy rule does not dither it.
  EXPECT_FALSE(encoding::dither_stands_in(1.0, 1.001));
  EXPECT_FALSE(encoding::dither_stands_in(0.0, 0.0));
}

TEST(EncodingHoles, DitherFillsAHoleUpToTenDecibelsAboveItsInput) {
  EXPECT_TRUE(encoding::may_dither_hole(1.0, 10.0));
  EXPECT_FALSE(encoding::may_dither_hole(1.0, 10.001));
  EXPECT_FALSE(encoding::may_dither_hole(1.0, 0.0));
  EXPECT_FALSE(encoding::may_dither_hole(0.0, 1e-12));
}

}  // namespace
}  // namespace ac3
