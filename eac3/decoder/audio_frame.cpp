// The audio frame element of an E-AC-3 syncframe: frame-level tool flags,
// coupling use, exponent strategies (per block or per frame), AHT flags,
// frame SNR offsets, transient pre-noise and attenuation data.
#include <algorithm>
#include <bit>

#include "kestrune/ac3/eac3_syntax.hpp"
#include "kestrune/ac3/exponents.hpp"

namespace ac3 {
namespace {

bool flag(BitReader& r) { return r.read(1) != 0; }

// Expands a 5-bit frame exponent strategy code over six blocks into `out`.
template <typename Write>
void expand_frame_strategy(unsigned code, Write write) {
  // The code is masked to five bits, so it always picks one of the table's 32 rows. Every row
  // gives six per-block strategies, and all six are written; the caller's lambda drops blocks past
  // the syncframe's count.
  const auto& row = a52_frame_exponent_strategies[code & 31];
  for (int b = 0; b < 6; ++b) write(b, static_cast<std::uint8_t>(row[b]));
}

void read_coupling_use(BitReader& r, int acmod, int blocks, AudioFrameInfo& f) {
  if (acmod <= 1) return;  // no coupling without two full-bandwidth channels
  // Block 0 always starts a coupling strategy, so its strategy flag is set without reading a bit.
  // Only the coupling-in-use bit is read for it.
  f.cplstre[0] = 1;
  f.cplinu[0] = r.read(1);
  for (int b = 1; b < blocks; ++b) {
    f.cplstre[b] = r.read(1);
    // A block without a new strategy keeps the previous block's coupling use. Later code
    // (read_coupling, the AHT count) relies on every block up to `blocks` being filled.
    f.cplinu[b] = f.cplstre[b] ? r.read(1) : f.cplinu[b - 1];
  }
}

void read_exponent_strategies(BitReader& r, int nfchans, int blocks, AudioFrameInfo& f) {
  if (f.expstre) {
    for (int b = 0; b < blocks; ++b) {
      // Per-block strategies are two bits each. A coupling strategy is read only for blocks that
      // use coupling, so cplexpstr stays as it was for the others.
      if (f.cplinu[b]) f.cplexpstr[b] = static_cast<std::uint8_t>(r.read(2));
      for (int ch = 0; ch < nfchans; ++ch) f.chexpstr[b][ch] = static_cast<std::uint8_t>(r.read(2));
    }
    return;
  }
  // Frame strategies exist only in six-block syncframes (expstre is read
  // only there), so every row applies in full.
  const bool any_coupling = std::any_of(f.cplinu.begin(), f.cplinu.begin() + blocks, [](auto u) { return u != 0; });
  if (any_coupling) {
    expand_frame_strategy(r.read(5), [&](int b, std::uint8_t s) {
      if (b < blocks && f.cplinu[b]) f.cplexpstr[b] = s;
    });
  }
  for (int ch = 0; ch < nfchans; ++ch) {
    expand_frame_strategy(r.read(5), [&](int b, std::uint8_t s) {
      if (b < blocks) f.chexpstr[b][ch] = s;
    });
  }
}

// A coupling AHT flag is present only when every block uses coupling and exactly one block starts
// a coupling strategy or sends coupling exponents. A channel's flag, and the LFE's at index
// nfchans, is present only when exactly one block has a nonzero exponent strategy for it.
void read_aht_flags(BitReader& r, int nfchans, bool lfe, int blocks, AudioFrameInfo& f) {
  int ncplblks = 0;
  int ncplregs = 0;
  for (int b = 0; b < blocks; ++b) {
    ncplblks += f.cplinu[b] ? 1 : 0;
    if (f.cplstre[b] || f.cplexpstr[b] != 0) ++ncplregs;
  }
  if (ncplblks == blocks && ncplregs == 1) f.cplahtinu = flag(r);
  for (int ch = 0; ch < nfchans; ++ch) {
    int regions = 0;
    for (int b = 0; b < blocks; ++b) regions += f.chexpstr[b][ch] != 0 ? 1 : 0;
    if (regions == 1) f.chahtinu[ch] = static_cast<std::uint8_t>(r.read(1));
  }
  if (lfe) {
    int regions = 0;
    for (int b = 0; b < blocks; ++b) regions += f.lfeexpstr[b] != 0 ? 1 : 0;
    if (regions == 1) f.chahtinu[nfchans] = static_cast<std::uint8_t>(r.read(1));
  }
}

// ceil(log2(n)) for n >= 1.
int ceil_log2(std::uint32_t n) { return n <= 1 ? 0 : std::bit_width(n - 1); }

}  // namespace

std::expected<AudioFrameInfo, DecodeError> read_audio_frame(BitReader& r, const SubstreamHeader& header,
                                                            int blocks) {
  AudioFrameInfo f;
  // The count is clamped to 1..6, so the per-block arrays and the loops below stay in range
  // whatever the caller passes.
  blocks = std::clamp(blocks, 1, 6);
  const int acmod = static_cast<int>(header.acmod) & 7;
  const int nfchans = fullbw_channel_count(static_cast<Acmod>(acmod));

  // A numblkscod of 3 means a six-block syncframe. The expstre and ahte flags are read only there;
  // other block counts leave them as AudioFrameInfo initialises them.
  if (header.numblkscod == 3) {
    f.expstre = flag(r);
    f.ahte = flag(r);
  }
  f.snroffststr = static_cast<std::int32_t>(r.read(2));
  // An snroffststr of 3 is reserved, so the frame is refused before any more bits are read.
  if (f.snroffststr == 3) return std::unexpected(DecodeError::kReservedValue);
  f.transproce = flag(r);
  f.blkswe = flag(r);
  f.dithflage = flag(r);
  f.bamode = flag(r);
  f.frmfgaincode = flag(r);
  f.dbaflde = flag(r);
  f.skipflde = flag(r);
  const bool spxattene = flag(r);

  read_coupling_use(r, acmod, blocks, f);
  read_exponent_strategies(r, nfchans, blocks, f);
  if (header.lfe)
    for (int b = 0; b < blocks; ++b) f.lfeexpstr[b] = static_cast<std::uint8_t>(r.read(1));

  // Converter exponent strategies: independent substreams only; a six-block
  // syncframe always carries them and sends no flag.
  if (header.strmtyp == eac3::StreamType::kIndependent) {
    const bool convexpstre = header.numblkscod == 3 || flag(r);
    // Five bits per full-bandwidth channel are skipped. The converter strategies are not kept.
    if (convexpstre) r.skip(5 * nfchans);
  }
  // The AHT flags come after every exponent strategy, including the LFE's, because their presence
  // is counted from those strategies.
  if (f.ahte) read_aht_flags(r, nfchans, header.lfe, blocks, f);
  // With snroffststr 0, one coarse (6-bit) and one fine (4-bit) offset serve the whole frame. The
  // other modes read offsets per block in read_allocation_parameters.
  if (f.snroffststr == 0) {
    f.frmcsnroffst = static_cast<std::int32_t>(r.read(6));
    f.frmfsnroffst = static_cast<std::int32_t>(r.read(4));
  }
  if (f.transproce) {
    for (int ch = 0; ch < nfchans; ++ch) {
      f.chintransproc[ch] = static_cast<std::uint8_t>(r.read(1));
      if (f.chintransproc[ch]) {
        f.transprocloc[ch] = static_cast<std::int32_t>(r.read(10));
        f.transproclen[ch] = static_cast<std::int32_t>(r.read(8));
      }
    }
  }
  if (spxattene) {
    for (int ch = 0; ch < nfchans; ++ch)
      if (flag(r)) f.spxattencod[ch] = static_cast<std::int32_t>(r.read(5));
  }
  // Block start information is skipped: (blocks − 1) × (4 + ceil_log2(words)) bits. For example,
  // three blocks at 512 words give 2 × (4 + 9) = 26 bits. Clamping words to 1..2048 keeps the log
  // within 0..11.
  if (header.numblkscod != 0 && flag(r)) {
    const int words = std::clamp<int>(header.frame_words, 1, 2048);
    r.skip(static_cast<std::int64_t>(blocks - 1) * (4 + ceil_log2(static_cast<std::uint32_t>(words))));
  }
  return f;
}

}  // namespace ac3
