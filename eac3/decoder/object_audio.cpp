// Skip fields, the object-audio payloads they carry, and object reconstruction.
#include "eac3/decoder/object_audio.hpp"

#include <algorithm>

#include "kestrune/emdf.hpp"
#include "kestrune/oba/oamd.hpp"
#include "kestrune/oba/program.hpp"

namespace ac3::eac3_decoder_detail {
namespace {

// The bed width that object reconstruction requires: a JOC payload must declare exactly this many
// bed channels, and channels 0 to 4 of the substream form the bed.
constexpr int kBedChannels = 5;
// The numblkscod code for six audio blocks per syncframe; eac3_blocks_per_syncframe maps codes
// 0..3 to 1, 2, 3 and 6 blocks.
constexpr std::int32_t kSixBlocks = 3;  // numblkscod

// Appends the low byte of a payload id at index emdf_count. Once the id array is full, it sets
// emdf_overflow and drops the id, so emdf_count never passes the array size. A null report is
// ignored.
void report_payload(DecodeReport* report, std::uint32_t id) noexcept {
  if (report == nullptr) return;
  if (report->emdf_count >= static_cast<std::int32_t>(report->emdf_ids.size())) {
    report->emdf_overflow = true;
    return;
  }
  report->emdf_ids[static_cast<std::size_t>(report->emdf_count++)] = static_cast<std::uint8_t>(id & 0xFF);
}

}  // namespace

void take_skip_field(BitReader& reader, int skipl, int block, SkipFieldObjects& gathered,
                     DecodedSubstream& substream, const DecoderConfig& config) {
  // The clamp keeps the copy inside the 511-byte skip_bytes array; a negative skipl reads nothing.
  const auto length = static_cast<std::size_t>(std::clamp(skipl, 0, 511));
  // The bytes are read eight bits at a time from the current bit position, so the reader is past
  // the whole field before any of the early returns below.
  for (std::size_t i = 0; i < length; ++i) gathered.skip_bytes[i] = static_cast<std::uint8_t>(reader.read(8));
  if (substream.object_metadata) return;  // metadata found in an earlier block: not parsed

  const emdf::ParseResult parsed = emdf::parse_container(std::span(gathered.skip_bytes).first(length));
  if (!parsed || !parsed->has_value()) return;
  // The block's skip_emdf flag is set only for a container that parsed and holds payloads, and
  // only for a block index inside the report's block array.
  if (config.report != nullptr && block >= 0 && block < static_cast<int>(config.report->block.size())) {
    config.report->block[static_cast<std::size_t>(block)].skip_emdf = 1;
  }
  for (const emdf::ParsedPayload& payload : **parsed) {
    report_payload(config.report, payload.id);
    if (payload.id == emdf::kObjectMetadataId) {
      // A later OAMD payload, in this container or in a later block's container before metadata
      // exists, replaces the one parsed before it.
      substream.object_metadata = oba::parse_payload(payload.bytes);
    } else if (payload.id == emdf::kJointObjectCodingId) {
      // joc_bytes is emptied only by start_substream, so the first JOC payload in any block of the
      // substream wins.
      if (gathered.joc_bytes.empty()) gathered.joc_bytes.assign(payload.bytes.begin(), payload.bytes.end());
    } else if (config.on_event != nullptr) {
      const DecodeEvent event{.kind = DecodeEvent::kUnknownPayload,
                              .payload_id = static_cast<std::uint8_t>(payload.id & 0xFF)};
      config.on_event(&event, config.event_user);
    }
  }
}

void reconstruct_objects(DecodedSubstream& substream, std::span<const std::uint8_t> joc_bytes,
                         std::unique_ptr<oba::joc::ReconstructionState>& state, const DecoderConfig& config) {
  if (config.metadata_only || !substream.object_metadata || joc_bytes.empty()) return;
  const std::optional<oba::joc::FrameParameters> parameters = oba::joc::parse_payload(joc_bytes);
  // The payload must parse and describe a bed of exactly five channels, or nothing is
  // reconstructed.
  if (!parameters || parameters->num_bed_channels != kBedChannels) return;
  std::vector<std::int32_t> indices = oba::joc_object_indices(substream.object_metadata->program);
  // The JOC object count must equal the number of object indices the metadata's program yields.
  if (static_cast<std::size_t>(parameters->num_objects) != indices.size()) return;
  // A bed of five full-bandwidth channels holding a whole frame: only a
  // six-block 3/2 substream has one.
  if (substream.acmod != Acmod::k3_2 || substream.numblkscod != kSixBlocks) return;
  if (substream.channels.size() < static_cast<std::size_t>(kBedChannels)) return;

  std::array<std::span<const float>, kBedChannels> bed;
  // Each bed entry is a span over a decoded channel's samples, not a copy.
  for (std::size_t c = 0; c < bed.size(); ++c) bed[c] = substream.channels[c];
  // The state is created lazily and then kept by the caller across frames.
  if (!state) state = std::make_unique<oba::joc::ReconstructionState>();
  std::optional<std::vector<std::vector<float>>> objects =
      oba::joc::reconstruct(bed, *parameters, *state, config.joc_fast_mdct, config.fast_imdct, config.joc_domain);
  if (!objects) return;
  // Objects and their indices are stored together, and only on success, so the two always pair up.
  substream.object_audio = std::move(*objects);
  substream.object_indices = std::move(indices);
}

}  // namespace ac3::eac3_decoder_detail
