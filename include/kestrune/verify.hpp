// Public interface of namespace ac3::verify: the trace records the codecs
// fill.
#pragma once

#include "kestrune/verify/trace.hpp"
#include "kestrune/verify/export.hpp"
