// Bounded, deterministic fuzzing of the three plan text parsers: mutated and
// random texts must never be read outside their bytes, a failure must leave
// what the parser promises untouched, and what a parser accepts must format
// to a text it accepts again with the same meaning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/plan.hpp"

namespace ac3::plan {
namespace {

constexpr int kIterations = 20000;

// Texts the parsers accept, and their fragments.
const std::vector<std::string> kSeeds = {
    "L,C,R,Ls,Rs,LFE", "Lrs,Rrs", "LFE2,LFE", "Vhl,Vhr,Lts,Rts", "L,R,Lw,Rw,Ts,Cs", "cpl:15+ecpl+spx:3+atten:7",
    "auto+cpl:7+spx:2+aht:1+numblkscod:0+nofastmdct+nodither", "all+noatten+tpn", "none", "fastmdct",
    "avg:300,win:16,min:200,max:400", "q:0.7,min:96,max:640", "q:1e-3,", "off", "q:.5", "avg:4294967295",
};
const std::vector<std::string> kFragments = {
    ",", "+", ":", "L", "R", "Lrs", "LFE", "cpl", "cpl:", "aht:", "spx:", "numblkscod:", "avg:", "win:", "min:",
    "max:", "q:", "0", "9", "15", "4294967296", "-", ".", "e", "e-400", "nan", "inf", "0x1p-1", " ", "\t", "none",
    "off", std::string(1, '\0'), "\xC3\xA9",
};

std::string mutate(std::string text, std::mt19937& rng) {
  const auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 5) {
      case 0:
        if (!text.empty()) text[pick(text.size())] = static_cast<char>(rng());
        break;
      case 1: text.insert(pick(text.size() + 1), kFragments[pick(kFragments.size())]); break;
      case 2:
        if (!text.empty()) text.erase(pick(text.size()), 1 + pick(4));
        break;
      case 3: text.resize(pick(text.size() + 1)); break;
      case 4: text += kSeeds[pick(kSeeds.size())]; break;
    }
  }
  return text;
}

std::string random_text(std::mt19937& rng) {
  std::string text;
  const int fragments = static_cast<int>(rng() % 8);
  for (int i = 0; i < fragments; ++i) text += kFragments[rng() % kFragments.size()];
  return text;
}

// Each check tells whether the parser accepted the text.
bool check_channels(std::string_view text) {
  const std::optional<std::uint16_t> word = parse_channels(text);
  if (!word) return false;
  EXPECT_NE(*word, 0);
  const std::string formatted = format_channels(*word);
  EXPECT_EQ(parse_channels(formatted), word) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), ','), std::count(formatted.begin(), formatted.end(), ','));
  return true;
}

bool check_tools(std::string_view text) {
  Tools tools;
  if (!parse_tools(text, tools)) return false;
  EXPECT_GE(tools.numblkscod, 0);
  EXPECT_LE(tools.numblkscod, 3);
  const std::string formatted = format_tools(tools);
  Tools again;
  EXPECT_TRUE(parse_tools(formatted, again)) << text << " -> " << formatted;
  EXPECT_EQ(format_tools(again), formatted) << text;
  return true;
}

bool check_vbr(std::string_view text) {
  const std::optional<eac3::VbrConfig> sentinel = eac3::VbrConfig{0.125, 7, 9, 8, eac3::VbrAverage{8, 3}};
  std::optional<eac3::VbrConfig> vbr = sentinel;
  if (!parse_vbr(text, vbr)) {
    EXPECT_TRUE(vbr.has_value());
    EXPECT_EQ(format_vbr(vbr), format_vbr(sentinel)) << text;
    EXPECT_EQ(vbr->nominal_kbps, 8u);
    return false;
  }
  if (!vbr) return true;
  EXPECT_GE(vbr->quality, 0.0);
  EXPECT_LE(vbr->quality, 1.0);
  EXPECT_FALSE(vbr->nominal_kbps.has_value());
  const std::string formatted = format_vbr(vbr);
  std::optional<eac3::VbrConfig> again;
  EXPECT_TRUE(parse_vbr(formatted, again)) << text << " -> " << formatted;
  EXPECT_EQ(format_vbr(again), formatted) << text;
  return true;
}

TEST(PlanTextFuzz, ParsersHoldTogether) {
  std::mt19937 rng(0x6b657374);
  int accepted[3] = {};
  for (int i = 0; i < kIterations; ++i) {
    const std::string text = (i % 3 == 0) ? random_text(rng) : mutate(kSeeds[rng() % kSeeds.size()], rng);
    // Copied into a buffer of exactly its size, so a read past the end is
    // caught by the sanitizers.
    const std::vector<char> exact(text.begin(), text.end());
    const std::string_view view(exact.data(), exact.size());
    accepted[0] += check_channels(view);
    accepted[1] += check_tools(view);
    accepted[2] += check_vbr(view);
    if (HasFailure()) return;
  }
  // The mutations keep enough texts valid to reach past the first checks.
  for (const int count : accepted) EXPECT_GT(count, kIterations / 100);
}

}  // namespace
}  // namespace ac3::plan
