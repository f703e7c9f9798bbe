/*
 * Cuts a span of concatenated AC-3 and E-AC-3 syncframes into frames by reading each header's
 * length, then groups the frames into access units, then filters those units or lists their
 * programmes. Each call returns subspans of its input, so the input must outlive them. The
 * access-unit functions always go through split_frames first, so any header error fails the whole
 * call.
 */
#include "kestrune/ac3/framing.hpp"

#include <algorithm>

namespace ac3 {
namespace {

// AC-3 uses bsid values up to 8; read_header rejects 9, 10 and values above 16 as unsupported.
constexpr bool is_eac3_bsid(int bsid) { return bsid >= 11 && bsid <= 16; }

struct FrameHeader {
  std::size_t length = 0;
  bool eac3 = false;
};

// Reads the fixed header at `p` and returns the frame's length in bytes;
// checks steps in the order: room for a header, sync word, bsid, fields.
std::expected<FrameHeader, DecodeError> read_header(ByteSpan bytes, std::size_t p) {
  // Six bytes are needed because bsid sits in the top five bits of byte p+5.
  if (bytes.size() < p + 6) return std::unexpected(DecodeError::kTruncated);
  if (bytes[p] != 0x0B || bytes[p + 1] != 0x77) return std::unexpected(DecodeError::kBadSyncWord);
  const int bsid = bytes[p + 5] >> 3;
  if (is_eac3_bsid(bsid)) {
    const unsigned frmsiz = ((bytes[p + 2] & 0x07u) << 8) | bytes[p + 3];
    // frmsiz counts 16-bit words minus one, so a frmsiz of 383 gives (383+1)*2 = 768 bytes.
    const std::size_t length = (static_cast<std::size_t>(frmsiz) + 1) * 2;
    // Only frmsiz 0 or 1 (2 or 4 bytes) fails here: the frame would be shorter than the six header
    // bytes already read.
    if (length <= 5) return std::unexpected(DecodeError::kInvalidStream);
    return FrameHeader{length, true};
  }
  if (bsid > 8) return std::unexpected(DecodeError::kUnsupported);
  const unsigned fscod = bytes[p + 4] >> 6;
  const unsigned frmsizecod = bytes[p + 4] & 0x3Fu;
  // fscod 3 and frmsizecod values above 37 are refused before ac3_frame_words is consulted.
  if (fscod == 3 || frmsizecod > 37) return std::unexpected(DecodeError::kReservedValue);
  // ac3_frame_words counts 16-bit words, which is why the result is doubled into bytes.
  return FrameHeader{2 * static_cast<std::size_t>(ac3_frame_words(fscod, frmsizecod)), false};
}

bool is_eac3_frame(ByteSpan frame) { return frame.size() > 5 && is_eac3_bsid(frame[5] >> 3); }

int programme_of_unit(ByteSpan unit) {
  // The programme is the 3-bit field in bits 5..3 of byte 2; AC-3 frames count as programme 0.
  return is_eac3_frame(unit) ? ((unit[2] >> 3) & 0x07) : 0;
}

}  // namespace

std::optional<int> stream_bsid(ByteSpan bytes) noexcept {
  // Unlike read_header, this checks neither the sync word nor the range of bsid.
  if (bytes.size() <= 5) return std::nullopt;
  return bytes[5] >> 3;
}

std::expected<std::vector<ByteSpan>, DecodeError> split_frames(ByteSpan bytes) {
  std::vector<ByteSpan> frames;
  std::size_t p = 0;
  // The loop stops exactly at the end of the span, so a trailing partial frame fails as truncated
  // rather than being dropped.
  while (p < bytes.size()) {
    auto header = read_header(bytes, p);
    if (!header) return std::unexpected(header.error());
    if (p + header->length > bytes.size()) return std::unexpected(DecodeError::kTruncated);
    frames.push_back(bytes.subspan(p, header->length));
    p += header->length;
  }
  return frames;
}

std::expected<std::vector<ByteSpan>, DecodeError> split_access_units(ByteSpan bytes) {
  auto frames = split_frames(bytes);
  if (!frames) return std::unexpected(frames.error());
  std::vector<ByteSpan> units;
  if (frames->empty()) return units;

  const ByteSpan first = frames->front();
  // A stream whose first frame has stream type 1 has no frame before it to open a unit.
  if (is_eac3_frame(first) && (first[2] >> 6) == 1) return std::unexpected(DecodeError::kInvalidStream);

  std::size_t unit_start = 0;
  std::size_t offset = 0;
  for (const ByteSpan& frame : *frames) {
    const bool opens = !is_eac3_frame(frame) || (frame[2] & 0x40) == 0;
    // The offset test keeps the first frame from closing an empty unit.
    if (opens && offset > unit_start) {
      units.push_back(bytes.subspan(unit_start, offset - unit_start));
      unit_start = offset;
    }
    offset += frame.size();
  }
  units.push_back(bytes.subspan(unit_start, offset - unit_start));
  return units;
}

std::expected<std::vector<ByteSpan>, DecodeError> split_access_units(ByteSpan bytes, int programme) {
  auto units = split_access_units(bytes);
  if (!units) return units;
  std::vector<ByteSpan> kept;
  for (const ByteSpan& unit : *units)
    if (programme_of_unit(unit) == programme) kept.push_back(unit);
  return kept;
}

std::expected<std::vector<int>, DecodeError> programme_ids(ByteSpan bytes) {
  auto units = split_access_units(bytes);
  if (!units) return std::unexpected(units.error());
  std::vector<int> ids;
  for (const ByteSpan& unit : *units) {
    const int id = programme_of_unit(unit);
    // The ids are kept sorted and unique by binary-search insertion; for example, units of
    // programmes 2, 0, 2 give {0, 2}.
    auto it = std::lower_bound(ids.begin(), ids.end(), id);
    if (it == ids.end() || *it != id) ids.insert(it, id);
  }
  return ids;
}

// The function holds only when the first frame is AC-3 and the frame right after it is E-AC-3 with
// stream type 1.
bool has_eac3_extension_substreams(ByteSpan bytes) noexcept {
  const auto bsid = stream_bsid(bytes);
  if (!bsid || *bsid > 8) return false;
  auto header = read_header(bytes, 0);
  if (!header || header->eac3) return false;
  const std::size_t next = header->length;
  // The first frame must be complete: a frame running past the span is truncated.
  if (next + 5 >= bytes.size()) return false;
  if (bytes[next] != 0x0B || bytes[next + 1] != 0x77) return false;
  if (!is_eac3_bsid(bytes[next + 5] >> 3)) return false;
  const unsigned frmsiz = ((bytes[next + 2] & 0x07u) << 8) | bytes[next + 3];
  // This applies the same size floor as read_header: frmsiz 0 or 1 cannot hold a header.
  if (frmsiz < 2) return false;
  return (bytes[next + 2] >> 6) == 1;
}

}  // namespace ac3
