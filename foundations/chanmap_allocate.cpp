#include <array>
#include <cstddef>

#include "foundations/chanmap_internal.hpp"
#include "kestrune/chanmap.hpp"

namespace ac3::eac3::chanmap {
namespace {

// A dependent substream codes at most 3/2: five full-bandwidth channels.
constexpr int kMaxDependentChannels = 5;

// Independent coding modes, widest first; the first whose locations the
// programme holds all of carries the front of the programme.
constexpr std::array<Acmod, 7> kModePreference = {
    Acmod::k3_2, Acmod::k2_2, Acmod::k3_1, Acmod::k3_0, Acmod::k2_1, Acmod::k2_0, Acmod::k1_0};

}  // namespace

std::expected<ChannelPlan, AllocationError> allocate(std::uint16_t chanmap) {
  if (foundations_detail::channel_count(chanmap) > 16) return std::unexpected(AllocationError::kTooManyLocations);

  std::optional<Acmod> mode;
  for (Acmod candidate : kModePreference) {
    const std::uint16_t mask = a52_acmod_chanmap_masks[static_cast<std::size_t>(candidate)];
    if ((chanmap & mask) == mask) {
      mode = candidate;
      break;
    }
  }
  if (!mode) return std::unexpected(AllocationError::kNoFrontChannels);

  ChannelPlan plan;
  plan.acmod = *mode;
  plan.lfe = (chanmap & foundations_detail::kLfeBit) != 0;
  auto rest = static_cast<std::uint16_t>(chanmap & ~foundations_detail::kLfeBit &
                                         ~a52_acmod_chanmap_masks[static_cast<std::size_t>(*mode)]);
  const bool lfe2 = (rest & foundations_detail::kLfe2Bit) != 0;
  rest = static_cast<std::uint16_t>(rest & ~foundations_detail::kLfe2Bit);

  // Next fit in bit order: a location only ever joins the newest dependent,
  // so each dependent keeps a contiguous run of the chanmap order.
  int last_count = 0;
  for (int bit = 15; bit >= 0; --bit) {
    const auto mask = static_cast<std::uint16_t>(1u << bit);
    if ((rest & mask) == 0) continue;
    const int weight = (mask & foundations_detail::kPairBits) ? 2 : 1;
    if (plan.dependents.empty() || last_count + weight > kMaxDependentChannels) {
      plan.dependents.push_back(mask);
      last_count = weight;
    } else {
      plan.dependents.back() = static_cast<std::uint16_t>(plan.dependents.back() | mask);
      last_count += weight;
    }
  }

  // LFE2 is the LFE channel of a dependent substream, so it needs one.
  if (lfe2) {
    bool placed = false;
    for (std::uint16_t& dependent : plan.dependents) {
      if (foundations_detail::channel_count(dependent) <= kMaxDependentChannels) {
        dependent = static_cast<std::uint16_t>(dependent | foundations_detail::kLfe2Bit);
        placed = true;
        break;
      }
    }
    if (!placed) return std::unexpected(AllocationError::kLfe2Alone);
  }
  return plan;
}

std::string_view describe(AllocationError error) noexcept {
  switch (error) {
    case AllocationError::kTooManyLocations:
      return "a single programme can render at most 16 channels (A/52 Annex E, §E3.8.2)";
    case AllocationError::kNoFrontChannels:
      return "no Table 5.8 coding mode covers any of the requested front channels";
    case AllocationError::kLfe2Alone:
      return "LFE2 needs a full-bandwidth channel sharing its substream, and none is left";
  }
  return {};
}

}  // namespace ac3::eac3::chanmap
