// A whole E-AC-3 syncframe: written once with the trace, checked against its
// size, padded, and closed with auxdatae, crcrsv and crc2.
#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/syncframe_writer.hpp"

namespace ac3::eac3 {

std::expected<std::vector<std::uint8_t>, FrameError> assemble_syncframe(const FrameConfig& config, std::uint32_t words,
                                                                        const FrameSyntax& frame,
                                                                        std::span<const std::uint8_t> aux) {
  if (aux.size() > kMaxAuxBytes) return std::unexpected(FrameError::kInvalidObjectAudio);
  if (words < 1 || words > static_cast<std::uint32_t>(detail::kMaxFrameWords)) {
    return std::unexpected(FrameError::kInvalidBitrate);
  }
  // One write, checked afterwards: a frame that does not fit leaves the
  // trace cleared, as a frame that failed before it.
  BitWriter out;
  out.reserve(static_cast<std::size_t>(words) * 2u);
  write_syncframe(out, config, static_cast<int>(words), frame, aux, config.trace);
  if (static_cast<std::uint64_t>(words) * 16u < out.bit_count() + kClosingBits) {
    if (config.trace != nullptr) config.trace->clear();
    return std::unexpected(FrameError::kInvalidBitrate);
  }
  ac3::encoding::close_syncframe(out, static_cast<int>(words));
  std::vector<std::uint8_t> bytes = std::move(out).bytes();
  ac3::encoding::write_crc2(bytes);
  return bytes;
}

}  // namespace ac3::eac3
