// The E-AC-3 decoder's trace of access units: each unit holds its own
// substreams only, whatever leads it (an independent or a convertible
// substream, or an AC-3 syncframe), and the coupling channel's stream
// record holds its coded bins, in the encoder's trace and the decoder's
// alike.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ac3_signals.hpp"
#include "ac3_test_frames.hpp"
#include "eac3_test_frames.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace {

using test::Eac3FrameSpec;
using test::write_eac3_frame;
using Bytes = std::vector<std::uint8_t>;

std::span<const std::byte> view(const Bytes& b) { return {reinterpret_cast<const std::byte*>(b.data()), b.size()}; }

Eac3FrameSpec substream(unsigned strmtyp, unsigned acmod, std::uint32_t seed) {
  Eac3FrameSpec s;
  s.strmtyp = strmtyp;
  s.acmod = acmod;
  s.frame_words = 1024;
  s.exponent = 12;
  s.mantissa_seed = seed;
  if (strmtyp == 1) {
    s.chanmap = 0x0200;  // Lrs Rrs
    s.compr = 0;         // the last dependent
  }
  return s;
}

std::size_t csv_rows(const verify::Eac3AccessUnitTrace& trace) {
  std::string csv;
  verify::append_trace_csv(trace, 0, csv);
  std::size_t rows = 0;
  for (const char c : csv) rows += c == '\n' ? 1 : 0;
  return rows;
}

struct LeadCase {
  std::string name;
  bool ac3_lead;
  unsigned lead_strmtyp;
  int dependents;
};

// Twelve units of one shape through a traced decoder.
void expect_one_unit_per_trace(const LeadCase& c, const Bytes& ac3_core) {
  SCOPED_TRACE(c.name);
  verify::Eac3AccessUnitTrace trace;
  DecoderConfig config;
  config.eac3_trace = &trace;
  Eac3Decoder decoder(config);
  std::size_t first_rows = 0;
  for (std::uint32_t unit = 0; unit < 12; ++unit) {
    Bytes bytes = c.ac3_lead ? ac3_core : write_eac3_frame(substream(c.lead_strmtyp, 2, 10 + unit)).bytes;
    for (int d = 0; d < c.dependents; ++d) {
      Eac3FrameSpec s = substream(1, 2, 20 + unit);
      s.substreamid = static_cast<unsigned>(d);
      if (d == 0 && c.dependents == 2) {
        s.chanmap = 0x0100;  // Cs, beside Lrs Rrs
        s.acmod = 1;
        s.compr.reset();
      }
      const Bytes dep = write_eac3_frame(s).bytes;
      bytes.insert(bytes.end(), dep.begin(), dep.end());
    }
    const auto decoded = decoder.decode_access_unit(view(bytes));
    ASSERT_TRUE(decoded.has_value()) << describe(decoded.error());
    ASSERT_TRUE(decoded->has_value());
    // The unit's E-AC-3 substreams, in order; an AC-3 core is traced by the
    // frame trace, not here.
    const auto substreams = trace.substreams();
    const std::size_t eac3_count = (c.ac3_lead ? 0u : 1u) + static_cast<std::size_t>(c.dependents);
    ASSERT_EQ(substreams.size(), eac3_count) << "unit " << unit;
    if (!c.ac3_lead) {
      EXPECT_EQ(substreams[0].strmtyp, c.lead_strmtyp) << "unit " << unit;
    }
    for (std::size_t i = c.ac3_lead ? 0 : 1; i < substreams.size(); ++i) EXPECT_EQ(substreams[i].strmtyp, 1);
    // So the export stays one unit's worth of rows.
    const std::size_t rows = csv_rows(trace);
    if (unit == 0) first_rows = rows;
    EXPECT_EQ(rows, first_rows) << "unit " << unit;
  }
  EXPECT_LE(trace.records.size(), 3u);
}

TEST(Eac3UnitTraces, EveryUnitHoldsItsOwnSubstreamsWhateverLeadsIt) {
  const auto ac3 = test::build_5_1_ac3_frame();
  const Bytes ac3_core(ac3.bytes.begin(), ac3.bytes.end());
  const LeadCase cases[] = {
      {"independent with a dependent", false, 0, 1},
      {"AC-3 with a dependent", true, 0, 1},
      {"AC-3 with two dependents", true, 0, 2},
      {"convertible alone", false, 2, 0},
      {"convertible with a dependent", false, 2, 1},
  };
  for (const LeadCase& c : cases) expect_one_unit_per_trace(c, ac3_core);
}

// Standard and enhanced coupling: in both traces the coupling channel's
// record starts at the first coupled bin and holds exactly the coded bins,
// the two traces agree field by field, and the export's indices count from
// that first bin.
TEST(Eac3UnitTraces, CouplingStreamRecordHoldsItsCodedBins) {
  for (const bool enhanced : {false, true}) {
    SCOPED_TRACE(enhanced ? "enhanced coupling" : "standard coupling");
    verify::Eac3SubstreamTrace encoder_trace;
    eac3::FrameConfig ec;
    ec.acmod = Acmod::k2_0;
    ec.bitrate_kbps = 192;
    ec.coupling = true;
    ec.enhanced = enhanced;
    ec.trace = &encoder_trace;
    eac3::FrameEncoder encoder(ec);
    verify::Eac3AccessUnitTrace decoder_trace;
    DecoderConfig dc;
    dc.eac3_trace = &decoder_trace;
    Eac3Decoder decoder(dc);
    int coupled_blocks = 0;
    for (int f = 0; f < 4; ++f) {
      const test::PcmFrame pcm(test::Signal::kNoise, 2, f);
      const auto bytes = encoder.encode_frame(pcm.view(), eac3::FrameMetadata{}, {});
      ASSERT_TRUE(bytes.has_value()) << describe(bytes.error());
      const auto decoded = decoder.decode_substream(view(*bytes));
      ASSERT_TRUE(decoded && *decoded) << "frame " << f;
      ASSERT_EQ(decoder_trace.substreams().size(), 1u);
      const verify::Eac3SubstreamTrace& decoder_side = decoder_trace.substreams()[0];
      const auto rows = verify::compare(encoder_trace, decoder_side, static_cast<std::size_t>(f), 0);
      EXPECT_TRUE(rows.empty()) << verify::report(rows, decoder_trace);
      for (const verify::Eac3SubstreamTrace* t : {&std::as_const(encoder_trace), &decoder_side}) {
        for (const verify::Eac3BlockTrace& block : t->blocks) {
          if (!block.bit_allocation_computed || block.cplinu == 0) continue;
          ++coupled_blocks;
          ASSERT_EQ(block.streams.size(), 3u);
          const verify::Eac3StreamTrace& cpl = block.streams[2];
          EXPECT_EQ(cpl.start_bin, block.cplstrtmant);
          EXPECT_GT(cpl.start_bin, 0);
          EXPECT_EQ(cpl.endmant, block.cplendmant);
          const auto coded = static_cast<std::size_t>(cpl.endmant - cpl.start_bin);
          EXPECT_EQ(cpl.exponents.size(), coded);
          EXPECT_EQ(cpl.baps.size(), coded);
        }
      }
      // The coupling stream's exponent rows, stream 2 of block 0: one per
      // coded bin, indexed from 0 at the first coupled bin.
      const verify::Eac3BlockTrace& block0 = decoder_side.blocks[0];
      if (block0.cplinu == 0) continue;
      std::string csv;
      verify::append_trace_csv(decoder_trace, 0, csv);
      const std::string prefix = "0,0,0,2,exponent,";
      std::size_t exponent_rows = 0;
      for (std::size_t at = csv.find(prefix); at != std::string::npos; at = csv.find(prefix, at + 1)) {
        const std::size_t comma = csv.find(',', at + prefix.size());
        EXPECT_EQ(std::stoul(csv.substr(at + prefix.size(), comma - at - prefix.size())), exponent_rows);
        EXPECT_EQ(std::stoul(csv.substr(comma + 1)), block0.streams[2].exponents[exponent_rows]);
        ++exponent_rows;
      }
      EXPECT_EQ(exponent_rows, static_cast<std::size_t>(block0.cplendmant - block0.cplstrtmant));
    }
    EXPECT_GT(coupled_blocks, 0);
  }
}

}  // namespace
}  // namespace ac3
