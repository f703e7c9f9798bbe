// Public interface of namespace ac3::oba::joc: joint object coding
// parameters, bands, codebooks, payloads and object reconstruction.
#pragma once

#include "kestrune/oba/joc_domain.hpp"
#include "kestrune/oba/joc_bands.hpp"
#include "kestrune/oba/joc_codebooks.hpp"
#include "kestrune/oba/joc_payload.hpp"
#include "kestrune/oba/joc_reconstruction.hpp"
