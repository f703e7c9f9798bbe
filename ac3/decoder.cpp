// The AC-3 frame decoder object and the frame-level steps of decoding.
#include "kestrune/ac3/decoder.hpp"

#include <algorithm>
#include <utility>

#include "ac3/decoder_internal.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {

namespace detail {

// Resets every per-frame field so that nothing from the previous frame reaches block 0.
// decode_frame_core calls it right after read_bsi, because the mode, LFE flag and rate come from
// the header.
void FrameWork::start(Acmod mode, bool lfe, SampleRate sample_rate) noexcept {
  acmod = mode;
  rate = sample_rate;
  nfchans = fullbw_channel_count(mode);
  lfeon = lfe;
  // The coupling channel uses slot nch. For example, when fullbw_channel_count gives 5 and lfe is
  // set, nch is 6 and coupling takes slot 6, the last of kMaxCodedSlots.
  nch = nfchans + (lfe ? 1 : 0);
  for (Slot& s : slots) {
    s.nexps = 0;
    s.end = kLfeEnd;
    s.fsnroffst = 0;
    s.fgaincod = 0;
    s.delta = DeltaBitAllocation{};
    // With exps_changed set and allocated cleared, allocate_block cannot reuse baps from an
    // earlier frame, so it computes every slot afresh in block 0.
    s.exps_changed = true;
    s.allocated = false;
    s.mask_kept = false;
  }
  blksw.fill(false);
  dithflag.fill(false);
  dynrng = 0;
  dynrng2 = 0;
  compr.reset();
  compr2.reset();
  cplinu = false;
  chincpl.fill(false);
  phsflginu = false;
  cplbegf = 0;
  ncplsubnd = 0;
  cplstrtmant = 0;
  cplendmant = 0;
  band_of_subband.fill(0);
  ncplbnd = 0;
  for (auto& c : cplco) c.fill(0.0);
  phsflg.fill(false);
  rematflg.fill(false);
  // Block 0 must send the bit-allocation codes or read_bit_allocation_parameters rejects it, so
  // these defaults are replaced in every frame whose block 0 decodes.
  codes = a52::default_bit_alloc_codes();
  csnroffst = 0;
  cplfleak = 0;
  cplsleak = 0;
  deltbaie = 0;
}

}  // namespace detail

FrameDecoder::State::State(const DecoderConfig& c) : config(decoding::normalised(c)), output(c.output) {}

FrameDecoder::FrameDecoder() : FrameDecoder(DecoderConfig{}) {}

// The state is held by a unique_ptr, so a moved-from decoder has a null state_. Of the methods
// here, only output_latency_samples checks for that.
FrameDecoder::FrameDecoder(const DecoderConfig& config) : state_(std::make_unique<State>(config)) {}

FrameDecoder::FrameDecoder(FrameDecoder&& other) noexcept = default;

FrameDecoder& FrameDecoder::operator=(FrameDecoder&& other) noexcept = default;

FrameDecoder::~FrameDecoder() = default;

int FrameDecoder::output_latency_samples() const noexcept {
  return state_ ? state_->output.latency_samples() : 0;
}

// A failed decode is concealed when concealment is enabled and a good frame is stored. If
// concealment cannot help, the original decode error is returned.
std::expected<DecodedFrame, DecodeError> FrameDecoder::decode_frame(std::span<const std::byte> frame) {
  auto decoded = decode_frame_core(frame, {});
  if (decoded) return decoded;
  auto concealed = conceal(decoded.error(), {});
  if (concealed) return concealed;
  return decoded;
}

std::expected<DecodedFrame, DecodeError> FrameDecoder::decode_frame_into(std::span<const std::byte> frame,
                                                                         std::span<const std::span<float>> out) {
  if (out.empty()) {
    // Without spans only a metadata-only decoder has somewhere to put the frame.
    if (!state_->config.metadata_only) return std::unexpected(DecodeError::kInvalidStream);
    // Clearing channels drops any PCM that concealment put into the result's own channels, so the
    // caller gets metadata only.
    auto decoded = decode_frame(frame);
    if (decoded) decoded->channels.clear();
    return decoded;
  }
  auto decoded = decode_frame_core(frame, out);
  // A rejection of the caller's spans is returned as is, without trying concealment.
  if (decoded || state_->out_rejected) return decoded;
  auto concealed = conceal(decoded.error(), out);
  if (concealed) return concealed;
  return decoded;
}

// A frame is decoded in this order: reset trace and report, validate the syncframe, read the
// header, reset the working state and pick the PCM destination. Then each of kFrameBlocks blocks
// is side info, bit allocation, mantissas, decoupling, dematrixing, DRC and synthesis. The
// concealment capture and the output stage come last. The first failure returns at once;
// concealment is left to the callers.
std::expected<DecodedFrame, DecodeError> FrameDecoder::decode_frame_core(std::span<const std::byte> frame,
                                                                         std::span<const std::span<float>> out) {
  using namespace detail;
  State& st = *state_;
  const DecoderConfig& cfg = st.config;
  // Cleared on every call, so a rejection from an earlier call never stops this one from being
  // concealed.
  st.out_rejected = false;
  if (cfg.trace) cfg.trace->clear();
  if (cfg.report) cfg.report->reset();

  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
  if (const auto checked = check_syncframe(bytes); !checked) {
    // Only a CRC mismatch raises an event, with value 0; other header errors just return.
    if (checked.error() == DecodeError::kBadCrc && cfg.on_event) {
      const DecodeEvent event{DecodeEvent::kCrcMismatch, 0};
      cfg.on_event(&event, cfg.event_user);
    }
    return std::unexpected(checked.error());
  }

  BitReader reader(bytes);
  DecodedFrame result;
  read_bsi(reader, result);
  FrameWork& w = st.work;
  w.start(result.acmod, result.lfe, result.sample_rate);
  // Copied after start, which resets both.
  w.compr = result.compr;
  w.compr2 = result.compr2;
  const int nf = w.nfchans;
  const int nch = w.nch;
  result.blksw.assign(static_cast<std::size_t>(nf), {});

  // Where the PCM goes: the result's own channels, or the caller's spans,
  // which must hold every channel the frame and the output stage write.
  const bool synthesise = !cfg.metadata_only;
  decoding::Destination destination;
  if (synthesise) {
    auto chosen = output_destination(cfg, result, nch, out);
    if (!chosen) {
      st.out_rejected = true;
      return std::unexpected(DecodeError::kInvalidStream);
    }
    destination = *chosen;
  }

  if (cfg.trace) {
    cfg.trace->fullbw_channels = nf;
    cfg.trace->channels = nch;
  }
  if (cfg.report) {
    cfg.report->filled = true;
    cfg.report->nfchans = nf;
    cfg.report->lfeon = result.lfe;
    cfg.report->blocks = a52::kFrameBlocks;
  }

  for (int b = 0; b < a52::kFrameBlocks; ++b) {
    verify::BlockTrace* trace = cfg.trace ? &cfg.trace->blocks[b] : nullptr;
    if (trace) {
      trace->reached = true;
      trace->bit_offset = reader.position();
    }
    DecodeReport::Block* report = cfg.report ? &cfg.report->block[b] : nullptr;
    if (report) report->reached = 1;

    // A field read past the end of the frame reads as zeros; whatever those
    // zeros then contradict, the frame is truncated.
    const auto fail = [&reader](DecodeError error) {
      return std::unexpected(reader.overrun() ? DecodeError::kTruncated : error);
    };
    if (auto read = read_block_side_info(reader, w, b, report); !read) return fail(read.error());
    for (int ch = 0; ch < nf; ++ch) result.blksw[ch][b] = w.blksw[ch];
    result.dynrng[b] = w.dynrng;
    if (result.acmod == Acmod::kDualMono) result.dynrng2[b] = w.dynrng2;
    if (auto allocated = allocate_block(w, trace); !allocated) return fail(allocated.error());
    read_mantissas(reader, w, st.dither);
    decouple(w, st.dither);
    if (trace) trace_coefficients(w, *trace);
    dematrix(w);
    apply_drc(w, cfg.drc_scale, cfg.heavy_compression);
    if (synthesise) {
      // short_blocks has bit ch set for each full-bandwidth channel with block switching. For
      // example, channels 0 and 2 switched give 0b101 = 5. The LFE slot never sets a bit.
      decoding::SynthesisBlock block{.channels = nch};
      for (int ch = 0; ch < nch; ++ch) {
        block.coef[ch] = &w.slots[ch].coef;
        if (ch < nf && w.blksw[ch]) block.short_blocks |= static_cast<std::uint8_t>(1u << ch);
      }
      // Block 5 is kept for concealment when enabled.
      const bool keep = cfg.concealment != 0 && b == a52::kFrameBlocks - 1;
      decoding::synthesise_block(st.synthesis, block, cfg.fast_imdct, b, destination.pcm,
                                 keep ? &st.conceal.fill_buffer() : nullptr);
    }
    // read_mantissas cannot fail, so this check after synthesis is where a block whose mantissas
    // ran past the frame is turned into kTruncated.
    if (reader.overrun()) return std::unexpected(DecodeError::kTruncated);
  }

  // Captured only after every block succeeded, and before the output stage runs.
  if (cfg.concealment != 0) capture_good_frame(st, result);

  if (synthesise) apply_output_stage(st, result, destination);
  return result;
}

namespace detail {

// An empty out makes the result own kFrameSamples per decoded channel. Caller spans must also
// cover output_channel_count for the configured output and the frame's mode.
std::optional<decoding::Destination> output_destination(const DecoderConfig& config, DecodedFrame& frame,
                                                        int channels, std::span<const std::span<float>> out) {
  if (out.empty()) return decoding::own_channels(frame.channels, channels, a52::kFrameSamples);
  return decoding::caller_spans(out, channels, output_channel_count(config.output, frame.acmod, frame.lfe),
                                a52::kFrameSamples);
}

// The mix levels built from cmixlev and surmixlev are passed on, along with both dialnorm values.
void apply_output_stage(FrameDecoder::State& state, DecodedFrame& frame, const decoding::Destination& destination) {
  decoding::apply_output_stage(state.output, destination, frame.channels, frame.acmod, frame.lfe,
                               mix_levels(frame.cmixlev, frame.surmixlev), frame.dialnorm, frame.dialnorm2);
}

}  // namespace detail

}  // namespace ac3
