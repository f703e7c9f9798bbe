// Public interface of namespace ac3::verify: the trace records the codecs
// fill, their comparison and their export.
#pragma once

#include "kestrune/verify/trace.hpp"
#include "kestrune/verify/compare.hpp"
#include "kestrune/verify/export.hpp"
