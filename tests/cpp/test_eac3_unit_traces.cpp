// The E-AC-3 decoder's trace of access units: the coupling channel's
// stream record holds its coded bins, in the encoder's trace and the
// decoder's alike.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ac3_signals.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::span<const std::byte> view(const Bytes& b) { return {reinterpret_cast<const std::byte*>(b.data()), b.size()}; }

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
