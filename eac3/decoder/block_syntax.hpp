// The audio blocks of one E-AC-3 syncframe: the parse state carried from
// block to block within a frame, the work record each block leaves for
// synthesis, and the steps that read, unpack and rebuild them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "decoding/core.hpp"
#include "eac3/decoder/object_audio.hpp"
#include "foundations/mantissa_internal.hpp"
#include "foundations/syntax/coupling_fields.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/ac3/bits.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/eac3_syntax.hpp"
#include "kestrune/ac3/mantissa.hpp"
#include "kestrune/coupling.hpp"
#include "kestrune/eac3.hpp"

namespace ac3::verify {
struct Eac3SubstreamTrace;
struct Eac3StreamTrace;
}  // namespace ac3::verify

namespace ac3::eac3_decoder_detail {

constexpr int kMaxFullbw = 5;
constexpr int kChannelSlots = 7;    // five full-bandwidth channels, the LFE, the coupling channel
constexpr int kCplSlot = 6;         // the coupling channel's index
constexpr int kCplSubbands = syntax::kMaxCouplingSubbands;  // standard coupling sub-bands from bin 37
constexpr int kSpxSubbands = 17;    // spectral-extension sub-bands from bin 25
constexpr int kEcplSubbands = 22;   // enhanced-coupling sub-bands from bin 13
constexpr int kLfeEnd = a52::kLfeEndBin;

// Everything a channel's bit allocation depends on besides its exponents:
// while neither these nor the exponents change, its baps still hold.
struct AllocationKey {
  std::int32_t sdcycod = -1, fdcycod = 0, sgaincod = 0, dbpbcod = 0, floorcod = 0, fgaincod = 0;
  std::int32_t csnroffst = 0, fsnroffst = 0, count = 0, start = 0, fast_leak = 0, slow_leak = 0;
  bool coupling = false, zero = false, aht = false, mask = false;
  DeltaBitAllocation delta{};
  friend bool operator==(const AllocationKey&, const AllocationKey&) = default;
};

// One coded channel of the frame (full-bandwidth, LFE or coupling).
// The three arrays carry no initialiser: FrameParse::start leaves them as
// they are, since nothing reads them before this frame writes them.
// exps[0, nexps) are written whenever nexps is set, and it starts at 0; a
// block is unpacked only once its bit allocation has run on exponents
// covering its end bin (nexps == end), which writes baps[0, nexps) in
// every branch and, when asked for it, the mask; and an allocation is
// skipped only when one with the same inputs already ran in this frame
// (exps_changed and allocated are reset by start).
struct ChannelParse {
  std::array<std::uint8_t, 256> exps;
  std::int32_t nexps = 0;  // bins the exponents in force cover
  std::array<std::uint8_t, 256> baps;
  std::int32_t end = 0;     // one past the last coded bin
  std::int32_t bw_end = 0;  // the end bin chbwcod gave last
  std::int32_t fsnroffst = 0;
  std::int32_t fgaincod = 4;
  DeltaBitAllocation delta{};
  std::array<std::int32_t, a52::kBands> mask;
  bool exps_changed = true;  // new exponents since the last allocation
  AllocationKey allocated{};   // the inputs of the last allocation
};

// Standard and enhanced coupling of a block.
struct CouplingState {
  bool inuse = false;
  bool enhanced = false;
  std::array<bool, kMaxFullbw> chincpl{};
  std::int32_t first_channel = -1;  // the first coupled channel
  bool phsflginu = false;
  std::int32_t cplbegf = 0;
  std::int32_t subbands = 0;  // standard coupling sub-bands
  std::int32_t strtmant = 0;  // cplstrtmant
  std::int32_t endmant = 0;   // cplendmant
  // Standard coupling: bands, and per channel one coordinate per sub-band.
  coupling::BandLayout bands{};
  std::array<std::uint8_t, kCplSubbands> band_of_subband{};
  std::array<std::array<double, kCplSubbands>, kMaxFullbw> coordinates{};
  std::array<bool, kCplSubbands> phsflg{};  // per band
  // Enhanced coupling: sub-band range and flags, per channel one code per band.
  std::int32_t ecpl_begin = 0;
  std::int32_t ecpl_end = 0;
  std::array<bool, kEcplSubbands> ecplbndstrc{};
  eac3::BandLayout ecpl_bands{};
  bool angle_interpolation = false;
  std::array<std::array<std::int32_t, eac3::kMaxBands>, kMaxFullbw> ecplamp{};
  std::array<std::array<std::int32_t, eac3::kMaxBands>, kMaxFullbw> ecplangle{};
  std::array<std::array<std::int32_t, eac3::kMaxBands>, kMaxFullbw> ecplchaos{};
  std::array<bool, kMaxFullbw> ecpltrans{};
};

// Spectral extension of a block.
struct SpxState {
  bool inuse = false;
  std::array<bool, kMaxFullbw> chinspx{};
  std::int32_t begf = 0;        // spxbegf
  std::int32_t begin_subband = 0;
  std::int32_t end_subband = 0;
  std::int32_t copy_start = 0;  // bins
  std::int32_t begin = 0;
  std::int32_t end = 0;
  eac3::BandLayout bands{};
  std::array<std::int32_t, kMaxFullbw> blend{};
  std::array<std::array<double, eac3::kMaxBands>, kMaxFullbw> coordinates{};
};

// What one audio block leaves for synthesis.
struct BlockRecord {
  // Full-bandwidth channels and the LFE in channel order, the coupling
  // channel at kCplSlot.
  std::array<decoding::BlockCoefficients, kChannelSlots> coefficients{};
  std::int32_t first_coupled_channel = -1;
  CouplingState coupling{};
  SpxState spx{};
  std::array<bool, 4> rematflg{};
  std::uint8_t short_blocks = 0;  // bit ch: full-bandwidth channel ch switched
  std::array<std::int32_t, kChannelSlots> end{};
};

// Everything a block may reuse from the blocks before it in the same frame.
struct FrameParse {
  std::uint8_t dynrng = 0;
  std::uint8_t dynrng2 = 0;
  std::array<bool, kMaxFullbw> blksw{};
  std::array<bool, kMaxFullbw> dithflag{};

  SpxState spx{};
  std::array<bool, kSpxSubbands + 1> spxbndstrc{};
  bool spx_structure_sent = false;
  std::array<bool, kMaxFullbw> first_spxcos{};

  CouplingState cpl{};
  std::array<bool, kCplSubbands + 1> cplbndstrc{};  // by sub-band number
  bool cpl_structure_sent = false;
  std::array<bool, kEcplSubbands> ecplbndstrc{};
  bool ecpl_structure_sent = false;
  std::array<bool, kMaxFullbw> first_cplcos{};
  bool first_cplleak = true;
  std::int32_t cplfleak = 0;
  std::int32_t cplsleak = 0;
  std::int32_t cpl_exponent_end = 0;  // cplendmant when the coupling exponents were sent

  std::array<bool, 4> rematflg{};
  std::array<ChannelParse, kChannelSlots> ch;  // default-initialised: see ChannelParse
  BitAllocCodes codes{2, 1, 1, 2, 7, 4};
  std::int32_t csnroffst = 0;

  void start() noexcept;
};

// The coefficients of every AHT channel in the six blocks of a syncframe,
// rebuilt when block 0 is read.
struct AhtStore {
  std::array<std::array<decoding::BlockCoefficients, 6>, kChannelSlots> blocks{};
};

// What the block steps work with during one syncframe.
struct BlockContext {
  BitReader& reader;
  const SubstreamHeader& header;
  const AudioFrameInfo& frame;
  int nfchans = 0;
  int blocks = 0;
  FrameParse& parse;
  std::vector<BlockRecord>& records;
  DitherGenerator& dither;
  AhtStore* aht = nullptr;  // present when some channel uses the hybrid transform
  DecodedSubstream& result;
  DecodeReport* report = nullptr;
  verify::Eac3SubstreamTrace* trace = nullptr;
  const DecoderConfig* config = nullptr;
  SkipFieldObjects* objects = nullptr;  // what the skip fields carry
  std::int32_t aht_vq_bins = 0;  // vector-quantised AHT bins met (decoded as zero)
  MantissaRunDecoder runs{};     // the mantissa decoder of the block being read
};

// Audio block b: side information, exponents, bit allocation, mantissas and
// the standard-coupling undo, into records[b].
[[nodiscard]] std::expected<void, DecodeError> read_audio_block(BlockContext& context, int b);

// The mantissas of channel index `channel` in block b from `first_bin` to its
// end bin (all 256 bins of an AHT channel), into `coef`. `trace` receives the
// GAQ mode and gains of an AHT channel in block 0.
void unpack_channel_mantissas(BlockContext& context, MantissaRunDecoder& runs, int channel, int first_bin, int b,
                              decoding::BlockCoefficients& coef, verify::Eac3StreamTrace* trace);

// Rebuilds the coupled channels' coefficients of standard coupling.
void undo_coupling(BlockRecord& record, const FrameParse& parse, DitherGenerator& dither) noexcept;

// The second pass over the frame's blocks: enhanced coupling, spectral
// extension, rematrixing, dynamic range, inverse transform and overlap-add.
struct SynthesisContext {
  const DecoderConfig& config;
  const DecodedSubstream& result;
  int nfchans = 0;
  int channels = 0;
  int blocks = 0;
  const AudioFrameInfo& frame;
  std::vector<BlockRecord>& records;
  decoding::Synthesis& synthesis;
  std::array<double, 256>& ecpl_re;
  std::array<double, 256>& ecpl_im;
  eac3::SpxNoise& spx_noise;
  eac3::EcplNoise& ecpl_noise;
  std::array<float*, decoding::kMaxChannels> pcm{};
  decoding::ChannelBlocks* keep = nullptr;  // the last block's transform outputs
};
void synthesise_frame(SynthesisContext& context);

}  // namespace ac3::eac3_decoder_detail
