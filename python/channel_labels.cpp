// Channel labels of the decoded results.
#include "channel_labels.hpp"

#include <algorithm>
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

// One entry per chanmap bit, most significant first; a pair bit names two
// locations.
struct ChanmapBit {
  std::uint16_t bit;
  const char* first;
  const char* second;
};

constexpr ChanmapBit kChanmapBits[] = {
    {0x8000, "L", nullptr},     {0x4000, "C", nullptr},     {0x2000, "R", nullptr},
    {0x1000, "Ls", nullptr},    {0x0800, "Rs", nullptr},    {0x0400, "Lc", "Rc"},
    {0x0200, "Lrs", "Rrs"},     {0x0100, "Cs", nullptr},    {0x0080, "Ts", nullptr},
    {0x0040, "Lsd", "Rsd"},     {0x0020, "Lw", "Rw"},       {0x0010, "Vhl", "Vhr"},
    {0x0008, "Vhc", nullptr},   {0x0004, "Lts", "Rts"},     {0x0002, "LFE2", nullptr},
    {0x0001, "LFE", nullptr},
};

// One label per location, in location order.
constexpr const char* kLocationLabels[] = {"L",   "C",   "R",  "Ls", "Rs", "Lc",  "Rc",  "Lrs",
                                           "Rrs", "Cs",  "Ts", "Lsd", "Rsd", "Lw", "Rw", "Vhl",
                                           "Vhr", "Vhc", "Lts", "Rts", "LFE2", "LFE"};

// The chanmap of each acmod's own channels, in acmod order (A/52 Annex E):
// 1+1 and 2/0 as L, R; a single surround as Cs.
constexpr std::uint16_t kDefaultChanmap[8] = {0xA000, 0x4000, 0xA000, 0xE000, 0xA100, 0xE100, 0xB800, 0xF800};

}  // namespace

std::vector<std::string> chanmap_channel_labels(std::uint16_t chanmap) {
  std::vector<std::string> labels;
  for (const ChanmapBit& b : kChanmapBits) {
    if ((chanmap & b.bit) == 0) continue;
    labels.emplace_back(b.first);
    if (b.second != nullptr) labels.emplace_back(b.second);
  }
  return labels;
}

std::vector<std::string> substream_channel_labels(const std::optional<std::uint16_t>& chanmap, ac3::Acmod acmod,
                                                  bool lfe) {
  if (chanmap) return chanmap_channel_labels(*chanmap);
  const auto index = static_cast<std::size_t>(acmod);
  std::uint16_t word = index < std::size(kDefaultChanmap) ? kDefaultChanmap[index] : 0;
  if (lfe) word |= 0x0001;
  return chanmap_channel_labels(word);
}

std::vector<std::string> acmod_channel_labels(ac3::Acmod acmod, bool lfe) {
  const auto index = static_cast<std::size_t>(acmod);
  std::vector<std::string> labels;
  if (index < acmod_rows().size()) labels = acmod_rows()[index];
  if (lfe) labels.emplace_back("LFE");
  return labels;
}

std::vector<std::string> access_unit_channel_labels(const ac3::eac3::chanmap::Layout& layout, ac3::Acmod acmod,
                                                    bool lfe) {
  if (layout.count <= 0) return acmod_channel_labels(acmod, lfe);
  std::vector<std::string> labels;
  const auto count = std::min<std::size_t>(static_cast<std::size_t>(layout.count), layout.slots.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto location = static_cast<std::size_t>(layout.slots[i]);
    labels.emplace_back(location < std::size(kLocationLabels) ? kLocationLabels[location] : "");
  }
  return labels;
}

}  // namespace kestrune::python
