#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "foundations/mantissa_internal.hpp"
#include "foundations/noise_kernels_internal.hpp"
#include "kestrune/ac3/bits.hpp"
#include "kestrune/ac3/mantissa.hpp"

namespace ac3 {
namespace {

constexpr std::int32_t kOne = 1 << 24;
using Word = MantissaBlockWriter::Word;

// The fixed-point value that a code stands for (its quantiser's reconstruction).
std::int32_t value_of(std::uint32_t code, int bap) {
  return static_cast<std::int32_t>(std::lround(dequantize_mantissa(code, bap) * kOne));
}

void write_words(const MantissaBlockWriter& w, BitWriter& out) {
  for (const Word& word : w.words()) out.put(word.code, word.bits);
}

TEST(Mantissa, Quantize) {
  struct Case {
    std::int32_t v;
    int bap;
    std::uint32_t want;
  };
  const Case cases[] = {
      {-kOne, 1, 0},
      {0, 1, 1},
      {kOne - 1, 1, 2},
      {kOne - 1, 15, 32767},
      {-kOne, 15, 0x8000},
      {0, 15, 0},
      {-1, 15, 0},            // rounds to the nearest step
      {-(1 << 8) - 1, 15, 0xFFFF},
      {kOne - 1, 5, 14},
      {0, 3, 3},
      {-kOne, 6, 0x10},
      {kOne / 2, 6, 0x08},
      {kOne - 1, 14, 8191},
      {-kOne, 4, 0},
      {kOne - 1, 4, 10},
      {kOne / 11, 4, 5},
      // Values beyond [-1, 1) clamp to the end codes.
      {std::numeric_limits<std::int32_t>::max(), 1, 2},
      {std::numeric_limits<std::int32_t>::min(), 2, 0},
      {std::numeric_limits<std::int32_t>::max(), 9, 0x7F},
      {std::numeric_limits<std::int32_t>::min(), 9, 0x80},
      // Baps without a scalar quantiser give 0.
      {kOne / 2, 0, 0},
      {kOne / 2, 16, 0},
      {kOne / 2, -1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(quantize_mantissa(c.v, c.bap), c.want) << c.v << " bap " << c.bap;
}

TEST(Mantissa, Dequantize) {
  struct Case {
    std::uint32_t code;
    int bap;
    double want;
  };
  const Case cases[] = {
      {0, 3, -6.0 / 7.0},  {0x8000, 15, -1.0},  {14, 5, 14.0 / 15.0}, {1, 1, 0.0},
      {2, 1, 2.0 / 3.0},   {3, 1, 4.0 / 3.0},   {0x1F, 6, -1.0 / 16.0}, {0x0F, 6, 15.0 / 16.0},
      {5, 4, 0.0},         {0x2000, 14, -1.0},  {0, 0, 0.0},           {7, 16, 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(dequantize_mantissa(c.code, c.bap), c.want) << c.code;
}

TEST(Mantissa, QuantiseErrorWithinOneStep) {
  // Uniform quantisers over [-1, 1): symmetric ones reconstruct interval
  // centres (error <= 1/L), two's complement ones round (<= half a step,
  // a full step at the clamped top).
  const double levels[] = {0, 3, 5, 7, 11, 15};
  const int bits[] = {0, 0, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};
  std::mt19937 rng(107);
  std::uniform_int_distribution<std::int32_t> value(-kOne, kOne - 1);
  for (int bap = 1; bap <= 15; ++bap) {
    const double bound = bap <= 5 ? 1.0 / levels[bap] : std::ldexp(1.0, 1 - bits[bap]);
    for (int i = 0; i < 20000; ++i) {
      const std::int32_t v = i == 0 ? -kOne : i == 1 ? kOne - 1 : value(rng);
      const double err = std::abs(dequantize_mantissa(quantize_mantissa(v, bap), bap) - v / double(kOne));
      ASSERT_LE(err, bound + 1e-12) << "bap " << bap << " v " << v;
    }
  }
}

TEST(MantissaWriter, GroupsTakeTheFirstMantissasPlace) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, int>> mantissas;  // {code, bap}
    std::vector<Word> words;
    int total;
  };
  const Case cases[] = {
      {"bap1 four", {{2, 1}, {0, 1}, {1, 1}, {2, 1}}, {{5, 19}, {5, 18}}, 10},
      {"bap4 around bap6", {{7, 4}, {0x1A, 6}, {3, 4}}, {{7, 11 * 7 + 3}, {5, 0x1A}}, 12},
      {"bap2 one", {{4, 2}}, {{7, 100}}, 7},
      {"bap0 adds nothing", {{0, 0}, {5, 3}, {0, 0}}, {{3, 5}}, 3},
      {"interleaved",
       {{1, 1}, {4, 2}, {2, 1}, {9, 4}, {0, 1}, {3, 2}, {12, 15}, {2, 2}, {1, 1}},
       {{5, 9 + 6 + 0}, {7, 100 + 15 + 2}, {7, 99}, {16, 12}, {5, 9}},
       40},
  };
  for (const Case& c : cases) {
    MantissaBlockWriter w;
    for (int block = 0; block < 2; ++block) {  // reset makes the second block equal the first
      w.reset();
      for (const auto& [code, bap] : c.mantissas) w.add(value_of(code, bap), bap);
      w.finish_block();
      EXPECT_EQ(w.words(), c.words) << c.name;
      EXPECT_EQ(w.total(), c.total) << c.name;
    }
  }
}

TEST(MantissaWriter, RawAndPack) {
  MantissaBlockWriter w;
  w.add_raw(0x1234, 0);
  w.add_raw(0x1234, -3);
  w.add_raw(0x2A, 6);
  EXPECT_EQ(w.words(), (std::vector<Word>{{6, 0x2A}}));
  EXPECT_EQ(w.total(), 6);

  MantissaBlockWriter::PendingGroup g{-1, 3, 5, {4, 3, 2}};
  EXPECT_EQ(MantissaBlockWriter::pack_group(g, 3), 25u * 4 + 5 * 3 + 2);
  g.levels = 3;
  g.codes = {2, 1, 0};
  EXPECT_EQ(MantissaBlockWriter::pack_group(g, 3), 9u * 2 + 3);
  g.codes = {10, 9, 0};
  EXPECT_EQ(MantissaBlockWriter::pack_group(g, 2), 11u * 10 + 9);
}

TEST(MantissaWriter, BitsPerBlock) {
  using Baps = std::vector<std::uint8_t>;
  struct Case {
    std::vector<Baps> channels;
    int want;
  };
  const Case cases[] = {
      {{}, 0},
      {{{1, 1, 1, 1, 2, 4, 3, 15}}, 43},
      // Groups collect across channels of a block.
      {{{1, 1}, {1, 1}, {2, 4}, {3, 15}}, 43},
      {{{0, 0, 0}, {}}, 0},
      {{{4, 4, 4}}, 14},
      {{{5, 6, 7, 8, 9, 10, 11, 12, 13, 14}}, 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11 + 12 + 14},
  };
  for (const Case& c : cases) {
    std::vector<std::span<const std::uint8_t>> spans(c.channels.begin(), c.channels.end());
    EXPECT_EQ(mantissa_bits_per_block(spans), c.want);
  }
}

TEST(MantissaReader, GroupsReadOnce) {
  // Three bap-2 reads take one 7-bit code, the fourth takes the next.
  BitWriter bw;
  bw.put(25 * 4 + 5 * 1 + 3, 7);
  bw.put(25 * 2, 7);
  bw.put(120, 7);  // bap 4: 10, 10
  bw.put(31, 5);   // bap 1, beyond 26: split by the same arithmetic
  bw.pad_to_byte();
  const auto bytes = bw.bytes();
  BitReader r(bytes);
  MantissaBlockReader m{};
  const int bap_seq[] = {2, 2, 2, 2, 0, 4, 4, 1, 1, 1};
  const std::uint32_t want[] = {4, 1, 3, 2, 0, 10, 10, 3, 1, 1};
  const std::uint64_t pos[] = {7, 7, 7, 14, 14, 21, 21, 26, 26, 26};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(m.read(r, bap_seq[i]), want[i]) << i;
    EXPECT_EQ(r.position(), pos[i]) << i;
  }
  EXPECT_FALSE(r.overrun());
  // Past the end: zero bits and the overrun flag.
  EXPECT_EQ(m.read(r, 15), 0u);
  EXPECT_TRUE(r.overrun());
}

TEST(MantissaReader, ReadsBackEveryCodeTheWriterPacked) {
  std::mt19937 rng(1107);
  std::uniform_int_distribution<std::int32_t> value(-kOne, kOne - 1);
  MantissaBlockWriter w;
  for (int block = 0; block < 30; ++block) {
    const int channels = 1 + block % 6;
    std::vector<std::vector<std::uint8_t>> baps(static_cast<std::size_t>(channels));
    std::vector<std::vector<std::int32_t>> values(static_cast<std::size_t>(channels));
    w.reset();
    for (int ch = 0; ch < channels; ++ch) {
      const int n = block % 3 == 0 ? 7 : 253;
      for (int bin = 0; bin < n; ++bin) {
        // Bias towards the grouped baps so that groups straddle channels.
        const int bap = rng() % 3 == 0 ? static_cast<int>(rng() % 3 == 0 ? 4 : 1 + rng() % 2)
                                       : static_cast<int>(rng() % 16);
        const std::int32_t v = value(rng);
        baps[ch].push_back(static_cast<std::uint8_t>(bap));
        values[ch].push_back(v);
        w.add(v, bap);
      }
    }
    w.finish_block();
    std::vector<std::span<const std::uint8_t>> spans(baps.begin(), baps.end());
    ASSERT_EQ(w.total(), mantissa_bits_per_block(spans));

    BitWriter bw;
    write_words(w, bw);
    ASSERT_EQ(bw.bit_count(), static_cast<std::uint64_t>(w.total()));
    bw.pad_to_byte();
    const auto bytes = bw.bytes();
    BitReader r(bytes);
    MantissaBlockReader m{};
    for (int ch = 0; ch < channels; ++ch) {
      for (std::size_t bin = 0; bin < baps[ch].size(); ++bin) {
        const int bap = baps[ch][bin];
        const std::uint32_t want = bap == 0 ? 0 : quantize_mantissa(values[ch][bin], bap);
        ASSERT_EQ(m.read(r, bap), want) << "block " << block << " ch " << ch << " bin " << bin << " bap " << bap;
      }
    }
    EXPECT_EQ(r.position(), static_cast<std::uint64_t>(w.total()));
    EXPECT_FALSE(r.overrun());
  }
}

// The run decoder against the code-by-code reader and dequantiser over random
// streams: runs of every length, baps beyond 15, groups that continue across
// ranges, dither on and off, and streams that end in the middle of a range.
TEST(MantissaRunDecoder, MatchesTheCodeByCodeReaderBitForBit) {
  std::mt19937 rng(3011);
  for (int block = 0; block < 400; ++block) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(block % 7 == 0 ? rng() % 40 : 1200));
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
    const int ranges = 1 + static_cast<int>(rng() % 4);
    std::vector<std::array<std::uint8_t, 256>> baps(static_cast<std::size_t>(ranges));
    std::vector<std::array<std::uint8_t, 256>> exps(static_cast<std::size_t>(ranges));
    std::vector<std::array<int, 2>> bounds;
    std::vector<bool> dithered;
    for (int c = 0; c < ranges; ++c) {
      const int begin = static_cast<int>(rng() % 40);
      const int end = begin + static_cast<int>(rng() % (257 - begin));
      bounds.push_back({begin, end});
      dithered.push_back(rng() % 2 == 0);
      int bap = 0;
      for (int k = 0; k < 256; ++k) {
        // Runs of random length, mostly of the grouped and small baps.
        if (rng() % (1 + block % 9) == 0) {
          const unsigned pick = rng() % 20;
          bap = pick < 6 ? static_cast<int>(pick % 3 == 2 ? 4 : 1 + pick % 3) : pick < 19 ? static_cast<int>(rng() % 16)
                                                                                          : 16 + static_cast<int>(rng() % 240);
        }
        baps[c][k] = static_cast<std::uint8_t>(bap);
        exps[c][k] = static_cast<std::uint8_t>(rng() % 25);
      }
    }

    BitReader want_reader(bytes);
    MantissaBlockReader codes{};
    DitherGenerator want_dither{static_cast<std::uint32_t>(block + 1)};
    BitReader got_reader(bytes);
    MantissaRunDecoder decoder{};
    DitherGenerator got_dither{static_cast<std::uint32_t>(block + 1)};
    for (int c = 0; c < ranges; ++c) {
      const auto [begin, end] = bounds[static_cast<std::size_t>(c)];
      std::array<double, 256> want{};
      std::array<double, 256> got{};
      for (int k = begin; k < end; ++k) {
        const int bap = baps[c][k];
        const double scale = std::ldexp(1.0, -exps[c][k]);
        if (bap == 0) {
          want[k] = dithered[c] ? want_dither.next() * scale : 0.0;
        } else {
          want[k] = dequantize_mantissa(codes.read(want_reader, bap), bap) * scale;
        }
      }
      decoder.decode(got_reader, baps[c].data(), exps[c].data(), begin, end, dithered[c] ? &got_dither : nullptr,
                     got.data());
      for (int k = begin; k < end; ++k) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[k]), std::bit_cast<std::uint64_t>(want[k]))
            << "block " << block << " range " << c << " bin " << k << " bap " << int{baps[c][k]};
      }
      ASSERT_EQ(got_reader.position(), want_reader.position()) << block;
      ASSERT_EQ(got_reader.overrun(), want_reader.overrun()) << block;
      ASSERT_EQ(got_dither.state, want_dither.state) << block;
    }
  }
}

// The run decoder against the code-by-code reader over baps as encoders
// leave them: a new bap every bin or few bins, zeros between the coded bins,
// and ranges that mix such stretches with long runs, so that both the
// bin-by-bin and the run-by-run order are taken, and groups continue from
// one order into the other.
TEST(MantissaRunDecoder, ShortRunsAndZerosMatchTheCodeByCodeReader) {
  std::mt19937 rng(4177);
  for (int block = 0; block < 600; ++block) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(block % 5 == 0 ? rng() % 60 : 1600));
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
    BitReader want_reader(bytes);
    MantissaBlockReader codes{};
    DitherGenerator want_dither{static_cast<std::uint32_t>(3 * block + 7)};
    BitReader got_reader(bytes);
    MantissaRunDecoder decoder{};
    DitherGenerator got_dither{static_cast<std::uint32_t>(3 * block + 7)};
    const int ranges = 1 + static_cast<int>(rng() % 5);
    for (int c = 0; c < ranges; ++c) {
      std::array<std::uint8_t, 256> baps{};
      std::array<std::uint8_t, 256> exps{};
      // Zeros and one other bap, a few small baps in turn, or long runs.
      const unsigned shape = (static_cast<unsigned>(block) + static_cast<unsigned>(c)) % 4;
      int bap = 1;
      for (int k = 0; k < 256; ++k) {
        const unsigned pick = rng() % 16;
        if (shape == 0) {
          if (pick == 0) bap = 1 + static_cast<int>(rng() % 15);
          baps[k] = static_cast<std::uint8_t>(rng() % 2 == 0 ? 0 : bap);
        } else if (shape == 1) {
          baps[k] = static_cast<std::uint8_t>(pick < 13 ? pick % 6 : pick == 15 ? 16 + rng() % 240 : rng() % 16);
        } else if (shape == 2) {
          if (rng() % 40 == 0) bap = static_cast<int>(rng() % 17);
          baps[k] = static_cast<std::uint8_t>(bap);
        } else {
          // Long runs below, bap changes every bin or two above.
          if (k < 128 ? rng() % 30 == 0 : rng() % 2 == 0) bap = static_cast<int>(rng() % 6);
          baps[k] = static_cast<std::uint8_t>(bap);
        }
        exps[k] = static_cast<std::uint8_t>(rng() % 25);
      }
      const int begin = static_cast<int>(rng() % 40);
      const int end = begin + static_cast<int>(rng() % (257 - begin));
      const bool dithered = rng() % 2 == 0;
      std::array<double, 256> want{};
      std::array<double, 256> got{};
      for (int k = begin; k < end; ++k) {
        const int b = baps[k];
        const double scale = std::ldexp(1.0, -exps[k]);
        if (b == 0) {
          want[k] = dithered ? want_dither.next() * scale : 0.0;
        } else {
          want[k] = dequantize_mantissa(codes.read(want_reader, b), b) * scale;
        }
      }
      decoder.decode(got_reader, baps.data(), exps.data(), begin, end, dithered ? &got_dither : nullptr, got.data());
      for (int k = begin; k < end; ++k) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[k]), std::bit_cast<std::uint64_t>(want[k]))
            << "block " << block << " range " << c << " bin " << k << " bap " << int{baps[k]};
      }
      ASSERT_EQ(got_reader.position(), want_reader.position()) << block;
      ASSERT_EQ(got_reader.overrun(), want_reader.overrun()) << block;
      ASSERT_EQ(got_dither.state, want_dither.state) << block;
    }
  }
}

// add_channel against add, mantissa by mantissa, over random channels of a
// block: baps of every value (also past 15), groups that straddle channels,
// empty and reversed ranges, then the block finished.
TEST(MantissaWriter, AddChannelEqualsAddOneByOne) {
  std::mt19937 rng(2207);
  MantissaBlockWriter fast;
  MantissaBlockWriter plain;
  for (int block = 0; block < 300; ++block) {
    fast.reset();
    plain.reset();
    const int channels = 1 + block % 7;
    for (int ch = 0; ch < channels; ++ch) {
      std::array<std::int32_t, 256> fixed{};
      std::array<std::uint8_t, 256> exps{};
      std::array<std::uint8_t, 256> baps{};
      for (int k = 0; k < 256; ++k) {
        exps[k] = static_cast<std::uint8_t>(rng() % 25);
        // Values that stay within [-1, 1) once scaled by 2^exponent.
        fixed[k] = static_cast<std::int32_t>(rng() % (1u << (25 - exps[k]))) - (1 << (24 - exps[k]));
        const unsigned pick = rng() % 16;
        baps[k] = static_cast<std::uint8_t>(pick < 6 ? (pick % 3 == 2 ? 4 : 1 + pick % 3)
                                            : pick < 15 ? rng() % 16 : 16 + rng() % 240);
      }
      const int begin = static_cast<int>(rng() % 40);
      const int end = rng() % 9 == 0 ? begin - 1 : begin + static_cast<int>(rng() % (257 - begin));
      fast.add_channel(fixed.data(), exps.data(), baps.data(), begin, end);
      for (int k = begin; k < end; ++k) plain.add(fixed[k] * (std::int32_t{1} << exps[k]), baps[k]);
      ASSERT_EQ(fast.words(), plain.words()) << "block " << block << " channel " << ch;
      ASSERT_EQ(fast.total(), plain.total()) << "block " << block << " channel " << ch;
    }
    fast.finish_block();
    plain.finish_block();
    ASSERT_EQ(fast.words(), plain.words()) << "block " << block;
  }
}

// Groups left open by add_channel carry on through add() and the next
// add_channel, and back: the writer's record of a partly filled group is
// the same whichever way its codes came in.
TEST(MantissaWriter, OpenGroupsPassBetweenAddChannelAndAdd) {
  std::mt19937 rng(2208);
  MantissaBlockWriter mixed;
  MantissaBlockWriter plain;
  for (int block = 0; block < 300; ++block) {
    mixed.reset();
    plain.reset();
    for (int part = 0; part < 1 + block % 9; ++part) {
      std::array<std::int32_t, 32> fixed{};
      std::array<std::uint8_t, 32> exps{};
      std::array<std::uint8_t, 32> baps{};
      for (int k = 0; k < 32; ++k) {
        exps[k] = static_cast<std::uint8_t>(rng() % 25);
        fixed[k] = static_cast<std::int32_t>(rng() % (1u << (25 - exps[k]))) - (1 << (24 - exps[k]));
        // Mostly grouped baps, so that groups straddle the parts.
        const unsigned pick = rng() % 8;
        baps[k] = static_cast<std::uint8_t>(pick < 6 ? (pick % 3 == 2 ? 4 : 1 + pick % 3) : rng() % 16);
      }
      const int end = static_cast<int>(rng() % 33);
      if (rng() % 2 == 0) {
        mixed.add_channel(fixed.data(), exps.data(), baps.data(), 0, end);
      } else {
        for (int k = 0; k < end; ++k) mixed.add(fixed[k] * (std::int32_t{1} << exps[k]), baps[k]);
      }
      for (int k = 0; k < end; ++k) plain.add(fixed[k] * (std::int32_t{1} << exps[k]), baps[k]);
      ASSERT_EQ(mixed.words(), plain.words()) << "block " << block << " part " << part;
      ASSERT_EQ(mixed.total(), plain.total()) << "block " << block << " part " << part;
    }
    mixed.finish_block();
    plain.finish_block();
    ASSERT_EQ(mixed.words(), plain.words()) << "block " << block;
  }
}

// A span wider than the writer's room on the stack goes through it in
// parts, groups running across the parts.
TEST(MantissaWriter, AddChannelWiderThanItsRoom) {
  std::mt19937 rng(2209);
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 257 + static_cast<int>(rng() % 800);
    std::vector<std::int32_t> fixed(static_cast<std::size_t>(n));
    std::vector<std::uint8_t> exps(static_cast<std::size_t>(n));
    std::vector<std::uint8_t> baps(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
      const auto i = static_cast<std::size_t>(k);
      exps[i] = static_cast<std::uint8_t>(rng() % 25);
      fixed[i] = static_cast<std::int32_t>(rng() % (1u << (25 - exps[i]))) - (1 << (24 - exps[i]));
      const unsigned pick = rng() % 8;
      baps[i] = static_cast<std::uint8_t>(pick < 5 ? (pick % 3 == 2 ? 4 : 1 + pick % 3) : rng() % 17);
    }
    MantissaBlockWriter wide;
    MantissaBlockWriter plain;
    const int begin = static_cast<int>(rng() % 5);
    wide.add_channel(fixed.data(), exps.data(), baps.data(), begin, n);
    for (int k = begin; k < n; ++k) plain.add(fixed[static_cast<std::size_t>(k)] * (std::int32_t{1} << exps[static_cast<std::size_t>(k)]), baps[static_cast<std::size_t>(k)]);
    wide.finish_block();
    plain.finish_block();
    ASSERT_EQ(wide.words(), plain.words()) << "trial " << trial;
    ASSERT_EQ(wide.total(), plain.total()) << "trial " << trial;
  }
}

TEST(MantissaKernels, OutOfContractInputsStayInBounds) {
  // Garbage group records and baps must not index outside any array.
  MantissaBlockWriter w;
  MantissaBlockWriter::PendingGroup g{55, 7, 3, {}};
  w.add_grouped(g, 1, 9, 5);
  w.add_grouped(g, 1, -2, 5);
  w.add(0, 99);
  w.add(0, -5);
  w.finish_block();
  EXPECT_EQ(w.words().size(), 1u);

  const std::uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  BitReader r(bytes);
  MantissaBlockReader::Cache cache{-4, {1, 2}};
  MantissaBlockReader::read_group(cache, r, 40, 0, 7);
  cache.left = 9;
  MantissaBlockReader::read_group(cache, r, 5, 3, 1);
  MantissaBlockReader m{};
  EXPECT_EQ(m.read(r, 20), 0u);
  EXPECT_EQ(m.read(r, -1), 0u);
}

TEST(Dither, XorshiftSequence) {
  DitherGenerator seeded{1};
  EXPECT_DOUBLE_EQ(seeded.next(), (270369 / 4294967295.0 * 2 - 1) * 0.707);
  EXPECT_EQ(seeded.state, 270369u);

  DitherGenerator zero{0};
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(zero.next(), -0.707);
  EXPECT_EQ(zero.state, 0u);

  DitherGenerator d;
  EXPECT_EQ(d.state, 0x6C8E9CF7u);
  double lo = 1, hi = -1, sum = 0;
  for (int i = 0; i < 100000; ++i) {
    const double x = d.next();
    lo = std::min(lo, x);
    hi = std::max(hi, x);
    sum += x;
  }
  EXPECT_GE(lo, -0.707);
  EXPECT_LE(hi, 0.707);
  EXPECT_LT(lo, -0.7);
  EXPECT_GT(hi, 0.7);
  EXPECT_LT(std::abs(sum / 100000), 0.01);
  EXPECT_NE(d.state, 0u);
}

// Values drawn many at once, four states jumping four steps each, against
// the generator step by step: every count up to past a block's bins, seeds
// with high and low bits set and the stuck zero state, two scales.
TEST(Dither, DrawnAtOnceEqualsStepByStep) {
  for (const std::uint32_t seed : {0u, 1u, 0x6C8E9CF7u, 0x80000000u, 0xFFFFFFFFu, 0x9E3779B9u}) {
    for (const double scale : {DitherGenerator::kScale, 1.7320508075688772}) {
      for (int n = 0; n <= 300; ++n) {
        DitherGenerator one{seed};
        std::uint32_t state = seed;
        std::vector<double> drawn(static_cast<std::size_t>(n));
        foundations_detail::noise_kernels().draw(state, scale, drawn.data(), n);
        for (int i = 0; i < n; ++i) {
          one.state = a52::xorshift32(one.state);
          const double want = (one.state / 4294967295.0 * 2.0 - 1.0) * scale;
          ASSERT_EQ(std::bit_cast<std::uint64_t>(drawn[static_cast<std::size_t>(i)]), std::bit_cast<std::uint64_t>(want))
              << seed << " " << n << " " << i;
        }
        ASSERT_EQ(state, one.state) << seed << " " << n;
      }
    }
  }
}

}  // namespace
}  // namespace ac3

namespace ac3 {
namespace {

// Every code of every bap, also codes with bits above the field (which are
// ignored) and group codes past the levels: the value the definition gives.
TEST(Mantissa, DequantizeEveryCodeAsDefined) {
  const int levels[6] = {0, 3, 5, 7, 11, 15};
  const int bits[16] = {0, 0, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};
  for (int bap = 1; bap <= 15; ++bap) {
    for (std::uint32_t code = 0; code < (1u << 17); code += (bap <= 5 ? 1 : 7)) {
      double want = 0.0;
      if (bap <= 5) {
        if (code > 31) break;
        want = static_cast<double>(2 * static_cast<std::int64_t>(code) - (levels[bap] - 1)) / levels[bap];
      } else {
        const int b = bits[bap];
        const std::int64_t field = code & ((1u << b) - 1);
        const std::int64_t value = field >= (std::int64_t{1} << (b - 1)) ? field - (std::int64_t{1} << b) : field;
        want = static_cast<double>(value) / static_cast<double>(std::int64_t{1} << (b - 1));
      }
      ASSERT_EQ(dequantize_mantissa(code, bap), want) << "bap " << bap << " code " << code;
    }
  }
  EXPECT_EQ(dequantize_mantissa(5, 0), 0.0);
  EXPECT_EQ(dequantize_mantissa(5, 16), 0.0);
}

}  // namespace
}  // namespace ac3

namespace ac3 {
namespace {

// Values across the whole fixed-point range and past it, at every bap: the
// code the definition gives, symmetric and two's complement alike.
TEST(Mantissa, QuantizeAsDefinedOverTheRange) {
  const int levels[6] = {0, 3, 5, 7, 11, 15};
  const int bits[16] = {0, 0, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};
  std::vector<std::int32_t> values = {-16777216, -16777215, -1, 0, 1, 16777215, 16777216, -20000000, 30000000,
                                      std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
  for (std::int32_t v = -16777216; v < 16777216; v += 4099) values.push_back(v);
  for (int bap = -1; bap <= 17; ++bap) {
    for (const std::int32_t v : values) {
      std::uint32_t want = 0;
      if (bap >= 1 && bap <= 5) {
        const std::int64_t l = levels[bap];
        want = static_cast<std::uint32_t>(std::clamp<std::int64_t>((l * (std::int64_t{v} + (1 << 24))) >> 25, 0, l - 1));
      } else if (bap >= 6 && bap <= 15) {
        const int b = bits[bap];
        const std::int64_t q = (std::int64_t{v} + (std::int64_t{1} << (24 - b))) >> (25 - b);
        const std::int64_t limit = std::int64_t{1} << (b - 1);
        want = static_cast<std::uint32_t>(std::clamp<std::int64_t>(q, -limit, limit - 1)) & ((1u << b) - 1);
      }
      ASSERT_EQ(quantize_mantissa(v, bap), want) << "bap " << bap << " value " << v;
    }
  }
}

}  // namespace
}  // namespace ac3
