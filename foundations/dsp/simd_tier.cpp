// The process-wide choice between the portable and the AVX2 transform
// kernels. The library's only environment input, and the only place where it
// writes to standard error itself.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "kestrune/ac3/simd.hpp"

namespace ac3 {
namespace {

// Standard error is best effort: a failed write must not stop the decision.
template <typename... Args>
void tell(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    fmt::print(stderr, format, std::forward<Args>(args)...);
  } catch (...) {
  }
}

bool decide_tier() noexcept {
  const char* value = std::getenv("KESTRUNE_SIMD_TIER");
  if (value != nullptr) {
    const std::string_view tier(value);
    if (tier == "sse2") return false;
    if (tier == "avx2") {
      if (processor_runs_avx2()) return true;
      // Running the kernels would fault on the first AVX2 instruction.
      tell("KESTRUNE_SIMD_TIER=avx2 was forced, but this CPU (or this build, if KESTRUNE_AVX2=OFF or the target "
           "is not x86-64) cannot execute AVX2 - refusing to run it rather than risk an illegal-instruction "
           "fault\n");
      std::abort();
    }
    if (tier != "auto") tell("KESTRUNE_SIMD_TIER='{}' is not one of auto|sse2|avx2 - treating it as unset (auto)\n", tier);
  }
  return processor_runs_avx2();
}

}  // namespace

// What the compiler runtime reports, which includes the operating system's
// support for the 256-bit register state. A build without the AVX2 kernels
// cannot run them on any processor.
bool processor_runs_avx2() noexcept {
#if defined(KESTRUNE_HAVE_AVX2) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

bool use_avx2_kernels() noexcept {
  static const bool avx2 = decide_tier();
  return avx2;
}

}  // namespace ac3
