// EMDF (extensible metadata delivery format, ETSI TS 102 366 Annex H)
// containers: a sync word, a byte length and a bit-packed list of typed
// payloads, carried in the skip field of an audio block.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "kestrune/ac3/bits.hpp"

namespace ac3::emdf {

// Payload ids this library sends.
inline constexpr std::uint32_t kObjectMetadataId = 11;
inline constexpr std::uint32_t kJointObjectCodingId = 14;

// One payload to send. It borrows its bytes for the duration of the call.
struct Payload {
  std::uint32_t id = 0;  // 1 and above; ids from 31 on are written with the escape
  std::span<const std::uint8_t> bytes;
};

// One received payload with the values of its configuration as read;
// absent optional elements keep the defaults.
struct ParsedPayload {
  std::uint32_t id = 0;         // escape resolved
  std::int32_t smploffst = -1;  // 11-bit sample offset when sent
  std::int64_t duration = -1;   // when sent
  std::int64_t groupid = -1;    // when sent
  bool codecdatae = false;      // its 8 bits are skipped
  bool discard_unknown_payload = false;
  bool payload_frame_aligned = false;
  bool create_duplicate = false;
  bool remove_duplicate = false;
  std::uint32_t priority = 0;      // 5 bits
  std::uint32_t proc_allowed = 0;  // 2 bits
  std::vector<std::uint8_t> bytes;

  friend bool operator==(const ParsedPayload&, const ParsedPayload&) = default;
};

// Why a container that was found could not be read. The decoder treats both
// as a skip field without payloads, so there are no texts.
enum class ParseError : std::uint8_t {
  kTruncated = 0,    // the container, a field or a payload runs past the data
  kUnsupported = 1,  // emdf_version is not 0, primary protection length 0,
                     // or a variable_bits value past 32 bits
};

// Appends value in variable_bits(n) form: groups of n bits, most
// significant first, each followed by a continuation flag. Group widths
// outside 1 to 16 write nothing.
void put_variable_bits(BitWriter& writer, std::uint32_t value, int n);

// The number of bits put_variable_bits writes: groups times (n + 1); 0 for
// group widths outside 1 to 16.
[[nodiscard]] std::uint32_t variable_bits_size(std::uint32_t value, int n) noexcept;

// The whole container (sync word and length included). Every payload gets
// the same group id and is frame aligned, with no sample offset, duration or
// codec data; the container closes with 32 primary and 8 secondary
// protection bits, all zero. Payloads of id 0 cannot be sent (the id ends
// the list) and are left out. The group id is a variable_bits field that
// holds any 32-bit value. The body must stay below 65,536 bytes, the reach
// of the 16-bit length field.
[[nodiscard]] std::vector<std::uint8_t> build_container(std::span<const Payload> payloads,
                                                        std::uint32_t groupid);

// The result of reading: an error, nothing (no sync word anywhere in the
// data), or the payloads in stream order (possibly none).
using ParseResult = std::expected<std::optional<std::vector<ParsedPayload>>, ParseError>;

// Finds the first sync word at any bit offset and reads the container there.
[[nodiscard]] ParseResult parse_container(std::span<const std::uint8_t> data);

}  // namespace ac3::emdf
