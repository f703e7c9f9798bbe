// The kernel tables of a family that a test can run on this processor: the
// baseline SSE2 table always, the AVX2 table where the build has it and the
// processor runs it (KESTRUNE_AVX2_TABLE names it). Each is held to the
// family's portable table.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "foundations/kernel_tables_internal.hpp"
#include "kestrune/ac3/simd.hpp"

namespace ac3::test {

template <typename Kernels>
using KernelTables = std::vector<std::pair<std::string, const Kernels*>>;

template <typename Kernels>
KernelTables<Kernels> runnable_tables(const Kernels& sse2, const Kernels* avx2 = nullptr) {
  KernelTables<Kernels> tables = {{"sse2", &sse2}};
  if (avx2 != nullptr && processor_runs_avx2()) tables.emplace_back("avx2", avx2);
  return tables;
}

}  // namespace ac3::test
