// Public interface of namespace ac3::eac3: the Annex E coding tool kernels
// (adaptive hybrid transform, spectral extension, enhanced coupling) and the
// E-AC-3 substream and access-unit encoders.
#pragma once

#include "kestrune/eac3/aht.hpp"
#include "kestrune/eac3/spx.hpp"
#include "kestrune/eac3/ecpl.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/eac3/encoder_access_unit.hpp"
