// The AC-3 frame encoder object: construction, moves, the reported latency
// and the order of the stages inside one encode call.
#include "kestrune/ac3/encoder.hpp"

#include <utility>

#include "ac3/encoder_stages.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace detail {

Ac3EncoderState::Ac3EncoderState(const EncoderConfig& cfg) : config(cfg) {
  const Acmod acmod = config.acmod;
  const bool dual = acmod == Acmod::kDualMono;
  if (config.drc) drc.emplace(*config.drc, config.sample_rate);
  if (config.heavy) heavy.emplace(*config.heavy, config.sample_rate);
  if (dual && config.drc2) drc2.emplace(*config.drc2, config.sample_rate);
  if (dual && config.heavy2) heavy2.emplace(*config.heavy2, config.sample_rate);
  const int nfchans = fullbw_channel_count(acmod);
  detectors.reserve(static_cast<std::size_t>(nfchans));
  for (int ch = 0; ch < nfchans; ++ch) detectors.emplace_back(config.sample_rate);

  // Room for every slot, the coupling channel included, from the start.
  const std::size_t values = static_cast<std::size_t>(kMaxSlots * kBlocks * kBins);
  coefficients.assign(values, 0.0);
  raw_exponents.assign(values, 24);
  frame.fixed.assign(values, 0);
  const auto reserve = [](ChannelRuns& runs) {
    for (ExponentRun& run : runs.runs) {
      run.exponents.reserve(kBins);
      run.baps.reserve(kBins);
      run.late_baps.reserve(kBins);
      run.coded.codes.reserve(kBins / 3);
    }
  };
  for (ChannelRuns& runs : frame.runs) reserve(runs);
  reserve(runs_before_mend);
  // A block holds at most one mantissa word per coded bin of every slot.
  for (MantissaBlockWriter& writer : mantissas) writer.reserve(static_cast<std::size_t>(kMaxSlots * kBins));
  pristine.reserve(static_cast<std::size_t>((kMaxSlots - 1) * kBlocks * kBins));
  band_noise.reserve(static_cast<std::size_t>(kMaxSlots * kBlocks));
  thresholds.reserve(static_cast<std::size_t>(kMaxSlots * kBlocks));
  scratch.reserve(4096);
  if (config.bit_allocation_search == 2) {
    // The model and its copies are made here, so that copying one into
    // another allocates nothing.
    rate.model.emplace(perceptual_model(config.sample_rate, nfchans + (config.lfe ? 1 : 0)));
    rate_at_start = rate_before_reference = rate_after_reference = rate;
  }
  score_masking.emplace(config.sample_rate, nfchans + (config.lfe ? 1 : 0));
  if (check_config(config)) room = check_smallest_frame(config);
}

}  // namespace detail

FrameEncoder::FrameEncoder(const EncoderConfig& config) : state_(std::make_unique<detail::Ac3EncoderState>(config)) {}
FrameEncoder::FrameEncoder(FrameEncoder&& other) noexcept = default;
FrameEncoder& FrameEncoder::operator=(FrameEncoder&& other) noexcept = default;
FrameEncoder::~FrameEncoder() = default;

const EncoderConfig& FrameEncoder::config() const noexcept { return state_->config; }

int FrameEncoder::channel_count() const noexcept {
  return fullbw_channel_count(state_->config.acmod) + (state_->config.lfe ? 1 : 0);
}

LatencyBudget FrameEncoder::latency() const noexcept { return LatencyBudget{1536, 256, 0, 0}; }

int FrameEncoder::latency_samples() const noexcept { return latency().total_samples(); }

std::expected<std::vector<std::uint8_t>, FrameError> FrameEncoder::encode_frame(
    std::span<const std::span<const float>> channels) {
  detail::Ac3EncoderState& s = *state_;
  const EncoderConfig& c = s.config;
  if (c.trace != nullptr) c.trace->clear();
  if (auto checked = detail::check_config(c); !checked) return std::unexpected(checked.error());
  if (!s.room) return std::unexpected(s.room.error());
  if (auto checked = detail::check_channels(channels, channel_count()); !checked) return std::unexpected(checked.error());

  detail::FrameDecisions& f = s.frame;
  f.acmod = c.acmod;
  f.lfe = c.lfe;
  f.nfchans = fullbw_channel_count(c.acmod);
  f.channels = channel_count();
  f.slots = f.channels;
  f.lfe_slot = c.lfe ? f.nfchans : -1;
  f.cpl_slot = -1;
  f.dynrng_on = c.drc.has_value();
  f.dual_mono = c.acmod == Acmod::kDualMono;

  detail::measure_dynamic_range(s, channels);
  detail::switch_blocks(s, channels);
  detail::transform_channels(s, channels);
  detail::choose_bandwidth(s);
  detail::decide_coupling(s);
  detail::fix_frame_size(s);
  detail::form_coupling_channel(s);
  detail::rematrix(s);
  detail::code_exponents(s);
  detail::set_coupling_leaks(f, f.codes);
  detail::fix_loudness_ranges(s);
  s.score_masking->forget();

  detail::RateResult rate;
  // A frame that does not fit as decided, or leaves a hole, is stepped
  // down; the configuration check has made sure that the last step fits.
  s.rate_at_start = s.rate;
  const bool fits = detail::control_rate(s, channels, rate).has_value();
  if (auto coded = detail::step_down(s, channels, rate, fits); !coded) return std::unexpected(coded.error());
  detail::choose_dither_flags(s, channels);
  detail::queue_mantissas(s);
  return detail::assemble_syncframe(s, rate);
}

}  // namespace ac3
