// The two syntax readers behind read_frame_header; the stream scanner calls
// them directly, without the bsid dispatch.
#pragma once

#include <expected>

#include "kestrune/io/frame_header.hpp"

namespace ac3::io::detail {

// Audio blocks per syncframe for numblkscod 0 to 3.
inline constexpr int kBlocksPerNumblkscod[4] = {1, 2, 3, 6};

// AC-3 syncinfo and bsi up to compr2 (bsid is not checked).
std::expected<FrameHeader, ScanError> read_ac3_header(ByteSpan bytes) noexcept;
// E-AC-3 syncinfo and bsi through addbsi (bsid is not checked).
std::expected<FrameHeader, ScanError> read_eac3_header(ByteSpan bytes) noexcept;

// AC-3 syncframe length in bytes from byte 4 (fscod, frmsizecod); empty for
// the reserved fscod 3 and frmsizecod above 37. `byte4` must exist.
std::optional<std::uint64_t> ac3_syncframe_bytes(std::uint8_t byte4) noexcept;

}  // namespace ac3::io::detail
