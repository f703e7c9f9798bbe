// Access-unit assembly: one programme's syncframes decoded into the per-row
// queues, then one unit of a frame period taken from them and laid out in
// the programme's channel order.
#include "eac3/decoder/access_unit.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "eac3/decoder/decoder_state.hpp"
#include "kestrune/ac3/eac3_syntax.hpp"
#include "kestrune/ac3/framing.hpp"

namespace ac3 {
namespace eac3_decoder_detail {

static_assert(std::tuple_size_v<decltype(UnitQueues::rows)> == kRows);
static_assert(kRows <= 256, "a pending unit lists its rows in bytes");

bool UnitQueues::is_pending(std::uint64_t period) const noexcept {
  return std::any_of(pending.begin(), pending.end(), [&](const PendingUnit& u) { return u.period == period; });
}

void UnitQueues::discard(std::uint64_t period) {
  for (auto& queue : rows)
    std::erase_if(queue, [&](const QueuedSubstream& entry) { return entry.period == period; });
}

void UnitQueues::clear() noexcept {
  for (auto& queue : rows) queue.clear();
  pending.clear();
  taken.clear();
}

std::uint16_t channel_word(const DecodedSubstream& s) noexcept {
  if (s.chanmap) return *s.chanmap;
  return static_cast<std::uint16_t>(a52_acmod_chanmap_masks[static_cast<std::size_t>(s.acmod) & 7u] |
                                    (s.lfe ? 1u : 0u));
}

namespace {

constexpr int kMaxProgrammeChannels = 16;

ByteSpan bytes_of(std::span<const std::byte> s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct FrameRow {
  int row = 0;
  bool dependent = false;
  int programme = 0;  // the programme the syncframe leads or, a dependent, follows
  int blocks = 6;
};

// Where a syncframe of a unit belongs: an AC-3 syncframe leads programme 0
// from row 0, an independent or convertible substream the programme of its
// substreamid from the row of its header; a dependent substream follows
// programme `led`, the one the syncframes before it in the call lead, in
// that programme's row for its substreamid.
std::expected<FrameRow, DecodeError> frame_row(ByteSpan frame, int led) {
  const auto bsid = stream_bsid(frame);
  if (!bsid) return std::unexpected(DecodeError::kTruncated);
  if (*bsid <= 8) return FrameRow{0, false, 0, 6};
  BitReader reader(frame);
  const auto header = read_substream_header(reader, frame.size());
  if (!header) return std::unexpected(header.error());
  const bool dependent = header->strmtyp == eac3::StreamType::kDependent;
  const int programme = dependent ? led : header->substreamid;
  return FrameRow{row_of(header->strmtyp, header->substreamid, programme), dependent, programme,
                  eac3_blocks_per_syncframe(header->numblkscod)};
}

// Whether the unit belongs to the programme the filter passes. An AC-3
// syncframe leads programme 0, as the stream splitter counts it.
std::expected<bool, DecodeError> passes_filter(ByteSpan first, std::int32_t programme) {
  const auto bsid = stream_bsid(first);
  if (bsid && *bsid <= 8) return programme == 0;
  BitReader reader(first);
  const auto header = read_substream_header(reader, first.size());
  if (!header) return std::unexpected(header.error());
  return header->substreamid == programme && header->strmtyp != eac3::StreamType::kDependent;
}

void enqueue(UnitQueues& units, int row, DecodedSubstream&& substream, std::uint64_t period,
             const std::optional<MixLevels>& ac3_levels) {
  // A substream of a period no unit waits for any more has nowhere to go.
  if (!units.is_pending(period)) return;
  units.rows[static_cast<std::size_t>(row)].push_back(QueuedSubstream{std::move(substream), period, ac3_levels});
}

// After a call of `programme` in period `period`: a row still holding back
// a substream of an earlier unit of this programme did not take part in this
// period (not in the unit, dropped, concealed, or an AC-3 syncframe in its
// place), so its substream would wait for a next one that may never come. It
// joins its own unit now. A row held for another programme waits for that
// programme's next call.
void release_stale_holdback(Eac3Decoder::Impl& st, std::uint8_t programme, std::uint64_t period) {
  UnitQueues& units = st.units;
  for (std::size_t row = 0; row < kRows; ++row) {
    std::optional<HeldFor>& held_for = units.held_for[row];
    if (!held_for || held_for->programme != programme || held_for->period == period) continue;
    HeldSlot& held = st.held_back[row];
    if (held) enqueue(units, static_cast<int>(row), std::move(*held), held_for->period, held.ac3_levels());
    held.reset();
    held_for.reset();
  }
}

// Makes room for a new unit of `programme`: its oldest waiting unit goes
// when it already has as many as may wait.
void make_room(UnitQueues& units, std::uint8_t programme) {
  const auto of_programme = [&](const PendingUnit& u) { return u.programme == programme; };
  if (static_cast<std::size_t>(std::count_if(units.pending.begin(), units.pending.end(), of_programme)) <
      kMaxPendingUnits)
    return;
  const auto oldest = std::find_if(units.pending.begin(), units.pending.end(), of_programme);
  units.discard(oldest->period);
  units.pending.erase(oldest);
}

std::size_t queued_of(const UnitQueues& units, int row, std::uint64_t period) {
  const auto& queue = units.rows[static_cast<std::size_t>(row)];
  return static_cast<std::size_t>(
      std::count_if(queue.begin(), queue.end(), [&](const QueuedSubstream& e) { return e.period == period; }));
}

bool complete(const UnitQueues& units, const PendingUnit& unit) {
  for (std::size_t i = 0; i < unit.count; ++i) {
    const int row = unit.rows[i];
    const auto listed = static_cast<std::size_t>(std::count(unit.rows.begin(), unit.rows.begin() + unit.count, row));
    if (queued_of(units, row, unit.period) < listed) return false;
  }
  return true;
}

// Moves the unit's substreams, in its row order, into units.taken and
// forgets the unit. The AC-3 levels of its first substream, if any, return.
std::optional<MixLevels> take(UnitQueues& units, const PendingUnit& unit) {
  units.taken.clear();
  std::optional<MixLevels> levels;
  for (std::size_t i = 0; i < unit.count; ++i) {
    auto& queue = units.rows[unit.rows[i]];
    const auto entry = std::find_if(queue.begin(), queue.end(),
                                    [&](const QueuedSubstream& e) { return e.period == unit.period; });
    if (i == 0) levels = entry->ac3_levels;
    units.taken.push_back(std::move(entry->substream));
    queue.erase(entry);
  }
  return levels;
}

// The programme's oldest waiting unit whose substreams have all arrived;
// its units of earlier periods that never can complete are given up on the
// way. Other programmes' units wait for their own calls.
std::optional<PendingUnit> next_complete(UnitQueues& units, std::uint8_t programme, std::uint64_t period) {
  auto at = units.pending.begin();
  while (at != units.pending.end()) {
    if (at->programme != programme) {
      ++at;
      continue;
    }
    const PendingUnit oldest = *at;
    if (complete(units, oldest)) {
      units.pending.erase(at);
      return oldest;
    }
    if (oldest.period == period) return std::nullopt;  // still waiting for a held-back substream
    at = units.pending.erase(at);
    units.discard(oldest.period);
  }
  return std::nullopt;
}

// The first substream leads; every later one is a dependent of its rate and
// block count.
bool well_formed(const std::vector<DecodedSubstream>& taken) {
  const DecodedSubstream& first = taken.front();
  if (first.strmtyp == eac3::StreamType::kDependent) return false;
  return std::all_of(taken.begin() + 1, taken.end(), [&](const DecodedSubstream& s) {
    return s.strmtyp == eac3::StreamType::kDependent && s.sample_rate == first.sample_rate &&
           s.numblkscod == first.numblkscod;
  });
}

DecodedAccessUnit unit_header(std::vector<DecodedSubstream>& taken, const PendingUnit& pending) {
  DecodedSubstream& first = taken.front();
  DecodedAccessUnit unit;
  unit.sample_rate = first.sample_rate;
  unit.acmod = first.acmod;
  unit.dialnorm = first.dialnorm;
  unit.dialnorm2 = first.dialnorm2;
  unit.compr = first.compr;
  unit.dynrng = first.dynrng;
  unit.numblkscod = first.numblkscod;
  unit.mix_metadata = first.mix_metadata;
  unit.bsi_info = first.bsi_info;
  const auto objects =
      std::find_if(taken.begin(), taken.end(), [](const DecodedSubstream& s) { return s.object_metadata.has_value(); });
  if (objects != taken.end()) {
    unit.object_metadata = std::move(objects->object_metadata);
    unit.object_audio = std::move(objects->object_audio);
    unit.object_indices = std::move(objects->object_indices);
  }
  unit.substreamid = first.substreamid;
  unit.substream_count = static_cast<std::int32_t>(taken.size());
  if (pending.dropped) unit.concealed = Concealment{*pending.dropped, Concealment::kDependentDropped};
  const auto concealed =
      std::find_if(taken.begin(), taken.end(), [](const DecodedSubstream& s) { return s.concealed.has_value(); });
  if (concealed != taken.end()) unit.concealed = concealed->concealed;
  return unit;
}

// The channels of the unit's substreams, each substream's i-th location to
// its position in the programme layout.
struct Placement {
  std::array<std::array<std::int8_t, kMaxProgrammeChannels>, kMaxUnitSyncframes> position{};
};

std::optional<Placement> place(const std::vector<DecodedSubstream>& taken, const eac3::chanmap::Layout& layout) {
  Placement placement;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const eac3::chanmap::Layout own = eac3::chanmap::chanmap_channel_slots(channel_word(taken[i]));
    if (own.count > kMaxProgrammeChannels || taken[i].channels.size() != static_cast<std::size_t>(own.count))
      return std::nullopt;
    for (int j = 0; j < own.count; ++j) {
      const auto end = layout.slots.begin() + layout.count;
      const auto at = std::find(layout.slots.begin(), end, own.slots[static_cast<std::size_t>(j)]);
      if (at == end) return std::nullopt;
      placement.position[i][static_cast<std::size_t>(j)] = static_cast<std::int8_t>(at - layout.slots.begin());
    }
  }
  return placement;
}

// The caller's buffers the unit writes, each cut to `samples`: one per
// programme channel and per downmix output. Nothing when they are too few
// or too short.
std::optional<std::size_t> check_buffers(std::span<const std::span<float>> out, std::size_t needed,
                                         std::size_t samples) noexcept {
  if (out.size() < needed) return std::nullopt;
  for (std::size_t k = 0; k < needed; ++k)
    if (out[k].size() < samples) return std::nullopt;
  return needed;
}

}  // namespace
}  // namespace eac3_decoder_detail

std::expected<std::optional<DecodedAccessUnit>, DecodeError> Eac3Decoder::decode_access_unit(
    std::span<const std::byte> unit) {
  return decode_access_unit_core(unit, {}, false);
}

std::expected<std::optional<DecodedAccessUnit>, DecodeError> Eac3Decoder::decode_access_unit_into(
    std::span<const std::byte> unit, std::span<const std::span<float>> out) {
  return decode_access_unit_core(unit, out, true);
}

std::expected<std::optional<DecodedAccessUnit>, DecodeError> Eac3Decoder::decode_access_unit_core(
    std::span<const std::byte> bytes, std::span<const std::span<float>> out, bool into) {
  using namespace eac3_decoder_detail;
  Impl& st = *impl_;
  UnitQueues& units = st.units;
  const DecoderConfig& cfg = st.config;

  const auto frames = split_frames(bytes_of(bytes));
  if (!frames) return std::unexpected(frames.error());
  if (frames->empty()) return std::unexpected(DecodeError::kInvalidStream);
  if (cfg.programme) {
    const auto passes = passes_filter(frames->front(), *cfg.programme);
    if (!passes) return std::unexpected(passes.error());
    if (!*passes) return std::optional<DecodedAccessUnit>();
  }
  // More syncframes than a programme has substreams cannot form a unit.
  if (frames->size() > kMaxUnitSyncframes) return std::unexpected(DecodeError::kInvalidStream);

  // The programme is the lead syncframe's row. A dependent substream
  // leading the call (never a well-formed unit) counts as programme 0's.
  const auto lead = frame_row(frames->front(), 0);
  if (!lead) return std::unexpected(lead.error());
  const auto programme = static_cast<std::uint8_t>(lead->row);

  // Decode every syncframe into its row's queue, tagged with this period.
  const std::uint64_t period = units.next_period++;
  make_room(units, programme);
  PendingUnit& current_unit = units.pending.emplace_back();
  current_unit.period = period;
  current_unit.programme = programme;
  current_unit.samples = decoding::kBlockSamples * lead->blocks;
  // A call led by a dependent substream never forms a unit: its syncframes
  // decode (their rows' overlap runs on) and the call is refused, without
  // entering the delay that would let them outlive it.
  const bool direct = lead->dependent;
  const auto fail = [&](DecodeError error) {
    // Nothing of this period stays queued; what it released for an earlier
    // period stays with that period's unit. A row still holding back a
    // substream of an earlier period keeps it for its programme's next
    // call, which releases it as the pipeline would have.
    units.pending.pop_back();
    units.discard(period);
    return std::unexpected(error);
  };
  int led = 0;  // the programme of the last syncframe that led one
  for (std::size_t i = 0; i < frames->size(); ++i) {
    const ByteSpan frame = (*frames)[i];
    const auto where = i == 0 ? lead : frame_row(frame, led);
    if (!where) return fail(where.error());
    led = where->programme;
    const int row = where->row;
    const auto slot = static_cast<std::size_t>(row);
    Passage passage;
    passage.programme = led;
    passage.direct = direct;
    auto decoded = decode_substream_unprocessed(std::as_bytes(frame), passage);
    if (!decoded) {
      if (cfg.concealment != 0 && where->dependent && i > 0) {
        units.pending.back().dropped = decoded.error();
        continue;
      }
      return fail(decoded.error());
    }
    PendingUnit& current = units.pending.back();
    current.rows[current.count++] = static_cast<std::uint8_t>(row);
    if (!*decoded) {
      units.held_for[slot] = HeldFor{period, programme};  // it joins its unit from a later call
      continue;
    }
    DecodedSubstream& substream = **decoded;
    // What a row holding one back returns is the one held back before; the
    // new syncframe (or its substitute) takes its place in the row's delay.
    std::optional<std::uint64_t> belongs = period;
    if (passage.released) {
      // Its unit is the one whose call held it back.
      std::optional<HeldFor>& held_for = units.held_for[slot];
      belongs.reset();
      if (held_for) belongs = held_for->period;
      held_for = HeldFor{period, programme};
    }
    // One held back by decode_substream belongs to no unit.
    if (belongs) enqueue(units, row, std::move(substream), *belongs, passage.ac3_levels);
  }
  release_stale_holdback(st, programme, period);

  const std::optional<PendingUnit> pending = next_complete(units, programme, period);
  if (!pending) return std::optional<DecodedAccessUnit>();
  const std::optional<MixLevels> ac3_levels = take(units, *pending);
  std::vector<DecodedSubstream>& taken = units.taken;
  if (taken.empty() || !well_formed(taken)) return std::unexpected(DecodeError::kInvalidStream);

  DecodedAccessUnit unit = unit_header(taken, *pending);
  const DecodedSubstream& first = taken.front();
  const std::size_t samples = first.channels.empty() ? 0 : first.channels.front().size();
  const bool dual_mono = first.acmod == Acmod::kDualMono;
  std::optional<Placement> placement;
  if (!dual_mono) {
    std::uint16_t word = 0;
    for (const DecodedSubstream& s : taken) word = static_cast<std::uint16_t>(word | channel_word(s));
    unit.layout = eac3::chanmap::chanmap_channel_slots(word);
    if (unit.layout.count > kMaxProgrammeChannels) return std::unexpected(DecodeError::kInvalidStream);
    if (cfg.metadata_only) return std::optional<DecodedAccessUnit>(std::move(unit));
    placement = place(taken, unit.layout);
    if (!placement) return std::unexpected(DecodeError::kInvalidStream);
  } else if (cfg.metadata_only) {
    return std::optional<DecodedAccessUnit>(std::move(unit));
  }

  // Everything the unit writes into the caller's buffers is checked first.
  const std::size_t programme_channels =
      dual_mono ? first.channels.size() : static_cast<std::size_t>(unit.layout.count);
  const OutputConfig& output = cfg.output;
  const bool downmix = output.mode != OutputMode::kAsCoded && !dual_mono;
  const std::size_t outputs = downmix ? (output.mode == OutputMode::kMono ? 1u : 2u) : 0u;
  std::array<std::span<float>, kMaxProgrammeChannels> buffers{};
  std::size_t buffer_count = 0;
  if (into) {
    const auto checked = check_buffers(out, std::max(programme_channels, outputs), samples);
    if (!checked) return std::unexpected(DecodeError::kInvalidStream);
    buffer_count = *checked;
    for (std::size_t k = 0; k < buffer_count; ++k) buffers[k] = out[k].first(samples);
  }

  if (dual_mono) {
    // The first substream's channels; a dependent adds nothing to 1+1.
    DecodedSubstream& lead = taken.front();
    if (into) {
      for (std::size_t c = 0; c < lead.channels.size(); ++c)
        std::copy_n(lead.channels[c].begin(), samples, buffers[c].begin());
    } else {
      unit.channels = std::move(lead.channels);
    }
  } else {
    if (!into) unit.channels.resize(programme_channels);
    for (std::size_t i = 0; i < taken.size(); ++i) {
      for (std::size_t j = 0; j < taken[i].channels.size(); ++j) {
        std::vector<float>& channel = taken[i].channels[j];
        const auto k = static_cast<std::size_t>(placement->position[i][j]);
        if (into) {
          std::fill(buffers[k].begin(), buffers[k].end(), 0.0f);
          std::copy_n(channel.begin(), std::min(samples, channel.size()), buffers[k].begin());
        } else {
          channel.resize(samples, 0.0f);
          unit.channels[k] = std::move(channel);
        }
      }
    }
  }
  taken.clear();

  apply_output(st, unit, std::span<const std::span<float>>(buffers.data(), buffer_count),
               ac3_levels ? *ac3_levels : mix_levels(unit.mix_metadata));
  return std::optional<DecodedAccessUnit>(std::move(unit));
}

}  // namespace ac3
