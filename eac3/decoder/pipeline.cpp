// One syncframe through the substream pipeline: checks, header and audio
// frame, report and trace, the result record and the per-frame setup, the
// audio blocks, synthesis and objects, the concealment record, and the
// transient pre-noise holdback that decides what the call returns.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "eac3/decoder/decoder_state.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/eac3_syntax.hpp"
#include "kestrune/ac3/framing.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace eac3_decoder_detail {
namespace {

constexpr std::size_t kMinimumFrameBytes = 8;

// Channels a chanmap word names: the six bits of 0x0674 each name a pair.
int chanmap_channel_count(std::uint16_t chanmap) noexcept {
  return std::popcount(chanmap) + std::popcount(static_cast<std::uint16_t>(chanmap & 0x0674u));
}

void fill_report_header(DecodeReport& report, const AudioFrameInfo& frame, int nfchans, bool lfe, int blocks) {
  report.filled = true;
  report.nfchans = nfchans;
  report.lfeon = lfe;
  report.blocks = blocks;
  // Channel slots 0..nfchans-1, the LFE's flag at nfchans; the coupling channel last.
  for (int ch = 0; ch <= nfchans && ch < kCplSlot; ++ch) report.ahtinu[ch] = frame.chahtinu[ch];
  report.ahtinu[kCplSlot] = frame.cplahtinu ? 1 : 0;
  report.transproce = frame.transproce ? 1 : 0;
  for (int ch = 0; ch < nfchans; ++ch)
    if (frame.chintransproc[ch]) report.chintransproc |= static_cast<std::uint8_t>(1u << ch);
  report.blkswe = frame.blkswe ? 1 : 0;
  report.dithflage = frame.dithflage ? 1 : 0;
  report.bamode = frame.bamode ? 1 : 0;
  report.dbaflde = frame.dbaflde ? 1 : 0;
  report.skipflde = frame.skipflde ? 1 : 0;
  for (int ch = 0; ch < nfchans; ++ch)
    if (frame.spxattencod[ch] != -1) report.spxatten = 1;
  report.snroffststr = frame.snroffststr;
  report.expstre = frame.expstre;
}

void fill_trace_header(verify::Eac3SubstreamTrace& trace, const SubstreamHeader& header, const AudioFrameInfo& frame,
                       int nfchans, int channels, int blocks) {
  trace.strmtyp = static_cast<std::uint8_t>(header.strmtyp);
  trace.substreamid = header.substreamid;
  trace.blocks_per_syncframe = blocks;
  trace.fullbw_channels = nfchans;
  trace.channels = channels;
  trace.transproce = frame.transproce;
  if (!frame.transproce) return;
  trace.chintransproc.assign(static_cast<std::size_t>(nfchans), false);
  trace.transprocloc.assign(static_cast<std::size_t>(nfchans), 0);
  trace.transproclen.assign(static_cast<std::size_t>(nfchans), 0);
  for (int ch = 0; ch < nfchans; ++ch) {
    trace.chintransproc[ch] = frame.chintransproc[ch] != 0;
    trace.transprocloc[ch] = 4 * frame.transprocloc[ch];  // the code counts units of four samples
    trace.transproclen[ch] = frame.transproclen[ch];
  }
}

// `programme_compr`: whether the programme's independent substream carries
// compr, which makes a dependent's compre and compr the programme's
// compression word rather than the last-dependent marker.
DecodedSubstream substream_record(SubstreamHeader& header, int nfchans, bool programme_compr) {
  const bool dependent = header.strmtyp == eac3::StreamType::kDependent;
  DecodedSubstream s;
  s.strmtyp = header.strmtyp;
  s.substreamid = header.substreamid;
  s.bsid = header.bsid;
  s.bsmod = header.bsmod;
  s.sample_rate = header.sample_rate;
  s.acmod = header.acmod;
  s.lfe = header.lfe;
  s.dialnorm = header.dialnorm;
  if (!dependent || programme_compr) s.compr = header.compr;
  s.dialnorm2 = header.dialnorm2;
  s.compr2 = header.compr2;
  s.numblkscod = header.numblkscod;
  s.mix_metadata = std::move(header.mix_metadata);
  s.bsi_info = std::move(header.bsi_info);
  s.chanmap = header.chanmap;
  s.last_dependent = dependent && !programme_compr && header.compre;
  s.blksw.assign(static_cast<std::size_t>(nfchans), {});
  return s;
}

// Vector-quantised AHT bins decode as zero: the caller hears of it through
// the report and the event callback.
void report_missing_codebooks(const DecoderConfig& cfg, std::int32_t bins) {
  if (cfg.report) cfg.report->aht_vq_bins = bins;
  if (cfg.on_event) {
    const DecodeEvent event{DecodeEvent::kAhtCodebookMissing, 0};
    cfg.on_event(&event, cfg.event_user);
  }
}

}  // namespace
}  // namespace eac3_decoder_detail

std::expected<std::optional<DecodedSubstream>, DecodeError> Eac3Decoder::decode_substream_core(
    std::span<const std::byte> frame, Passage& passage) {
  using namespace eac3_decoder_detail;
  Impl& st = *impl_;
  const DecoderConfig& cfg = st.config;
  // The report is reset before any check, so a rejected frame leaves a reset record.
  if (cfg.report) cfg.report->reset();
  if (frame.size() < kMinimumFrameBytes) return std::unexpected(DecodeError::kTruncated);
  const ByteSpan bytes(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());

  // bsid 8 and below: an AC-3 syncframe, decoded whole by the embedded decoder.
  // It leads a unit of its own, whose E-AC-3 trace holds only the dependent
  // substreams that follow it: the core's allocation goes to the frame trace.
  if (*stream_bsid(bytes) <= 8) {
    if (cfg.eac3_trace) cfg.eac3_trace->resize(0);
    auto decoded = decode_ac3_core(frame);
    if (!decoded) return std::unexpected(decoded.error());
    st.programme_compr = decoded->compr.has_value();
    // It takes its place in row 0's delay like any substream of the row.
    return pass_through(st, 0, std::move(*decoded), st.ac3_levels, false, passage);
  }

  // The CRC word closes the syncframe: the register over everything after
  // the sync word, the CRC word included, ends at zero.
  if (crc16(bytes.subspan(2)) != 0) {
    if (cfg.on_event) {
      const DecodeEvent event{DecodeEvent::kCrcMismatch, 0};
      cfg.on_event(&event, cfg.event_user);
    }
    return std::unexpected(DecodeError::kBadCrc);
  }

  BitReader reader(bytes);
  auto header = read_substream_header(reader, bytes.size());
  if (!header) return std::unexpected(header.error());
  SubstreamHeader& h = *header;
  if (h.strmtyp != eac3::StreamType::kDependent) st.programme_compr = h.compr.has_value();
  const int blocks = eac3_blocks_per_syncframe(h.numblkscod);
  const int nfchans = fullbw_channel_count(h.acmod);
  const int channels = nfchans + (h.lfe ? 1 : 0);

  const auto audio_frame = read_audio_frame(reader, h, blocks);
  if (!audio_frame) return std::unexpected(audio_frame.error());
  const AudioFrameInfo& af = *audio_frame;
  if (cfg.report) fill_report_header(*cfg.report, af, nfchans, h.lfe, blocks);

  if (h.chanmap && chanmap_channel_count(*h.chanmap) != channels) return std::unexpected(DecodeError::kInvalidStream);
  // A frame the decoder cannot process is refused whole before any of its
  // audio is decoded: its row's overlap, concealment record and held-back
  // substream stay as a decoder that never saw it would have them.
  if (!cfg.metadata_only && !prenoise_locations_supported(af, nfchans))
    return std::unexpected(DecodeError::kUnsupported);

  verify::Eac3SubstreamTrace* trace = nullptr;
  if (cfg.eac3_trace) {
    // Independent and convertible substreams each open a new unit.
    trace = &cfg.eac3_trace->begin_substream(h.strmtyp != eac3::StreamType::kDependent);
    fill_trace_header(*trace, h, af, nfchans, channels, blocks);
  }

  const int row = row_of(h.strmtyp, h.substreamid, passage.programme);
  DecodedSubstream result = substream_record(h, nfchans, st.programme_compr);
  std::array<float*, decoding::kMaxChannels> pcm{};
  if (!cfg.metadata_only) {
    result.channels.resize(static_cast<std::size_t>(channels));
    for (auto& channel : result.channels) channel.resize(static_cast<std::size_t>(blocks * kBlockSamples));
    for (int ch = 0; ch < channels; ++ch) pcm[ch] = result.channels[static_cast<std::size_t>(ch)].data();
  }
  // The concealment source of this substream is gathered in the row's
  // record, which counts only once a substream has decoded into it.
  ConcealRecord* conceal = nullptr;
  if (cfg.concealment != 0) {
    if (!st.conceal_records[row]) st.conceal_records[row] = std::make_unique<ConcealRecord>();
    conceal = st.conceal_records[row].get();
    for (auto& block : conceal->store.fill_buffer()) block.fill(0.0);
  }
  if (!st.delay_buffers[row]) st.delay_buffers[row] = std::make_unique<DelayBuffer>();

  st.block_records.resize(static_cast<std::size_t>(blocks));
  st.spx_noise.state = kSpxNoiseSeed;
  st.ecpl_noise.state = kEcplNoiseSeed;
  st.parse.start();
  const bool aht = af.cplahtinu || std::any_of(af.chahtinu.begin(), af.chahtinu.end(), [](auto f) { return f != 0; });
  if (aht && !st.aht_store) st.aht_store = std::make_unique<AhtStore>();

  // A syncframe that ends before its first audio block is truncated,
  // whatever its blocks would read from the missing bits.
  if (reader.overrun()) return std::unexpected(DecodeError::kTruncated);
  st.skip_objects.start_substream();
  BlockContext context{reader,    h,
                       af,        nfchans,
                       blocks,    st.parse,
                       st.block_records, st.dither,
                       st.aht_store.get(), result,
                       cfg.report, trace,
                       &cfg,      &st.skip_objects};
  for (int b = 0; b < blocks; ++b) {
    if (auto read = read_audio_block(context, b); !read) return std::unexpected(read.error());
    if (reader.overrun()) return std::unexpected(DecodeError::kTruncated);
  }
  if (context.aht_vq_bins > 0) report_missing_codebooks(cfg, context.aht_vq_bins);

  if (cfg.metadata_only) {
    passage.row = row;
    return std::optional<DecodedSubstream>(std::move(result));
  }

  SynthesisContext synthesis{cfg,
                             result,
                             nfchans,
                             channels,
                             blocks,
                             af,
                             st.block_records,
                             *st.delay_buffers[row],
                             st.ecpl_re,
                             st.ecpl_im,
                             st.spx_noise,
                             st.ecpl_noise,
                             pcm,
                             conceal ? &conceal->store.fill_buffer() : nullptr};
  synthesise_frame(synthesis);
  reconstruct_objects(result, st.skip_objects.joc_bytes, st.joc_states[row], cfg);

  if (conceal) {
    conceal->store.commit(channels);
    // The header and metadata only: the PCM and objects are set aside while
    // the rest is copied into storage the record already holds.
    std::vector<std::vector<float>> pcm_channels = std::move(result.channels);
    std::vector<std::vector<float>> objects = std::move(result.object_audio);
    std::optional<oba::DecodedProgram> metadata = std::move(result.object_metadata);
    result.channels.clear();
    result.object_audio.clear();
    result.object_metadata.reset();
    conceal->substream = result;
    conceal->substream.concealed.reset();
    result.channels = std::move(pcm_channels);
    result.object_audio = std::move(objects);
    result.object_metadata = std::move(metadata);
    st.last_row = row;
  }
  return hold_back(st, row, af, std::move(result), passage);
}

}  // namespace ac3
