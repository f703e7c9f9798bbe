// Constants and small helpers of the A/52 syntax that the encoders and the
// decoders of both formats share, each written once.
#pragma once

#include <array>
#include <cstdint>

#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/ac3/types.hpp"

namespace ac3::a52 {

inline constexpr std::uint16_t kSyncWord = 0x0B77;
inline constexpr int kBlockSamples = 256;  // new samples per audio block
inline constexpr int kFrameBlocks = 6;     // audio blocks per AC-3 syncframe
inline constexpr int kFrameSamples = kFrameBlocks * kBlockSamples;
inline constexpr int kMaxBins = 253;       // the highest end bin of any channel
inline constexpr int kBands = 50;          // bit-allocation bands
inline constexpr int kLfeEndBin = 7;
// The 2/0 rematrixing bands' first and last bins; the last band ends lower
// where coupling (or, in E-AC-3, spectral extension) begins.
inline constexpr std::array<std::array<int, 2>, 4> kRematrixBands = {{{13, 24}, {25, 36}, {37, 60}, {61, 252}}};
// auxdatae, crcrsv and crc2 close every syncframe.
inline constexpr int kClosingBits = 18;
inline constexpr double kMinus3dB = 0.7071067811865476;  // 2^(-1/2)

// The bit-allocation code set a frame starts from: sdcycod 2, fdcycod 1,
// sgaincod 1, dbpbcod 2, floorcod 4 (fgaincod as given).
constexpr BitAllocCodes default_bit_alloc_codes(std::int32_t fgaincod = 0) noexcept {
  return BitAllocCodes{2, 1, 1, 2, 4, fgaincod};
}

// The bit allocation's power spectral density of an exponent (0..24): each
// exponent step is 128 steps of the log scale.
constexpr std::int32_t exponent_psd(int exponent) noexcept { return 3072 - 128 * exponent; }

// First bin of the coupling channel for cplbegf, and the bin after its last
// for cplendf.
constexpr int coupling_start_bin(int cplbegf) noexcept { return 37 + 12 * cplbegf; }
constexpr int coupling_end_bin(int cplendf) noexcept { return 37 + 12 * (cplendf + 3); }
// The bin after the last of an uncoupled channel for chbwcod (0..60).
constexpr int channel_end_bin(int chbwcod) noexcept { return 73 + 3 * chbwcod; }

// The mode has three front channels (cmixlev is coded).
constexpr bool three_front_channels(Acmod acmod) noexcept {
  const int a = static_cast<int>(acmod);
  return (a & 1) != 0 && a != 1;
}
// The mode has one or two surround channels (surmixlev is coded).
constexpr bool has_surround(Acmod acmod) noexcept { return (static_cast<int>(acmod) & 4) != 0; }

// Index of each loudspeaker position in a mode's channel order (the LFE
// follows them); -1 where the mode has none. 1+1 has no positions.
struct ChannelPositions {
  int l = -1, c = -1, r = -1, s = -1, ls = -1, rs = -1;
};
constexpr ChannelPositions channel_positions(Acmod acmod) noexcept {
  switch (acmod) {
    case Acmod::k1_0: return {-1, 0, -1, -1, -1, -1};
    case Acmod::k2_0: return {0, -1, 1, -1, -1, -1};
    case Acmod::k3_0: return {0, 1, 2, -1, -1, -1};
    case Acmod::k2_1: return {0, -1, 1, 2, -1, -1};
    case Acmod::k3_1: return {0, 1, 2, 3, -1, -1};
    case Acmod::k2_2: return {0, -1, 1, -1, 2, 3};
    case Acmod::k3_2: return {0, 1, 2, -1, 3, 4};
    default: return {};
  }
}

// One step of the 32-bit xorshift generator (shifts 13, 17, 5) behind the
// dither and the noise of the coding tools.
constexpr std::uint32_t xorshift32(std::uint32_t state) noexcept {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

}  // namespace ac3::a52
