// What access-unit assembly keeps between calls: each row's decoded
// substreams waiting for the rest of their unit, the units still waiting for
// a held-back substream, and the output step both assembly and flush end in.
//
// Every call of decode_access_unit is one frame period of one programme, the
// programme its first syncframe leads (the lead row: an independent or
// convertible substream's row, row 0 for an AC-3 syncframe); its dependent
// substreams take that programme's rows (rows.hpp). A queued substream
// carries the period whose syncframe it is, so a unit is always assembled
// from substreams of one period, whatever was held back, dropped, concealed
// or lost in a failed call. Programmes keep apart: a call assembles only
// units of its own programme, and a held-back substream waits in its row for
// that programme's next call (or flush), however many calls of other
// programmes come between. Transient pre-noise holdback delays a row by one
// period at most, so at most two units of a programme wait at any time and
// every queue stays short.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "eac3/decoder/rows.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/output.hpp"

namespace ac3::eac3_decoder_detail {

// An independent substream (or AC-3 syncframe) and at most eight dependents.
constexpr std::size_t kMaxUnitSyncframes = 9;
// A programme's unit of its previous period, waiting for a held-back
// substream, and its unit of this one.
constexpr std::size_t kMaxPendingUnits = 2;

// A decoded substream waiting in its row's queue.
struct QueuedSubstream {
  DecodedSubstream substream;
  std::uint64_t period = 0;
  // An AC-3 syncframe's downmix levels (its cmixlev and surmixlev), which
  // its substream record does not carry.
  std::optional<MixLevels> ac3_levels;
};

// The rows one call decoded, in syncframe order (a dependent dropped by
// concealment not among them), waiting for their substreams.
struct PendingUnit {
  std::uint64_t period = 0;
  std::uint8_t programme = 0;  // the lead row
  std::array<std::uint8_t, kMaxUnitSyncframes> rows{};
  std::size_t count = 0;
  std::optional<DecodeError> dropped;  // the last error of a dropped dependent
  int samples = 0;  // per channel: 256 x the lead syncframe's blocks
};

// Whose a row's held-back substream is, when a unit call held it.
struct HeldFor {
  std::uint64_t period = 0;
  std::uint8_t programme = 0;
};

struct UnitQueues {
  std::array<std::vector<QueuedSubstream>, kRows> rows;
  // Each row's held-back substream's unit; empty when the row holds nothing
  // for a unit.
  std::array<std::optional<HeldFor>, kRows> held_for;
  // Oldest first; at most kMaxPendingUnits of each programme.
  std::vector<PendingUnit> pending;
  std::uint64_t next_period = 0;
  std::vector<DecodedSubstream> taken;       // the substreams of the unit being assembled
  std::vector<std::span<float>> output_spans;  // the channels handed to the output stage

  bool is_pending(std::uint64_t period) const noexcept;
  // Removes every queued substream of `period`.
  void discard(std::uint64_t period);
  // Drops all queued substreams and waiting units; held-back substreams stay.
  void clear() noexcept;
};

// The chanmap word of a substream: its own, else the word of its acmod with
// the LFE bit when it has an LFE.
std::uint16_t channel_word(const DecodedSubstream& substream) noexcept;

// The output stage over an assembled unit whose PCM lies in its channels
// (out empty) or in `out`, each of those spans cut to the unit's samples and
// as many as the programme's channels and the downmix's outputs. A downmix
// leaves its outputs in the first channels; the unit's own channels are then
// cut to them.
void apply_output(Eac3Decoder::Impl& state, DecodedAccessUnit& unit, std::span<const std::span<float>> out,
                  const MixLevels& levels);

// The output stage over an AC-3 syncframe as decode_substream returns it:
// its PCM, concealed or not, leaves the embedded decoder untouched by any
// output stage and passes this decoder's own exactly once, when
// decode_substream or flush returns it.
void apply_ac3_output(Eac3Decoder::Impl& state, DecodedSubstream& substream, const MixLevels& levels);

// The output stage over one substream on its own, as flush releases a
// substream of an access unit: its chanmap's locations, its channels cut or
// extended to what the stage leaves. `ac3_levels` are an AC-3 syncframe's.
void apply_output(Eac3Decoder::Impl& state, DecodedSubstream& substream, const std::optional<MixLevels>& ac3_levels);

}  // namespace ac3::eac3_decoder_detail
