// Vector-quantiser search over a given codebook, shared by
// aht_vector_quantize and the tests that exercise it with their own tables.
#pragma once

#include <array>
#include <span>

#include "kestrune/eac3/aht.hpp"

namespace ac3::foundations_detail {

// The six values of a codebook entry (each v * 2^-15, exact).
std::array<double, 6> vq_entry_values(const eac3::AhtVqEntry& entry) noexcept;

// Index of the entry nearest to `values` in squared distance, the lowest
// index winning a tie; `values` become that entry. The codebook must not be
// empty.
int vq_search(std::span<double, 6> values, std::span<const eac3::AhtVqEntry> codebook) noexcept;

}  // namespace ac3::foundations_detail
