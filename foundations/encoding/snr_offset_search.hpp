// The search for a combined SNR offset (16 x csnroffst + fsnroffst) whose
// mantissas fit a budget, shared by both encoders' rate controls.
#pragma once

#include <cstdint>

namespace ac3::encoding {

inline constexpr int kMaxSnrOffset = 1023;

struct SnrOffsetChoice {
  int offset = 0;         // 0..1023
  std::int64_t bits = 0;  // the mantissa bits at `offset` (0 at offset 0)
};

// An offset s in 0..1023 with bits(s) <= budget (offset 0 is taken to fit)
// and, unless s is 0 or 1023, bits(s + 1) > budget: the next offset was
// tried and did not fit. Where bits(s) grows with s, s is the largest
// offset that fits. It mostly does, but not always: a grouped mantissa
// (bap 1, 2 or 4) that moves up can leave a group it held alone and join
// one already paid for, so a higher offset than the one returned may fit
// too, and a lower one may not (a caller that steps below the result
// checks each offset it takes). Neighbouring frames need similar offsets,
// so the search starts from the previous frame's offset (`previous`, -1
// for none: plain bisection over 0..1023): it gallops away from it in
// steps of 1, 2, 4, ... until the answer is bracketed, then bisects.
// `bits` is called once per offset tried; the last call is not necessarily
// for the result.
template <typename Bits>
SnrOffsetChoice search_snr_offset(int previous, std::int64_t budget, Bits&& bits) {
  // The bits of the last offset that fitted: lo only ever moves to such an
  // offset, so they are the result's.
  std::int64_t kept_bits = 0;
  auto fits = [&](int offset) {
    const std::int64_t b = bits(offset);
    if (b > budget) return false;
    kept_bits = b;
    return true;
  };
  int lo = 0;
  int hi = kMaxSnrOffset;
  if (previous >= 0) {
    if (!fits(previous)) {
      int before = previous;
      int step = 1;
      while (true) {
        const int candidate = before - step < 0 ? 0 : before - step;
        if (fits(candidate)) {
          lo = candidate;
          hi = before - 1;
          break;
        }
        if (candidate == 0) {
          lo = hi = 0;
          break;
        }
        before = candidate;
        step *= 2;
      }
    } else if (previous >= kMaxSnrOffset) {
      lo = hi = kMaxSnrOffset;
    } else {
      lo = previous;
      int step = 1;
      while (true) {
        const int candidate = lo + step;
        if (candidate > kMaxSnrOffset) {
          hi = kMaxSnrOffset;
          break;
        }
        if (!fits(candidate)) {
          hi = candidate - 1;
          break;
        }
        lo = candidate;
        step *= 2;
      }
    }
  }
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (fits(mid)) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return {lo, lo == 0 ? 0 : kept_bits};
}

}  // namespace ac3::encoding
