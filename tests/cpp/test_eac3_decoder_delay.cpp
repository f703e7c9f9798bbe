// The E-AC-3 decoder's one-frame delay on streams of every kind it meets:
// once a row holds a substream back, AC-3 syncframes, frames without the
// pre-noise flag and concealment substitutes queue behind it, so every path
// returns the stream in the order it came, nothing lost or repeated, and
// latency_samples says after each call how much it has taken in and not
// returned. The reference is the same stream with the flag cleared, which
// the decoder never holds back: the flag alone, with no channel location,
// changes no sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <numeric>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "ac3_test_frames.hpp"
#include "eac3_test_frames.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"

namespace ac3 {
namespace {

using test::Eac3FrameSpec;
using Bytes = std::vector<std::uint8_t>;
using Pcm = std::vector<std::vector<float>>;

std::span<const std::byte> view(const Bytes& b) { return {reinterpret_cast<const std::byte*>(b.data()), b.size()}; }

// One syncframe of a script: "P<n>" an E-AC-3 2/0 substream of n blocks
// with the pre-noise flag, "E<n>" one without it, "A" an AC-3 2/0
// syncframe, "X" a six-block E-AC-3 substream whose CRC fails. A "+" after
// a token adds a dependent substream to its unit (with the flag when the
// token is P), a "!" one whose CRC fails; "D" is a unit of a lone
// dependent with the flag.
struct Token {
  char kind = 'E';
  unsigned numblkscod = 3;
  bool dependent = false;
  bool damaged_dependent = false;
};

std::vector<Token> parse(const std::string& script) {
  std::vector<Token> tokens;
  std::istringstream in(script);
  std::string word;
  while (in >> word) {
    Token t;
    t.kind = word[0];
    if (word.size() > 1 && word[1] >= '0' && word[1] <= '9') {
      const int blocks = word[1] - '0';
      t.numblkscod = blocks == 6 ? 3u : static_cast<unsigned>(blocks - 1);
    }
    t.dependent = word.back() == '+' || word.back() == '!';
    t.damaged_dependent = word.back() == '!';
    tokens.push_back(t);
  }
  return tokens;
}

int samples_of(const Token& t) { return t.kind == 'A' ? 1536 : 256 * (t.numblkscod == 3 ? 6 : int(t.numblkscod) + 1); }

Eac3FrameSpec eac3_spec(unsigned numblkscod, std::uint32_t seed, bool flag) {
  Eac3FrameSpec s = test::undithered_stereo(numblkscod, seed);
  s.transproce = flag;
  return s;
}

// The units of a script, each a list of syncframes; `flagged` false clears
// every pre-noise flag.
std::vector<std::vector<Bytes>> units_of(const std::vector<Token>& script, bool flagged) {
  std::vector<std::vector<Bytes>> units;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const Token& t = script[i];
    const auto seed = static_cast<std::uint32_t>(100 + 7 * i);
    const bool flag = flagged && (t.kind == 'P' || t.kind == 'D');
    std::vector<Bytes> unit;
    if (t.kind == 'A') {
      test::Ac3FrameSpec a;
      a.mantissa_seed = seed;
      unit.push_back(test::build_filled_ac3_frame(a).bytes);
    } else if (t.kind != 'D') {
      Bytes bytes = test::write_eac3_frame(eac3_spec(t.kind == 'X' ? 3u : t.numblkscod, seed, flag)).bytes;
      if (t.kind == 'X') bytes[40] ^= 0x10;
      unit.push_back(std::move(bytes));
    }
    if (t.dependent || t.kind == 'D') {
      // Lrs/Rrs beside the lead's pair, of the lead's length.
      Eac3FrameSpec d = eac3_spec(t.kind == 'A' || t.kind == 'D' ? 3u : t.numblkscod, seed + 1, flag);
      d.strmtyp = 1;
      d.chanmap = 0x0200;
      d.compr = 0;
      Bytes bytes = test::write_eac3_frame(d).bytes;
      if (t.damaged_dependent) bytes[40] ^= 0x10;
      unit.push_back(std::move(bytes));
    }
    units.push_back(std::move(unit));
  }
  return units;
}

enum class Path { kSubstreams, kUnits, kUnitsInto };

const char* name_of(Path p) {
  return p == Path::kSubstreams ? "decode_substream" : p == Path::kUnits ? "decode_access_unit" : "decode_access_unit_into";
}

bool is_error(const std::string& outcome) { return outcome != "out" && outcome != "none"; }

// What a decoder returns for a script, call by call.
struct Decoded {
  // Per row (the substream path's lead and dependent rows; one for units):
  // each returned substream's or unit's channels in order, then flush's.
  std::array<std::vector<float>, 2> pcm;
  std::vector<std::string> outcomes;  // per call: "out", "none" or the error
  std::vector<int> rows;              // per call
  std::vector<int> latency;           // latency_samples after each call
  std::size_t flushed = 0;
};

void append(std::vector<float>& to, const Pcm& channels) {
  for (const auto& channel : channels) to.insert(to.end(), channel.begin(), channel.end());
}

Decoded run(const std::vector<std::vector<Bytes>>& units, Path path, const DecoderConfig& config) {
  Decoded r;
  Eac3Decoder decoder(config);
  Pcm buffers(8, std::vector<float>(1536));
  const std::vector<std::span<float>> spans(buffers.begin(), buffers.end());
  const auto note = [&](const std::string& outcome, int row) {
    r.outcomes.push_back(outcome);
    r.rows.push_back(row);
    r.latency.push_back(decoder.latency_samples());
  };
  for (const std::vector<Bytes>& unit : units) {
    if (path == Path::kSubstreams) {
      for (const Bytes& frame : unit) {
        const auto got = decoder.decode_substream(view(frame));
        // A frame's row: its stream type (byte 2's top bits; 0 for AC-3).
        const int row = frame[5] >> 3 > 10 && (frame[2] >> 6) == 1 ? 1 : 0;
        if (got && *got) append(r.pcm[static_cast<std::size_t>(row)], (*got)->channels);
        note(!got ? std::string(describe(got.error())) : *got ? "out" : "none", row);
      }
      continue;
    }
    Bytes joined;
    for (const Bytes& frame : unit) joined.insert(joined.end(), frame.begin(), frame.end());
    const auto got = path == Path::kUnits ? decoder.decode_access_unit(view(joined))
                                          : decoder.decode_access_unit_into(view(joined), spans);
    if (got && *got) {
      const DecodedAccessUnit& u = **got;
      if (path == Path::kUnits) {
        append(r.pcm[0], u.channels);
      } else {
        const auto samples = static_cast<std::ptrdiff_t>(u.numblkscod == 3 ? 1536 : 256 * (u.numblkscod + 1));
        for (int c = 0; c < u.layout.count; ++c)
          r.pcm[0].insert(r.pcm[0].end(), buffers[static_cast<std::size_t>(c)].begin(),
                          buffers[static_cast<std::size_t>(c)].begin() + samples);
      }
    }
    note(!got ? std::string(describe(got.error())) : *got ? "out" : "none", 0);
  }
  // flush gives each unit's substreams in the order they came.
  for (DecodedSubstream& s : decoder.flush()) {
    const int row = path == Path::kSubstreams && s.strmtyp == eac3::StreamType::kDependent ? 1 : 0;
    append(r.pcm[static_cast<std::size_t>(row)], s.channels);
    ++r.flushed;
  }
  EXPECT_EQ(decoder.latency_samples(), 0);
  EXPECT_TRUE(decoder.flush().empty());
  return r;
}

// The samples of each call's frame (its unit's, on the unit paths).
std::vector<int> call_samples(const std::vector<Token>& tokens, const std::vector<std::vector<Bytes>>& units, Path path) {
  std::vector<int> samples;
  for (std::size_t u = 0; u < tokens.size(); ++u) {
    const std::size_t calls = path == Path::kSubstreams ? units[u].size() : 1;
    for (std::size_t k = 0; k < calls; ++k) samples.push_back(samples_of(tokens[u]));
  }
  return samples;
}

// One stream (`script` names it) through every path, concealment and
// output; the calls it checked.
std::size_t check_stream(const std::string& script, const std::vector<Token>& tokens) {
  std::size_t checked_calls = 0;
  const auto flagged = units_of(tokens, true);
  const auto plain = units_of(tokens, false);
  for (std::uint8_t concealment : {0, 1, 2}) {
    for (bool dialnorm : {false, true}) {
      DecoderConfig config;
      config.concealment = concealment;
      config.output.apply_dialnorm = dialnorm;
      for (Path path : {Path::kSubstreams, Path::kUnits, Path::kUnitsInto}) {
        SCOPED_TRACE(script + ", concealment " + std::to_string(concealment) + (dialnorm ? ", dialnorm, " : ", ") +
                     name_of(path));
        const Decoded want = run(plain, path, config);
        const Decoded got = run(flagged, path, config);
        // The reference holds nothing back.
        EXPECT_EQ(want.flushed, 0u);
        EXPECT_EQ(want.latency, std::vector<int>(want.latency.size(), 0));
        // A call refused without the flag is refused with it, and only such a call.
        EXPECT_EQ(got.outcomes.size(), want.outcomes.size());
        if (got.outcomes.size() != want.outcomes.size()) continue;
        for (std::size_t i = 0; i < got.outcomes.size(); ++i) {
          if (is_error(got.outcomes[i]) || is_error(want.outcomes[i])) {
            EXPECT_EQ(got.outcomes[i], want.outcomes[i]) << "call " << i;
          }
        }
        // Every row's audio, returned then flushed, is the reference's.
        EXPECT_TRUE(got.pcm[0] == want.pcm[0]);
        EXPECT_TRUE(got.pcm[1] == want.pcm[1]);
        // After each call, what the decoder took in and has not returned.
        const std::vector<int> samples = call_samples(tokens, flagged, path);
        std::array<std::deque<int>, 2> waiting;
        for (std::size_t i = 0; i < got.outcomes.size(); ++i) {
          auto& row = waiting[static_cast<std::size_t>(got.rows[i])];
          if (!is_error(got.outcomes[i])) row.push_back(samples[i]);
          if (got.outcomes[i] == "out") row.pop_front();
          int most = 0;
          for (const auto& w : waiting) most = std::max(most, std::accumulate(w.begin(), w.end(), 0));
          EXPECT_EQ(got.latency[i], most) << "call " << i;
        }
        checked_calls += got.outcomes.size();
      }
    }
  }
  return checked_calls;
}

TEST(Eac3DecoderDelay, EveryPathKeepsTheStreamInOrderAndSaysWhatItHolds) {
  const std::vector<std::string> scripts = {
      "P6 P6 P6 P6 A A A A",          // pre-noise, then AC-3
      "P6 P6 A A P6 P6 A A",          // alternating two and two
      "A P6 A E6 A P6 E6 A",          // AC-3 among E-AC-3 with and without the flag
      "P6 E6 E6 E6",                  // the flag switched off: the row stays a frame late
      "E6 E6 P6 E6 P6",               // switched on mid-stream
      "P1 P1 E1 A P2 E2 P3 E3 A P6",  // 1, 2, 3 and 6 blocks
      "P6 X P6 X X A P6",             // damaged frames: refused, or concealed in place
      "X P6 A X E6",                  // a damaged frame first
      "P6+ P6+ A+ A+ P6+ E6+",        // a dependent in every unit
      "P6 P6+ P6+ E6 A+ P6",          // a dependent in some units
      "D P6+ P6+ P6+",                // joined between the two substreams of a unit
      "P6+ D D P6+ A+",               // lone dependents mid-stream
      "P6+ P6! P6+ P6! A! P6+",       // dependents lost: dropped from their units, or concealed
  };
  std::size_t checked_calls = 0;
  for (const std::string& script : scripts) {
    // A decoder joined at every unit of the stream.
    const std::vector<Token> all = parse(script);
    for (std::size_t join = 0; join < all.size(); ++join) {
      const std::vector<Token> tokens(all.begin() + static_cast<std::ptrdiff_t>(join), all.end());
      checked_calls += check_stream(script + ", joined at unit " + std::to_string(join), tokens);
    }
  }
  EXPECT_GT(checked_calls, 6000u);
}

}  // namespace
}  // namespace ac3
