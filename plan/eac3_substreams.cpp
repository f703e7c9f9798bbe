/*
 * Builds the E-AC-3 frame configurations for one plan. The independent substream takes the bed,
 * the plan's full rate and its metadata. Each chanmap word in channels.dependents gets its own
 * dependent configuration, in the same order. Both paths copy the plan's tool switches through
 * apply_tools, so every substream codes with the same tools.
 */
#include "plan/eac3_substreams.hpp"

#include "kestrune/plan/configs.hpp"

namespace ac3::plan::detail {
namespace {

// The tool switches, with coupling only where the coding mode has more than
// one full-bandwidth channel.
void apply_tools(const Tools& tools, eac3::FrameConfig& config) {
  config.numblkscod = tools.numblkscod;
  // Fixed at -1 for every substream, whatever the tools hold.
  config.chbwcod = -1;
  config.fgaincod = tools.fgaincod;
  config.auto_tools = tools.auto_tools;
  config.coupling = tools.coupling && fullbw_channel_count(config.acmod) > 1;
  config.cplbegf = tools.cplbegf;
  config.enhanced = tools.enhanced;
  config.spx = tools.spx;
  config.spxbegf = tools.spxbegf;
  config.spx_atten = tools.spx_atten;
  config.spxattencod = tools.spxattencod;
  config.aht = tools.aht;
  config.gaqmod = tools.gaqmod;
  config.transient_prenoise = tools.transient_prenoise;
  config.fast_mdct = tools.fast_mdct;
  config.dither = tools.dither;
  config.bit_allocation_search = tools.perceptual_search;
}

// Halves an optional rate by integer division, so 193 gives 96; an absent rate stays absent.
std::optional<std::uint32_t> halved(const std::optional<std::uint32_t>& kbps) {
  return kbps ? std::optional<std::uint32_t>{*kbps / 2} : std::nullopt;
}

}  // namespace

eac3::FrameConfig independent_substream(const Plan& plan, const eac3::chanmap::ChannelPlan& channels) {
  const Metadata& m = plan.metadata;
  const bool dual_mono = channels.acmod == Acmod::kDualMono;
  eac3::FrameConfig config;
  config.sample_rate = plan.sample_rate;
  config.bitrate_kbps = plan.bitrate_kbps;
  config.vbr = plan.vbr;
  config.acmod = channels.acmod;
  config.lfe = channels.lfe;
  config.dialnorm = m.dialnorm;
  // dialnorm2, drc2 and heavy2 are copied only in dual mono; every other mode leaves them at the
  // configuration's defaults.
  if (dual_mono) config.dialnorm2 = m.dialnorm2;
  config.drc = m.drc;
  config.heavy = m.heavy;
  if (dual_mono) {
    config.drc2 = m.drc2;
    config.heavy2 = m.heavy2;
  }
  if (m.emit_mix_metadata) config.mix_metadata = mix_metadata(m);
  if (m.emit_bsi) {
    config.bsi = m.bsi;
    // The converter type is written only into an audprodi record that the copied bsi already
    // holds; without one, adconvtyp is dropped.
    if (config.bsi->audprodi) config.bsi->audprodi->adconvtyp = static_cast<meta::AdConverterType>(m.adconvtyp);
  }
  apply_tools(plan.tools, config);
  return config;
}

std::vector<eac3::FrameConfig> dependent_substreams(const Plan& plan, const eac3::chanmap::ChannelPlan& channels) {
  std::vector<eac3::FrameConfig> out;
  out.reserve(channels.dependents.size());
  for (const std::uint16_t word : channels.dependents) {
    eac3::FrameConfig config;
    config.sample_rate = plan.sample_rate;
    // Each dependent gets half the plan's rate, truncated, while the independent keeps all of it:
    // a 640 kbit/s plan gives 640 to the independent and 320 to each dependent.
    config.bitrate_kbps = plan.bitrate_kbps / 2;
    if (plan.vbr) {
      eac3::VbrConfig vbr = *plan.vbr;
      vbr.min_kbps = halved(vbr.min_kbps);
      vbr.max_kbps = halved(vbr.max_kbps);
      vbr.nominal_kbps = halved(vbr.nominal_kbps);
      // Only the average's rate is halved, in place; its window stays as planned.
      if (vbr.average) vbr.average->kbps /= 2;
      config.vbr = vbr;
    }
    // The words resolve gives always have a mode: at most five
    // full-bandwidth channels, and no LFE but LFE2.
    const auto mode = eac3::chanmap::acmod_for_chanmap(word);
    // A word with no coding mode falls back to 2/0 without LFE.
    config.acmod = mode ? mode->first : Acmod::k2_0;
    config.lfe = mode && mode->second;
    // Dependents take dialnorm 31 whatever the plan's metadata holds.
    config.dialnorm = 31;
    config.chanmap = word;
    apply_tools(plan.tools, config);
    out.push_back(config);
  }
  return out;
}

}  // namespace ac3::plan::detail
