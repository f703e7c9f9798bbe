// The decided syntax values of one E-AC-3 syncframe: what the encoding
// stages fill in order and the syncframe writer reads. Channel slots are the
// full-bandwidth channels in acmod order, then the LFE, then the coupling
// channel when coupling is in use.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/ac3/exponents.hpp"
#include "kestrune/ac3/mantissa.hpp"
#include "kestrune/coupling.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/eac3/spx.hpp"

namespace ac3::eac3 {

inline constexpr int kMaxBlocks = 6;
inline constexpr int kMaxFullBandwidth = 5;
// Five full-bandwidth channels, the LFE and the coupling channel.
inline constexpr int kMaxStreams = 7;

// Consecutive blocks of one slot that share one exponent set.
struct RunSyntax {
  std::int32_t first_block = 0;
  ExpStrategy strategy = ExpStrategy::kD15;
  // absexp and the grouped codes of a full-bandwidth or LFE slot.
  EncodedExponents exponents;
  // cplabsexp and the grouped codes of the coupling slot.
  EncodedExponents coupling_exponents;
  std::vector<std::uint8_t> decoded;  // bins 0..end_bin-1 as a decoder rebuilds them
  std::vector<std::uint8_t> baps;     // same bins
  DeltaBitAllocation delta;

  // Exponent bits of the run: 4 + 7 per group.
  int exponent_bits() const noexcept;
};

struct ChannelSyntax {
  std::int32_t start_bin = 0;
  std::int32_t end_bin = 0;  // exclusive
  std::vector<RunSyntax> runs;
  std::int32_t run_count = 0;
  std::array<std::int32_t, kMaxBlocks> block_run{};
  std::int32_t frmchexpstr = 0;
  bool chahtinu = false;
  std::int32_t chgaqmod = 0;
  std::vector<std::array<std::int32_t, 6>> aht_coefs;
  std::vector<std::array<double, 6>> aht_values;
  std::vector<std::uint8_t> aht_gains;
  std::array<std::uint8_t, kMaxBlocks> blksw{};

  // Back to an uncoded slot; the runs and lists keep their storage (and the
  // run records stay, for the next frame to fill).
  void reset() noexcept;

  const RunSyntax& run_of(int block) const noexcept {
    return runs[static_cast<std::size_t>(block_run[static_cast<std::size_t>(block)])];
  }
  // Whether the slot codes new exponents in `block`.
  bool run_starts(int block) const noexcept { return run_of(block).first_block == block; }
};

struct FrameSyntax {
  std::int32_t csnroffst = 0;
  std::int32_t fsnroffst = 0;
  std::int32_t chbwcod = 60;
  bool ahte = false;
  bool expstre = false;
  bool convsync = false;
  bool transproce = false;
  std::vector<bool> chintransproc;
  std::vector<std::int32_t> transprocloc;  // samples from the frame start
  std::vector<std::int32_t> transproclen;
  bool cplinu = false;
  bool ecplinu = false;
  std::int32_t cplbegf = 0;  // the ecplbegf code with enhanced coupling
  std::int32_t cplendf = 0;
  std::int32_t cplstrtmant = 0;
  std::int32_t cplendmant = 0;
  std::int32_t cplsubbands = 0;
  std::array<std::uint8_t, 24> cplbndstrc{};  // k-th subband counted from the begin subband
  coupling::BandLayout cplbands{};
  bool ecplangleintrp = false;
  std::int32_t ecplbegsubbnd = 0;
  std::int32_t ecplendsubbnd = 0;
  std::array<std::uint8_t, 22> ecplbndstrc{};  // by absolute subband
  BandLayout ecplbands{};
  std::vector<std::int32_t> ecplamp;  // (block x nfchans + channel) x bands + band
  std::vector<std::int32_t> ecplangle;
  std::vector<std::int32_t> ecplchaos;
  std::int32_t cplfleak = 0;
  std::int32_t cplsleak = 0;
  std::array<std::uint8_t, kMaxBlocks> cplcoe{};
  std::vector<std::int32_t> mstrcplco;  // block x nfchans + channel
  std::vector<coupling::Coordinate> cplco;
  bool spxinu = false;
  std::int32_t spxbegf = 0;
  std::int32_t spxendf = 0;
  std::int32_t spxstrtf = 0;
  std::int32_t spxbegsubbnd = 0;
  std::int32_t spxendsubbnd = 0;
  std::int32_t spxbegbin = 0;
  std::int32_t spxendbin = 0;
  std::int32_t spxcopybin = 0;
  std::array<std::uint8_t, 20> spxbndstrc{};  // by absolute subband
  BandLayout spxbands{};
  std::array<std::uint8_t, kMaxBlocks> spxcoe{};
  std::vector<std::int32_t> spxblnd;    // block x nfchans + channel
  std::vector<std::int32_t> mstrspxco;  // block x nfchans + channel
  std::vector<coupling::Coordinate> spxco;
  bool spxattene = false;
  std::vector<std::int32_t> spxattencod;  // per full-bandwidth channel; -1 without
  std::array<std::array<std::uint8_t, 4>, kMaxBlocks> rematflg{};
  std::array<std::array<std::uint8_t, kMaxBlocks>, kMaxFullBandwidth> dithflag{};
  std::vector<ChannelSyntax> chansyntax;
  std::array<std::vector<MantissaBlockWriter::Word>, kMaxBlocks> mantissas;
  FrameMetadata metadata;
  BitAllocCodes bitalloc{2, 1, 1, 3, 7, 4};
  bool fgaincode = false;
  // Each slot's own fine SNR offset and fast-gain code (-1: the frame's),
  // set only where the frame's would leave a loud block of that channel
  // without a mantissa (rate_control.cpp). An own fine offset is sent with
  // SNR offsets per block and channel (snroffststr 2), an own gain code
  // with fast-gain codes in every block.
  std::array<std::int32_t, kMaxStreams> chfsnroffst{-1, -1, -1, -1, -1, -1, -1};
  std::array<std::int32_t, kMaxStreams> chfgaincod{-1, -1, -1, -1, -1, -1, -1};
  // Spectral-extension scratch: the wrap flag of each band.
  std::array<std::uint8_t, kMaxBands> spx_wrap{};

  // Back to the start of a frame: every field as a new record holds it,
  // vectors emptied but keeping their capacity; the slot records of
  // `chansyntax` stay, each reset, for the next frame to resize and fill.
  void reset() noexcept;

  // snroffststr: 0, one SNR offset for the frame, or 2, offsets per block
  // and channel (sent in block 0 only) when some channel has its own.
  int snroffststr() const noexcept { return own_offsets() ? 2 : 0; }
  bool own_offsets() const noexcept {
    for (std::int32_t o : chfsnroffst) {
      if (o >= 0) return true;
    }
    return false;
  }
  // Whether fast-gain codes are sent (frmfgaincode): the code set's is not
  // 4, or some channel has its own.
  bool fgaincodes_sent() const noexcept {
    for (std::int32_t g : chfgaincod) {
      if (g >= 0) return true;
    }
    return fgaincode;
  }
  int fsnroffst_of(int slot) const noexcept {
    const std::int32_t own = chfsnroffst[static_cast<std::size_t>(slot)];
    return own >= 0 ? own : fsnroffst;
  }
  int fgaincod_of(int slot) const noexcept {
    const std::int32_t own = chfgaincod[static_cast<std::size_t>(slot)];
    return own >= 0 ? own : bitalloc.fgaincod;
  }
};

}  // namespace ac3::eac3
