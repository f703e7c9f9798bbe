// Public interface of namespace ac3::oba::joc: joint object coding
// parameters, bands, codebooks and payloads.
#pragma once

#include "kestrune/oba/joc_domain.hpp"
#include "kestrune/oba/joc_bands.hpp"
#include "kestrune/oba/joc_codebooks.hpp"
#include "kestrune/oba/joc_payload.hpp"
