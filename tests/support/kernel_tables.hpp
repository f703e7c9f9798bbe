// The kernel tables of a family that a test can run on this processor: the
// baseline SSE2 table always, the AVX2 table where the build has it and the
// processor runs it. Each is held to the family's portable table.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kestrune/ac3/simd.hpp"

// A family's AVX2 table as runnable_tables takes it: null in a build
// without the AVX2 kernels, where the table does not exist.
#ifdef KESTRUNE_HAVE_AVX2
#define KESTRUNE_AVX2_TABLE(table) (&(table))
#else
#define KESTRUNE_AVX2_TABLE(table) nullptr
#endif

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
