// The E-AC-3 substream encoder object: construction, moves, accessors,
// latency, the entry checks and the order of the stages of one encode call.
#include <algorithm>
#include <utility>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/rate_control.hpp"
#include "eac3/encoder/syncframe_writer.hpp"
#include "eac3/encoder/tools.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/verify/trace.hpp"

namespace ac3::eac3 {
namespace detail {

EncoderState::EncoderState(const FrameConfig& cfg) : config(cfg) {
  const bool dual = config.acmod == Acmod::kDualMono;
  if (config.drc) drc.emplace(*config.drc, config.sample_rate);
  if (dual && config.drc2) drc2.emplace(*config.drc2, config.sample_rate);
  if (config.heavy) heavy.emplace(*config.heavy, config.sample_rate);
  if (dual && config.heavy2) heavy2.emplace(*config.heavy2, config.sample_rate);
  const int n = fullbw_channel_count(config.acmod);
  detectors.reserve(static_cast<std::size_t>(n));
  for (int ch = 0; ch < n; ++ch) detectors.emplace_back(config.sample_rate);
  if (config.transient_prenoise) {
    prenoise_input.assign(static_cast<std::size_t>(n * kPrenoiseInputRing), 0.0f);
    prenoise_scratch.assign(static_cast<std::size_t>(kPrenoiseInputRing), 0.0f);
  }

  if (config.vbr && config.vbr->average) {
    const VbrAverage& a = *config.vbr->average;
    const std::uint64_t words = frame_words_for_rate(a.kbps, config.sample_rate, blocks_of(config.numblkscod));
    VbrState v;
    v.average_words = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(words, 1, kMaxFrameWords));
    if (a.window > 1) v.ring.assign(a.window - 1, v.average_words);
    v.sum = static_cast<std::uint64_t>(v.ring.size()) * v.average_words;
    vbr = std::move(v);
  }

  // Room for every slot, the coupling channel included, from the start;
  // blocks past the frame's block count stay zero.
  const auto values = static_cast<std::size_t>(kMaxSlots * 6 * kBins);
  coefficients.assign(values, 0.0);
  fixed.assign(values, 0);
  exponents.assign(values, 24);
  // Every slot's runs hold a whole frame's bins from the start, so that no
  // later frame (a wider bandwidth, more runs) needs to grow them.
  const auto reserve = [](RunSyntax& run) {
    run.decoded.reserve(kBins);
    run.baps.reserve(kBins);
    run.exponents.codes.reserve(kBins / 3);
    run.coupling_exponents.codes.reserve(kBins / 3);
  };
  frame.chansyntax.resize(kMaxSlots);
  for (ChannelSyntax& slot : frame.chansyntax) {
    slot.runs.resize(6);
    for (RunSyntax& run : slot.runs) reserve(run);
  }
  reserve(spare_run);
  // So do the runs the rate control sets aside while it mends a hole.
  for (RunSyntax& run : mend_spare.runs) reserve(run);
  band_noise.resize(static_cast<std::size_t>(kMaxSlots * 6));
  saved.detectors = detectors;
  saved.vbr = vbr;
  frame_start = saved;
  mantissa_writer.reserve(static_cast<std::size_t>(kMaxSlots * kBins));
  for (auto& words : frame.mantissas) words.reserve(static_cast<std::size_t>(kMaxSlots * kBins));
  reserve_tool_storage(*this);
  scratch.reserve(2 * kMaxFrameWords);
  score_masking.emplace(config.sample_rate, n + (config.lfe ? 1 : 0));
}

namespace {

// Element-wise copy that reuses the target's storage (sizes are equal).
template <typename T>
void copy_into(std::vector<T>& to, const std::vector<T>& from) {
  std::copy(from.begin(), from.end(), to.begin());
}

void copy_vbr(std::optional<VbrState>& to, const std::optional<VbrState>& from) {
  if (!from || !to) return;
  to->average_words = from->average_words;
  copy_into(to->ring, from->ring);
  to->sum = from->sum;
  to->position = from->position;
  to->target = from->target;
  to->target_set = from->target_set;
}

// The history rows the configuration's channels use (the others stay 0).
std::size_t history_rows(const FrameConfig& c) noexcept {
  return static_cast<std::size_t>(fullbw_channel_count(c.acmod) + (c.lfe ? 1 : 0));
}

}  // namespace

void EncoderState::save_kept(KeptState& into) const {
  std::copy_n(history.begin(), history_rows(config), into.history.begin());
  copy_into(into.detectors, detectors);
  into.sync_position = sync_position;
  into.previous_offset = previous_offset;
  into.previous_chbwcod = previous_chbwcod;
  into.carried_codes = carried_codes;
  copy_vbr(into.vbr, vbr);
  into.prenoise = prenoise;
}

void EncoderState::restore_kept(const KeptState& from) {
  std::copy_n(from.history.begin(), history_rows(config), history.begin());
  copy_into(detectors, from.detectors);
  sync_position = from.sync_position;
  previous_offset = from.previous_offset;
  previous_chbwcod = from.previous_chbwcod;
  carried_codes = from.carried_codes;
  copy_vbr(vbr, from.vbr);
  prenoise = from.prenoise;
}

namespace {

// The rate the bandwidth and tool decisions assume.
std::uint32_t nominal_rate(const FrameConfig& c) noexcept {
  if (!c.vbr) return c.bitrate_kbps;
  const VbrConfig& v = *c.vbr;
  if (v.nominal_kbps) return *v.nominal_kbps;
  if (v.average) return v.average->kbps;
  return v.max_kbps.value_or(192);
}

}  // namespace

void start_frame(EncoderState& s, Channels channels, const FrameMetadata& metadata) {
  const FrameConfig& c = s.config;
  FrameSyntax& f = s.frame;
  s.nfchans = fullbw_channel_count(c.acmod);
  s.channels = s.nfchans + (c.lfe ? 1 : 0);
  s.blocks = blocks_of(c.numblkscod);
  s.slots = s.channels;
  s.lfe_slot = c.lfe ? s.nfchans : -1;
  s.cpl_slot = -1;
  s.nominal_kbps = nominal_rate(c);
  f.reset();
  if (c.fgaincod >= 0) {
    f.fgaincode = c.fgaincod != 4;
    f.bitalloc.fgaincod = std::min(c.fgaincod, 7);
  }
  f.metadata.dynrng = metadata.dynrng;
  f.metadata.dynrng2 = metadata.dynrng2;
  // A dependent substream carries its programme's compr word as it carries
  // its dynrng words; compr2 belongs to a 1+1 independent alone.
  f.metadata.compr = metadata.compr;
  if (c.strmtyp == StreamType::kIndependent) f.metadata.compr2 = metadata.compr2;
  s.save_kept(s.frame_start);
  set_frame_input(s, channels);
  s.score_masking->forget();
}

std::expected<std::vector<std::uint8_t>, FrameError> finish_frame(EncoderState& s, std::uint32_t words,
                                                                  std::span<const std::uint8_t> aux) {
  pack_mantissas(s);
  choose_spx_coordinates(s);
  auto bytes = assemble_syncframe(s.config, words, s.frame, aux);
  if (bytes && s.vbr) update_vbr_state(*s.vbr, words, s.constrained);
  return bytes;
}

}  // namespace detail

namespace {

bool valid_dialnorm(std::int32_t d) noexcept { return d >= 1 && d <= 31; }

// The checks that come before anything changes: dialnorm, the
// configuration (checked once: it never changes), then the aux size and the
// caller's spans.
std::expected<void, FrameError> check_call(detail::EncoderState& s, detail::Channels channels, int count, int samples,
                                           std::span<const std::uint8_t> aux) {
  const FrameConfig& c = s.config;
  if (!valid_dialnorm(c.dialnorm)) return std::unexpected(FrameError::kInvalidDialnorm);
  if (!s.config_check) s.config_check = validate_frame_config(c);
  if (!*s.config_check) return *s.config_check;
  if (aux.size() > kMaxAuxBytes) return std::unexpected(FrameError::kInvalidObjectAudio);
  if (channels.size() < static_cast<std::size_t>(count)) return std::unexpected(FrameError::kInvalidChannelMap);
  for (int ch = 0; ch < count; ++ch) {
    if (channels[static_cast<std::size_t>(ch)].size() < static_cast<std::size_t>(samples)) {
      return std::unexpected(FrameError::kInvalidChannelMap);
    }
  }
  return {};
}

}  // namespace

FrameEncoder::FrameEncoder(const FrameConfig& config) : state_(std::make_unique<detail::EncoderState>(config)) {}
FrameEncoder::FrameEncoder(FrameEncoder&& other) noexcept = default;
FrameEncoder& FrameEncoder::operator=(FrameEncoder&& other) noexcept = default;
FrameEncoder::~FrameEncoder() = default;

const FrameConfig& FrameEncoder::config() const noexcept { return state_->config; }

int FrameEncoder::channel_count() const noexcept {
  return fullbw_channel_count(state_->config.acmod) + (state_->config.lfe ? 1 : 0);
}

int FrameEncoder::samples_per_frame() const noexcept {
  return a52::kBlockSamples * detail::blocks_of(state_->config.numblkscod);
}

LatencyBudget FrameEncoder::latency() const noexcept {
  const int frame = samples_per_frame();
  return LatencyBudget{frame, a52::kBlockSamples, 0, state_->config.transient_prenoise ? frame : 0};
}

int FrameEncoder::latency_samples() const noexcept { return latency().total_samples(); }

std::expected<std::vector<std::uint8_t>, FrameError> FrameEncoder::encode_frame(
    std::span<const std::span<const float>> channels, std::span<const std::uint8_t> aux) {
  detail::EncoderState& s = *state_;
  if (auto ok = check_call(s, channels, channel_count(), samples_per_frame(), aux); !ok) {
    return std::unexpected(ok.error());
  }
  const auto rows = static_cast<std::size_t>(channel_count());
  const FrameMetadata metadata = detail::measure_frame_metadata(
      s.config, std::span<const std::array<double, 256>>(s.history).first(rows), channels, s.drc, s.heavy, s.drc2,
      s.heavy2);
  return encode_frame(channels, metadata, aux);
}

std::expected<std::vector<std::uint8_t>, FrameError> FrameEncoder::encode_frame(
    std::span<const std::span<const float>> channels, const FrameMetadata& metadata,
    std::span<const std::uint8_t> aux) {
  detail::EncoderState& s = *state_;
  const FrameConfig& c = s.config;
  if (c.trace != nullptr) c.trace->clear();
  if (auto ok = check_call(s, channels, channel_count(), samples_per_frame(), aux); !ok) {
    return std::unexpected(ok.error());
  }

  detail::start_frame(s, channels, metadata);
  auto kept = detail::decide_coding(s, aux);
  if (kept && kept->walk) {
    // The reference the ladder found has a hole: the ladder is walked from
    // the frame's start with it foreseen.
    const ac3::encoding::ForeseenReference reference = *kept->walk;
    s.restore_kept(s.frame_start);
    detail::start_frame(s, channels, metadata);
    kept = detail::decide_coding(s, aux, reference);
  }
  if (kept && !kept->in_state) {
    // The decision kept a coding the ladder has left: the frame is coded
    // again from its start, straight to that coding.
    s.restore_kept(s.frame_start);
    detail::start_frame(s, channels, metadata);
    kept = detail::code_rung(s, aux, kept->rung);
  }
  if (!kept) return std::unexpected(kept.error());
  return detail::finish_frame(s, kept->words, aux);
}

}  // namespace ac3::eac3
