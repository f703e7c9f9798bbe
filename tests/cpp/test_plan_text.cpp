// The three plan texts: parsing, formatting, and parse(format(x)) == x
// outside the documented lossy cases, also under a locale whose decimal
// separator is a comma.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <unistd.h>

#include "kestrune/plan.hpp"

namespace ac3::plan {
namespace {

using eac3::VbrAverage;
using eac3::VbrConfig;
using Vbr = std::optional<VbrConfig>;

// Two empty configs match and an empty one never matches a filled one; otherwise every field is
// compared, nominal_kbps included, and the averages are compared as optional (kbps, window) pairs,
// so two configs without an average also agree.
bool same_vbr(const Vbr& a, const Vbr& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  const auto window = [](const VbrConfig& v) {
    return v.average ? std::optional{std::pair{v.average->kbps, v.average->window}} : std::nullopt;
  };
  return a->quality == b->quality && a->min_kbps == b->min_kbps && a->max_kbps == b->max_kbps &&
         a->nominal_kbps == b->nominal_kbps && window(*a) == window(*b);
}

// The marker is added because format_vbr writes no nominal rate (TheDocumentedLossyCases shows 448
// dropped), so without it two configs that differ only there would print alike in a failure
// message.
std::string show(const Vbr& v) { return v ? format_vbr(v) + (v->nominal_kbps ? "+nominal" : "") : "(empty)"; }

TEST(PlanParseChannels, Cases) {
  using namespace std::string_view_literals;
  // An empty result means the text must be refused. "L\0"sv keeps its embedded NUL, so the parser
  // sees two characters and cannot stop at the terminator.
  const std::pair<std::string_view, std::optional<std::uint16_t>> cases[] = {
      {"L,R", 0xA000},
      {"R,L", 0xA000},
      {"L,C,R,Ls,Rs,LFE", 0xF801},
      {"Lrs,Rrs", 0x0200},
      {"Rrs,Lrs", 0x0200},
      {"LFE,LFE2", 0x0003},
      {"C", 0x4000},
      {"L,C,R,Ls,Rs,Lc,Rc,Lrs,Rrs,Cs,Ts,Lsd,Rsd,Lw,Rw,Vhl,Vhr,Vhc,Lts,Rts,LFE2,LFE", 0xFFFF},
      {"Lrs", std::nullopt},      // half a pair
      {"L,Rw", std::nullopt},     // half a pair
      {"L,L", std::nullopt},      // a name twice
      {"Lrs,Rrs,Lrs", std::nullopt},
      {"L,", std::nullopt},
      {",L", std::nullopt},
      {"L,,R", std::nullopt},
      {"", std::nullopt},
      {",", std::nullopt},
      {"L, R", std::nullopt},
      {" L", std::nullopt},
      {"l,r", std::nullopt},
      {"L;R", std::nullopt},
      {"L\0"sv, std::nullopt},
  };
  // The text is printed in quotes so that empty, comma-only and white-space cases can be told
  // apart in a failure.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_channels(text), expected) << '"' << text << '"';
}

// Tokens take effect one by one, and a failure keeps the effect of every token before it:
// "cpl+none" leaves coupling on, while "none" passes only when it stands alone. A number that
// fails, as in "numblkscod:4", still leaves -1 in its field.
TEST(PlanParseTools, AppliesTokensUpToTheFirstFailure) {
  using Edit = std::function<void(Tools&)>;
  struct Case {
    std::string_view text;
    bool ok;
    Edit edit;  // what the parse is to leave, from a default record
  };
  // Numbers are plain decimal digits: "cpl:007" gives 7, while a sign, a space, 16 or 4294967296
  // is refused rather than wrapped. Later tokens win, so "nofastmdct+fastmdct" ends at the default
  // record.
  const Case cases[] = {
      {"", true, [](Tools&) {}},
      {"none", true, [](Tools&) {}},
      {"none+cpl", false, [](Tools&) {}},
      {"cpl+none", false, [](Tools& t) { t.coupling = true; }},
      {"cpl:15", true, [](Tools& t) { t.coupling = true, t.cplbegf = 15; }},
      {"cpl:007", true, [](Tools& t) { t.coupling = true, t.cplbegf = 7; }},
      {"cpl:16", false, [](Tools& t) { t.coupling = true; }},
      {"cpl:-1", false, [](Tools& t) { t.coupling = true; }},
      {"cpl:+5", false, [](Tools& t) { t.coupling = true; }},
      {"cpl: 5", false, [](Tools& t) { t.coupling = true; }},
      {"cpl:4294967296", false, [](Tools& t) { t.coupling = true; }},
      {"cpl+", false, [](Tools&) {}},
      {"aht+cpl+", false, [](Tools& t) { t.aht = true; }},
      {"+cpl", false, [](Tools&) {}},
      {"cpl++aht", false, [](Tools& t) { t.coupling = true; }},
      {"Cpl", false, [](Tools&) {}},
      {"all+noatten", true, [](Tools& t) { t.coupling = t.spx = t.aht = true, t.spx_atten = false; }},
      {"aht:", false, [](Tools& t) { t.aht = true; }},
      {"aht:3", true, [](Tools& t) { t.aht = true, t.gaqmod = 3; }},
      {"spx:7+atten:31", true, [](Tools& t) { t.spx = true, t.spxbegf = 7, t.spxattencod = 31; }},
      {"spx:8", false, [](Tools& t) { t.spx = true; }},
      {"atten:32", false, [](Tools&) {}},
      {"numblkscod:0", true, [](Tools& t) { t.numblkscod = 0; }},
      {"numblkscod:4", false, [](Tools& t) { t.numblkscod = -1; }},
      {"auto+ecpl+tpn+nofastmdct+nodither",
       true, [](Tools& t) { t.auto_tools = t.enhanced = t.transient_prenoise = true, t.fast_mdct = t.dither = false; }},
      {"nofastmdct+fastmdct", true, [](Tools&) {}},
  };
  // Both records start at their defaults, so the comparison shows any field the parse set that the
  // edit did not expect.
  for (const Case& c : cases) {
    Tools parsed;
    Tools expected;
    c.edit(expected);
    EXPECT_EQ(parse_tools(c.text, parsed), c.ok) << c.text;
    EXPECT_EQ(parsed, expected) << c.text << " -> " << format_tools(parsed);
  }
}

TEST(PlanParseTools, AFailingNumberOverwritesAnEarlierOne) {
  Tools tools;
  ASSERT_TRUE(parse_tools("cpl:3+aht:2", tools));
  // The refused 99 does not leave the earlier 3 in cplbegf: the field ends at -1, while fields no
  // token in this text names keep their values.
  EXPECT_FALSE(parse_tools("cpl:99", tools));
  EXPECT_EQ(tools.cplbegf, -1);
  EXPECT_EQ(tools.gaqmod, 2);  // untouched by the later text
}

TEST(PlanParseVbr, Cases) {
  // Builds a quality config with optional limits; nominal rate and average stay empty, as every
  // successful parse leaves them.
  const auto q = [](double quality, std::optional<std::uint32_t> min = {}, std::optional<std::uint32_t> max = {}) {
    return Vbr{VbrConfig{quality, min, max, std::nullopt, std::nullopt}};
  };
  const auto avg = [](std::uint32_t kbps, std::uint32_t window, std::optional<std::uint32_t> min = {},
                      std::optional<std::uint32_t> max = {}) {
    // A parsed average comes back with quality 0.5 and not the sentinel's 0.25, so the parser
    // writes a whole fresh config instead of patching the old one.
    return Vbr{VbrConfig{0.5, min, max, std::nullopt, VbrAverage{kbps, window}}};
  };
  struct Case {
    std::string_view text;
    bool ok;
    Vbr expected;  // on success
  };
  // Rules shown here: an average defaults to a window of 32, a later min or max replaces an
  // earlier one, a second avg is refused, min may not exceed the average nor max fall below it,
  // and quality must be a finite decimal from 0 to 1.
  const Case cases[] = {
      {"", true, std::nullopt},
      {"off", true, std::nullopt},
      {"avg:300", true, avg(300, 32)},
      {"avg:300,win:16,min:200,max:400", true, avg(300, 16, 200, 400)},
      {"avg:300,max:500,max:400", true, avg(300, 32, std::nullopt, 400)},
      {"avg:300,min:300,max:300", true, avg(300, 32, 300, 300)},
      {"avg:4294967295", true, avg(4294967295u, 32)},
      {"q:0.7,min:96", true, q(0.7, 96)},
      {"q:0.5,", true, q(0.5)},
      {"q:1", true, q(1.0)},
      {"q:0", true, q(0.0)},
      {"q:1e-1", true, q(0.1)},
      {"q:.25", true, q(0.25)},
      {"q:+0.5", true, q(0.5)},
      {"q:0.5,max:640,min:96", true, q(0.5, 96, 640)},
      {"win:16,avg:300", false, {}},
      {"avg:300,win:0", false, {}},
      {"avg:0", false, {}},
      {"avg:4294967296", false, {}},
      {"avg:300,", false, {}},
      {"avg:300,avg:200", false, {}},
      {"avg:300,min:400", false, {}},
      {"avg:300,max:299", false, {}},
      {"avg:300,,max:400", false, {}},
      {"avg:300,foo:1", false, {}},
      {"avg:300,min:", false, {}},
      {"min:96", false, {}},
      {"on", false, {}},
      {"q:1.5", false, {}},
      {"q:-0.1", false, {}},
      {"q:nan", false, {}},
      {"q:inf", false, {}},
      {"q:", false, {}},
      {"q:,min:96", false, {}},
      {"q:0.5,avg:300", false, {}},
      {"q:0.5,win:16", false, {}},
      {"q:0.5,min:500,max:400", false, {}},
      {"q:0.5,min:96,", false, {}},
      {"q:0.5,,", false, {}},
      {"q:0.5,mi", false, {}},
      {"q: 0.5", false, {}},       // leading white space is not a number here
      {"q:0.5 ", false, {}},
      {"q:0x1p-1", false, {}},     // nor is a hexadecimal float
      {"q:0,5", false, {}},        // "5" is no item
      {"q:1e-400", false, {}},     // out of range
      {"q:++0.5", false, {}},
      {"q:+-0.5", false, {}},
  };
  // Every field is non-empty and unlike any expected value, so a failed parse that wrote anything,
  // or a successful one that kept a stale field such as nominal 3, shows up.
  const Vbr sentinel = VbrConfig{0.25, 1, 2, 3, VbrAverage{4, 5}};
  for (const Case& c : cases) {
    Vbr vbr = sentinel;
    EXPECT_EQ(parse_vbr(c.text, vbr), c.ok) << c.text;
    // A refused text must leave the config exactly as it was.
    const Vbr& expected = c.ok ? c.expected : sentinel;
    EXPECT_TRUE(same_vbr(vbr, expected)) << c.text << " gave " << show(vbr);
  }
}

// Names come out in one fixed order whatever the bit order: 0x0003 prints as "LFE2,LFE", and 0
// prints as the empty text.
TEST(PlanFormat, Channels) {
  EXPECT_EQ(format_channels(0xF801), "L,C,R,Ls,Rs,LFE");
  EXPECT_EQ(format_channels(0x0003), "LFE2,LFE");
  EXPECT_EQ(format_channels(0x0000), "");
  EXPECT_EQ(format_channels(0x0600), "Lc,Rc,Lrs,Rrs");
  EXPECT_EQ(format_channels(0xFFFF), "L,C,R,Ls,Rs,Lc,Rc,Lrs,Rrs,Cs,Ts,Lsd,Rsd,Lw,Rw,Vhl,Vhr,Vhc,Lts,Rts,LFE2,LFE");
  // Word 0 is left out because its empty text is refused by parse_channels. ASSERT stops at the
  // first bad word instead of reporting thousands.
  for (unsigned word = 1; word <= 0xFFFF; ++word)
    ASSERT_EQ(parse_channels(format_channels(static_cast<std::uint16_t>(word))), word);
}

TEST(PlanFormat, Tools) {
  using Edit = std::function<void(Tools&)>;
  // A field is written only when its tool is on: cplbegf without coupling, ecpl without cpl and
  // atten codes without spx all print "none". Under auto only the numbers and the nofastmdct,
  // nodither and numblkscod tokens are written, never the tool flags.
  const std::pair<Edit, std::string_view> cases[] = {
      {[](Tools&) {}, "none"},
      {[](Tools& t) { t.dither = false; }, "nodither"},
      {[](Tools& t) { t.coupling = true, t.cplbegf = 5, t.enhanced = true; }, "cpl:5+ecpl"},
      {[](Tools& t) { t.enhanced = true; }, "none"},
      {[](Tools& t) { t.cplbegf = 5, t.spxbegf = 2, t.gaqmod = 1, t.spx_atten = false; }, "none"},
      {[](Tools& t) { t.spx = true; }, "spx"},
      {[](Tools& t) { t.spx = true, t.spx_atten = false, t.spxattencod = 9; }, "spx+noatten"},
      {[](Tools& t) { t.spx = true, t.spxattencod = 12; }, "spx+atten:12"},
      {[](Tools& t) { t.numblkscod = 0; }, "numblkscod:0"},
      {[](Tools& t) { t.numblkscod = -2; }, "numblkscod:-2"},
      {[](Tools& t) { t.perceptual_search = 2, t.fgaincod = 4, t.fast_mdct = true; }, "none"},
      {[](Tools& t) {
         t.coupling = t.enhanced = t.spx = t.aht = t.transient_prenoise = true;
         t.spxbegf = 3, t.spxattencod = 5, t.gaqmod = 2, t.numblkscod = 1, t.fast_mdct = t.dither = false;
       },
       "cpl+ecpl+spx:3+atten:5+aht:2+tpn+numblkscod:1+nofastmdct+nodither"},
      {[](Tools& t) { t.auto_tools = true; }, "auto"},
      {[](Tools& t) { t.auto_tools = true, t.cplbegf = 7; }, "auto+cpl:7"},
      {[](Tools& t) {
         t.auto_tools = t.coupling = t.enhanced = t.spx = t.aht = t.transient_prenoise = true;
         t.spx_atten = false, t.spxattencod = 4;
       },
       "auto"},
      {[](Tools& t) {
         t.auto_tools = true;
         t.cplbegf = 1, t.spxbegf = 2, t.gaqmod = 3, t.numblkscod = 2, t.fast_mdct = t.dither = false;
       },
       "auto+cpl:1+spx:2+aht:3+numblkscod:2+nofastmdct+nodither"},
  };
  for (const auto& [edit, text] : cases) {
    Tools tools;
    edit(tools);
    EXPECT_EQ(format_tools(tools), text);
  }
}

TEST(PlanFormat, TheDocumentedLossyCases) {
  // Parsing "auto+cpl:7" turns coupling on.
  Tools tools;
  tools.auto_tools = true;
  tools.cplbegf = 7;
  Tools back;
  // The record had coupling off, yet "auto+cpl:7" parses back with it on, so this record cannot
  // round-trip.
  ASSERT_TRUE(parse_tools(format_tools(tools), back));
  EXPECT_TRUE(back.coupling);
  // An average drops the quality; six decimals round it.
  EXPECT_EQ(format_vbr(VbrConfig{0.9, {}, {}, {}, VbrAverage{300, 32}}), "avg:300,win:32");
  // 0.1234567 rounds to six decimals as 0.123457, and the nominal 448 below is not written at all.
  EXPECT_EQ(format_vbr(VbrConfig{0.1234567, {}, {}, {}, {}}), "q:0.123457");
  EXPECT_EQ(format_vbr(VbrConfig{0.5, {}, {}, 448, {}}), "q:0.500000");
}

TEST(PlanFormat, Vbr) {
  Vbr vbr;
  EXPECT_EQ(format_vbr(vbr), "off");
  ASSERT_TRUE(parse_vbr("avg:300", vbr));
  EXPECT_EQ(format_vbr(vbr), "avg:300,win:32");
  ASSERT_TRUE(parse_vbr("q:0.7,max:640", vbr));
  EXPECT_EQ(format_vbr(vbr), "q:0.700000,max:640");
  // Limits print after the average, in min then max order, and the largest 32-bit value prints in
  // full.
  EXPECT_EQ(format_vbr(VbrConfig{0.5, 96, 4294967295u, {}, VbrAverage{200, 7}}), "avg:200,win:7,min:96,max:4294967295");
  EXPECT_EQ(format_vbr(VbrConfig{1.0, 96, {}, {}, {}}), "q:1.000000,min:96");
  // A record the parser refuses still formats, the widest double included.
  EXPECT_EQ(format_vbr(VbrConfig{-0.25, 0, {}, {}, {}}), "q:-0.250000,min:0");
  const std::string widest = format_vbr(VbrConfig{-std::numeric_limits<double>::max(), {}, {}, {}, {}});
  // Two for "q:", one for the sign, the 309 integer digits of the largest double and seven for
  // ".000000", so the formatter never cuts a long number short.
  EXPECT_EQ(widest.size(), 2u + 1u + 309u + 7u);
  EXPECT_TRUE(widest.starts_with("q:-17976931348623157")) << widest;
  EXPECT_TRUE(widest.ends_with(".000000")) << widest;
}

// Records that format without loss: every combination the formatter writes
// in full, with the fields it leaves unwritten at their defaults.
Tools random_tools(std::mt19937& rng) {
  // coin takes the low bit of each draw; code gives -1, meaning no number, half the time,
  // otherwise a value from 0 to max inclusive.
  const auto coin = [&] { return (rng() & 1) != 0; };
  const auto code = [&](int max) { return coin() ? -1 : static_cast<std::int32_t>(rng() % (max + 1)); };
  Tools t;
  // Only 0 to 3 are drawn, since numblkscod:4 is refused by the parser.
  t.numblkscod = static_cast<std::int32_t>(rng() % 4);
  t.fast_mdct = coin();
  t.dither = coin();
  // Under auto the parser turns a tool on exactly when its number is given, so the flags are set
  // from the codes; enhanced, TPN and attenuation stay at their defaults because auto never writes
  // them.
  if (coin()) {
    t.auto_tools = true;
    t.cplbegf = code(15);
    t.spxbegf = code(7);
    t.gaqmod = code(3);
    t.coupling = t.cplbegf >= 0;  // what "cpl:N" turns on
    t.spx = t.spxbegf >= 0;
    t.aht = t.gaqmod >= 0;
    return t;
  }
  if (coin()) {
    t.coupling = true;
    t.cplbegf = code(15);
    t.enhanced = coin();
  }
  if (coin()) {
    t.spx = true;
    t.spxbegf = code(7);
    t.spx_atten = coin();
    // An atten code is drawn only with attenuation on, since the formatter writes it only then.
    if (t.spx_atten) t.spxattencod = code(31);
  }
  if (coin()) {
    t.aht = true;
    t.gaqmod = code(3);
  }
  t.transient_prenoise = coin();
  return t;
}

Vbr random_vbr(std::mt19937& rng) {
  // One config in eight is empty, to cover the "off" text.
  if (rng() % 8 == 0) return std::nullopt;
  // Rates run from 1 to 2000 and are never 0, which avg:0 would need.
  const auto rate = [&] { return 1 + static_cast<std::uint32_t>(rng() % 2000); };
  VbrConfig v;
  std::uint32_t low = rate(), high = rate();
  // Sorting the pair keeps min at or below max, as the parser requires.
  if (high < low) std::swap(low, high);
  if (rng() & 1) {
    // The midpoint lies between the limits, so min ≤ average ≤ max always holds: low 100 and high
    // 301 give 200.
    const std::uint32_t average = low + (high - low) / 2;
    v.average = VbrAverage{average, 1 + static_cast<std::uint32_t>(rng() % 128)};
  } else {
    v.quality = static_cast<double>(rng() % 1000001) / 1e6;  // six decimals
  }
  // The average branch leaves quality at the VbrConfig default, which must match what the parse of
  // an average text gives back for same_vbr to agree.
  if (rng() & 1) v.min_kbps = low;
  if (rng() & 1) v.max_kbps = high;
  return v;
}

void expect_texts_round_trip(unsigned seed) {
  // Each of the 3000 rounds draws a tools record, a VBR config and a channel word from one
  // generator, so one seed fixes the whole sequence.
  std::mt19937 rng(seed);
  for (int i = 0; i < 3000; ++i) {
    const Tools tools = random_tools(rng);
    Tools tools_back;
    ASSERT_TRUE(parse_tools(format_tools(tools), tools_back)) << format_tools(tools);
    ASSERT_EQ(tools_back, tools) << format_tools(tools) << " came back as " << format_tools(tools_back);

    const Vbr vbr = random_vbr(rng);
    // The target starts filled, so parsing "off" must empty it and every other text must overwrite
    // all of its fields.
    Vbr vbr_back = VbrConfig{0.125, 1, 1, 1, {}};
    ASSERT_TRUE(parse_vbr(format_vbr(vbr), vbr_back)) << format_vbr(vbr);
    ASSERT_TRUE(same_vbr(vbr_back, vbr)) << format_vbr(vbr) << " came back as " << show(vbr_back);

    // The draw runs from 1 to 0xFFFF, skipping the word 0, whose empty text does not parse.
    const auto word = static_cast<std::uint16_t>(1 + rng() % 0xFFFF);
    ASSERT_EQ(parse_channels(format_channels(word)), word);
  }
  // Fixed texts that name a quality.
  Vbr vbr;
  ASSERT_TRUE(parse_vbr("q:0.7,min:96", vbr));
  // Exact equality: the parsed text must give the same double as the literal 0.7.
  EXPECT_EQ(vbr->quality, 0.7);
  EXPECT_EQ(format_vbr(vbr), "q:0.700000,min:96");
}

// A fixed seed lets any failure be replayed.
TEST(PlanTextRoundTrip, ParseOfFormatGivesTheRecordBack) { expect_texts_round_trip(20261214); }

// A locale whose decimal separator is a comma, for the lifetime of the
// object: an installed one, else one generated into a temporary directory
// and reached through LOCPATH.
class CommaLocale {
 public:
  CommaLocale() {
    // The name is copied into a string because later setlocale calls may overwrite the buffer it
    // returns.
    previous_ = std::setlocale(LC_ALL, nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
      if (use(name)) return;
    }
    // The process id keeps simultaneous test runs from sharing or deleting one another's
    // directory.
    dir_ = std::filesystem::temp_directory_path() / ("kestrune_locale_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (dir_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // If localedef fails, the constructor returns with active_ still false, and the test skips.
    if (std::system(command.c_str()) != 0) return;
    ::setenv("LOCPATH", dir_.c_str(), 1);
    use("de_DE.UTF-8");
  }
  // Restores the saved locale before LOCPATH is removed, and removes the directory with an
  // error_code so the destructor cannot throw.
  ~CommaLocale() {
    std::setlocale(LC_ALL, previous_.c_str());
    if (!dir_.empty()) {
      ::unsetenv("LOCPATH");
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  bool active() const { return active_; }

 private:
  // A locale that can be set but uses another separator is undone at once, so only a comma locale
  // stays in effect.
  bool use(const char* name) {
    if (std::setlocale(LC_ALL, name) == nullptr) return false;
    active_ = std::string_view{std::localeconv()->decimal_point} == ",";
    if (!active_) std::setlocale(LC_ALL, previous_.c_str());
    return active_;
  }

  std::string previous_;
  std::filesystem::path dir_;
  bool active_ = false;
};

TEST(PlanTextRoundTrip, ACommaDecimalLocaleChangesNothing) {
  const CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a comma decimal separator could be set";
  // The C library now reads "0.5" as 0 and writes 0,5.
  ASSERT_EQ(std::strtod("0.5", nullptr), 0.0);
  expect_texts_round_trip(7);
  EXPECT_EQ(format_vbr(VbrConfig{0.25, {}, {}, {}, {}}), "q:0.250000");
  Vbr vbr;
  // Under this locale "0,5" is still split at the comma, and the refusal leaves the empty config
  // empty.
  EXPECT_FALSE(parse_vbr("q:0,5", vbr));
  EXPECT_FALSE(vbr.has_value());
}

}  // namespace
}  // namespace ac3::plan
