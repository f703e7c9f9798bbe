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

// A row's held-back substream. Its storage is made the first time the row
// holds a substream back and then kept, so that a row which never does
// costs a pointer and a delayed row allocates nothing from frame to frame.
class HeldSlot {
 public:
  explicit operator bool() const noexcept { return slot_ && slot_->has_value(); }
  // Only while engaged.
  DecodedSubstream& operator*() noexcept { return **slot_; }
  DecodedSubstream* operator->() noexcept { return &**slot_; }
  HeldSlot& operator=(DecodedSubstream&& substream) {
    if (!slot_) slot_ = std::make_unique<std::optional<DecodedSubstream>>();
    *slot_ = std::move(substream);
    return *this;
  }
  void reset() noexcept {
    if (slot_) slot_->reset();
  }

 private:
  std::unique_ptr<std::optional<DecodedSubstream>> slot_;
};

// Seeds of the noise generators, restarted for every substream so that two
// decoders fed the same frames agree.
constexpr std::uint32_t kSpxNoiseSeed = 0x9e3779b9u;
constexpr std::uint32_t kEcplNoiseSeed = 0x2545f491u;
constexpr std::uint32_t kDitherSeed = 0x6c8e9cf7u;

}  // namespace ac3::eac3_decoder_detail

namespace ac3 {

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

// The last step of a decoded E-AC-3 substream of row `row`: transient
// pre-noise processing with the row's held-back substream, then what the
// call returns: the held-back substream (the new one taking its place), an
// empty optional (the new one held back), the new one, or kUnsupported
// when the processing would reach beyond the held-back substream.
[[nodiscard]] std::expected<std::optional<DecodedSubstream>, DecodeError> hold_back(Eac3Decoder::Impl& state, int row,
                                                                                  const AudioFrameInfo& frame,
                                                                                  DecodedSubstream&& fresh);

// A substitute for a lost substream of row `row` from its concealment
// record: a fade of the last good block or its tail then silence. Nothing
// when the row has no record.
[[nodiscard]] std::optional<DecodedSubstream> conceal(Eac3Decoder::Impl& state, DecodeError error, int row);

}  // namespace ac3::eac3_decoder_detail
