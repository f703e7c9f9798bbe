// The E-AC-3 access-unit encoder: one FrameEncoder per substream, the
// dynamic-range words measured once per programme, the aux bytes routed to
// the last substream of the first programme, and a unit that either codes
// whole or leaves its substream encoders as they were.
#include <algorithm>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/syncframe_writer.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/eac3/encoder_access_unit.hpp"

namespace ac3::eac3 {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

}  // namespace

struct AccessUnitEncoder::Impl {
  struct Programme {
    std::vector<FrameEncoder> encoders;  // the independent substream's first
    std::vector<FrameConfig> configs;    // theirs, as planned
    std::optional<meta::RangeController> drc;
    std::optional<meta::HeavyCompressor> heavy;
    std::optional<meta::RangeController> drc2;
    std::optional<meta::HeavyCompressor> heavy2;
    // The last block of the previous frame of each input channel of the
    // programme (each substream's LFE after its full-bandwidth channels), and
    // its copy while a unit is coded.
    std::vector<std::array<double, 256>> history;
    std::vector<std::array<double, 256>> saved_history;
    // The controllers' running states while a unit is coded.
    meta::RangeController::Snapshot saved_drc, saved_drc2;
    meta::HeavyCompressor::Snapshot saved_heavy, saved_heavy2;
    int first = 0;  // index of the programme's first input channel
    int count = 0;  // its input channels
  };

  AccessUnitConfig config;
  std::vector<Programme> programmes;
  int channels = 0;
  std::size_t aux_index = 0;  // the substream that carries the aux bytes
  std::size_t substreams = 0;
  std::size_t capacity = 0;  // bytes of a unit of constant-bit-rate frames; a variable one takes up to 2048 words

  // The constructor never fails: when planning fails it returns at once, leaving no programmes,
  // zero channels and zero capacity, so every later encode reports the planning error from check.
  explicit Impl(const AccessUnitConfig& c) : config(c) {
    auto plan = plan_access_unit(config);
    if (!plan) return;
    programmes.resize(plan->size());
    for (std::size_t p = 0; p < plan->size(); ++p) {
      Programme& prog = programmes[p];
      const std::vector<FrameConfig>& configs = (*plan)[p];
      // Programmes take consecutive input channels, so with a 5.1 first programme of six channels
      // the second programme starts at input channel 6.
      prog.first = channels;
      prog.encoders.reserve(configs.size());
      for (const FrameConfig& fc : configs) {
        prog.encoders.emplace_back(fc);
        prog.count += prog.encoders.back().channel_count();
        // Two bytes per 16-bit word; a constant-bit-rate substream reserves its exact frame size,
        // a variable one the largest frame.
        capacity += 2 * (fc.vbr ? detail::kMaxFrameWords
                                : detail::frame_words_for_rate(fc.bitrate_kbps, fc.sample_rate,
                                                               detail::blocks_of(fc.numblkscod)));
      }
      channels += prog.count;
      substreams += configs.size();
      prog.configs = configs;
      // At least six zero-filled rows; encode overwrites only the first count rows, so any rows
      // past count stay zero.
      prog.history.assign(u(std::max(prog.count, 6)), {});
      // The saved copy starts at the same size, so restore never changes the number of rows.
      prog.saved_history = prog.history;
      // The controllers are built only from the independent substream's configuration, because
      // planning gives every dependent the independent's drc and clears its heavy settings.
      const FrameConfig& ind = configs.front();
      const bool dual = ind.acmod == Acmod::kDualMono;
      if (ind.drc) prog.drc.emplace(*ind.drc, ind.sample_rate);
      if (ind.heavy) prog.heavy.emplace(*ind.heavy, ind.sample_rate);
      // The second pair of controllers exists only when the independent substream is dual mono.
      if (dual && ind.drc2) prog.drc2.emplace(*ind.drc2, ind.sample_rate);
      if (dual && ind.heavy2) prog.heavy2.emplace(*ind.heavy2, ind.sample_rate);
    }
    // Substream indexes run across all programmes in encode's order, so with an independent and
    // two dependents in the first programme the aux bytes go to index 2.
    aux_index = programmes.front().encoders.size() - 1;
  }

  // Everything that can be known to fail before a substream is coded.
  std::expected<void, FrameError> check(std::span<const std::span<const float>> input,
                                        std::span<const std::uint8_t> aux) const {
    // An Impl whose plan failed has no programmes; planning the same configuration again yields
    // the error to return.
    if (programmes.empty()) {
      auto plan = plan_access_unit(config);
      return std::unexpected(plan ? FrameError::kInvalidSubstream : plan.error());
    }
    if (aux.size() > kMaxAuxBytes) return std::unexpected(FrameError::kInvalidObjectAudio);
    // Input needs at least one span per channel across all programmes; extra spans are ignored.
    if (input.size() < u(channels)) return std::unexpected(FrameError::kInvalidChannelMap);
    // Walks the channels in the same order encode consumes them, programme by programme and
    // substream by substream; each span must hold at least one frame, and longer spans are
    // accepted.
    std::size_t next = 0;
    for (const Programme& prog : programmes) {
      for (const FrameEncoder& enc : prog.encoders) {
        const auto samples = u(enc.samples_per_frame());
        for (int ch = 0; ch < enc.channel_count(); ++ch, ++next) {
          if (input[next].size() < samples) return std::unexpected(FrameError::kInvalidChannelMap);
        }
      }
    }
    return {};
  }

  // Must run after check and before the first encode_frame, so that a substream failing part way
  // through can put every programme back as it was.
  void save() {
    for (Programme& prog : programmes) {
      prog.saved_history = prog.history;
      if (prog.drc) prog.saved_drc = prog.drc->snapshot();
      if (prog.drc2) prog.saved_drc2 = prog.drc2->snapshot();
      if (prog.heavy) prog.saved_heavy = prog.heavy->snapshot();
      if (prog.heavy2) prog.saved_heavy2 = prog.heavy2->snapshot();
      for (FrameEncoder& enc : prog.encoders) detail::EncoderAccess::of(enc).save_kept();
    }
  }

  // Every programme's history and every substream encoder back to save().
  void restore() {
    for (Programme& prog : programmes) {
      prog.history = prog.saved_history;
      if (prog.drc) prog.drc->restore(prog.saved_drc);
      if (prog.drc2) prog.drc2->restore(prog.saved_drc2);
      if (prog.heavy) prog.heavy->restore(prog.saved_heavy);
      if (prog.heavy2) prog.heavy2->restore(prog.saved_heavy2);
      for (FrameEncoder& enc : prog.encoders) detail::EncoderAccess::of(enc).restore_kept();
    }
  }

  // Any substream error restores every encoder and history and discards the bytes of substreams
  // already coded, so a unit is either wholly coded or has no effect.
  std::expected<AccessUnit, FrameError> encode(std::span<const std::span<const float>> input,
                                               std::span<const std::uint8_t> aux) {
    if (auto ok = check(input, aux); !ok) return std::unexpected(ok.error());
    save();
    AccessUnit unit;
    unit.substream_bytes.reserve(substreams);
    unit.bytes.reserve(capacity);
    std::size_t index = 0;
    for (Programme& prog : programmes) {
      const auto channels_of = input.subspan(u(prog.first), u(prog.count));
      const FrameConfig& ind = prog.encoders.front().config();
      // The independent substream's channels, its LFE after the full-bandwidth ones.
      const auto rows = u(fullbw_channel_count(ind.acmod) + (ind.lfe ? 1 : 0));
      // Samples in one frame: with six blocks of 256 this is 1536.
      const auto frame = u(detail::blocks_of(ind.numblkscod) * a52::kBlockSamples);
      const std::span<const std::array<double, 256>> history(prog.history);
      // compr guards the whole programme: a decoder applies it to every
      // substream's channels and downmixes them together.
      std::optional<double> rest;
      // The whole-programme peak feeds heavy compression only when the programme has dependents
      // and is not dual mono; it spans all count channels with the downmix gains from the mix
      // metadata.
      if (prog.heavy && prog.encoders.size() > 1 && ind.acmod != Acmod::kDualMono) {
        rest = detail::whole_programme_peak_dbfs(prog.configs, foundations_detail::downmix_gains(ind.mix_metadata),
                                                 history.first(u(prog.count)), channels_of, frame);
      }
      // Metadata is measured once per programme, from the previous frame's last blocks and this
      // frame, and every substream of the programme carries the same result.
      const FrameMetadata metadata = detail::measure_frame_metadata(
          ind, history.first(rows), channels_of, prog.drc, prog.heavy, prog.drc2, prog.heavy2, rest);
      // History is overwritten only after measurement has used the previous frame's blocks; with
      // 1536 samples the block copied starts at 1280. A later failure undoes this through restore.
      const auto last_block = frame - a52::kBlockSamples;
      for (std::size_t c = 0; c < u(prog.count); ++c) {
        std::copy_n(channels_of[c].subspan(last_block).begin(), a52::kBlockSamples, prog.history[c].begin());
      }
      std::size_t next = 0;
      for (FrameEncoder& enc : prog.encoders) {
        // Each encoder takes the next channel_count spans of the programme, in substream order.
        const auto spans = channels_of.subspan(next, u(enc.channel_count()));
        next += spans.size();
        // Only the substream at aux_index receives the aux bytes; every other one gets an empty
        // span.
        auto frame = enc.encode_frame(spans, metadata, index == aux_index ? aux : std::span<const std::uint8_t>());
        if (!frame) {
          restore();
          return std::unexpected(frame.error());
        }
        unit.bytes.insert(unit.bytes.end(), frame->begin(), frame->end());
        // The recorded sizes let AccessUnit::substream find each frame inside the concatenated
        // bytes.
        unit.substream_bytes.push_back(static_cast<std::uint32_t>(frame->size()));
        ++index;
      }
    }
    return unit;
  }
};

AccessUnitEncoder::AccessUnitEncoder(const AccessUnitConfig& config) : impl_(std::make_unique<Impl>(config)) {}
AccessUnitEncoder::AccessUnitEncoder(AccessUnitEncoder&& other) noexcept = default;
AccessUnitEncoder& AccessUnitEncoder::operator=(AccessUnitEncoder&& other) noexcept = default;
AccessUnitEncoder::~AccessUnitEncoder() = default;

const AccessUnitConfig& AccessUnitEncoder::config() const noexcept { return impl_->config; }

// Zero when planning failed in the constructor.
int AccessUnitEncoder::channel_count() const noexcept { return impl_->channels; }

// Only the first programme's substreams are consulted; holdback is the longest frame among those
// that use transient_prenoise, so an independent of six blocks with it set gives 1536.
LatencyBudget AccessUnitEncoder::latency() const noexcept {
  const FrameConfig& ind = impl_->config.independent;
  const int frame = a52::kBlockSamples * detail::blocks_of(ind.numblkscod);
  int holdback = ind.transient_prenoise ? frame : 0;
  for (const FrameConfig& d : impl_->config.dependents) {
    if (d.transient_prenoise) holdback = std::max(holdback, a52::kBlockSamples * detail::blocks_of(d.numblkscod));
  }
  return LatencyBudget{frame, a52::kBlockSamples, 0, holdback};
}

std::expected<AccessUnit, FrameError> AccessUnitEncoder::encode_access_unit(
    std::span<const std::span<const float>> channels, std::span<const std::uint8_t> aux) {
  return impl_->encode(channels, aux);
}

// Needs no encoder state: it plans, then builds one silent frame per substream in the same order
// and with the same aux routing as encode; the first error is returned and no partial unit is
// kept.
std::expected<AccessUnit, FrameError> build_silent_access_unit(const AccessUnitConfig& config,
                                                               std::span<const std::uint8_t> aux) {
  auto plan = plan_access_unit(config);
  if (!plan) return std::unexpected(plan.error());
  const std::size_t aux_index = plan->front().size() - 1;
  AccessUnit unit;
  std::size_t index = 0;
  for (const std::vector<FrameConfig>& programme : *plan) {
    for (const FrameConfig& c : programme) {
      auto frame = build_silent_frame(c, index == aux_index ? aux : std::span<const std::uint8_t>());
      if (!frame) return std::unexpected(frame.error());
      unit.bytes.insert(unit.bytes.end(), frame->begin(), frame->end());
      unit.substream_bytes.push_back(static_cast<std::uint32_t>(frame->size()));
      ++index;
    }
  }
  return unit;
}

}  // namespace ac3::eac3
