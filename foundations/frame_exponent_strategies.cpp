// A/52 Annex E frame exponent strategy combinations: the exponent strategy of
// each of the six blocks of a syncframe for every 5-bit frmchexpstr /
// frmcplexpstr code.
#include "kestrune/ac3/exponents.hpp"

namespace ac3 {
namespace {

// Short aliases so that each row of the table below fits on one line; R marks a block that reuses
// the exponents of the block before it.
constexpr ExpStrategy R = ExpStrategy::kReuse;
constexpr ExpStrategy D15 = ExpStrategy::kD15;
constexpr ExpStrategy D25 = ExpStrategy::kD25;
constexpr ExpStrategy D45 = ExpStrategy::kD45;

}  // namespace

// The table is indexed first by the 5-bit code (0..31), then by block 0..5. Every row opens with a
// coded strategy, since block 0 has no earlier block to reuse from: codes 0..3 open with D15,
// 4..15 with D25, and 16..31 with D45. For example, code 9 gives D25, R, D25, R, R, D45.
const std::array<std::array<ExpStrategy, 6>, 32> a52_frame_exponent_strategies{{
    {D15, R, R, R, R, R},          // 0
    {D15, R, R, R, R, D45},        // 1
    {D15, R, R, R, D25, R},        // 2
    {D15, R, R, R, D45, D45},      // 3
    {D25, R, R, D25, R, R},        // 4
    {D25, R, R, D25, R, D45},      // 5
    {D25, R, R, D45, D25, R},      // 6
    {D25, R, R, D45, D45, D45},    // 7
    {D25, R, D15, R, R, R},        // 8
    {D25, R, D25, R, R, D45},      // 9
    {D25, R, D25, R, D25, R},      // 10
    {D25, R, D25, R, D45, D45},    // 11
    {D25, R, D45, D25, R, R},      // 12
    {D25, R, D45, D25, R, D45},    // 13
    {D25, R, D45, D45, D25, R},    // 14
    {D25, R, D45, D45, D45, D45},  // 15
    {D45, D15, R, R, R, R},        // 16
    {D45, D15, R, R, R, D45},      // 17
    {D45, D25, R, R, D25, R},      // 18
    {D45, D25, R, R, D45, D45},    // 19
    {D45, D25, R, D25, R, R},      // 20
    {D45, D25, R, D25, R, D45},    // 21
    {D45, D25, R, D45, D25, R},    // 22
    {D45, D25, R, D45, D45, D45},  // 23
    {D45, D45, D15, R, R, R},      // 24
    {D45, D45, D25, R, R, D45},    // 25
    {D45, D45, D25, R, D25, R},    // 26
    {D45, D45, D25, R, D45, D45},  // 27
    {D45, D45, D45, D25, R, R},    // 28
    {D45, D45, D45, D25, R, D45},  // 29
    {D45, D45, D45, D45, D25, R},  // 30
    {D45, D45, D45, D45, D45, D45},  // 31
}};

}  // namespace ac3
