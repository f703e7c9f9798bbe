// The A/52 parametric bit-allocation tables (A/52 section 7.2) and the
// Annex E high-efficiency bap table, held exactly as the standard prints them.
#pragma once

#include <array>
#include <cstdint>

namespace ac3::foundations_detail {

extern const std::array<std::int32_t, 4> kSlowDecay;   // sdecaytab, Table 7.6
extern const std::array<std::int32_t, 4> kFastDecay;   // fdecaytab, Table 7.7
extern const std::array<std::int32_t, 4> kSlowGain;    // sgaintab, Table 7.8
extern const std::array<std::int32_t, 4> kDbPerBit;    // dbpbtab, Table 7.9
extern const std::array<std::int32_t, 8> kFloor;       // floortab, Table 7.10
extern const std::array<std::int32_t, 8> kFastGain;    // fgaintab, Table 7.11
extern const std::array<std::int32_t, 50> kBandStart;  // bndtab, Table 7.12
extern const std::array<std::int32_t, 50> kBandSize;   // bndsz, Table 7.12
extern const std::array<std::uint8_t, 253> kMaskTab;   // masktab, Table 7.13
extern const std::array<std::int32_t, 256> kLogAdd;    // latab, Table 7.14 (generated)
// hth, Table 7.15: index 0 = 48 kHz, 1 = 44.1 kHz, 2 = 32 kHz.
extern const std::array<std::array<std::int32_t, 50>, 3> kHearingThreshold;
extern const std::array<std::uint8_t, 64> kBapTab;     // baptab, Table 7.16
extern const std::array<std::uint8_t, 64> kHeBapTab;   // Annex E hebaptab

}  // namespace ac3::foundations_detail
