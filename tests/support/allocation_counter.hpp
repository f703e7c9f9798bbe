// Counts the test binary's heap allocations through a replaced global
// operator new, so that a test can check that a hot path allocates nothing.
#pragma once

#include <cstdint>

namespace ac3::test {

// Number of operator new calls (all forms) made by this thread so far.
std::uint64_t allocations() noexcept;

}  // namespace ac3::test
