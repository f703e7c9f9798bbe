// Two-lane double vectors for the portable transform kernels. The compiler
// maps them to SSE2 on x86-64 (every x86-64 processor has it) and to plain
// scalar code elsewhere. Only lane-wise IEEE multiplies, adds and subtracts
// and lane moves are used, so a result equals the scalar expression it
// stands for, bit for bit.
#pragma once

#include <cstring>

namespace ac3::dsp_detail {

typedef double Vec2 __attribute__((vector_size(16)));

inline Vec2 load2(const double* p) noexcept {
  Vec2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store2(double* p, Vec2 v) noexcept { std::memcpy(p, &v, sizeof v); }

inline Vec2 splat2(double x) noexcept { return Vec2{x, x}; }

// {a[0], b[0]} and {a[1], b[1]}.
// (__builtin_shufflevector is understood by both GCC and Clang.)
inline Vec2 lo2(Vec2 a, Vec2 b) noexcept { return __builtin_shufflevector(a, b, 0, 2); }
inline Vec2 hi2(Vec2 a, Vec2 b) noexcept { return __builtin_shufflevector(a, b, 1, 3); }
// {a[1], a[0]}.
inline Vec2 swap2(Vec2 a) noexcept { return __builtin_shufflevector(a, a, 1, 0); }

}  // namespace ac3::dsp_detail
