// Channel labels of the decoded results.
#include "channel_labels.hpp"

#include <array>
#include <cstddef>

namespace kestrune::python {

namespace {

using Rows = std::array<std::vector<std::string>, 8>;

// One row per acmod value, built on first use and kept for the process.
const Rows& acmod_rows() {
  static const Rows rows{{
      {"Ch1", "Ch2"},
      {"C"},
      {"L", "R"},
      {"L", "C", "R"},
      {"L", "R", "S"},
      {"L", "C", "R", "S"},
      {"L", "R", "Ls", "Rs"},
      {"L", "C", "R", "Ls", "Rs"},
  }};
  return rows;
}

}  // namespace

std::vector<std::string> acmod_channel_labels(ac3::Acmod acmod, bool lfe) {
  const auto index = static_cast<std::size_t>(acmod);
  std::vector<std::string> labels;
  if (index < acmod_rows().size()) labels = acmod_rows()[index];
  if (lfe) labels.emplace_back("LFE");
  return labels;
}

}  // namespace kestrune::python
