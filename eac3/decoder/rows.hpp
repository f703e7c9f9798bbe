// The rows the E-AC-3 decoder keeps its per-substream memory in (overlap,
// object reconstruction, held-back substream, queue, concealment record).
//
// Independent, dependent and convertible substreams take row
// strmtyp x 8 + substreamid (rows 0..23; an AC-3 syncframe is independent
// substream 0, and strmtyp 3 never reaches a row, so 24..31 stay empty).
// Each programme of a stream numbers its dependent substreams from 0 (A/52
// Annex E), so the dependents of programmes 1..7 need rows of their own:
// 32 + (programme - 1) x 8 + substreamid. Programme 0's dependents keep rows
// 8..15, so a single-programme stream uses exactly the rows it always did.
// The programme of a dependent substream is that of the independent or
// convertible substream (its substreamid) or AC-3 syncframe (programme 0)
// that leads it; a dependent with no known lead counts as programme 0's.
#pragma once

#include "kestrune/ac3/types.hpp"

namespace ac3::eac3_decoder_detail {

constexpr int kProgrammes = 8;
constexpr int kSubstreamRows = 32;  // strmtyp x 8 + substreamid
constexpr int kRows = kSubstreamRows + (kProgrammes - 1) * 8;

// The row of a substream of programme `programme` (which only a dependent
// substream's row depends on).
constexpr int row_of(eac3::StreamType strmtyp, int substreamid, int programme) noexcept {
  const int id = substreamid & 7;
  const int lead = programme & 7;
  if (strmtyp == eac3::StreamType::kDependent && lead != 0) return kSubstreamRows + (lead - 1) * 8 + id;
  return (static_cast<int>(strmtyp) & 3) * 8 + id;
}

static_assert(row_of(eac3::StreamType::kDependent, 7, 7) == kRows - 1);
static_assert(row_of(eac3::StreamType::kDependent, 3, 0) == 11);
static_assert(row_of(eac3::StreamType::kIndependent, 3, 5) == 3);

}  // namespace ac3::eac3_decoder_detail
