// Loud transforms a listener hears as silence, from the PCM alone, for
// either format: what the decoded output puts into the bins the channel
// decodes is 60 dB or more below what the input puts there (the README's
// "decodes silent"). A transform heard so is silent however its bins
// decoded: a mantissa of a coupling channel whose coordinates for the
// channel are near zero, or dither far below the input, counts as nothing.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "transform_loudness.hpp"

namespace ac3::test {

// What the input and the decoded output put into the bins of a block's
// transforms: the even bins in [0], the odd ones in [1] (a switched block's
// first and second short transform).
struct HeardTransforms {
  std::array<double, 2> input{};
  std::array<double, 2> decoded{};
  bool switched = false;

  // The energies of transform `part` (0 for a long block): the input's, and
  // the decoded output's.
  [[nodiscard]] double in(int part) const {
    return switched ? input[static_cast<std::size_t>(part)] : input[0] + input[1];
  }
  [[nodiscard]] double out(int part) const {
    return switched ? decoded[static_cast<std::size_t>(part)] : decoded[0] + decoded[1];
  }
  // Whether it reads loud input (-50 dBFS on), and whether it decodes 60 dB
  // or more below it.
  [[nodiscard]] bool loud(int part) const { return in(part) >= 1e-5 / 2.0; }
  [[nodiscard]] bool silent(int part) const { return loud(part) && out(part) <= 1e-6 * in(part); }
  [[nodiscard]] int parts() const { return switched ? 2 : 1; }
};

// The block whose own 256 samples start at sample `own` of `in`, over the
// channel's bins 0..end-1; `in` and `out` hold one channel, `out` as
// decoded (256 samples behind `in`).
inline HeardTransforms heard_transforms(const std::vector<float>& in, const std::vector<float>& out, long own,
                                        bool switched, int end) {
  HeardTransforms h;
  h.switched = switched;
  const std::array<double, 256> x = input_coefficients(in, own, switched);
  const std::array<double, 256> y = input_coefficients(out, own + 256, switched);
  for (int k = 0; k < end && k < 256; ++k) {
    h.input[static_cast<std::size_t>(k & 1)] += x[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(k)];
    h.decoded[static_cast<std::size_t>(k & 1)] += y[static_cast<std::size_t>(k)] * y[static_cast<std::size_t>(k)];
  }
  return h;
}

struct HeardTally {
  int loud = 0;       // loud transforms
  int silent = 0;     // of which heard as silence
  std::string first;  // where the first silent one is
};

// Adds the transforms of one block to `t`; `where` names the block.
inline void tally_heard(const HeardTransforms& h, const std::string& where, HeardTally& t) {
  for (int part = 0; part < h.parts(); ++part) {
    if (!h.loud(part)) continue;
    ++t.loud;
    if (!h.silent(part)) continue;
    ++t.silent;
    if (t.first.empty()) t.first = where + (h.switched ? (part == 0 ? ", first short transform" : ", second short transform") : "");
  }
}

}  // namespace ac3::test
