// Reading EMDF containers: the sync search at any bit offset, the payload
// list and the protection lengths. Every size is checked against the data in
// 64 bits before anything is read or allocated.
#include <limits>

#include "kestrune/emdf/container.hpp"
#include "objects/emdf_syntax.hpp"
#include "objects/emdf_variable_bits.hpp"

namespace ac3::emdf {
namespace {

using detail::kIdEscape;
using detail::kSyncWord;
// Every value read from a variable_bits field is compared with this before it is narrowed to 32
// bits, so a value that would wrap is refused instead of truncated.
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// The bit offset of the first sync word, if any.
std::optional<std::uint64_t> find_sync(std::span<const std::uint8_t> data) noexcept {
  // The search tries every bit offset, not only byte boundaries; empty data gives zero bits and so
  // no match.
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  std::uint32_t window = 0;
  for (std::uint64_t i = 0; i < bits; ++i) {
    const std::uint32_t bit = (data[i >> 3] >> (7 - (i & 7))) & 1u;
    window = ((window << 1) | bit) & 0xFFFF;
    // The 16-bit window is full only from bit 15 on, and a match ending at bit i began at i - 15:
    // a sync word in the first two bytes matches at i = 15 and returns 0.
    if (i >= 15 && window == kSyncWord) return i - 15;
  }
  return std::nullopt;
}

std::uint64_t remaining_bits(const BitReader& reader) noexcept {
  const std::uint64_t end = reader.size() * 8;
  // This is zero once the reader is past the end, so a size check against it fails instead of
  // wrapping.
  return end > reader.position() ? end - reader.position() : 0;
}

// Reads one payload's configuration and body after its id. An error leaves
// the record unfinished.
std::expected<void, ParseError> read_payload(BitReader& reader, ParsedPayload& payload) {
  const bool smploffste = reader.read(1) != 0;
  if (smploffste) {
    // A present sample offset is 11 bits, followed by one bit that is skipped.
    payload.smploffst = static_cast<std::int32_t>(reader.read(11));
    reader.skip(1);
  }
  if (reader.read(1) != 0) {  // duratione
    const std::uint64_t duration = detail::read_variable_bits(reader, 11);
    if (duration > kMax32) return std::unexpected(ParseError::kUnsupported);
    payload.duration = static_cast<std::int64_t>(duration);
  }
  if (reader.read(1) != 0) {  // groupide
    const std::uint64_t groupid = detail::read_variable_bits(reader, 2);
    if (groupid > kMax32) return std::unexpected(ParseError::kUnsupported);
    payload.groupid = static_cast<std::int64_t>(groupid);
  }
  payload.codecdatae = reader.read(1) != 0;
  if (payload.codecdatae) reader.skip(8);
  payload.discard_unknown_payload = reader.read(1) != 0;
  if (!payload.discard_unknown_payload) {
    // The frame alignment bit is sent only without a sample offset; priority and proc_allowed
    // follow when either the offset or frame alignment is set.
    if (!smploffste) {
      payload.payload_frame_aligned = reader.read(1) != 0;
      if (payload.payload_frame_aligned) {
        payload.create_duplicate = reader.read(1) != 0;
        payload.remove_duplicate = reader.read(1) != 0;
      }
    }
    if (smploffste || payload.payload_frame_aligned) {
      payload.priority = reader.read(5);
      payload.proc_allowed = reader.read(2);
    }
  }
  const std::uint64_t size = detail::read_variable_bits(reader, 8);
  // Testing against kMax32 first keeps size * 8 far from overflow, and the whole body must fit the
  // remaining data before the vector is sized, so a damaged size cannot cause a large allocation.
  if (size > kMax32 || size * 8 > remaining_bits(reader)) {
    return std::unexpected(ParseError::kTruncated);
  }
  payload.bytes.resize(static_cast<std::size_t>(size));
  for (std::uint8_t& byte : payload.bytes) byte = static_cast<std::uint8_t>(reader.read(8));
  return {};
}

}  // namespace

ParseResult parse_container(std::span<const std::uint8_t> data) {
  const std::optional<std::uint64_t> sync = find_sync(data);
  // A missing sync word is not an error: it gives an empty optional, while a found but damaged
  // container gives a ParseError.
  if (!sync) return std::optional<std::vector<ParsedPayload>>{};

  const std::uint64_t total_bits = static_cast<std::uint64_t>(data.size()) * 8;
  BitReader reader(data);
  reader.skip(static_cast<std::int64_t>(*sync + 16));
  const std::uint64_t length = reader.read(16);
  // The declared container must lie inside the data: with the sync at bit 0 and a length of 3
  // bytes, 32 + 24 = 56 bits are needed.
  if (reader.overrun() || *sync + 32 + 8 * length > total_bits) {
    return std::unexpected(ParseError::kTruncated);
  }

  if (reader.read(2) != 0) return std::unexpected(ParseError::kUnsupported);  // emdf_version
  // A key_id of 7 is followed by an extension, read only to move past it.
  if (reader.read(3) == 7) (void)detail::read_variable_bits(reader, 3);     // key_id, not kept

  std::vector<ParsedPayload> payloads;
  for (;;) {
    std::uint64_t id = reader.read(5);
    if (id == 0) break;
    if (id == kIdEscape) {
      // The extension counts on from the escape, so an extension of 0 gives id 31.
      id += detail::read_variable_bits(reader, 5);
      if (id > kMax32) return std::unexpected(ParseError::kUnsupported);
    }
    ParsedPayload payload;
    payload.id = static_cast<std::uint32_t>(id);
    // On error the unfinished payload is dropped and its error returned.
    if (auto read = read_payload(reader, payload); !read) return std::unexpected(read.error());
    payloads.push_back(std::move(payload));
  }

  // Both protection lengths share one code table.
  static constexpr std::uint64_t kProtectionBits[4] = {0, 8, 32, 128};
  const std::uint32_t primary = reader.read(2);
  const std::uint32_t secondary = reader.read(2);
  // Only the primary length may not be 0. The written form, primary 2 and secondary 1, gives 32 +
  // 8 = 40 bits.
  if (primary == 0) return std::unexpected(ParseError::kUnsupported);
  const std::uint64_t protection = kProtectionBits[primary] + kProtectionBits[secondary];
  if (reader.position() + protection > total_bits) return std::unexpected(ParseError::kTruncated);
  reader.skip(static_cast<std::int64_t>(protection));

  // This catches reads in the payload list that ran past the data.
  if (reader.overrun()) return std::unexpected(ParseError::kTruncated);
  return std::optional<std::vector<ParsedPayload>>{std::move(payloads)};
}

}  // namespace ac3::emdf
