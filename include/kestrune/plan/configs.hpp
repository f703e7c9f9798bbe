// Encoder configurations from a validated plan, and the Annex E mixing
// metadata and Annex D alternate bit stream information of its metadata
// block. Pure functions: nothing here validates (run validate first).
#pragma once

#include "kestrune/ac3/encoder.hpp"
#include "kestrune/eac3/encoder_access_unit.hpp"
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

// The E-AC-3 programme of the resolved channels: the independent substream
// at the plan's rate with its metadata (mixing metadata and bsi only when
// asked for), then one dependent per chanmap word at half the rate (VBR
// rates halved too), dialnorm 31 and no further metadata. Coupling as in
// ac3_config, judged per substream.
eac3::ProgrammeConfig eac3_programme(const Plan& plan);

// The access unit of eac3_programme, with no associated programmes.
eac3::AccessUnitConfig eac3_config(const Plan& plan);

}  // namespace ac3::plan
