// The records both decoders take and fill: the configuration, the per-frame
// report and the event handed to the caller's callback.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "kestrune/ac3/output.hpp"
#include "kestrune/oba/joc_domain.hpp"

namespace ac3::verify {
struct FrameTrace;
struct Eac3AccessUnitTrace;
}  // namespace ac3::verify

namespace ac3 {

// Passed to the configuration's callback; it exists only while the callback
// runs.
struct DecodeEvent {
  static constexpr std::uint8_t kCrcMismatch = 0;    // a frame failed its CRC check
  static constexpr std::uint8_t kUnknownPayload = 1;  // an EMDF payload id the decoder does not use
  // E-AC-3: a substream holds vector-quantised AHT bins (hebap 1..7), whose
  // codebooks this library does not have; they were decoded as zero.
  static constexpr std::uint8_t kAhtCodebookMissing = 2;

  std::uint8_t kind = kCrcMismatch;
  std::uint8_t payload_id = 0;  // the EMDF payload id for kUnknownPayload, else 0
};

// Caller-owned record a decoder resets at the start of every call and fills
// as far as the call gets. Fields marked E-AC-3 stay at their reset value for
// AC-3 frames.
struct DecodeReport {
  struct Block {
    std::uint8_t reached = 0;      // 1 when the block was entered
    std::uint8_t blksw = 0;        // bit ch: channel ch switched to short blocks
    std::uint8_t dithflag = 0;     // bit ch: channel ch is dithered
    std::uint8_t cplinu = 0;
    std::uint8_t ecplinu = 0;      // E-AC-3: enhanced coupling in use
    std::uint8_t spxinu = 0;       // E-AC-3: spectral extension in use
    std::uint8_t rematrixing = 0;  // 2/0 only: a rematrixing flag is in force
    std::uint8_t delta = 0;        // some channel slot uses delta bit allocation
    std::uint8_t skiple = 0;
    std::uint8_t skip_emdf = 0;    // E-AC-3: the skip field held an EMDF container
    std::uint16_t skipl = 0;       // skip-field length in bytes
    std::array<std::uint8_t, 6> expstr{};  // chexpstr per channel, lfeexpstr at index nfchans
    std::uint8_t cplexpstr = 0;
    std::uint8_t spxstre = 0;      // E-AC-3: spectral-extension strategy sent in this block
  };

  bool filled = false;  // the bit stream information has been read
  std::int32_t nfchans = 0;
  bool lfeon = false;
  std::int32_t blocks = 6;
  std::array<std::uint8_t, 7> ahtinu{};  // E-AC-3: per channel, LFE at nfchans, coupling at 6
  std::uint8_t transproce = 0;           // E-AC-3
  std::uint8_t chintransproc = 0;        // E-AC-3: bit ch per channel with pre-noise processing
  std::uint8_t blkswe = 0;               // E-AC-3 audio-frame flags
  std::uint8_t dithflage = 0;
  std::uint8_t bamode = 0;
  std::uint8_t dbaflde = 0;
  std::uint8_t skipflde = 0;
  std::uint8_t spxatten = 0;             // E-AC-3: some channel carries an attenuation code
  std::int32_t snroffststr = 0;          // E-AC-3
  bool expstre = true;                   // E-AC-3
  // E-AC-3: vector-quantised AHT bins (hebap 1..7) decoded as zero, since
  // their codebooks are not available; 0 when there were none.
  std::int32_t aht_vq_bins = 0;
  std::array<Block, 6> block{};
  std::array<std::uint8_t, 8> emdf_ids{};  // E-AC-3: EMDF payload ids met in skip fields
  std::int32_t emdf_count = 0;
  bool emdf_overflow = false;

  // The state at the start of every decode call.
  void reset() noexcept { *this = DecodeReport{}; }
};

using DecodeEventCallback = void (*)(const DecodeEvent* event, void* user);

// The configuration both decoders take; copied at construction. A
// configuration decoder_config_refusal names is refused there: the
// constructors of FrameDecoder and Eac3Decoder throw std::invalid_argument
// with its text.
struct DecoderConfig {
  double drc_scale = 0.0;          // exponent applied to the dynrng gain; 0 leaves dynrng unapplied
  bool fast_imdct = true;          // FFT-path inverse transforms
  // A frame's compr word replaces dynrng, unscaled. Its levels assume the
  // dialogue normalisation as well (output.apply_dialnorm, as kRf applies it).
  bool heavy_compression = false;
  OutputConfig output{};
  std::uint8_t concealment = 0;    // 0 return the error, 1 fade, any other value mute
  bool joc_fast_mdct = true;       // E-AC-3: forward-transform switch of object reconstruction
  oba::joc::Domain joc_domain = oba::joc::Domain::kQmf;  // E-AC-3
  verify::FrameTrace* trace = nullptr;                   // filled per AC-3 frame
  verify::Eac3AccessUnitTrace* eac3_trace = nullptr;     // E-AC-3
  std::optional<std::int32_t> programme;                 // E-AC-3: programme filter
  DecodeReport* report = nullptr;                        // filled per frame
  bool metadata_only = false;                            // no PCM, no transform, no output stage
  DecodeEventCallback on_event = nullptr;
  void* event_user = nullptr;
};

// Why the decoders refuse `config`, or nothing when they take it: a
// drc_scale that is not a finite number from -30 to 30 ("drc_scale must be
// a finite number from -30 to 30, not nan"), which could turn every block
// that carries a dynrng word to NaN, infinities or silence.
[[nodiscard]] std::optional<std::string> decoder_config_refusal(const DecoderConfig& config);

}  // namespace ac3
