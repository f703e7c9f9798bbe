// Runs of exact zeros in decoded PCM: audio a decoder filled from silence
// shows as a run that the same stream decoded another way does not have.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ac3::test {

// The longest run of exact zeros in a channel.
inline std::size_t longest_zero_run(const std::vector<float>& x) {
  std::size_t run = 0, most = 0;
  for (const float v : x) {
    run = v == 0.0f ? run + 1 : 0;
    most = std::max(most, run);
  }
  return most;
}

}  // namespace ac3::test
