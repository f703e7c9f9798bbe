// The AC-3 encoder's private state record and the frame decisions that pass
// from the analysis through the rate control to the syncframe writer.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "foundations/bit_allocation_internal.hpp"
#include "foundations/encoding/analysis.hpp"
#include "foundations/encoding/coding_score.hpp"
#include "foundations/encoding/holes.hpp"
#include "foundations/exponents_internal.hpp"
#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/ac3/bits.hpp"
#include "kestrune/ac3/encoder.hpp"
#include "kestrune/ac3/exponents.hpp"
#include "kestrune/ac3/mantissa.hpp"
#include "kestrune/ac3/transient.hpp"
#include "kestrune/coupling.hpp"
#include "kestrune/meta/dynamic_range.hpp"
#include "kestrune/quality.hpp"

namespace ac3::detail {

inline constexpr int kBlocks = 6;
inline constexpr int kMaxFbw = 5;
inline constexpr int kMaxSlots = 7;  // five full-bandwidth channels, the LFE, the coupling channel
inline constexpr int kBins = 256;
inline constexpr int kFrameSamples = 1536;
inline constexpr int kCplBands = coupling::kMaxBands;
// Blocks 0 and 1 must lie within the part of the frame crc1 covers; from
// this block on the rate control may choose a second SNR offset.
inline constexpr int kLateBlock = 2;

// Consecutive blocks of one channel slot that share one exponent set, and
// therefore one bit allocation and one delta allocation.
struct ExponentRun {
  int first_block = 0;
  int block_count = 0;
  ExpStrategy strategy = ExpStrategy::kD15;
  EncodedExponents coded;               // absexp, or cplabsexp for the coupling slot
  std::vector<std::uint8_t> exponents;  // decoded, bins 0..end-1; 24 below the slot's start
  // Their band PSD from the slot's start, integrated once for the delta
  // choice and every masking curve of the run.
  foundations_detail::ExponentBands bands;
  std::vector<std::uint8_t> baps;       // same bins, filled by the rate control
  // The baps of the run's blocks from kLateBlock on, when those blocks code
  // at an SNR offset of their own and the run starts before them.
  std::vector<std::uint8_t> late_baps;
  DeltaBitAllocation delta;
};

struct ChannelRuns {
  std::array<int, kBlocks> run_of_block{};
  int count = 0;
  std::array<ExponentRun, kBlocks> runs;

  const ExponentRun& at_block(int block) const noexcept { return runs[static_cast<std::size_t>(run_of_block[static_cast<std::size_t>(block)])]; }
};

struct CouplingDecision {
  bool in_use = false;
  std::array<bool, kMaxFbw> chincpl{};
  int coupled = 0;  // number of coupled channels
  int begf = 0;
  int endf = 0;
  int strtmant = 0;  // 37 + 12 cplbegf
  int endmant = 0;   // 37 + 12 (cplendf + 3)
  int subbands = 0;
  std::array<bool, kCplBands> bndstrc{};
  coupling::BandLayout layout{};
  bool phsflginu = false;
  std::array<bool, kCplBands> phsflg{};
  // Per block and full-bandwidth channel.
  std::array<std::array<bool, kMaxFbw>, kBlocks> cplcoe{};
  std::array<std::array<int, kMaxFbw>, kBlocks> mstrcplco{};
  std::array<std::array<std::array<coupling::Coordinate, kCplBands>, kMaxFbw>, kBlocks> coords{};
  int fleak = 0;  // cplfleak
  int sleak = 0;  // cplsleak
};

struct RematrixDecision {
  bool active = false;  // 2/0
  int bands = 0;        // nrematbd
  std::array<std::array<bool, 4>, kBlocks> flags{};
};

// Everything a syncframe carries, fixed before the first block is written.
struct FrameDecisions {
  Acmod acmod = Acmod::k2_0;
  bool lfe = false;
  int nfchans = 0;
  int channels = 0;  // full-bandwidth channels plus the LFE
  int slots = 0;     // channels, plus one with coupling
  int lfe_slot = -1;
  int cpl_slot = -1;
  bool dynrng_on = false;  // a DRC profile is configured
  bool dual_mono = false;

  std::array<std::array<bool, kBlocks>, kMaxFbw> blksw{};
  std::array<std::array<bool, kBlocks>, kMaxFbw> dithflag{};
  std::array<std::uint8_t, kBlocks> dynrng{};
  std::array<std::uint8_t, kBlocks> dynrng2{};
  std::uint8_t compr = 0;
  std::uint8_t compr2 = 0;

  CouplingDecision cpl;
  RematrixDecision remat;
  std::array<ChannelRuns, kMaxSlots> runs;

  int chbwcod = 0;
  int endmant = 73;
  std::array<int, kMaxSlots> start{};  // first coded bin of each slot
  std::array<int, kMaxSlots> end{};    // end bin (exclusive) of each slot

  BitAllocCodes codes{};
  int csnroffst = 0;
  int fsnroffst = 0;
  // Each slot's own allocation above the frame's (fine_snr_offset,
  // raised_fgaincod), 0 but where a hole is mended.
  std::array<int, kMaxSlots> raise{};
  // When set, the blocks from kLateBlock on code at a second SNR offset,
  // sent with snroffste in block kLateBlock.
  bool late_offsets = false;
  int late_csnroffst = 0;
  int late_fsnroffst = 0;

  int words = 0;  // frame length in 16-bit words
  int frmsizecod = 0;

  // 25-bit fixed-point coefficients, 256 per slot and block, indexed
  // [(slot * 6 + block) * 256 + bin]; only the slot's bin range is used.
  std::vector<std::int32_t> fixed;

  std::span<const std::int32_t> fixed_block(int slot, int block) const noexcept {
    return std::span<const std::int32_t>(fixed).subspan(static_cast<std::size_t>((slot * kBlocks + block) * kBins), kBins);
  }
  // The baps `slot` codes block `block` with.
  const std::vector<std::uint8_t>& baps_at(int slot, int block) const noexcept {
    const ExponentRun& run = runs[static_cast<std::size_t>(slot)].at_block(block);
    return late_offsets && block >= kLateBlock && run.first_block < kLateBlock ? run.late_baps : run.baps;
  }
  bool is_coupling(int slot) const noexcept { return slot == cpl_slot; }
  bool is_lfe(int slot) const noexcept { return slot == lfe_slot; }
};

// The ways a frame whose side information does not fit is made lighter,
// all off for a frame coded the normal way (the ladder that sets them is in
// encoder_step_down.cpp).
struct FrameRelief {
  bool no_delta = false;                   // no delta bit allocation
  ExpStrategy finest = ExpStrategy::kD15;  // no exponent run codes finer than this
  bool single_run = false;                 // one exponent set per slot, reused by blocks 1 to 5
  bool coordinates_once = false;           // coupling coordinates of the whole frame, sent in block 0 only
  bool no_coupling = false;
};

// What the rate control carries from one frame to the next, all of it: a
// frame coded more than one way (encoder_step_down.cpp) starts each coding
// from a copy, and the frame after it finds the copy its reference coding
// left.
struct RateMemory {
  int previous_offset = -1;                    // where the next SNR offset search starts
  BitAllocCodes kept_codes{2, 1, 1, 3, 4, 4};  // the code set the code-set search kept last
  // The code-set search by masking: the model, with each channel's history
  // of the blocks it analysed last, and whether those had coupling.
  std::optional<quality::PerceptualModel> model;
  bool model_saw_coupling = false;
};

// What the rate control hands to the syncframe assembly.
struct RateResult {
  int offset = 0;          // combined SNR offset, 16 csnroffst + fsnroffst
  std::int64_t budget = 0;  // bits the mantissas may take
  std::int64_t used = 0;    // bits they take at the chosen offset
  std::int64_t early = 0;   // of which in blocks 0..kLateBlock-1
};

// The encoder's private record: configuration copy, carried state and
// working storage. Allocated once at construction; vectors keep their
// capacity from frame to frame.
struct Ac3EncoderState {
  EncoderConfig config;

  // Carried from frame to frame.
  std::array<std::array<double, 256>, 6> history{};  // last 256 samples of each input channel
  std::vector<TransientDetector> detectors;           // one per full-bandwidth channel
  std::uint64_t rate_sum = 0;       // bitrate_kbps x 1536000 summed over the frames so far
  std::uint64_t words_emitted = 0;  // 16-bit words of the frames so far
  RateMemory rate;
  int previous_chbwcod = -1;
  std::optional<meta::RangeController> drc;
  std::optional<meta::HeavyCompressor> heavy;
  std::optional<meta::RangeController> drc2;
  std::optional<meta::HeavyCompressor> heavy2;
  // Whether the smallest frame of the configuration holds its side
  // information, found once at construction (check_smallest_frame).
  std::expected<void, FrameError> room;

  // Working storage.
  encoding::AnalysisScratch analysis_scratch;
  std::vector<double> coefficients;  // 256 per slot and block, [(slot * 6 + block) * 256 + bin]
  std::vector<std::uint8_t> raw_exponents;  // same layout as the fixed-point values
  std::array<bool, kMaxFbw> transient{};
  std::array<std::uint8_t, 253> peaks{};
  FrameDecisions frame;
  FrameRelief relief;  // of the frame being coded
  // The sample history as the frame found it, so that a frame coded more
  // than once can be transformed again (and its blocks' loudness read); and
  // the transform coefficients of its full-bandwidth and LFE slots before
  // coupling and rematrixing changed them, which every coding starts from.
  std::array<std::array<double, 256>, 6> history_before{};
  std::vector<double> pristine;
  // The end of the bins each channel codes as the frame was decided, over
  // which its transforms' loudness is read in every coding of the frame
  // (fix_loudness_ranges).
  std::array<int, kMaxSlots> loudness_end{};
  // The loudness of each channel's blocks (input_loudness), found when a
  // hole count first asks for it and kept while every coding of the frame
  // reads the same input over the same bins: forgotten when the frame's
  // input and switch flags (switch_blocks) or those bins
  // (fix_loudness_ranges) change. A cache behind the hole count, which reads
  // the state as const.
  mutable std::array<std::array<encoding::BlockLoudness, kBlocks>, kMaxSlots - 1> loudness{};
  mutable std::array<std::array<bool, kBlocks>, kMaxSlots - 1> loudness_known{};
  // Copies of `rate` for a frame coded more than once: as the frame found
  // it, before its reference coding and after it (encoder_step_down.cpp).
  RateMemory rate_at_start;
  RateMemory rate_before_reference;
  RateMemory rate_after_reference;
  // A slot's exponent runs as they stood before the rate control tried to
  // mend a hole in them.
  ChannelRuns runs_before_mend;
  std::array<MantissaBlockWriter, kBlocks> mantissas;
  BitWriter scratch;
  // The rate control's prepared masking curves per slot and run: [0] with
  // the run's delta allocation, [1] without.
  std::array<std::array<std::array<BitAllocMask, 2>, kBlocks>, kMaxSlots> masks{};
  std::vector<quality::BandNoise> band_noise;               // slot x 6 + block
  std::vector<std::array<double, 50>> thresholds;           // slot x 6 + block
  quality::BlockAnalysis analysis{};
  // The masking thresholds of the frame's pristine input, by which the
  // perceptual score judges the codings a stepped frame chooses between
  // (encoder_coding_score.cpp); forgotten as a frame starts.
  std::optional<encoding::FrameMasking> score_masking;

  explicit Ac3EncoderState(const EncoderConfig& cfg);

  std::span<double, 256> coefficients_of(int slot, int block) noexcept {
    return std::span<double, 256>(coefficients.data() + (slot * kBlocks + block) * kBins, 256);
  }
  std::span<const double, 256> coefficients_of(int slot, int block) const noexcept {
    return std::span<const double, 256>(coefficients.data() + (slot * kBlocks + block) * kBins, 256);
  }
  // The holes the rate control left in the frame, where it counted them
  // while mending (every coding above offset 0).
  std::optional<int> settled_holes;
};

}  // namespace ac3::detail
