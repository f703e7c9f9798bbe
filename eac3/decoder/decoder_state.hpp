// Private state of the E-AC-3 decoder: the configuration, the output stage,
// the embedded AC-3 decoder, and everything remembered per row (rows.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "decoding/core.hpp"
#include "eac3/decoder/access_unit.hpp"
#include "eac3/decoder/block_syntax.hpp"
#include "eac3/decoder/rows.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/mantissa.hpp"
#include "kestrune/ac3/output.hpp"
#include "kestrune/eac3.hpp"

namespace ac3::eac3_decoder_detail {

using decoding::kBlockSamples;
using decoding::kMaxBlocks;
using decoding::kMaxChannels;

// Each row's overlap-add state: the second half of each channel's windowed
// inverse transform of the previous audio block, added to the first half of
// the next, and the transform outputs of the block being synthesised.
using DelayBuffer = decoding::Synthesis;

// What a row's last good E-AC-3 substream leaves for concealment. A record
// whose store holds no block yet stands for no record.
struct ConcealRecord {
  DecodedSubstream substream;  // header and metadata; no channels, objects or concealed record
  decoding::ConcealStore store;  // each channel's last block, both halves
};

// A row's held-back substream, with the downmix levels of an AC-3
// syncframe (which its record does not carry). Its storage is made the
// first time the row holds a substream back and then kept, so that a row
// which never does costs a pointer and a delayed row allocates nothing from
// frame to frame.
class HeldSlot {
 public:
  explicit operator bool() const noexcept { return slot_ && slot_->has_value(); }
  // Only while engaged.
  DecodedSubstream& operator*() noexcept { return **slot_; }
  DecodedSubstream* operator->() noexcept { return &**slot_; }
  const DecodedSubstream* operator->() const noexcept { return &**slot_; }
  const std::optional<MixLevels>& ac3_levels() const noexcept { return ac3_levels_; }
  void hold(DecodedSubstream&& substream, const std::optional<MixLevels>& ac3_levels) {
    if (!slot_) slot_ = std::make_unique<std::optional<DecodedSubstream>>();
    *slot_ = std::move(substream);
    ac3_levels_ = ac3_levels;
  }
  void reset() noexcept {
    if (slot_) slot_->reset();
    ac3_levels_.reset();
  }

 private:
  std::unique_ptr<std::optional<DecodedSubstream>> slot_;
  std::optional<MixLevels> ac3_levels_;
};

// Seeds of the noise generators, restarted for every substream so that two
// decoders fed the same frames agree.
constexpr std::uint32_t kSpxNoiseSeed = 0x9e3779b9u;
constexpr std::uint32_t kEcplNoiseSeed = 0x2545f491u;
constexpr std::uint32_t kDitherSeed = 0x6c8e9cf7u;

}  // namespace ac3::eac3_decoder_detail

namespace ac3 {

// What a call of the substream pipeline is asked, and what it tells of the
// substream it returns.
struct Eac3Decoder::Passage {
  int programme = 0;  // the programme a dependent substream follows
  // Leave the row's delay alone and return the frame as decoded: a call
  // whose syncframes can form no unit, which nothing may outlive.
  bool direct = false;

  int row = -1;  // the row the result passed through
  // The result is the substream the row held back, the new one taking its place.
  bool released = false;
  std::optional<MixLevels> ac3_levels;  // the result is an AC-3 syncframe: its downmix levels
};

struct Eac3Decoder::Impl {
  DecoderConfig config;  // normalised by the compression mode
  OutputStage output_stage;
  std::unique_ptr<FrameDecoder> ac3_decoder;  // made by the first AC-3 syncframe
  MixLevels ac3_levels;  // the mix levels of the last AC-3 syncframe, for its output
  std::array<std::unique_ptr<eac3_decoder_detail::DelayBuffer>, eac3_decoder_detail::kRows> delay_buffers;
  // Object reconstruction per row, kept so that it runs on from frame to frame.
  std::array<std::unique_ptr<oba::joc::ReconstructionState>, eac3_decoder_detail::kRows> joc_states;
  std::array<eac3_decoder_detail::HeldSlot, eac3_decoder_detail::kRows> held_back;
  eac3_decoder_detail::UnitQueues units;  // access-unit assembly: queued substreams and waiting units
  std::array<double, 256> ecpl_re{};  // enhanced-coupling spectrum scratch
  std::array<double, 256> ecpl_im{};
  std::unique_ptr<eac3_decoder_detail::AhtStore> aht_store;     // made by the first AHT channel
  std::vector<eac3_decoder_detail::BlockRecord> block_records;  // one per block of the current syncframe
  eac3_decoder_detail::FrameParse parse;                        // per-syncframe scratch
  eac3_decoder_detail::SkipFieldObjects skip_objects;           // per-syncframe scratch
  std::array<std::unique_ptr<eac3_decoder_detail::ConcealRecord>, eac3_decoder_detail::kRows> conceal_records;
  std::int32_t last_row = -1;  // row of the last substream that refreshed a concealment record
  // Whether the last independent substream (or AC-3 syncframe) decoded
  // carried compr: the dependents that follow it then carry the programme's
  // compr word, not the last-dependent marker.
  bool programme_compr = false;
  DitherGenerator dither{eac3_decoder_detail::kDitherSeed};
  eac3::SpxNoise spx_noise;    // per-substream scratch
  eac3::EcplNoise ecpl_noise;  // per-substream scratch
  std::vector<float> holdback_work;  // transient pre-noise work buffer

  explicit Impl(const DecoderConfig& c);
};

}  // namespace ac3

namespace ac3::eac3_decoder_detail {

// Whether the decoder can take the frame's transient pre-noise locations:
// none lies past the frame's 1536th sample. Checked before the frame
// touches anything the decoder keeps.
[[nodiscard]] bool prenoise_locations_supported(const AudioFrameInfo& frame, int nfchans) noexcept;

// The last step of a decoded E-AC-3 substream of row `row`: transient
// pre-noise processing with the row's held-back substream, then the row's
// delay (pass_through).
[[nodiscard]] std::optional<DecodedSubstream> hold_back(Eac3Decoder::Impl& state, int row, const AudioFrameInfo& frame,
                                                        DecodedSubstream&& fresh, Eac3Decoder::Passage& passage);

// A row's delay, whatever comes through it (an E-AC-3 substream, an AC-3
// syncframe, a substitute): once the row holds a substream back, each of
// its substreams leaves one call late, so they leave in the order they
// came. A row holding nothing holds `fresh` back when `hold` (it signals
// pre-noise processing), else returns it. A direct passage leaves the row
// alone.
[[nodiscard]] std::optional<DecodedSubstream> pass_through(Eac3Decoder::Impl& state, int row, DecodedSubstream&& fresh,
                                                           const std::optional<MixLevels>& ac3_levels, bool hold,
                                                           Eac3Decoder::Passage& passage);

// A substitute for a lost substream of row `row` from its concealment
// record: a fade of the last good block or its tail then silence. Nothing
// when the row has no record.
[[nodiscard]] std::optional<DecodedSubstream> conceal(Eac3Decoder::Impl& state, DecodeError error, int row);

}  // namespace ac3::eac3_decoder_detail
