// Public interface of namespace ac3::meta: dynamic-range words and
// controllers, bit stream information records and their checks, downmix
// coefficients, and the metadata texts.
#pragma once

#include "kestrune/meta/dynamic_range.hpp"
#include "kestrune/meta/bsi.hpp"
#include "kestrune/meta/downmix.hpp"
#include "kestrune/meta/text.hpp"
