// Private state of the AC-3 frame decoder and the steps that decode a frame.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "decoding/core.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/ac3/bits.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/ac3/exponents.hpp"
#include "kestrune/ac3/mantissa.hpp"
#include "kestrune/ac3/output.hpp"

namespace ac3::verify {
struct BlockTrace;
}

namespace ac3::detail {

// The AC-3 encoder shares this namespace; its constants have other names.
constexpr int kMaxFullbw = 5;
using decoding::kMaxChannels;  // five full-bandwidth channels and the LFE
constexpr int kMaxCodedSlots = 7;  // plus the coupling channel
constexpr int kMaxSubbands = 18;
constexpr int kLfeEnd = a52::kLfeEndBin;

// One coded channel (full-bandwidth, LFE or coupling) of the block being read.
struct Slot {
  std::array<double, 256> coef{};
  std::array<std::uint8_t, 256> exps{};
  int nexps = 0;  // length of the exponent vector
  std::array<std::uint8_t, 256> baps{};
  int end = kLfeEnd;  // end bin
  int fsnroffst = 0;
  int fgaincod = 0;
  DeltaBitAllocation delta{};
  std::array<std::int32_t, 50> mask{};

  // The inputs of the last bit allocation: when a block changes none of them
  // (exponents reused or sent again with the same values, parameters
  // unchanged), its baps still hold.
  bool exps_changed = true;
  std::array<std::uint8_t, 256> alloc_exps{};
  int alloc_nexps = 0;
  bool allocated = false;
  bool mask_kept = false;
  BitAllocCodes alloc_codes{};
  BitAllocRegion alloc_region{};
  int alloc_csnroffst = 0;
  int alloc_fsnroffst = 0;
};

// Audio-block state that persists from block to block within one frame and
// starts afresh with every frame.
struct FrameWork {
  Acmod acmod = Acmod::k2_0;
  SampleRate rate = SampleRate::k48000;
  int nfchans = 0;
  bool lfeon = false;
  int nch = 0;  // nfchans + lfeon; also the coupling slot's index

  std::array<Slot, kMaxCodedSlots> slots{};

  std::array<bool, kMaxFullbw> blksw{};
  std::array<bool, kMaxFullbw> dithflag{};
  std::uint8_t dynrng = 0;
  std::uint8_t dynrng2 = 0;
  std::optional<std::uint8_t> compr;
  std::optional<std::uint8_t> compr2;

  // Coupling strategy and coordinates.
  bool cplinu = false;
  std::array<bool, kMaxFullbw> chincpl{};
  bool phsflginu = false;
  int cplbegf = 0;
  int ncplsubnd = 0;
  int cplstrtmant = 0;
  int cplendmant = 0;
  std::array<std::uint8_t, kMaxSubbands> band_of_subband{};
  int ncplbnd = 0;
  std::array<std::array<double, kMaxSubbands>, kMaxFullbw> cplco{};
  std::array<bool, kMaxSubbands> phsflg{};  // per coupling band

  std::array<bool, 4> rematflg{};

  BitAllocCodes codes{};
  int csnroffst = 0;
  int cplfleak = 0;
  int cplsleak = 0;
  std::uint8_t deltbaie = 0;

  void start(Acmod mode, bool lfe, SampleRate sample_rate) noexcept;
  int cpl_slot() const noexcept { return nch; }
  int lfe_slot() const noexcept { return lfeon ? nfchans : -1; }
};

// What concealment keeps: the last good block's transform outputs and the
// frame's header and block switches.
struct ConcealStore : decoding::ConcealStore {
  DecodedFrame frame;
};

}  // namespace ac3::detail

namespace ac3 {

struct FrameDecoder::State {
  DecoderConfig config;
  decoding::Synthesis synthesis;
  DitherGenerator dither{0x6c8e9cf7u};
  OutputStage output;
  detail::ConcealStore conceal;
  detail::FrameWork work;
  bool out_rejected = false;  // the last call's caller spans were too few or too short

  explicit State(const DecoderConfig& c);
};

}  // namespace ac3

namespace ac3::detail {

// Header checks and both CRC words, in the order a syncframe is validated.
[[nodiscard]] std::expected<void, DecodeError> check_syncframe(std::span<const std::uint8_t> bytes) noexcept;

// Syncinfo and bit stream information from bit 0 of a checked syncframe.
void read_bsi(BitReader& reader, DecodedFrame& frame);

// Side information of audio block b, up to and including the skip field.
[[nodiscard]] std::expected<void, DecodeError> read_block_side_info(BitReader& reader, FrameWork& work, int b,
                                                DecodeReport::Block* report);

// Bit allocation of every slot of the block; records the streams in the
// trace block when one is given.
[[nodiscard]] std::expected<void, DecodeError> allocate_block(FrameWork& work, verify::BlockTrace* trace);
// Records each stream's decoded values in the trace block allocate_block
// filled, once the block is decoupled.
void trace_coefficients(const FrameWork& work, verify::BlockTrace& trace);

// Mantissas (with dither) of the block in stream order.
void read_mantissas(BitReader& reader, FrameWork& work, DitherGenerator& dither) noexcept;

// Coupled channels rebuilt from the coupling channel.
void decouple(FrameWork& work, DitherGenerator& dither) noexcept;

// 2/0 rematrixing of the bands whose flag is in force.
void dematrix(FrameWork& work) noexcept;

// Dynamic range control over every channel slot of the block.
void apply_drc(FrameWork& work, double drc_scale, bool heavy_compression) noexcept;

// Keeps what concealment needs of a good frame.
void capture_good_frame(FrameDecoder::State& state, DecodedFrame& frame);

// Where the PCM of a frame of `channels` decoded channels goes: the
// result's own channels, or the caller's spans (nothing when too few or too
// short).
[[nodiscard]] std::optional<decoding::Destination> output_destination(const DecoderConfig& config, DecodedFrame& frame,
                                                        int channels, std::span<const std::span<float>> out);

// The output stage over the frame's destination.
void apply_output_stage(FrameDecoder::State& state, DecodedFrame& frame, const decoding::Destination& destination);

}  // namespace ac3::detail
