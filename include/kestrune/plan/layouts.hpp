// Named speaker layouts and the substream structure that codes them: an
// independent substream with an A/52 Table 5.8 coding mode and LFE flag,
// plus dependent substreams each named by a chanmap word (A/52 Annex E).
// Everything here is a pure function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/ac3/types.hpp"
#include "kestrune/chanmap.hpp"

namespace ac3::plan {

enum class LayoutId : std::uint8_t {
  kMono = 0,
  kStereo = 1,
  kDualMono = 2,
  k51 = 3,
  k71 = 4,
  k512 = 5,
  k514 = 6,
  k714 = 7,
};

struct LayoutInfo {
  LayoutId id;
  std::string_view token;        // the text form: parsed and listed
  std::string_view label;        // for display only, never parsed
  std::uint32_t rendered_count;  // loudspeakers, the LFE included
  std::uint32_t coded_count;     // channels of all substreams together
  std::uint32_t dependent_count;  // dependent substreams
};

// One row per LayoutId, in id order.
inline constexpr std::array<LayoutInfo, 8> kLayoutTable = {{
    {LayoutId::kMono, "mono", "1/0 mono", 1, 1, 0},
    {LayoutId::kStereo, "stereo", "2/0 stereo", 2, 2, 0},
    {LayoutId::kDualMono, "1+1", "1+1 dual mono", 2, 2, 0},
    {LayoutId::k51, "51", "5.1", 6, 6, 0},
    {LayoutId::k71, "71", "7.1", 8, 10, 1},
    {LayoutId::k512, "512", "5.1.2", 8, 8, 1},
    {LayoutId::k514, "514", "5.1.4", 10, 10, 1},
    {LayoutId::k714, "714", "7.1.4", 12, 14, 2},
}};

enum class Codec : std::uint8_t { kAc3 = 0, kEac3 = 1 };

// One coded channel as a substream carries it.
struct CodedChannel {
  eac3::chanmap::Location location{};
  bool independent = false;    // carried by the independent substream
  std::int32_t substream = 0;  // 0: independent; k: the k-th dependent, from 1

  friend bool operator==(const CodedChannel&, const CodedChannel&) = default;
};

// The row whose token is exactly `text` (case-sensitive, nothing trimmed).
[[nodiscard]] std::optional<LayoutId> parse_layout(std::string_view text) noexcept;

// The layout that codes a source of that many channels: 1 mono, 2 stereo,
// 3 to 6 5.1, 8 7.1, 10 5.1.4, 12 7.1.4; nothing for any other count.
[[nodiscard]] std::optional<LayoutId> layout_for_source(std::size_t channels) noexcept;

// The layout's substream structure; a value outside LayoutId gives 2/0
// without LFE.
eac3::chanmap::ChannelPlan channel_plan_for(LayoutId layout);
Acmod bed_acmod(LayoutId layout);
bool bed_lfe(LayoutId layout);

// The independent substream's channels (Table 5.8 order in chanmap order,
// then the LFE), then each dependent's in chanmap order. A location carried
// twice (the bed's Ls and Rs under a 7.1 dependent) occurs twice. A coding
// mode outside Table 5.8 names no bed channels.
std::vector<CodedChannel> coded_channels(const eac3::chanmap::ChannelPlan& plan);
std::vector<CodedChannel> coded_channels(LayoutId layout);

// The location names of coded_channels; a bed channel that a dependent
// substream carries again is marked " (bed)".
std::vector<std::string> coded_channel_names(const eac3::chanmap::ChannelPlan& plan);
std::vector<std::string> coded_channel_names(LayoutId layout);

// Distinct locations of the plan: a location carried twice counts once, a
// pair bit twice.
unsigned rendered_channel_count(const eac3::chanmap::ChannelPlan& plan) noexcept;

// The tokens a codec can code, joined by " | ": all eight for E-AC-3, only
// those without dependent substreams otherwise.
std::string layout_names(Codec codec);

}  // namespace ac3::plan
