// The encoders' frame analysis, shared by the AC-3 and E-AC-3 encoders:
// block switching, the forward transforms of one channel with the
// four-block batch and the sample history, and the dynamic-range and
// heavy-compression words measured from the PCM.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "foundations/encoding/programme_peak.hpp"
#include "kestrune/ac3/transient.hpp"
#include "kestrune/ac3/types.hpp"
#include "kestrune/meta/dynamic_range.hpp"

namespace ac3::encoding {

// Working buffers of the transforms, reused from block to block.
struct AnalysisScratch {
  // A channel's samples as doubles, the block before the frame first: the
  // input of block b starts at 256 b.
  std::array<double, 256 * 7> samples{};
  std::array<double, 512> windowed{};  // a block windowed apart: the direct and short transforms
  std::array<double, 128> short_first{};
  std::array<double, 128> short_second{};
};

// Block switching of `blocks` blocks (at most 6) of each full-bandwidth
// channel: flags[ch][b] set when the detector of channel ch finds a transient
// in block b. Blocks past `blocks` are cleared; every detector sees each
// block once, in order. Where `segments` holds the channel, segments[ch][b]
// has bit q set for each 64-sample segment q of block b where the detector
// finds a transient beginning (TransientDetector::segments), 0 for a block
// without one.
void switch_blocks(std::span<TransientDetector> detectors, std::span<const std::span<const float>> channels,
                   int blocks, std::span<std::array<bool, 6>> flags,
                   std::span<std::array<std::uint8_t, 6>> segments = {}) noexcept;

// The MDCT coefficients of `blocks` blocks of one channel into
// `coefficients` (256 per block; at most 6 blocks). The input of block b is the 256 samples
// before it (`history` for block 0) and its own 256, windowed; a block whose
// `blksw` flag is set takes the two interleaved short transforms (an empty
// `blksw` means always long). With `fast`, runs of four long blocks go
// through the batch transform. `history` then holds the last block.
void transform_channel(std::span<const float> pcm, int blocks, std::span<const bool> blksw, bool fast,
                       std::array<double, 256>& history, AnalysisScratch& scratch, std::span<double> coefficients);

// The coefficients of one block from its 512 input samples (the 256 before
// the block and its own), as transform_channel forms them.
void transform_block(std::span<const double, 512> input, bool switched, bool fast, AnalysisScratch& scratch,
                     std::span<double, 256> out) noexcept;
// The same for block `block` of a channel whose frame PCM is `pcm` (block b
// at 256 b) and whose samples before the frame end `history`; samples
// neither holds are silence.
void transform_block(std::span<const double> history, std::span<const float> pcm, int block, bool switched, bool fast,
                     AnalysisScratch& scratch, std::span<double, 256> out) noexcept;

// The controllers a programme measures its words with; null when not used.
struct RangeControllers {
  meta::RangeController* drc = nullptr;
  meta::HeavyCompressor* heavy = nullptr;
  meta::RangeController* drc2 = nullptr;   // second programme of 1+1
  meta::HeavyCompressor* heavy2 = nullptr;  // second programme of 1+1
};

struct RangeWords {
  std::array<std::uint8_t, 6> dynrng{};
  std::array<std::uint8_t, 6> dynrng2{};
  std::optional<std::uint8_t> compr;
  std::optional<std::uint8_t> compr2;
};

// The frame's dynamic-range words: dynrng per block from the level of the
// full-bandwidth channels (the first alone for 1+1), dynrng2 from the second
// channel of 1+1, compr from the peak a decoder applying it can play
// (programme_peak_dbfs at the stream's downmix gains; for 1+1 the first
// channel's and the LFE's), compr2 from the second channel's peak. `history`
// holds the block before the frame of each channel, the LFE's after the
// full-bandwidth ones (a row it lacks is silence); the LFE counts only
// towards compr. `more_peak_dbfs`, when given, is a peak elsewhere that the
// compr word guards too (the rest of an E-AC-3 programme); 1+1 ignores it.
// Advances the controllers it uses.
RangeWords measure_range_words(Acmod acmod, bool lfe, int blocks, int dialnorm, int dialnorm2,
                               const DownmixGains& gains, std::span<const std::array<double, 256>> history,
                               std::span<const std::span<const float>> channels, const RangeControllers& controllers,
                               std::optional<double> more_peak_dbfs = std::nullopt);

}  // namespace ac3::encoding
