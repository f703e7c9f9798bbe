// The E-AC-3 substream configurations of a plan: the independent substream
// and one dependent per chanmap word of the resolved channel plan.
#pragma once

#include <vector>

#include "kestrune/chanmap.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/plan/validation.hpp"

namespace ac3::plan::detail {

eac3::FrameConfig independent_substream(const Plan& plan, const eac3::chanmap::ChannelPlan& channels);
std::vector<eac3::FrameConfig> dependent_substreams(const Plan& plan, const eac3::chanmap::ChannelPlan& channels);

}  // namespace ac3::plan::detail
