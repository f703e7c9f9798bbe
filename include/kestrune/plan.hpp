// Public interface of namespace ac3::plan: named speaker layouts and channel
// plans, the text forms of channel selections, tools and VBR settings,
// encoding plans with their validation, the encoder configurations built
// from them, and channel routing between layouts.
#pragma once

#include "kestrune/plan/layouts.hpp"
#include "kestrune/plan/text.hpp"
#include "kestrune/plan/validation.hpp"
#include "kestrune/plan/configs.hpp"
#include "kestrune/plan/routing.hpp"
