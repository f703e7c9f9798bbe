#include <algorithm>
#include <cstddef>

#include "kestrune/eac3/encoder_access_unit.hpp"
#include "kestrune/meta/bsi.hpp"
#include "kestrune/plan/configs.hpp"
#include "kestrune/plan/validation.hpp"
#include "plan/locations.hpp"

namespace ac3::plan {
namespace {

constexpr std::string_view kTexts[] = {
    "that channel selection needs dependent substreams, which only E-AC-3 has (AC-3 codes nothing wider than "
    "3/2 + LFE)",
    "AC-3 takes only the 19 nominal rates of Table 5.18",
    "E-AC-3 signals the frame size in frmsiz, which is 11 bits, so a syncframe holds 1 to 2048 words - at 48 kHz "
    "that is 1 to 1024 kbit/s, less at a lower sample rate, and a layout with dependent substreams gives each of "
    "them half the rate",
    "no standard speaker layout has that many channels",
    "that channel selection is not one A/52 Annex E can express",
    "24, 22.05 and 16 kHz (fscod2) only exist in E-AC-3; AC-3 has no such field",
    "variable bit rate needs E-AC-3 - AC-3's frame size indexes Table 5.18 and cannot vary freely",
    "Annex D's alternate syntax reuses the two time code fields (\u00a7D1), so a bsid-6 stream cannot carry a time "
    "code as well",
    "the adaptive hybrid transform spans six audio blocks, and 24, 22.05 and 16 kHz (fscod2) leave no numblkscod "
    "field, so both need six blocks per syncframe (numblkscod 3; it is 0 to 3 for 1, 2, 3 or 6 blocks)",
    "a metadata value does not fit its A/52 field: dialnorm runs from 1 to 31 (and dialnorm2, which 1+1 needs), and "
    "the mixing metadata and bit stream information must hold codes their fields can carry, none of them reserved",
};

std::optional<PlanError> check_channels(const Plan& plan) {
  if (plan.channels) {
    const auto allocated = eac3::chanmap::allocate(*plan.channels);
    if (!allocated) return PlanError::kInexpressibleChannels;
    if (plan.codec == Codec::kAc3 && !allocated->dependents.empty()) return PlanError::kNeedsDependents;
    return std::nullopt;
  }
  const LayoutInfo* layout = detail::layout_info(plan.layout);
  if (layout == nullptr) return PlanError::kInexpressibleChannels;
  if (plan.codec != Codec::kEac3 && layout->dependent_count != 0) return PlanError::kNeedsDependents;
  return std::nullopt;
}

// Every metadata value of the plan against its field, whether or not the
// codec, the layout and the emit switches have it written: the encoders'
// own checks see only what the configurations carry, and a value that
// cannot be coded is a mistake in the plan either way. cmixlev and
// surmixlev are 2-bit codes with 3 reserved (E-AC-3 derives its Lo/Ro level
// codes from them), adconvtyp and encinfo single bits; the mixing metadata
// as mix_metadata assembles it, and the bsi record with the fields only
// E-AC-3 codes. dialnorm2 counts only in 1+1, where the encoders check it.
// The fields of mix_base that the plan's own fields take the place of are
// never coded, yet a value beyond its field is refused there too: dmixmod
// has 2 bits, the four level codes 3 bits, lfemixlevcod 5 bits. (Their
// reserved codes pass, as the surround level codes' default of 0 is one.)
bool plan_metadata_fits(const Metadata& m) {
  const meta::MixMetadata& base = m.mix_base;
  const bool replaced_fit = base.dmixmod <= 3 && base.ltrtcmixlev <= 7 && base.lorocmixlev <= 7 &&
                            base.ltrtsurmixlev <= 7 && base.lorosurmixlev <= 7 &&
                            static_cast<std::uint32_t>(base.lfemixlevcod.value_or(0)) <= 31;
  return static_cast<unsigned>(m.cmixlev) <= 2 && static_cast<unsigned>(m.surmixlev) <= 2 && m.adconvtyp <= 1 &&
         m.encinfo <= 1 && replaced_fit && meta::valid_mix_metadata(mix_metadata(m)) &&
         meta::valid_eac3_bsi_info(m.bsi);
}

// The plan error that names the rule behind a refusal of either encoder's
// configuration check.
PlanError plan_error_of(FrameError error) noexcept {
  switch (error) {
    case FrameError::kInvalidBitrate: return PlanError::kFrameSizeOutOfRange;
    case FrameError::kInvalidSubstream: return PlanError::kNeedsSixBlocks;
    case FrameError::kInvalidChannelMap:
    case FrameError::kTooManyChannels: return PlanError::kInexpressibleChannels;
    case FrameError::kInvalidDialnorm:
    case FrameError::kInvalidMixLevel:
    case FrameError::kInvalidObjectAudio:
    case FrameError::kInvalidBsi: break;
  }
  return PlanError::kMetadataOutOfRange;
}

std::optional<PlanError> check_ac3(const Plan& plan) {
  if (std::find(a52_nominal_bitrates.begin(), a52_nominal_bitrates.end(), plan.bitrate_kbps) ==
      a52_nominal_bitrates.end())
    return PlanError::kNonNominalRate;
  if (plan.sample_rate != SampleRate::k48000 && plan.sample_rate != SampleRate::k44100 &&
      plan.sample_rate != SampleRate::k32000)
    return PlanError::kReducedRateNeedsEac3;
  if (plan.vbr) return PlanError::kVbrNeedsEac3;
  const meta::BsiInfo& bsi = plan.metadata.bsi;
  if (plan.metadata.use_alternate_bsi && (bsi.timecod1 || bsi.timecod2)) return PlanError::kTimeCodeWithAlternateBsi;
  // Then the encoder's own check of the configuration ac3_config builds, so
  // that a plan that passes builds an encoder that codes: the metadata, and
  // whether the rate's smallest frame holds the layout's side information.
  if (const auto checked = validate_encoder_config(ac3_config(plan)); !checked) return plan_error_of(checked.error());
  if (!plan_metadata_fits(plan.metadata)) return PlanError::kMetadataOutOfRange;
  return std::nullopt;
}

// Words of a 1536-sample frame at this rate, in 64 bits: kbps x 1536000
// passes 32 bits from 2797 kbit/s on. The rule bounds the rate as a
// six-block frame does, whatever the tools' numblkscod.
std::uint64_t frame_words(std::uint64_t kbps, unsigned rate_hz) noexcept {
  return kbps * 1536000u / rate_hz / 16u;
}

// Every substream of the access unit eac3_config builds, the independent
// one first; VBR substreams have no fixed size. Then the encoder's own
// check of the same configurations, so that a plan that passes builds an
// encoder that codes: the tools against the block count, the frame size of
// the block count and of a VBR average, the metadata.
std::optional<PlanError> check_eac3(const Plan& plan) {
  const unsigned rate_hz = sample_rate_hz(plan.sample_rate);
  if (rate_hz == 0) return PlanError::kFrameSizeOutOfRange;
  const eac3::AccessUnitConfig unit = eac3_config(plan);
  const auto fits = [&](const eac3::FrameConfig& substream) {
    if (substream.vbr) return true;
    const std::uint64_t words = frame_words(substream.bitrate_kbps, rate_hz);
    return words >= 1 && words <= 2048;
  };
  if (!fits(unit.independent)) return PlanError::kFrameSizeOutOfRange;
  for (const eac3::FrameConfig& dependent : unit.dependents) {
    if (!fits(dependent)) return PlanError::kFrameSizeOutOfRange;
  }
  if (const auto planned = eac3::plan_access_unit(unit); !planned) return plan_error_of(planned.error());
  if (!plan_metadata_fits(plan.metadata)) return PlanError::kMetadataOutOfRange;
  return std::nullopt;
}

}  // namespace

std::string_view describe(PlanError error) noexcept {
  const auto index = static_cast<std::size_t>(error);
  return index < std::size(kTexts) ? kTexts[index] : std::string_view{};
}

eac3::chanmap::ChannelPlan resolve(const Plan& plan) {
  if (!plan.channels) return channel_plan_for(plan.layout);
  auto allocated = eac3::chanmap::allocate(*plan.channels);
  if (!allocated) return {Acmod::k2_0, false, {}};
  return std::move(*allocated);
}

std::optional<PlanError> validate(const Plan& plan) {
  if (const auto error = check_channels(plan)) return error;
  switch (plan.codec) {
    case Codec::kAc3: return check_ac3(plan);
    case Codec::kEac3: return check_eac3(plan);
  }
  return std::nullopt;
}

}  // namespace ac3::plan
