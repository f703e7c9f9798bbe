// An encoding plan: everything decided before an encoder is built (codec,
// layout or channel selection, rates, tools, metadata, VBR), its check
// against the rules of A/52 with Annexes D and E, and its channel plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kestrune/ac3/types.hpp"
#include "kestrune/chanmap.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/meta/bsi.hpp"
#include "kestrune/meta/downmix.hpp"
#include "kestrune/meta/dynamic_range.hpp"
#include "kestrune/plan/layouts.hpp"
#include "kestrune/plan/text.hpp"

namespace ac3::plan {

// The metadata block of a plan. dialnorm2, drc2 and heavy2 count only for
// the 1+1 coding mode.
struct Metadata {
  std::optional<meta::Profile> drc;        // measured into dynrng words
  std::optional<meta::HeavyConfig> heavy;  // compr words
  meta::CentreMixLevel cmixlev = meta::CentreMixLevel::kMinus4_5dB;
  meta::SurroundMixLevel surmixlev = meta::SurroundMixLevel::kMinus6dB;
  std::int32_t dialnorm = 31;   // 1..31
  std::int32_t dialnorm2 = 31;  // second channel of 1+1
  std::optional<meta::Profile> drc2;
  std::optional<meta::HeavyConfig> heavy2;
  bool emit_mix_metadata = false;  // E-AC-3: Annex E mixing metadata in the independent substream
  std::optional<std::int32_t> lfemixlevcod;
  std::uint8_t dmixmod = 0;
  // Absent: 4 for the Lt/Rt levels, and the codes of cmixlev and surmixlev
  // for the Lo/Ro levels.
  std::optional<std::uint8_t> ltrtcmixlev;
  std::optional<std::uint8_t> lorocmixlev;
  std::optional<std::uint8_t> ltrtsurmixlev;
  std::optional<std::uint8_t> lorosurmixlev;
  // Every other mixing-metadata field. Its downmix codes and lfemixlevcod,
  // which the fields above take the place of, are not coded, but must still
  // fit their fields.
  meta::MixMetadata mix_base;
  meta::BsiInfo bsi;           // time codes included
  bool emit_bsi = false;       // E-AC-3: the bsi information in the independent substream
  std::uint8_t adconvtyp = 0;  // 0..1; E-AC-3 audio production information; Annex D xbsi2
  std::uint8_t encinfo = 0;    // 0..1; Annex D xbsi2
  bool use_alternate_bsi = false;  // AC-3: Annex D alternate bit stream information (bsid 6)
};

struct Plan {
  Codec codec = Codec::kAc3;
  LayoutId layout = LayoutId::kStereo;  // used when `channels` is empty
  std::optional<std::uint16_t> channels;  // explicit chanmap word; takes precedence over `layout`
  SampleRate sample_rate = SampleRate::k48000;
  std::uint32_t bitrate_kbps = 192;  // independent substream; E-AC-3 dependents get half
  Tools tools;
  Metadata metadata;
  std::optional<eac3::VbrConfig> vbr;  // E-AC-3 only
};

enum class PlanError : std::uint8_t {
  kNeedsDependents = 0,
  kNonNominalRate = 1,
  kFrameSizeOutOfRange = 2,
  kNoStandardLayout = 3,  // never from validate: no layout for a source's channel count
  kInexpressibleChannels = 4,
  kReducedRateNeedsEac3 = 5,
  kVbrNeedsEac3 = 6,
  kTimeCodeWithAlternateBsi = 7,
  kNeedsSixBlocks = 8,      // E-AC-3: AHT or a reduced sample rate with fewer blocks per syncframe
  kMetadataOutOfRange = 9,  // dialnorm, mixing metadata or bsi the encoder cannot write
};

// A fixed text; empty for a value outside PlanError.
std::string_view describe(PlanError error) noexcept;

// The first rule the plan breaks, in this order: the channels (a selection
// that cannot be allocated, or one needing dependent substreams under AC-3);
// for AC-3 a non-nominal bit rate, a rate other than 48, 44.1 or 32 kHz, VBR,
// a time code with the alternate syntax, then whatever the AC-3 encoder's
// configuration check (validate_encoder_config) refuses in the
// configuration ac3_config builds: metadata out of range or a fgaincod
// above 7 (kMetadataOutOfRange), a rate whose smallest frame cannot hold
// the side information (kFrameSizeOutOfRange), then the metadata rule
// below; for E-AC-3 a constant-rate substream whose 1536-sample frame is
// not 1 to 2048 words, then whatever the E-AC-3 encoder's configuration
// check (plan_access_unit) refuses in the configuration eac3_config builds:
// a frame size of the actual block count or of a VBR average out of range
// (kFrameSizeOutOfRange), tools or a sample rate that need six blocks
// (kNeedsSixBlocks), metadata out of range (kMetadataOutOfRange), then the
// metadata rule.
// Metadata out of range is any value the encoder could not write as given:
// one that does not fit its A/52 field or is a code A/52 reserves (the
// encoders' checks name them). The metadata rule refuses such a value
// anywhere in the metadata block, for either codec, whether or not the
// codec, the layout and the emit switches have it written
// (kMetadataOutOfRange): cmixlev and surmixlev (0..2), adconvtyp and
// encinfo (0..1), the mixing metadata of mix_metadata
// (meta::valid_mix_metadata), the fields of mix_base that mix_metadata
// replaces (each within its field: dmixmod 0..3, the four Lt/Rt and Lo/Ro
// level codes 0..7, lfemixlevcod 0..31) and the bsi record
// (meta::valid_eac3_bsi_info).
// dialnorm2 counts only in 1+1, where the encoders check it. A layout value
// outside LayoutId gives kInexpressibleChannels, and a sample-rate code
// outside SampleRate kReducedRateNeedsEac3 (AC-3) or kFrameSizeOutOfRange
// (E-AC-3).
[[nodiscard]] std::optional<PlanError> validate(const Plan& plan);

// The allocated `channels` word (2/0 without LFE when it cannot be
// allocated), else the plan of `layout`. No validation.
eac3::chanmap::ChannelPlan resolve(const Plan& plan);

}  // namespace ac3::plan
