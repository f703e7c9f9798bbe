// The E-AC-3 decoder and the records it returns: one decoded substream
// (syncframe) and one decoded access unit (programme).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestrune/ac3/decoder.hpp"
#include "kestrune/ac3/types.hpp"
#include "kestrune/chanmap.hpp"
#include "kestrune/meta.hpp"
#include "kestrune/oba/program.hpp"

namespace ac3 {

// What concealment did to a substream or an access unit.
struct Concealment {
  static constexpr std::uint8_t kFaded = 0;             // faded from the last good substream
  static constexpr std::uint8_t kMuted = 1;             // muted
  static constexpr std::uint8_t kDependentDropped = 2;  // a dependent substream left the unit (units only)

  DecodeError error = DecodeError::kTruncated;  // the error that was concealed
  std::uint8_t action = kFaded;
};

// One decoded syncframe: an E-AC-3 substream, an AC-3 syncframe met in an
// E-AC-3 stream, or a concealment substitute.
struct DecodedSubstream {
  eac3::StreamType strmtyp = eac3::StreamType::kIndependent;  // kIndependent for AC-3
  std::int32_t substreamid = 0;                               // 0 for AC-3
  std::int32_t bsid = 16;                                     // 11..16; 16 for AC-3
  std::int32_t bsmod = 0;                                     // 0 without informational metadata
  SampleRate sample_rate = SampleRate::k48000;
  Acmod acmod = Acmod::k2_0;
  bool lfe = false;
  std::int32_t dialnorm = 31;
  // In a dependent substream, the programme's compression word when the
  // programme's independent substream (the last one decoded before it)
  // carries compr; otherwise absent.
  std::optional<std::uint8_t> compr;
  std::array<std::uint8_t, 6> dynrng{};   // per audio block
  std::optional<std::int32_t> dialnorm2;  // 1+1 only
  std::optional<std::uint8_t> compr2;     // 1+1 only
  std::array<std::uint8_t, 6> dynrng2{};  // 1+1 only
  std::int32_t numblkscod = 3;            // 1, 2, 3 or 6 blocks for 0..3; 3 for AC-3
  std::optional<meta::MixMetadata> mix_metadata;
  std::optional<meta::BsiInfo> bsi_info;
  std::optional<std::uint16_t> chanmap;
  // Dependent substreams of a programme without compr: the programme's last
  // one. Where the programme carries compr, compre carries it in every
  // dependent and marks none of them: false.
  bool last_dependent = false;
  std::vector<std::array<bool, 6>> blksw;  // per full-bandwidth channel, per block
  // Full-bandwidth channels in coded order, then the LFE; 256 samples per
  // block. Empty in metadata-only mode.
  std::vector<std::vector<float>> channels;
  std::optional<oba::DecodedProgram> object_metadata;  // from the substream's EMDF containers
  std::vector<std::vector<float>> object_audio;        // reconstructed objects
  // Substitutes only: one made from the row's last good substream, or an
  // AC-3 syncframe the embedded AC-3 decoder concealed.
  std::optional<Concealment> concealed;
  std::vector<std::int32_t> object_indices;      // programme index of each object_audio array
};

// One decoded programme: an independent substream with its dependents.
struct DecodedAccessUnit {
  SampleRate sample_rate = SampleRate::k48000;
  Acmod acmod = Acmod::kDualMono;
  std::int32_t dialnorm = 0;
  std::optional<std::int32_t> dialnorm2;  // 1+1 only
  std::optional<std::uint8_t> compr;
  std::array<std::uint8_t, 6> dynrng{};
  std::int32_t numblkscod = 0;
  std::optional<meta::MixMetadata> mix_metadata;
  std::optional<meta::BsiInfo> bsi_info;
  // Objects of the first substream, in unit order, that carries object metadata.
  std::optional<oba::DecodedProgram> object_metadata;
  std::vector<std::vector<float>> object_audio;
  std::vector<std::int32_t> object_indices;
  std::int32_t substreamid = 0;      // the programme's independent substream
  std::int32_t substream_count = 0;  // substreams assembled (dropped dependents not counted)
  eac3::chanmap::Layout layout;      // empty for 1+1
  std::vector<std::vector<float>> channels;  // in layout order, after the output stage
  std::optional<Concealment> concealed;
};

// Decodes the substreams of an E-AC-3 stream (and AC-3 syncframes among
// them) in order. Everything remembered per substream is kept per row,
// row = strmtyp x 8 + substreamid; an AC-3 syncframe belongs to row 0.
// Each programme numbers its dependent substreams from 0, so the
// dependents of programmes 1..7 have rows of their own beyond those 32:
// 32 + (programme - 1) x 8 + substreamid. A dependent substream belongs to
// the programme of the independent or convertible substream (substreamid)
// or AC-3 syncframe (programme 0) before it in the same access-unit call;
// one decoded by decode_substream, or with nothing before it, to
// programme 0.
class Eac3Decoder {
 public:
  Eac3Decoder();
  // Throws std::invalid_argument with decoder_config_refusal's text for a
  // configuration it names.
  explicit Eac3Decoder(const DecoderConfig& config);
  Eac3Decoder(Eac3Decoder&& other) noexcept;
  Eac3Decoder& operator=(Eac3Decoder&& other) noexcept;
  Eac3Decoder(const Eac3Decoder&) = delete;
  Eac3Decoder& operator=(const Eac3Decoder&) = delete;
  ~Eac3Decoder();

  // One syncframe. An empty optional means its PCM is held back: once a row
  // has held a substream back for transient pre-noise processing, each
  // syncframe of the row (AC-3 syncframes, substreams without the
  // processing and substitutes included) comes back one call late, so a
  // row's syncframes come back in the order they came. The PCM of an E-AC-3
  // substream comes as decoded; that of an AC-3 syncframe has been through
  // this decoder's output stage, once. With concealment on, a lost substream
  // is replaced by a substitute from its row's last good one. A frame
  // refused with kUnsupported (a pre-noise location past sample 1536)
  // changes nothing the decoder keeps.
  [[nodiscard]] std::expected<std::optional<DecodedSubstream>, DecodeError> decode_substream(
      std::span<const std::byte> frame);
  // One access unit of one programme, the one its first syncframe leads
  // (substreamid names it). The result is a unit of that programme only: an
  // empty optional while one of its rows holds a substream back (the
  // programme's units then come one of its calls late, in order), or when
  // the programme filter excludes it. A call led by a dependent substream
  // is refused (kInvalidStream), its substreams held by no row. Programmes
  // may interleave: a held-back substream waits for its own programme's next
  // unit or flush. All rows share one dither generator, so a programme
  // decodes among others exactly as alone when its substreams carry no
  // dither.
  [[nodiscard]] std::expected<std::optional<DecodedAccessUnit>, DecodeError> decode_access_unit(
      std::span<const std::byte> unit);
  // The same with the PCM written into the caller's channel buffers: buffer
  // k receives the channel at position k of the unit's layout (for 1+1 the
  // first substream's channels), the downmixed channels the first buffers.
  // It needs as many buffers as the programme has channels (and as the
  // downmix leaves), each of at least 256 x the block count samples;
  // otherwise kInvalidStream, nothing written, and that unit is lost.
  [[nodiscard]] std::expected<std::optional<DecodedAccessUnit>, DecodeError> decode_access_unit_into(
      std::span<const std::byte> unit, std::span<const std::span<float>> out);
  // Releases every held-back and queued substream, whatever programme it
  // belongs to: those decode_substream held back in row order (rows:
  // independent substreams 0..7, an AC-3 syncframe as 0, then programme 0's
  // dependent substreams 0..7, convertible substreams 0..7, then the
  // dependent substreams 0..7 of programme 1, of programme 2, ..., of
  // programme 7), then the access units still waiting, in the order their
  // calls came, each unit's substreams in its syncframes' order. Each leaves
  // as its own path would have returned it: one held back by
  // decode_substream as that call returns it, one of an access unit after
  // the output stage (alone, in the locations of its own chanmap).
  [[nodiscard]] std::vector<DecodedSubstream> flush();

  // The samples per channel taken in and not yet returned, after any call:
  // of the longest substream decode_substream holds back, or of the access
  // units a programme has waiting (1536 for a six-block one), else 0.
  int latency_samples() const noexcept;
  // Delay the output stage adds: 63 for Lt/Rt with the phase-shift filter, else 0.
  int output_latency_samples() const noexcept;

  struct Impl;
  struct Passage;

 private:
  // `passage.programme` is the programme a dependent substream follows (the
  // lead's substreamid, 0 after an AC-3 syncframe or without a lead); it
  // chooses the dependent's row. `passage` tells what the result is.
  std::expected<std::optional<DecodedSubstream>, DecodeError> decode_substream_core(std::span<const std::byte> frame,
                                                                                    Passage& passage);
  // decode_substream without the output stage for AC-3 syncframes: what
  // access-unit assembly calls, since it runs the output stage itself. With
  // concealment on, a substitute made from the row's record stands for a
  // failed frame; an AC-3 syncframe the embedded
  // decoder concealed is PCM of that decoder, and takes the output stage
  // all the same.
  std::expected<std::optional<DecodedSubstream>, DecodeError> decode_substream_unprocessed(
      std::span<const std::byte> frame, Passage& passage);
  std::expected<DecodedSubstream, DecodeError> decode_ac3_core(std::span<const std::byte> frame);
  // Both access-unit entry points: the PCM into the unit's channels, or
  // with `into` into `out`.
  std::expected<std::optional<DecodedAccessUnit>, DecodeError> decode_access_unit_core(
      std::span<const std::byte> unit, std::span<const std::span<float>> out, bool into);

  std::unique_ptr<Impl> impl_;
};

}  // namespace ac3
