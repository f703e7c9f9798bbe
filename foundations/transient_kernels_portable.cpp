// The transient detectors' filter sections one channel and one sample at a
// time: the reference the vector kernels are held to.
#include <cmath>

#include "foundations/transient_kernels_internal.hpp"

namespace ac3::foundations_detail {
namespace {

void filter_channel(Biquad& first, Biquad& second, const float* block, double (&peaks)[4]) noexcept {
  for (int q = 0; q < 4; ++q) {
    double peak = 0.0;
    for (int i = 64 * q; i < 64 * q + 64; ++i) {
      const double z = std::fabs(second.process(first.process(static_cast<double>(block[i]))));
      peak = z > peak ? z : peak;
    }
    peaks[q] = peak;
  }
}

template <int kLanes>
void filter(Biquad* const (&first)[kLanes], Biquad* const (&second)[kLanes], const float* const (&blocks)[kLanes],
            double (&peaks)[kLanes][4]) noexcept {
  for (int lane = 0; lane < kLanes; ++lane) filter_channel(*first[lane], *second[lane], blocks[lane], peaks[lane]);
}

}  // namespace

constinit const TransientKernels kPortableTransientKernels = {filter<2>, filter<4>};

}  // namespace ac3::foundations_detail
