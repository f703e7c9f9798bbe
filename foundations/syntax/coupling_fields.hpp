// Coupling as coded in an AC-3 audio block: the strategy fields of a block
// that sets coupling in use (channels in coupling, phase flags in use, begin
// and end sub-bands, band structure), and one channel's coordinates.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "kestrune/ac3/bits.hpp"
#include "kestrune/ac3/types.hpp"
#include "kestrune/coupling.hpp"

namespace ac3::syntax {

constexpr int kMaxCouplingSubbands = 18;

struct CouplingStrategy {
  std::array<bool, 5> chincpl{};
  bool phsflginu = false;  // 2/0 only
  int begf = 0;            // cplbegf, 0..15
  int endf = 0;            // cplendf, 0..15
  // cplbndstrc per sub-band (entry 0 unused): true joins the sub-band to the band before.
  std::array<bool, kMaxCouplingSubbands> bndstrc{};

  int subbands() const noexcept { return 3 + endf - begf; }
};

// The fields after cplinu = 1, for nfchans full-bandwidth channels in the
// mode acmod.
void write_coupling_strategy(BitWriter& w, const CouplingStrategy& s, Acmod acmod, int nfchans);
// A begin sub-band past the end leaves no sub-band: kInvalidStream.
[[nodiscard]] std::expected<void, DecodeError> read_coupling_strategy(BitReader& r, Acmod acmod, int nfchans,
                                                                      CouplingStrategy& s);

// mstrcplco, then cplcoexp and cplcomant per coupling band.
void write_coupling_coordinates(BitWriter& w, int mstrcplco, std::span<const coupling::Coordinate> bands);
void read_coupling_coordinates(BitReader& r, int& mstrcplco, std::span<coupling::Coordinate> bands);

}  // namespace ac3::syntax
