#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kestrune/ac3/exponents.hpp"

namespace ac3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

int group_size(ExpStrategy s) { return s == ExpStrategy::kD15 ? 1 : s == ExpStrategy::kD25 ? 2 : 4; }

TEST(Exponents, ToFixed25RoundsAndClamps) {
  struct Case {
    double x;
    std::int32_t want;
  };
  const Case cases[] = {
      {0.5 / 16777216.0, 1},   {-0.5 / 16777216.0, -1},  {1.0, 16777215},
      {-1.0, -16777216},       {2.0, 16777215},          {-2.0, -16777216},
      {0.25, 4194304},         {1.4 / 16777216.0, 1},    {-1.6 / 16777216.0, -2},
      {std::numeric_limits<double>::quiet_NaN(), 0},     {std::numeric_limits<double>::infinity(), 16777215},
  };
  for (const Case& c : cases) {
    std::int32_t out[1] = {12345};
    to_fixed25_block(std::span<const double>(&c.x, 1), out);
    EXPECT_EQ(out[0], c.want) << c.x;
  }
  // A short output span takes only what fits.
  const double in[3] = {0.5, 0.5, 0.5};
  std::int32_t out[3] = {7, 7, 7};
  to_fixed25_block(in, std::span<std::int32_t>(out, 2));
  EXPECT_EQ(out[1], 8388608);
  EXPECT_EQ(out[2], 7);
}

TEST(Exponents, ExtractExponents) {
  struct Case {
    std::int32_t v;
    std::uint8_t want;
  };
  const Case cases[] = {
      {0, 24},        {1, 23},       {-1, 23},       {16777215, 0}, {-8388608, 0}, {8388607, 1},
      {4096, 11},     {-4096, 11},   {4095, 12},     {std::numeric_limits<std::int32_t>::min(), 0},
  };
  for (const Case& c : cases) {
    std::uint8_t out[1] = {99};
    extract_exponents(std::span<const std::int32_t>(&c.v, 1), out);
    EXPECT_EQ(out[0], c.want) << c.v;
  }
}

// The block conversions work several values at a time with a padded tail:
// every value must come out as the definition gives it, whatever its place
// in the block and whatever the block's length.
TEST(Exponents, BlockConversionsAgreeWithTheDefinitionAtEveryPosition) {
  constexpr double kScale = 16777216.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> values = {
      0.0,          -0.0,          0.5 / kScale,          -0.5 / kScale,      0.49999999999999994 / kScale,
      1.5 / kScale, -2.5 / kScale, 16777214.5 / kScale,   16777214.4 / kScale, -16777215.5 / kScale,
      1.0,          -1.0,          0.999999,              nan,                inf,
      -inf,         1e-310,        8388607.5 / kScale,    -8388608.0 / kScale, 3.0e5,
      0.123456789,  -0.000987654,  4095.5 / kScale,
  };
  const auto fixed_of = [&](double x) -> std::int32_t {
    const double y = x * kScale;
    if (y != y) return 0;
    if (y >= 16777215.0) return 16777215;
    if (y <= -16777216.0) return -16777216;
    return static_cast<std::int32_t>(std::round(y));  // std::round takes halves away from zero
  };
  const auto exponent_of = [](std::int32_t v) -> std::uint8_t {
    if (v == 0) return 24;
    const auto magnitude = static_cast<std::uint32_t>(v < 0 ? -static_cast<std::int64_t>(v) : v);
    int zeros = 0;
    while (zeros < 32 && (magnitude & (0x80000000u >> zeros)) == 0) ++zeros;
    return static_cast<std::uint8_t>(std::max(zeros - 8, 0));
  };
  for (std::size_t length = 1; length <= values.size(); ++length) {
    for (std::size_t shift = 0; shift < values.size(); shift += 5) {
      std::vector<double> in(length);
      for (std::size_t i = 0; i < length; ++i) in[i] = values[(i + shift) % values.size()];
      std::vector<std::int32_t> fixed(length + 1, 77);
      std::vector<std::uint8_t> exps(length + 1, 99);
      to_fixed25_block(in, std::span<std::int32_t>(fixed).first(length));
      extract_exponents(std::span<const std::int32_t>(fixed).first(length), std::span<std::uint8_t>(exps).first(length));
      for (std::size_t i = 0; i < length; ++i) {
        ASSERT_EQ(fixed[i], fixed_of(in[i])) << "value " << in[i] << " at " << i << " of " << length;
        ASSERT_EQ(exps[i], exponent_of(fixed[i])) << "value " << in[i] << " at " << i << " of " << length;
      }
      EXPECT_EQ(fixed[length], 77) << "written past the span, length " << length;
      EXPECT_EQ(exps[length], 99) << "written past the span, length " << length;
    }
  }
}

TEST(Exponents, EncodeWorkedExamples) {
  struct Case {
    const char* name;
    bool coupling;
    Bytes exponents;
    ExpStrategy strategy;
    std::uint8_t first;
    Bytes codes;
  };
  Bytes d25(76, 10);
  d25[75] = 12;  // bin 75 forms the 38th group alone
  const Case cases[] = {
      // 20 is capped to 15, then lowered to 3 + 2; steps -2,0,0 and 0,0,0.
      {"lfe", false, {20, 3, 3, 3, 3, 3, 3}, ExpStrategy::kD15, 5, {12, 62}},
      // Last code: steps 0 (bins 73..74), +2 (bin 75), 0 (the filler differential).
      {"d25 n76", false, d25, ExpStrategy::kD25, 10,
       {62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 72}},
      // Reference 6 (7 with its low bit cleared), sent halved.
      {"coupling", true, Bytes(24, 7), ExpStrategy::kD45, 3, {87, 62}},
      {"coupling odd", true, Bytes(24, 24), ExpStrategy::kD15, 12, Bytes(8, 62)},
      {"coupling short", true, Bytes(11, 5), ExpStrategy::kD45, 0, {}},
  };
  for (const Case& c : cases) {
    const EncodedExponents e =
        c.coupling ? encode_coupling_exponents(c.exponents, c.strategy) : encode_exponents(c.exponents, c.strategy);
    EXPECT_EQ(e.first, c.first) << c.name;
    EXPECT_EQ(e.codes, c.codes) << c.name;
  }
}

TEST(Exponents, DecodeWorkedExamples) {
  // absexp 10, one D45 code of zero steps, output of 8: o[0] and seven group
  // writes; the five writes past the output must not land.
  Bytes buffer(16, 0xEE);
  decode_exponents(10, Bytes{62}, ExpStrategy::kD45, std::span<std::uint8_t>(buffer).first(8));
  EXPECT_EQ(buffer, (Bytes{10, 10, 10, 10, 10, 10, 10, 10, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  struct Case {
    const char* name;
    bool coupling;
    std::uint8_t first;
    Bytes codes;
    ExpStrategy strategy;
    Bytes want;  // output of 6, initially 0xEE
  };
  const Case cases[] = {
      {"no codes", false, 9, {}, ExpStrategy::kD15, {9, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"reuse", false, 9, {62}, ExpStrategy::kReuse, {9, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"coupling no codes", true, 9, {}, ExpStrategy::kD15, Bytes(6, 0xEE)},
      {"coupling reuse", true, 9, {62}, ExpStrategy::kReuse, Bytes(6, 0xEE)},
      // Steps +2, -2, -1 from 10, each written twice.
      {"d25", false, 10, {25 * 4 + 5 * 0 + 1}, ExpStrategy::kD25, {10, 12, 12, 10, 10, 9}},
      // Reference 2 x 3 = 6; steps -2, 0, +1 from o[0] on.
      {"coupling d15", true, 3, {25 * 0 + 5 * 2 + 3}, ExpStrategy::kD15, {4, 4, 5, 0xEE, 0xEE, 0xEE}},
      // A negative result wraps in 8 bits; a code above 124 decodes by the same arithmetic.
      {"wrap", false, 1, {0}, ExpStrategy::kD15, {1, 255, 253, 251, 0xEE, 0xEE}},
      {"code 255", false, 0, {255}, ExpStrategy::kD15, {0, 8, 7, 5, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) {
    Bytes out(6, 0xEE);
    if (c.coupling) {
      decode_coupling_exponents(c.first, c.codes, c.strategy, out);
    } else {
      decode_exponents(c.first, c.codes, c.strategy, out);
    }
    EXPECT_EQ(out, c.want) << c.name;
  }
  // An empty output takes nothing.
  decode_exponents(3, Bytes{62, 62}, ExpStrategy::kD15, {});
}

// Checks that decoded exponents never exceed the inputs and step by at most 2.
void expect_lowered_and_smooth(const Bytes& input, const Bytes& decoded, int from, const char* what) {
  for (int i = from; i < static_cast<int>(decoded.size()); ++i) {
    ASSERT_LE(decoded[i], input[i]) << what << " bin " << i;
    ASSERT_LE(decoded[i], 24) << what << " bin " << i;
    if (i > from) {
      ASSERT_LE(std::abs(decoded[i] - decoded[i - 1]), 2) << what << " bin " << i;
    }
  }
}

TEST(Exponents, RoundTripNeverRaisesAndStepsByTwo) {
  std::mt19937 rng(104);
  std::uniform_int_distribution<int> exp(0, 24);
  const ExpStrategy strategies[] = {ExpStrategy::kD15, ExpStrategy::kD25, ExpStrategy::kD45};
  std::vector<int> counts = {7};
  for (int k = 0; k <= 60; ++k) counts.push_back(73 + 3 * k);
  for (int trial = 0; trial < 20; ++trial) {
    for (const int n : counts) {
      for (const ExpStrategy s : strategies) {
        Bytes e(static_cast<std::size_t>(n));
        // Alternate white exponents with a smooth random walk.
        int walk = exp(rng);
        for (auto& x : e) {
          walk = std::clamp(walk + exp(rng) % 7 - 3, 0, 24);
          x = static_cast<std::uint8_t>(trial % 2 ? exp(rng) : walk);
        }
        const EncodedExponents enc = encode_exponents(e, s);
        ASSERT_LE(enc.first, 15);
        for (const auto code : enc.codes) ASSERT_LE(code, 124);
        Bytes out(static_cast<std::size_t>(n), 0xEE);
        decode_exponents(enc.first, enc.codes, s, out);
        expect_lowered_and_smooth(e, out, 0, "fbw");
      }
    }
    // Coupling: 1..18 sub-bands of 12 bins.
    for (int sub = 1; sub <= 18; ++sub) {
      const int n = 12 * sub;
      for (const ExpStrategy s : strategies) {
        Bytes e(static_cast<std::size_t>(n));
        for (auto& x : e) x = static_cast<std::uint8_t>(exp(rng));
        const EncodedExponents enc = encode_coupling_exponents(e, s);
        const int coded = static_cast<int>(enc.codes.size()) * 3 * group_size(s);
        ASSERT_EQ(coded, n / (3 * group_size(s)) * 3 * group_size(s));
        for (const auto code : enc.codes) ASSERT_LE(code, 124);
        Bytes out(static_cast<std::size_t>(coded), 0xEE);
        decode_coupling_exponents(enc.first, enc.codes, s, out);
        ASSERT_LE(std::abs(out[0] - 2 * enc.first), 2);
        expect_lowered_and_smooth(e, out, 0, "coupling");
      }
    }
  }
}

// The coders against their definition, one value at a time: each group's
// minimum (with 24), the steps limited upward then downward, the codes of
// each three steps; every count up to 256 and bytes past 24 too.
TEST(Exponents, EncodersFollowTheirDefinition) {
  auto limit = [](std::vector<int>& w, int last) {
    for (int i = 1; i <= last; ++i) w[i] = std::min(w[i], w[i - 1] + 2);
    for (int i = last - 1; i >= 0; --i) w[i] = std::min(w[i], w[i + 1] + 2);
  };
  auto codes_of = [](const std::vector<int>& w, int ngrps) {
    Bytes codes;
    for (int j = 0; j < ngrps; ++j) {
      const int a = w[3 * j], b = w[3 * j + 1], c = w[3 * j + 2], d = w[3 * j + 3];
      codes.push_back(static_cast<std::uint8_t>(25 * (b - a + 2) + 5 * (c - b + 2) + (d - c + 2)));
    }
    return codes;
  };
  std::mt19937 rng(515);
  for (int n = 1; n <= 256; ++n) {
    for (const ExpStrategy s : {ExpStrategy::kD15, ExpStrategy::kD25, ExpStrategy::kD45}) {
      const int g = group_size(s);
      Bytes e(static_cast<std::size_t>(n));
      for (auto& x : e) x = static_cast<std::uint8_t>(n % 4 == 0 ? rng() % 40 : rng() % 25);
      // Full bandwidth: bin 0 absolute (at most 15), groups over bins 1..n-1.
      const int ngrps = g == 1 ? (n - 1) / 3 : g == 2 ? (n + 2) / 6 : (n + 8) / 12;
      const int groups = (n + g - 2) / g;
      std::vector<int> w(static_cast<std::size_t>(std::max(3 * ngrps, groups) + 1), 0);
      w[0] = std::min<int>(e[0], 15);
      for (int i = 0; i < groups; ++i) {
        int m = 24;
        for (int bin = 1 + i * g; bin < std::min(1 + (i + 1) * g, n); ++bin) m = std::min<int>(m, e[static_cast<std::size_t>(bin)]);
        w[static_cast<std::size_t>(i + 1)] = m;
      }
      limit(w, groups);
      for (int i = groups + 1; i <= 3 * ngrps; ++i) w[static_cast<std::size_t>(i)] = w[static_cast<std::size_t>(groups)];
      const EncodedExponents enc = encode_exponents(e, s);
      ASSERT_EQ(enc.first, w[0]) << n << " " << g;
      ASSERT_EQ(enc.codes, codes_of(w, ngrps)) << n << " " << g;
      // Coupling: groups from bin 0, an even reference sent halved.
      const int cgrps = n / (3 * g);
      if (cgrps == 0) continue;
      std::vector<int> cw(static_cast<std::size_t>(3 * cgrps + 1), 0);
      for (int i = 1; i <= 3 * cgrps; ++i) {
        int m = 24;
        for (int k = (i - 1) * g; k < i * g; ++k) m = std::min<int>(m, e[static_cast<std::size_t>(k)]);
        cw[static_cast<std::size_t>(i)] = m;
      }
      cw[0] = cw[1] & ~1;
      limit(cw, 3 * cgrps);
      cw[0] &= ~1;
      const EncodedExponents cpl = encode_coupling_exponents(e, s);
      ASSERT_EQ(cpl.first, cw[0] / 2) << n << " " << g;
      ASSERT_EQ(cpl.codes, codes_of(cw, cgrps)) << n << " " << g;
    }
  }
}

TEST(Exponents, D15RoundTripIsExactForCodableInput) {
  // Exponents that already step by at most 2 and start at 15 or less survive
  // D15 unchanged: nothing may be lowered needlessly.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 73 + 3 * (trial % 61);
    Bytes e(static_cast<std::size_t>(n));
    int v = static_cast<int>(rng() % 16);
    for (auto& x : e) {
      x = static_cast<std::uint8_t>(v);
      v = std::clamp(v + static_cast<int>(rng() % 5) - 2, 0, 24);
    }
    const EncodedExponents enc = encode_exponents(e, ExpStrategy::kD15);
    Bytes out(static_cast<std::size_t>(n));
    decode_exponents(enc.first, enc.codes, ExpStrategy::kD15, out);
    ASSERT_EQ(out, e) << "n " << n;
  }
}

TEST(Exponents, OutOfContractInputsStayInBounds) {
  // No caller passes these; the results are unspecified but nothing may be
  // read or written outside the arrays (the sanitizer build checks).
  struct Case {
    int n;
    ExpStrategy strategy;
  };
  const Case cases[] = {
      {0, ExpStrategy::kD15},   {1, ExpStrategy::kD45},   {2, ExpStrategy::kD15},   {5, ExpStrategy::kD15},
      {6, ExpStrategy::kD25},   {9, ExpStrategy::kD45},   {254, ExpStrategy::kD15}, {300, ExpStrategy::kD25},
      {1000, ExpStrategy::kD15}, {76, ExpStrategy::kReuse}, {76, static_cast<ExpStrategy>(9)},
  };
  for (const Case& c : cases) {
    Bytes e(static_cast<std::size_t>(c.n), 30);
    const EncodedExponents a = encode_exponents(e, c.strategy);
    const EncodedExponents b = encode_coupling_exponents(e, c.strategy);
    for (const auto code : a.codes) EXPECT_LE(code, 124) << c.n;
    for (const auto code : b.codes) EXPECT_LE(code, 124) << c.n;
    if (c.strategy == ExpStrategy::kReuse) {
      EXPECT_TRUE(a.codes.empty());
      EXPECT_TRUE(b.codes.empty());
    }
  }
}

}  // namespace
}  // namespace ac3
