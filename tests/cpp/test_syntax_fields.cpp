// The syntax group: each field group read back as its writer wrote it, with
// the same number of bits, and the readers' refusals.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundations/syntax/bsi_fields.hpp"
#include "foundations/syntax/coupling_fields.hpp"
#include "foundations/syntax/delta_segments.hpp"
#include "foundations/syntax/exponent_groups.hpp"

namespace ac3 {
namespace {

// Writes with `write`, then reads with `read` from a reader over the bytes;
// returns the reader's final bit position and checks it equals the writer's
// bit count, so the two agree on the size of the group.
struct Written {
  // The writer's output: the group itself, then the 32 zero bits and byte padding that write_with
  // adds behind it.
  std::vector<std::uint8_t> bytes;
  // Taken before the padding is added, so it counts only the group's own bits and can be compared
  // with the reader's final position.
  std::uint64_t bits = 0;
};

// Runs `write` on a fresh writer and records its bit count before padding it out. A reader that
// reads exactly as many bits as were written stops at `bits`, while the padding keeps a reader
// that reads too far on zeros.
Written write_with(const std::function<void(BitWriter&)>& write) {
  BitWriter w;
  write(w);
  Written out{{}, w.bit_count()};
  w.put(0, 32);  // room behind the group
  w.pad_to_byte();
  out.bytes = w.bytes();
  return out;
}

// Writes each (value, width) pair in order, so a test can build raw fields by hand, including
// codes the writers would never produce.
Written bits_of(std::initializer_list<std::pair<std::uint32_t, int>> fields) {
  return write_with([&](BitWriter& w) {
    for (const auto& [value, n] : fields) w.put(value, n);
  });
}

TEST(SyntaxFields, DeltaSegmentsRoundTripAndBandLimit) {
  DeltaBitAllocation d;
  d.nseg = 3;
  d.offset = {2, 20, 0};  // with the lengths: band 42 from band 0
  d.length = {4, 15, 1};
  d.ba = {7, 0, 3};
  const Written w = write_with([&](BitWriter& bw) { syntax::write_delta_segments(bw, d); });
  // Three bits of segment count plus twelve bits for each of the three segments.
  EXPECT_EQ(w.bits, 3u + 3u * 12u);
  BitReader r(w.bytes);
  DeltaBitAllocation back;
  back.offset[5] = 9;  // stale entries of an older set are cleared
  ASSERT_TRUE(syntax::read_delta_segments(r, 0, back).has_value());
  EXPECT_EQ(back, d);
  // The reader stops on the writer's last bit, so both sides give the group the same size.
  EXPECT_EQ(r.position(), w.bits);

  // Starting at band 8 the segments end at band 50 exactly; at band 9 they
  // pass it.
  DeltaBitAllocation far;
  // From band 8 the offsets and lengths add up as 8 + 2 + 4 + 20 + 15 + 0 + 1 = 50. From band 9
  // the same sum is 51.
  BitReader fits_reader(w.bytes);
  EXPECT_TRUE(syntax::read_delta_segments(fits_reader, 8, far).has_value());
  BitReader late_reader(w.bytes);
  const auto late = syntax::read_delta_segments(late_reader, 9, far);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), DecodeError::kInvalidStream);
  EXPECT_EQ(late_reader.position(), w.bits);  // the whole field is read
}

// A two-bit code maps to a delta state. Code 0 (reuse) is refused on the first block, and code 3
// is refused as reserved on any block.
TEST(SyntaxFields, DeltaStateCodes) {
  struct Case {
    std::uint32_t code;
    bool first_block;
    std::optional<syntax::DeltaState> state;
    DecodeError error;
  };
  const Case cases[] = {
      {0, false, syntax::DeltaState::kReuse, {}},
      {1, true, syntax::DeltaState::kNew, {}},
      {2, true, syntax::DeltaState::kNone, {}},
      {0, true, std::nullopt, DecodeError::kInvalidStream},
      {3, false, std::nullopt, DecodeError::kReservedValue},
  };
  for (const Case& c : cases) {
    // Each case is a bare two-bit field with nothing else before it.
    const Written w = bits_of({{c.code, 2}});
    BitReader r(w.bytes);
    const auto state = syntax::read_delta_state(r, c.first_block);
    if (c.state) {
      ASSERT_TRUE(state.has_value()) << c.code;
      EXPECT_EQ(*state, *c.state);
      // Writing the decoded state back must give the same bytes, so code and state map one to one
      // in both directions.
      const Written again = write_with([&](BitWriter& bw) { syntax::write_delta_state(bw, *state); });
      EXPECT_EQ(again.bytes, w.bytes);
    } else {
      ASSERT_FALSE(state.has_value()) << c.code;
      EXPECT_EQ(state.error(), c.error);
    }
  }
}

TEST(SyntaxFields, ExponentGroupCountsAndCodes) {
  // Group counts of a full-bandwidth channel for the widest and narrowest
  // bandwidth codes, and of the coupling channel.
  EXPECT_EQ(syntax::exponent_groups(ExpStrategy::kD15, 253), 84);
  // At end 253, D25 and D45 give half and a quarter of the D15 count: 84, 42, 21.
  EXPECT_EQ(syntax::exponent_groups(ExpStrategy::kD25, 253), 42);
  EXPECT_EQ(syntax::exponent_groups(ExpStrategy::kD45, 253), 21);
  EXPECT_EQ(syntax::exponent_groups(ExpStrategy::kD15, 73), 24);
  // The 216 bins from 37 to 253 make 36 groups at six per D25 group. A reused strategy sends no
  // groups, so the count is 0.
  EXPECT_EQ(syntax::coupling_exponent_groups(ExpStrategy::kD25, 37, 253), 36);
  EXPECT_EQ(syntax::coupling_exponent_groups(ExpStrategy::kReuse, 37, 253), 0);

  EncodedExponents e;
  e.first = 13;
  e.codes = {0, 124, 62, 7};
  const Written w = write_with([&](BitWriter& bw) { syntax::write_exponent_groups(bw, e); });
  // A four-bit first exponent, then seven bits for each of the four group codes.
  EXPECT_EQ(w.bits, 4u + 4u * 7u);
  BitReader r(w.bytes);
  std::uint8_t first = 0;
  std::array<std::uint8_t, 4> codes{};
  ASSERT_TRUE(syntax::read_exponent_groups(r, first, codes).has_value());
  EXPECT_EQ(first, 13);
  EXPECT_EQ(std::vector<std::uint8_t>(codes.begin(), codes.end()), e.codes);

  e.codes[1] = 125;  // past 5 x 5 x 5 - 1
  // The writer still emits 125 in seven bits, so what this part checks is the reader's refusal.
  const Written bad = write_with([&](BitWriter& bw) { syntax::write_exponent_groups(bw, e); });
  BitReader bad_reader(bad.bytes);
  const auto read = syntax::read_exponent_groups(bad_reader, first, codes);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), DecodeError::kInvalidStream);
}

TEST(SyntaxFields, CouplingStrategyAndCoordinates) {
  // 2/0 adds the phase-flag bit that 3/2 has no field for, as the bit count below shows.
  for (const Acmod acmod : {Acmod::k2_0, Acmod::k3_2}) {
    const int nf = fullbw_channel_count(acmod);
    syntax::CouplingStrategy s;
    s.chincpl = {true, false, true, true, false};
    s.phsflginu = acmod == Acmod::k2_0;
    s.begf = 3;
    s.endf = 11;
    // Marks sub-bands 1, 4 and 7. Sub-band 0 is skipped because only subbands() - 1 band-structure
    // bits are sent.
    for (int sb = 1; sb < s.subbands(); sb += 3) s.bndstrc[sb] = true;
    const Written w = write_with([&](BitWriter& bw) { syntax::write_coupling_strategy(bw, s, acmod, nf); });
    // With begf 3 and endf 11 there are 11 sub-bands. For 2/0 that gives 2 + 1 + 8 + 10 = 21 bits,
    // and for 3/2 it gives 5 + 0 + 8 + 10 = 23.
    EXPECT_EQ(w.bits, static_cast<std::uint64_t>(nf + (acmod == Acmod::k2_0 ? 1 : 0) + 8 + s.subbands() - 1));
    BitReader r(w.bytes);
    syntax::CouplingStrategy back;
    ASSERT_TRUE(syntax::read_coupling_strategy(r, acmod, nf, back).has_value());
    EXPECT_EQ(r.position(), w.bits);
    // Only the first nf flags were written, so the flags past them in `back` are not compared.
    for (int ch = 0; ch < nf; ++ch) EXPECT_EQ(back.chincpl[ch], s.chincpl[ch]);
    EXPECT_EQ(back.phsflginu, s.phsflginu);
    EXPECT_EQ(back.begf, 3);
    EXPECT_EQ(back.endf, 11);
    EXPECT_EQ(back.bndstrc, s.bndstrc);
  }
  // cplbegf 15 with cplendf 0 leaves no sub-band.
  const Written bad = bits_of({{1, 1}, {1, 1}, {0, 1}, {15, 4}, {0, 4}});
  BitReader r(bad.bytes);
  syntax::CouplingStrategy s;
  // With nf 2 in 2/0, the five hand-built fields read as two channel flags, the phase flag, then
  // begf 15 and endf 0.
  const auto read = syntax::read_coupling_strategy(r, Acmod::k2_0, 2, s);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), DecodeError::kInvalidStream);

  const std::array<coupling::Coordinate, 3> coords = {{{15, 0}, {0, 15}, {7, 9}}};
  const Written cw = write_with([&](BitWriter& bw) { syntax::write_coupling_coordinates(bw, 2, coords); });
  // Two bits for the master value, then eight per coordinate, holding 15 in both the exponent and
  // the mantissa.
  EXPECT_EQ(cw.bits, 2u + 3u * 8u);
  BitReader cr(cw.bytes);
  int master = 0;
  std::array<coupling::Coordinate, 3> back{};
  syntax::read_coupling_coordinates(cr, master, back);
  EXPECT_EQ(master, 2);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(back[k].exponent, coords[k].exponent);
    EXPECT_EQ(back[k].mantissa, coords[k].mantissa);
  }
}

TEST(SyntaxFields, BsiGroupsRoundTrip) {
  syntax::ProgrammeFields p;
  p.dialnorm = 17;
  p.compr = 0xA5;
  p.langcode = true;
  p.audprodi = meta::AudioProductionInfo{25, meta::RoomType::kSmall, {}};
  std::optional<meta::TimeCodeCoarse> coarse = meta::TimeCodeCoarse{23, 59, 7};
  std::optional<meta::TimeCodeFine> fine = meta::TimeCodeFine{7, 29, 63};
  meta::AlternateBsi alt;
  alt.xbsi1e = true;
  alt.mix.dmixmod = 2;
  alt.mix.ltrtcmixlev = 5;
  alt.mix.ltrtsurmixlev = 6;
  alt.mix.lorocmixlev = 3;
  alt.mix.lorosurmixlev = 7;
  alt.xbsi2e = true;
  alt.dsurexmod = meta::SurroundExMode(2);
  alt.dheadphonmod = meta::HeadphoneMode(1);
  alt.adconvtyp = meta::AdConverterType::kHdcd;
  alt.encinfo = true;
  const std::optional<meta::AudioProductionInfo> e_prod = meta::AudioProductionInfo{
      3, meta::RoomType::kLarge, meta::AdConverterType::kHdcd};

  const Written w = write_with([&](BitWriter& bw) {
    syntax::write_programme_fields(bw, p);
    syntax::write_time_codes(bw, coarse, fine);
    syntax::write_extended_bsi(bw, alt);
    syntax::write_audio_production(bw, e_prod, true);
  });
  // The programme fields take 31 bits and the time codes 30. The extended fields take 15 per group
  // and the audio production group takes 9, because the trailing true adds one bit.
  EXPECT_EQ(w.bits, (5u + 9u + 9u + 8u) + 30u + 30u + 9u);
  BitReader r(w.bytes);
  const syntax::ProgrammeFields back = syntax::read_programme_fields(r);
  EXPECT_EQ(back.dialnorm, 17);
  EXPECT_EQ(back.compr, p.compr);
  EXPECT_TRUE(back.langcode);
  EXPECT_EQ(back.audprodi, p.audprodi);
  std::optional<meta::TimeCodeCoarse> coarse_back;
  std::optional<meta::TimeCodeFine> fine_back;
  syntax::read_time_codes(r, coarse_back, fine_back);
  EXPECT_EQ(coarse_back, coarse);
  EXPECT_EQ(fine_back, fine);
  meta::AlternateBsi alt_back;
  syntax::read_extended_bsi(r, alt_back);
  EXPECT_EQ(alt_back, alt);
  // The same `true` flag must be given to the reader, or it would stop a bit short of the writer.
  EXPECT_EQ(syntax::read_audio_production(r, true), e_prod);
  EXPECT_EQ(r.position(), w.bits);

  // Reserved codes: roomtyp 3, dmixmod 3 and dheadphonmod 3 read as none.
  const Written reserved = bits_of({{1, 1}, {9, 5}, {3, 2}});
  BitReader rr(reserved.bytes);
  // The presence bit is 1, so a value is there to dereference. Room type 3 maps to kNone rather
  // than to an error.
  EXPECT_EQ(syntax::read_audio_production(rr, false)->roomtyp, meta::RoomType::kNone);
  // The fields in order: xbsi1e, then dmixmod 3, then the four levels, then xbsi2e, then dsurexmod
  // 0, then dheadphonmod 3, then the rest of the second group.
  const Written xbsi = bits_of({{1, 1}, {3, 2}, {0, 12}, {1, 1}, {0, 2}, {3, 2}, {0, 10}});
  BitReader xr(xbsi.bytes);
  meta::AlternateBsi x;
  syntax::read_extended_bsi(xr, x);
  EXPECT_EQ(x.mix.dmixmod, 0);
  EXPECT_EQ(x.dheadphonmod, meta::HeadphoneMode(0));
}

}  // namespace
}  // namespace ac3
