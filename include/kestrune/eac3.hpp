// Public interface of namespace ac3::eac3: the Annex E coding tool kernels
// (adaptive hybrid transform, spectral extension, enhanced coupling).
#pragma once

#include "kestrune/eac3/aht.hpp"
#include "kestrune/eac3/spx.hpp"
#include "kestrune/eac3/ecpl.hpp"
