// Encoder configurations from a validated plan, and the Annex E mixing
// metadata and Annex D alternate bit stream information of its metadata
// block. Pure functions: nothing here validates (run validate first).
#pragma once

#include "kestrune/ac3/encoder.hpp"
#include "kestrune/meta/bsi.hpp"
#include "kestrune/plan/validation.hpp"

namespace ac3::plan {

// mix_base with the downmix mode, the four Lt/Rt and Lo/Ro level codes
// (absent ones derived: 4 for Lt/Rt, the Annex E codes of cmixlev and
// surmixlev for Lo/Ro) and the LFE mix level code of the metadata.
meta::MixMetadata mix_metadata(const Metadata& metadata);

// xbsi1 (the whole mix_metadata) and xbsi2 (dsurexmod and dheadphonmod of
// the bsi, adconvtyp, encinfo), both present. The time codes have no place
// in this syntax.
meta::AlternateBsi alternate_bsi(const Metadata& metadata);

// The AC-3 frame encoder's configuration of the resolved channels. Coupling
// only where the coding mode has more than one full-bandwidth channel; the
// second-programme fields only for 1+1; the alternate syntax only when
// asked for.
EncoderConfig ac3_config(const Plan& plan);

}  // namespace ac3::plan
