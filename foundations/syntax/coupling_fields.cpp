// Coupling as coded in an AC-3 audio block.
#include "foundations/syntax/coupling_fields.hpp"

#include <cstddef>

namespace ac3::syntax {

// nfchans must not exceed 5, the size of chincpl. One bndstrc bit is written per sub-band from 1
// to subbands() − 1; begf 0 and endf 15 give 18 sub-bands.
void write_coupling_strategy(BitWriter& w, const CouplingStrategy& s, Acmod acmod, int nfchans) {
  for (std::size_t ch = 0; ch < static_cast<std::size_t>(nfchans); ++ch) w.put(s.chincpl[ch] ? 1u : 0u, 1);
  if (acmod == Acmod::k2_0) w.put(s.phsflginu ? 1u : 0u, 1);
  w.put(static_cast<std::uint32_t>(s.begf), 4);
  w.put(static_cast<std::uint32_t>(s.endf), 4);
  for (std::size_t sb = 1; sb < static_cast<std::size_t>(s.subbands()); ++sb) w.put(s.bndstrc[sb] ? 1u : 0u, 1);
}

std::expected<void, DecodeError> read_coupling_strategy(BitReader& r, Acmod acmod, int nfchans, CouplingStrategy& s) {
  // Resetting s leaves fields the stream does not carry at their defaults; the && reads the phase
  // flag bit only in 2/0.
  s = CouplingStrategy{};
  for (std::size_t ch = 0; ch < static_cast<std::size_t>(nfchans); ++ch) s.chincpl[ch] = r.read(1) != 0;
  s.phsflginu = acmod == Acmod::k2_0 && r.read(1) != 0;
  s.begf = static_cast<int>(r.read(4));
  s.endf = static_cast<int>(r.read(4));
  // A begf more than two past endf leaves no sub-band, and the error returns before any bndstrc
  // bit is read.
  if (s.subbands() < 1) return std::unexpected(DecodeError::kInvalidStream);
  for (std::size_t sb = 1; sb < static_cast<std::size_t>(s.subbands()); ++sb) s.bndstrc[sb] = r.read(1) != 0;
  return {};
}

// No band count is written, so the reader's span must have as many bands as this one.
void write_coupling_coordinates(BitWriter& w, int mstrcplco, std::span<const coupling::Coordinate> bands) {
  w.put(static_cast<std::uint32_t>(mstrcplco), 2);
  for (const coupling::Coordinate& c : bands) {
    w.put(c.exponent, 4);
    w.put(c.mantissa, 4);
  }
}

void read_coupling_coordinates(BitReader& r, int& mstrcplco, std::span<coupling::Coordinate> bands) {
  mstrcplco = static_cast<int>(r.read(2));
  for (coupling::Coordinate& c : bands) {
    c.exponent = static_cast<std::uint8_t>(r.read(4));
    c.mantissa = static_cast<std::uint8_t>(r.read(4));
  }
}

}  // namespace ac3::syntax
