#include <algorithm>
#include <utility>

#include "kestrune/verify/trace.hpp"

namespace ac3::verify {

void FrameTrace::clear() noexcept {
  fullbw_channels = 0;
  channels = 0;
  for (BlockTrace& block : blocks) {
    // Reset every scalar by reassigning the block; the stream vector is carried
    // across, emptied (its entries and their vectors released) but with its
    // capacity kept for the next frame.
    std::vector<StreamTrace> streams = std::move(block.streams);
    streams.clear();
    block = BlockTrace{};
    block.streams = std::move(streams);
  }
}

void Eac3SubstreamTrace::clear() noexcept {
  strmtyp = 0;
  substreamid = 0;
  blocks_per_syncframe = 6;
  fullbw_channels = 0;
  channels = 0;
  transproce = false;
  chintransproc.clear();
  transprocloc.clear();
  transproclen.clear();
  for (Eac3BlockTrace& block : blocks) {
    // As for FrameTrace: both outer vectors keep their capacity.
    std::vector<Eac3StreamTrace> streams = std::move(block.streams);
    std::vector<Eac3ChannelTrace> channel_records = std::move(block.channel_records);
    streams.clear();
    channel_records.clear();
    block = Eac3BlockTrace{};
    block.streams = std::move(streams);
    block.channel_records = std::move(channel_records);
  }
}

std::span<const Eac3SubstreamTrace> Eac3AccessUnitTrace::substreams() const noexcept {
  // `used` is a public field; never hand out more than is stored.
  return std::span<const Eac3SubstreamTrace>(records).first(std::min(used, records.size()));
}

Eac3SubstreamTrace& Eac3AccessUnitTrace::substream(std::size_t index) noexcept { return records[index]; }

void Eac3AccessUnitTrace::resize(std::size_t count) {
  if (records.size() < count) {
    if (records.capacity() < count) records.reserve(std::max(2 * records.size(), count));
    records.resize(count);
  }
  used = count;
  for (std::size_t i = 0; i < count; ++i) records[i].clear();
}

Eac3SubstreamTrace& Eac3AccessUnitTrace::begin_substream(bool first) {
  if (first) used = 0;
  // Grow one record at a time, doubling the storage when it is full. (Growing
  // up to `used` as well keeps a record set to an inconsistent `used` in bounds.)
  while (used >= records.size()) {
    if (records.size() == records.capacity()) records.reserve(std::max<std::size_t>(1, 2 * records.size()));
    records.emplace_back();
  }
  ++used;
  Eac3SubstreamTrace& record = records[used - 1];
  record.clear();
  return record;
}

}  // namespace ac3::verify
