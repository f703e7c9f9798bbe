// The E-AC-3 substream encoder's private record (configuration copy, state
// carried from frame to frame, working storage of one frame) and the stages
// of one encode call, in the order encode_frame runs them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "eac3/encoder/frame_syntax.hpp"
#include "eac3/encoder/prepared_curves.hpp"
#include "foundations/bit_allocation_internal.hpp"
#include "foundations/encoding/analysis.hpp"
#include "foundations/encoding/coding_score.hpp"
#include "foundations/encoding/holes.hpp"
#include "foundations/encoding/ladder_choice.hpp"
#include "foundations/exponents_internal.hpp"
#include "foundations/mantissa_internal.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/ac3/bits.hpp"
#include "kestrune/ac3/mantissa.hpp"
#include "kestrune/ac3/transient.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/meta/dynamic_range.hpp"
#include "kestrune/quality.hpp"

namespace ac3::eac3::detail {

using Channels = std::span<const std::span<const float>>;

inline constexpr int kBins = 256;
inline constexpr int kMaxSlots = 7;  // five full-bandwidth channels, the LFE, the coupling channel

// Variable-frame-size state, present with an average rate.
struct VbrState {
  std::uint32_t average_words = 0;
  std::vector<std::uint32_t> ring;  // the last window - 1 frame sizes
  std::uint64_t sum = 0;
  std::size_t position = 0;
  double target = 0.0;  // quality-target SNR offset
  bool target_set = false;
};

// How far a frame that does not fit has cut its coding tools (step_down.cpp):
// the coupling and extension regions ended lower, their bands merged and
// their parameters sent once per frame. The defaults cut nothing.
struct ToolCuts {
  int cplendf = 15;   // standard coupling's end code at most; enhanced: ecplendf
  int spxendf = 7;    // the extension's end code
  bool wide = false;  // merged bands, parameters in block 0 only
};

// The rungs of the step-down ladder a frame has taken (step_down.cpp); all
// zero and false for a frame coded as decided.
struct StepDown {
  // The frame was stepped: its coding as decided left a hole (or did not
  // fit), so the ladder was tried. `rung` is the coding kept; 0 when none
  // of the rungs carried more than the frame as decided.
  bool stepped = false;
  int rung = 0;           // the rung the frame is coded at
  int holes = -1;         // the holes of the coding kept; -1 before they are counted
  bool no_delta = false;  // no delta bit allocation is chosen
  // 0: the exponent-strategy search; 1: one D15 run per slot; 2: one D25
  // run; 3: one D45 run (the LFE keeps D15, AHT is off from 2 on).
  int exponents = 0;
  ToolCuts cuts;
};

// The carried values that the exponent stage and the rate control move
// while they code a frame (a subset of KeptState), and the frame's code
// set, so that every rung of the ladder is coded from where the frame
// started, and a stepped frame leaves the next one what its coding as
// decided left.
struct RateMemory {
  int previous_offset = -1;
  int sync_position = 0;
  BitAllocCodes carried_codes{2, 1, 1, 3, 7, 4};
  double vbr_target = 0.0;
  bool vbr_target_set = false;
  BitAllocCodes bitalloc{2, 1, 1, 3, 7, 4};
  bool fgaincode = false;
};

// What transient pre-noise processing carries from frame to frame, per
// full-bandwidth channel, on the decoded output's time line (the decoder's
// output lags the input by one block), in 64-sample segments.
struct PrenoiseMemory {
  // The segments before the next frame's decoded output where a transient
  // the detector found begins: bit k for [-64 (k + 1), -64 k).
  std::array<std::uint64_t, 5> past{};
  // The segments of the next frame's first decoded block where a transient
  // found in this frame's last block begins: bit q for [64 q, 64 q + 64).
  std::array<std::uint8_t, 5> carried{};
  // The samples of each channel a decoder holds immediately before the next
  // frame: none before the first frame, whose transproce makes it hold each
  // frame back from then on, and the last frame's length after it.
  int held = 0;
  // Where the next frame's input starts in EncoderState::prenoise_input.
  int input_at = 0;
};

// The input EncoderState::prenoise_input keeps of each full-bandwidth
// channel: a ring of a power of two samples, holding the frame being coded
// and, before it, all that the click test of a location's reach reads (the
// frame before, the block before that, the block of transform delay and
// the test's context).
inline constexpr int kPrenoiseInputRing = 4096;

// What an encode call may change of the state carried between frames,
// saved so that a call can be undone (the access-unit encoder undoes every
// substream of a unit that fails) and so that a frame can be coded again
// from its start. The encoder's own dynamic-range controllers are not in
// it: only the overload without metadata uses them. Every field of
// EncoderState's "carried" group is here (test_eac3_encoder_step_down.cpp
// undoes frames of every kind and compares).
struct KeptState {
  std::array<std::array<double, 256>, 6> history{};
  std::vector<TransientDetector> detectors;
  int sync_position = 0;
  int previous_offset = -1;
  int previous_chbwcod = -1;
  BitAllocCodes carried_codes{2, 1, 1, 3, 7, 4};
  std::optional<VbrState> vbr;
  PrenoiseMemory prenoise;
};

struct EncoderState {
  FrameConfig config;

  // Carried from frame to frame.
  std::array<std::array<double, 256>, 6> history{};  // last 256 input samples of each channel
  std::vector<TransientDetector> detectors;           // one per full-bandwidth channel
  int sync_position = 0;       // syncframe position within 1536 samples; convsync at 0
  int previous_offset = -1;    // combined SNR offset of the previous frame
  int previous_chbwcod = -1;
  BitAllocCodes carried_codes{2, 1, 1, 3, 7, 4};
  std::optional<VbrState> vbr;
  PrenoiseMemory prenoise;
  // With transient pre-noise processing, each full-bandwidth channel's input
  // (kPrenoiseInputRing samples a channel, sized at construction); where the
  // frame being coded starts is prenoise.input_at.
  std::vector<float> prenoise_input;
  // The stretch of one channel's input the click test reads, in one piece
  // (kPrenoiseInputRing samples, sized at construction).
  std::vector<float> prenoise_scratch;
  std::optional<meta::RangeController> drc;
  std::optional<meta::HeavyCompressor> heavy;
  std::optional<meta::RangeController> drc2;
  std::optional<meta::HeavyCompressor> heavy2;

  // Per-frame constants.
  int nfchans = 0;
  int channels = 0;  // full-bandwidth channels plus the LFE
  int blocks = 6;
  int slots = 0;     // channels, plus one with coupling
  int lfe_slot = -1;
  int cpl_slot = -1;
  std::uint32_t nominal_kbps = 0;

  // Working storage of one frame, [(slot * 6 + block) * 256 + bin].
  std::vector<double> coefficients;
  std::vector<std::int32_t> fixed;
  std::vector<std::uint8_t> exponents;
  std::array<std::array<bool, 6>, 5> blksw{};
  // The detector's segments of each switched block (bit q: a transient
  // begins in its 64-sample segment q).
  std::array<std::array<std::uint8_t, 6>, 5> segments{};
  std::array<bool, 5> transient{};
  bool frame_transient = false;
  ac3::encoding::AnalysisScratch analysis;
  std::array<std::uint8_t, a52::kMaxBins> peaks{};
  std::array<std::uint8_t, kBins> minimum{};
  // Each AHT slot's transform of the frame, once taken: its per-bin exponent
  // minimum (the slot's coefficients and aht_coefs do not change until the
  // next frame's tool decisions, which clear aht_ready).
  std::array<std::array<std::uint8_t, kBins>, kMaxSlots> aht_minimum{};
  std::array<bool, kMaxSlots> aht_ready{};
  // Whether a slot coded without AHT has its blocks' fixed-point values and
  // exponents for the frame (cleared with aht_ready).
  std::array<bool, kMaxSlots> plain_ready{};
  std::array<double, kBins> targets{};
  FrameSyntax frame;
  // Slot records beyond the frame's slot count (the coupling slot of a
  // frame without coupling), kept with their storage for a later frame.
  std::vector<ChannelSyntax> parked_slots;
  // The offset-independent part of each slot's and run's bit allocation,
  // with the run's delta allocation [0] and without it [1].
  std::array<std::array<std::array<BitAllocMask, 2>, 6>, kMaxSlots> masks{};
  // Masks [slot][run][0] the exponent stage prepared for the final runs
  // (with their delta allocation, the default code set and the leak codes
  // of mask_leaks), which the rate control takes over when they still hold.
  std::array<std::array<bool, 6>, kMaxSlots> mask_ready{};
  std::array<std::array<std::int32_t, 2>, kMaxSlots> mask_leaks{};
  // The curves the rate control prepared and their tallies, kept to be
  // taken again (prepared_curves.hpp).
  PreparedCurves prepared_curves;
  // A slot's one-run coding, set aside while the strategy search's runs are
  // tried, and the curve of the first run tried, which the one-run coding's
  // mask makes way for only when the runs are kept.
  RunSyntax spare_run;
  BitAllocMask spare_mask{};
  // The band PSD of each run's decoded exponents (and of the one-run coding
  // set aside), integrated once for its delta allocation and its curves.
  std::array<std::array<foundations_detail::ExponentBands, kMaxBlocks>, kMaxSlots> run_bands{};
  foundations_detail::ExponentBands spare_bands{};
  // The band levels each slot's delta allocation aims at over the whole
  // frame, kept while they hold for any exponents of the slot (a strategy
  // tried on one run over the frame has the same peaks), and those of
  // shorter runs.
  std::array<foundations_detail::DeltaTargets, kMaxSlots> frame_targets{};
  std::array<bool, kMaxSlots> frame_targets_ready{};
  foundations_detail::DeltaTargets run_targets{};
  // A slot's runs as they stood before the rate control tried to mend a
  // hole in it (hole_mend.cpp), put back when the mend is not taken.
  struct MendSpare {
    std::array<RunSyntax, kMaxBlocks> runs;
    std::array<foundations_detail::ExponentBands, kMaxBlocks> bands{};
    std::array<DeltaBitAllocation, kMaxBlocks> delta{};
    std::array<std::int32_t, kMaxBlocks> block_run{};
    std::int32_t run_count = 0;
    std::int32_t frmchexpstr = 0;
  };
  MendSpare mend_spare;
  // Noise records of the code-set search, six per slot.
  std::vector<quality::BandNoise> band_noise;
  // The holes of the frame as the rate control last left it, where it
  // counted them while mending.
  std::optional<int> settled_holes;
  // The rate control's frame size, and whether the mantissas were cut to it.
  std::uint32_t frame_words = 0;
  bool constrained = false;
  // The step-down of the frame being coded (reset at its start).
  StepDown step;
  // The frame's PCM (set_frame_input) and, found when first asked, which
  // of each channel's block transforms are loud (coding_holes.cpp).
  Channels input;
  std::array<std::array<ac3::encoding::BlockLoudness, kMaxBlocks>, 6> loudness{};
  std::array<std::array<bool, kMaxBlocks>, 6> loudness_known{};
  // The hole tests of the coding the rate control is making
  // (coding_holes.cpp), while it makes it (HoleMemoScope): each channel's
  // and block's result, with the bytes of the pointers and decoded
  // exponents it was found from.
  struct HoleMemo {
    // The runs a test reads: the channel's own, the coupling slot's, the
    // 2/0 partner's; each as its pointers and its decoded exponents.
    static constexpr int kMostParts = 6;
    struct Entry {
      bool known = false;
      std::int32_t holes = 0;
      std::int32_t parts = 0;
      std::array<std::uint16_t, kMostParts> sizes{};
      std::array<std::uint8_t, kMostParts * kBins> bytes{};
    };
    bool on = false;
    std::array<std::array<Entry, kMaxBlocks>, 6> entries{};
  };
  HoleMemo hole_memo;
  // The end of the bins each channel codes as the frame was decided, over
  // which its loudness is read in every coding of the frame.
  std::array<int, 6> loudness_end{};
  // validate_frame_config's verdict on the configuration, once taken.
  std::optional<std::expected<void, FrameError>> config_check;
  MantissaBlockWriter mantissa_writer;
  BitWriter scratch;
  // A test's check of the rate control's side-information count: while
  // `on`, every count it answers without writing the frame is compared with
  // the frame written. `checked` counts those answers, `counted` those of
  // them moved by a change of a slot's coding, `wrong` those that differed.
  struct OverheadCheck {
    bool on = false;
    std::int64_t checked = 0;
    std::int64_t counted = 0;
    std::int64_t wrong = 0;
  };
  OverheadCheck overhead_check;
  // The masking thresholds of the frame's input, by which the perceptual
  // score judges the codings a stepped frame chooses between
  // (coding_score.cpp); forgotten as a frame starts.
  std::optional<ac3::encoding::FrameMasking> score_masking;

  // Storage of save_kept, sized at construction.
  KeptState saved;
  // The carried state as the frame being coded found it: the history before
  // the frame that the loudness of its first block reads, and the start a
  // frame the ladder keeps at a coding it has left is coded again from.
  KeptState frame_start;

  explicit EncoderState(const FrameConfig& cfg);

  // Copies the carried state into `saved` (or `into`) and back, without
  // allocating.
  void save_kept() { save_kept(saved); }
  void restore_kept() { restore_kept(saved); }
  void save_kept(KeptState& into) const;
  void restore_kept(const KeptState& from);

  std::span<double, 256> coefficients_of(int slot, int block) noexcept {
    return std::span<double, 256>(coefficients.data() + (slot * 6 + block) * kBins, 256);
  }
  std::span<std::int32_t, 256> fixed_of(int slot, int block) noexcept {
    return std::span<std::int32_t, 256>(fixed.data() + (slot * 6 + block) * kBins, 256);
  }
  std::span<std::uint8_t, 256> exponents_of(int slot, int block) noexcept {
    return std::span<std::uint8_t, 256>(exponents.data() + (slot * 6 + block) * kBins, 256);
  }
};

// Whether the frame being coded is the stream's first with transient
// pre-noise processing: a decoder holds nothing before it, and its
// transproce, kept whatever else the frame drops, makes the decoder hold
// each frame back from then on.
inline bool opens_prenoise(const EncoderState& s) noexcept {
  return s.config.transient_prenoise && s.frame_start.prenoise.held == 0;
}

// The access-unit encoder's way into its substream encoders.
struct EncoderAccess {
  static EncoderState& of(FrameEncoder& encoder) noexcept { return *encoder.state_; }
};

// The frame's dynamic-range words from its PCM, with the controllers given
// (any may be empty); `history` holds the block before the frame of each
// channel, the LFE's after the full-bandwidth ones. `programme_peak_dbfs`,
// when given, is the peak of the rest of the programme the compr word also
// guards (whole_programme_peak_dbfs). Advances the controllers it uses.
FrameMetadata measure_frame_metadata(const FrameConfig& config, std::span<const std::array<double, 256>> history,
                                     Channels channels, std::optional<meta::RangeController>& drc,
                                     std::optional<meta::HeavyCompressor>& heavy,
                                     std::optional<meta::RangeController>& drc2,
                                     std::optional<meta::HeavyCompressor>& heavy2,
                                     std::optional<double> programme_peak_dbfs = std::nullopt);

// The peak in dBFS a decoder applying compr can play from a frame of a
// programme of several substreams (`substreams`, its configurations in
// unit order; `channels`, their input channels in the same order, each
// substream's full-bandwidth channels then its LFE; `history`, the block
// before the frame of each of them): every location of the programme as the
// decoder assembles it (a later substream's channel in place of an earlier
// one's at the same location), and the mono, Lo/Ro and Lt/Rt downmixes of
// the 5.1 bed the decoder folds the programme into, at `gains`, each bounded
// by the sum of its gains over the locations (never below 1) times the
// full-bandwidth locations' peak. The LFE and LFE2 count as channels alone.
double whole_programme_peak_dbfs(std::span<const FrameConfig> substreams,
                                 const foundations_detail::DownmixGains& gains,
                                 std::span<const std::array<double, 256>> history, Channels channels,
                                 std::size_t frame) noexcept;

// Stages.
// The frame's PCM for the stages that judge loudness (the hole rule), its
// loudness not yet known.
void set_frame_input(EncoderState& s, Channels channels) noexcept;
// Fixes the bins over which each channel's transforms are judged loud
// (those it codes as the frame is decided), after decide_tools.
void fix_loudness_ranges(EncoderState& s);
void analyse_frame(EncoderState& s, Channels channels);  // block switching and transforms
void decide_tools(EncoderState& s);                      // coding tools, pre-noise, bandwidth, rematrixing
// Every slot's coded range from the frame's tools and bandwidth (slot
// records parked or taken back to the slot count).
void set_slot_ranges(EncoderState& s);
// Rematrixing of bins from..to-1 of the bands flagged in each block, for
// 2/0 channels whose coded range grew past where rematrixing stopped.
void extend_rematrix(EncoderState& s, int from, int to);
void code_exponents(EncoderState& s);                    // runs, strategies, delta allocation
// Gives slot `slot` new exponents from block b on: the run holding b split
// there (its earlier blocks coded again on their own), or, where b starts
// its run, that run coded again; either way the run from b under
// `strategy`. The frame's strategy signalling follows.
void split_exponent_run(EncoderState& s, int slot, int b, ExpStrategy strategy);
// How far control_rate takes a coding. Whether a coding fits, and the SNR
// offset it finds (which the next frame starts from), do not depend on the
// stages after the search: kFit answers them at the cost of the search.
enum class RateDepth : std::uint8_t {
  kFit,     // the frame size and the offset found, the allocation not settled
            // (a frame without the hybrid transform: whether a frame with it
            // fits also hangs on its holes, settle_rate)
  kOffset,  // every run's baps at the offset, the LFE's own allocation; the
            // holes left as the offset leaves them
  kMended,  // and each hole the frame still leaves mended in its own channel
            // and block where the frame can carry it
};
// Frame size and SNR offset, with every run's baps computed at that offset;
// kInvalidBitrate when the side information and the least mantissa bits
// (those of the AHT slots at offset 0) do not fit. Where the offset found
// leaves a loud LFE block without a mantissa, the LFE gets its own
// allocation and the rest of the frame is fitted around it; then the holes
// are mended (RateDepth says how far it goes).
[[nodiscard]] std::expected<std::uint32_t, FrameError> control_rate(EncoderState& s, std::span<const std::uint8_t> aux,
                                                                    RateDepth depth = RateDepth::kMended);
// control_rate, then again each time a slot leaves the hybrid transform:
// because its allocation needs the vector quantiser, or because a loud
// block of a channel would decode from it as zeros.
[[nodiscard]] std::expected<std::uint32_t, FrameError> settle_rate(EncoderState& s, std::span<const std::uint8_t> aux);
// The carried values code_exponents and control_rate move, and putting
// them back.
[[nodiscard]] RateMemory remember_rate(const EncoderState& s) noexcept;
void recall_rate(EncoderState& s, const RateMemory& m) noexcept;
// The SNR offset from which a rung of a frame whose side information does
// not fit as decided counts as its reference coding (`start` the rate
// memory from before its first coding).
[[nodiscard]] int least_offset(const EncoderState& s, const RateMemory& start) noexcept;

// Holes (coding_holes.cpp): loud transforms of a channel, the LFE included,
// that the frame as it stands would decode without audio.
enum class HoleScope : std::uint8_t { kAllChannels, kFullBandwidth, kLfe };
// Counting stops once `limit` holes are found (the count is then `limit`).
[[nodiscard]] int count_holes(EncoderState& s, HoleScope scope = HoleScope::kAllChannels,
                              int limit = std::numeric_limits<int>::max());
// The frame's holes as the rate control left it, counted there when it
// mended them, else now.
[[nodiscard]] int settled_holes(EncoderState& s);
// The transforms of channel `ch`'s block `b` that are holes: 0, 1, or for
// a switched block up to 2.
[[nodiscard]] int holes_in_block(EncoderState& s, int ch, int b);
// The same by the block's mantissas alone, dither aside.
[[nodiscard]] int mantissa_holes_in_block(EncoderState& s, int ch, int b);
// While one lives, holes_in_block and count_holes memoise each channel's
// and block's test: a test whose runs' pointers and decoded exponents are
// those a result was found from takes that result. Everything else a test reads
// (loudness, coupling gains, rematrixing, the slots' ranges and transforms,
// block switching, dither and extension use) holds through one coding; the
// rate control opens one around each coding it makes.
class HoleMemoScope {
 public:
  explicit HoleMemoScope(EncoderState& s) noexcept;
  ~HoleMemoScope();
  HoleMemoScope(const HoleMemoScope&) = delete;
  HoleMemoScope& operator=(const HoleMemoScope&) = delete;

 private:
  EncoderState& s_;
};
// A coupled channel `ch`'s gains in block `b`, indexed by bin: what a
// decoder scales the coupling channel by in each bin of the coupling range
// (foundations/encoding/holes.hpp), 0 elsewhere.
void coupling_gains(const EncoderState& s, int ch, int b, std::span<double> gains);
// Adds the input's and the decoders' dither's energy in the coupling
// channel's zero-pointer bins in block `b` as coupled channel `ch` hears
// them, through its gains.
void add_coupled_zero_energy(EncoderState& s, int ch, int b, double& signal, double& dither);
// Takes the hybrid transform off every slot from which a loud block of a
// channel would decode as zeros; true when any slot changed (its exponents
// and the frame's rate must then be coded again).
[[nodiscard]] bool drop_silent_aht(EncoderState& s);

// The coding a frame keeps (step_down.cpp): its rung (0: as decided) and
// frame size; `in_state` false when the state holds another coding and the
// frame must be coded again from its start: with code_rung, or where the
// choice is not made yet (`walk`) with decide_coding walking the ladder
// with the reference it found.
struct KeptCoding {
  int rung = 0;
  std::uint32_t words = 0;
  bool in_state = true;
  std::optional<ac3::encoding::ForeseenReference> walk;
};
// Codes the frame as decided and, where that leaves a hole or does not
// fit, down the step-down ladder, and chooses the coding to keep.
[[nodiscard]] std::expected<KeptCoding, FrameError> decide_coding(
    EncoderState& s, std::span<const std::uint8_t> aux,
    const std::optional<ac3::encoding::ForeseenReference>& foreseen = std::nullopt);
// Codes the frame from its start straight to the coding decide_coding
// chose at `rung`.
[[nodiscard]] std::expected<KeptCoding, FrameError> code_rung(EncoderState& s, std::span<const std::uint8_t> aux,
                                                              int rung);
// Dither flags and mantissa words.
void pack_mantissas(EncoderState& s);
// The dither flags alone, as pack_mantissas sets them.
void choose_dither_flags(EncoderState& s);
// The perceptual score of the frame as coded, its dither flags as set
// (foundations/encoding/coding_score.hpp; lower is better).
[[nodiscard]] double coding_score(EncoderState& s);

// An encode call around the stages: the frame's constants and syntax record
// as a coding starts (the carried state saved as frame_start, the frame's
// PCM set), and, once a coding is kept, its mantissas, extension
// coordinates and syncframe, with the variable-frame-size state moved on.
void start_frame(EncoderState& s, Channels channels, const FrameMetadata& metadata);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FrameError> finish_frame(EncoderState& s, std::uint32_t words,
                                                                                std::span<const std::uint8_t> aux);

// Codes one run of a slot whose strategy is set from `target` (the slot's
// exponents from its start bin), and decodes it as a decoder will.
void code_channel_exponents(int start_bin, int end_bin, RunSyntax& run, std::span<const std::uint8_t> target,
                            bool coupling);

}  // namespace ac3::eac3::detail
