/*
 * Turns a plan into encoder configurations. mix_metadata starts from the plan's base mix values
 * and fills each unset Lt/Rt level code with 4, and each unset Lo/Ro code with one derived from
 * cmixlev or surmixlev. alternate_bsi wraps that mix with both extended-BSI flags set. ac3_config
 * resolves the channel layout, then copies rate, tools and metadata into one AC-3 configuration.
 * eac3_programme and eac3_config each resolve the plan again and split it into one independent
 * substream and its dependent substreams.
 */
#include "kestrune/plan/configs.hpp"

#include "plan/eac3_substreams.hpp"

namespace ac3::plan {
namespace {

// The Annex E Lo/Ro level codes of the A/52 cmixlev and surmixlev values. A
// value outside the enumeration (which validate refuses) reads as the
// reserved code does in a decoder: -4.5 dB for the centre, -6 dB for the
// surrounds.
std::uint8_t loro_centre_code(meta::CentreMixLevel level) noexcept {
  switch (level) {
    case meta::CentreMixLevel::kMinus3dB: return 4;
    case meta::CentreMixLevel::kMinus6dB: return 6;
    default: return 5;
  }
}

std::uint8_t loro_surround_code(meta::SurroundMixLevel level) noexcept {
  switch (level) {
    case meta::SurroundMixLevel::kMinus3dB: return 4;
    case meta::SurroundMixLevel::kSilent: return 7;
    default: return 6;
  }
}

}  // namespace

meta::MixMetadata mix_metadata(const Metadata& metadata) {
  meta::MixMetadata mix = metadata.mix_base;
  mix.dmixmod = metadata.dmixmod;
  mix.ltrtcmixlev = metadata.ltrtcmixlev.value_or(4);
  mix.lorocmixlev = metadata.lorocmixlev.value_or(loro_centre_code(metadata.cmixlev));
  mix.ltrtsurmixlev = metadata.ltrtsurmixlev.value_or(4);
  mix.lorosurmixlev = metadata.lorosurmixlev.value_or(loro_surround_code(metadata.surmixlev));
  mix.lfemixlevcod = metadata.lfemixlevcod;
  return mix;
}

meta::AlternateBsi alternate_bsi(const Metadata& metadata) {
  meta::AlternateBsi alternate{};
  alternate.mix = mix_metadata(metadata);
  alternate.xbsi1e = true;
  alternate.dsurexmod = metadata.bsi.dsurexmod;
  alternate.dheadphonmod = metadata.bsi.dheadphonmod;
  alternate.adconvtyp = static_cast<meta::AdConverterType>(metadata.adconvtyp);
  alternate.encinfo = metadata.encinfo != 0;
  alternate.xbsi2e = true;
  return alternate;
}

EncoderConfig ac3_config(const Plan& plan) {
  const eac3::chanmap::ChannelPlan channels = resolve(plan);
  const bool dual_mono = channels.acmod == Acmod::kDualMono;
  const Metadata& m = plan.metadata;
  EncoderConfig config;
  config.sample_rate = plan.sample_rate;
  config.bitrate_kbps = static_cast<std::int32_t>(plan.bitrate_kbps);
  config.dialnorm = m.dialnorm;
  // The second dialnorm, DRC and heavy values are kept only for dual mono; otherwise they are
  // empty.
  config.dialnorm2 = dual_mono ? std::optional<std::int32_t>{m.dialnorm2} : std::nullopt;
  config.chbwcod = -1;
  config.fgaincod = plan.tools.fgaincod;
  config.acmod = channels.acmod;
  config.lfe = channels.lfe;
  // Coupling is requested only when there are at least two full-bandwidth channels.
  config.coupling = plan.tools.coupling && fullbw_channel_count(channels.acmod) > 1;
  config.cplbegf = plan.tools.cplbegf;
  config.cplendf = -1;
  config.fast_mdct = plan.tools.fast_mdct;
  config.dither = plan.tools.dither;
  config.drc = m.drc;
  config.heavy = m.heavy;
  config.drc2 = dual_mono ? m.drc2 : std::nullopt;
  config.heavy2 = dual_mono ? m.heavy2 : std::nullopt;
  config.cmixlev = m.cmixlev;
  config.surmixlev = m.surmixlev;
  config.bsi = m.bsi;
  // Left unset unless the metadata asks for the alternate BSI.
  if (m.use_alternate_bsi) config.alternate_bsi = alternate_bsi(m);
  config.bit_allocation_search = plan.tools.perceptual_search;
  config.trace = nullptr;
  return config;
}

eac3::ProgrammeConfig eac3_programme(const Plan& plan) {
  const eac3::chanmap::ChannelPlan channels = resolve(plan);
  return {detail::independent_substream(plan, channels), detail::dependent_substreams(plan, channels)};
}

eac3::AccessUnitConfig eac3_config(const Plan& plan) {
  eac3::ProgrammeConfig programme = eac3_programme(plan);
  // The third member is left value-initialised.
  return {std::move(programme.independent), std::move(programme.dependents), {}};
}

}  // namespace ac3::plan
