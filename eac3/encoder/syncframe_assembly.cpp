// A whole E-AC-3 syncframe: measured, checked against its size, written with
// the trace, padded, and closed with auxdatae, crcrsv and crc2.
#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/syncframe_writer.hpp"

namespace ac3::eac3 {

namespace detail {

void write_crc2(std::span<std::uint8_t> frame) noexcept {
  const std::size_t size = frame.size();
  if (size < 4) return;
  // Everything after the sync word up to crc2; crcrsv is the last bit of it.
  const auto covered = frame.subspan(2, size - 4);
  std::uint16_t crc = crc16(covered);
  if (crc == 0x0B77) {
    frame[size - 3] ^= 1u;  // crcrsv: a crc2 reading as a sync word would mislead a resync
    crc = crc16(covered);
  }
  frame[size - 2] = static_cast<std::uint8_t>(crc >> 8);
  frame[size - 1] = static_cast<std::uint8_t>(crc & 0xFF);
}

std::expected<std::vector<std::uint8_t>, FrameError> assemble_syncframe(const FrameConfig& config,
                                                                        std::uint32_t words, const FrameSyntax& frame,
                                                                        std::span<const std::uint8_t> aux,
                                                                        BitWriter& scratch) {
  if (aux.size() > kMaxAuxBytes) return std::unexpected(FrameError::kInvalidObjectAudio);
  if (words < 1 || words > static_cast<std::uint32_t>(kMaxFrameWords)) {
    return std::unexpected(FrameError::kInvalidBitrate);
  }
  scratch.clear();
  write_syncframe(scratch, config, static_cast<int>(words), frame, aux, nullptr);
  const std::uint64_t bits = scratch.bit_count();
  if (static_cast<std::uint64_t>(words) * 16u < bits + kClosingBits) return std::unexpected(FrameError::kInvalidBitrate);

  BitWriter out;
  out.reserve(static_cast<std::size_t>(words) * 2u);
  write_syncframe(out, config, static_cast<int>(words), frame, aux, config.trace);
  // Zero fill up to the closing bits, then auxdatae 0, crcrsv 0 and crc2.
  for (std::uint64_t fill = static_cast<std::uint64_t>(words) * 16u - bits; fill > 0;) {
    const int n = fill > 32 ? 32 : static_cast<int>(fill);
    out.put(0, n);
    fill -= static_cast<std::uint64_t>(n);
  }
  std::vector<std::uint8_t> bytes = std::move(out).bytes();
  write_crc2(bytes);
  return bytes;
}

}  // namespace detail

std::expected<std::vector<std::uint8_t>, FrameError> assemble_syncframe(const FrameConfig& config, std::uint32_t words,
                                                                        const FrameSyntax& frame,
                                                                        std::span<const std::uint8_t> aux) {
  BitWriter scratch;
  return detail::assemble_syncframe(config, words, frame, aux, scratch);
}

}  // namespace ac3::eac3
