// The configuration check that every E-AC-3 encode and every silent frame
// runs first; the rules apply in a fixed order and the first failure wins.
// Its first rules, those of the block count, are also named in words.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/syncframe_writer.hpp"
#include "kestrune/eac3/encoder.hpp"

namespace ac3::eac3 {
namespace {

bool reduced_rate(SampleRate rate) noexcept {
  return rate == SampleRate::k24000 || rate == SampleRate::k22050 || rate == SampleRate::k16000;
}

// The block-count rules, in the order the check applies them.
enum class BlockCountRule : std::uint8_t { kHeld, kOutOfRange, kReducedRate, kAht };

BlockCountRule broken_block_count_rule(const FrameConfig& c) noexcept {
  if (c.numblkscod < 0 || c.numblkscod > 3) return BlockCountRule::kOutOfRange;
  if (reduced_rate(c.sample_rate) && c.numblkscod != 3) return BlockCountRule::kReducedRate;
  // The hybrid transform spans six blocks. With automatic tools it is
  // simply not chosen in shorter frames; asked for, it cannot be given.
  if (detail::blocks_of(c.numblkscod) < 6 && c.aht) return BlockCountRule::kAht;
  return BlockCountRule::kHeld;
}

bool legal_words(std::uint64_t words) noexcept { return words >= 1 && words <= detail::kMaxFrameWords; }

// Chanmap bits that name a pair of loudspeakers (Lc/Rc, Lrs/Rrs, Lsd/Rsd,
// Lw/Rw, Vhl/Vhr, Lts/Rts) and so count two channels.
constexpr std::uint16_t kPairBits = 0x0674;

std::expected<void, FrameError> check_frame_size(const FrameConfig& c, int blocks) noexcept {
  if (c.vbr) {
    const VbrConfig& v = *c.vbr;
    if (v.min_kbps && v.max_kbps && *v.max_kbps < *v.min_kbps) return std::unexpected(FrameError::kInvalidBitrate);
    if (v.average) {
      const VbrAverage& a = *v.average;
      if (!legal_words(detail::frame_words_for_rate(a.kbps, c.sample_rate, blocks)) || a.window == 0 ||
          (v.min_kbps && a.kbps < *v.min_kbps) || (v.max_kbps && *v.max_kbps < a.kbps)) {
        return std::unexpected(FrameError::kInvalidBitrate);
      }
    }
    return {};
  }
  if (!legal_words(detail::frame_words_for_rate(c.bitrate_kbps, c.sample_rate, blocks))) {
    return std::unexpected(FrameError::kInvalidBitrate);
  }
  return {};
}

// The fewest words a frame of the configuration may be given: its constant
// size, or with variable frame size the maximum when no average raises the
// cap to what the side information needs.
std::uint64_t fewest_words(const FrameConfig& c, int blocks) noexcept {
  if (!c.vbr) return detail::frame_words_for_rate(c.bitrate_kbps, c.sample_rate, blocks);
  const VbrConfig& v = *c.vbr;
  if (v.average || !v.max_kbps) return detail::kMaxFrameWords;
  return std::clamp<std::uint64_t>(detail::frame_words_for_rate(*v.max_kbps, c.sample_rate, blocks), 1,
                                   detail::kMaxFrameWords);
}

// The block mixing entries as the syntax carries them: with one block its
// entry without a flag, with more one flagged entry per block. An absent
// entry of a single block (coded as 0) or an entry past the block count
// (not coded) would not read back as given.
bool block_mixing_fits(const meta::MixMetadata& m, int blocks) noexcept {
  if (!m.blkmixcfginfo) return true;
  const auto& entries = *m.blkmixcfginfo;
  if (blocks == 1 && !entries[0]) return false;
  return std::all_of(entries.begin() + blocks, entries.end(), [](const auto& entry) { return !entry; });
}

}  // namespace

std::expected<void, FrameError> validate_frame_config(const FrameConfig& c) {
  if (broken_block_count_rule(c) != BlockCountRule::kHeld) return std::unexpected(FrameError::kInvalidSubstream);
  const int blocks = detail::blocks_of(c.numblkscod);

  // A rate outside the six enumerators is 0 Hz: no frame size exists for it.
  if (sample_rate_hz(c.sample_rate) == 0) return std::unexpected(FrameError::kInvalidBitrate);
  if (auto size = check_frame_size(c, blocks); !size) return size;

  if (c.acmod == Acmod::kDualMono && !(c.dialnorm2 && *c.dialnorm2 >= 1 && *c.dialnorm2 <= 31)) {
    return std::unexpected(FrameError::kInvalidDialnorm);
  }
  if (c.substreamid < 0 || c.substreamid > 7 ||
      (c.strmtyp != StreamType::kIndependent && c.strmtyp != StreamType::kDependent)) {
    return std::unexpected(FrameError::kInvalidSubstream);
  }
  if (c.oba_complexity_index && (*c.oba_complexity_index < 1 || *c.oba_complexity_index > 16)) {
    return std::unexpected(FrameError::kInvalidObjectAudio);
  }

  const bool dependent = c.strmtyp == StreamType::kDependent;
  if (c.chanmap) {
    if (!dependent) return std::unexpected(FrameError::kInvalidSubstream);
    const int named = std::popcount(*c.chanmap) + std::popcount(static_cast<std::uint16_t>(*c.chanmap & kPairBits));
    if (named != fullbw_channel_count(c.acmod) + (c.lfe ? 1 : 0)) {
      return std::unexpected(FrameError::kInvalidChannelMap);
    }
  }
  if (dependent && c.heavy) return std::unexpected(FrameError::kInvalidSubstream);

  if (c.mix_metadata) {
    const meta::MixMetadata& m = *c.mix_metadata;
    // Compared as unsigned, as the metadata checks do, so that a negative
    // code is a mix level out of range too.
    if (!meta::valid_downmix_codes(m) || (m.lfemixlevcod && static_cast<std::uint32_t>(*m.lfemixlevcod) > 31)) {
      return std::unexpected(FrameError::kInvalidMixLevel);
    }
    if (!meta::valid_mix_metadata(m) || !block_mixing_fits(m, blocks)) return std::unexpected(FrameError::kInvalidBsi);
  }
  if (c.bsi && !meta::valid_eac3_bsi_info(*c.bsi)) return std::unexpected(FrameError::kInvalidBsi);

  // End bins past 253 (chbwcod above 60) and acmod codes past 3 bits are not
  // in the syntax: such a frame could only be written corrupt.
  if (c.chbwcod > 60 || static_cast<unsigned>(c.acmod) > 7) return std::unexpected(FrameError::kInvalidBsi);

  // A frame that does not fit steps down until it does (the narrowest
  // bandwidth and coarsest exponents, no optional side information at the
  // last step): the rate must hold at least that frame, or frames of the
  // configuration could fail for lack of room.
  if (!detail::smallest_frame_fits(c)) return std::unexpected(FrameError::kInvalidBitrate);
  return {};
}

std::optional<std::string> block_count_refusal(const FrameConfig& c) {
  const std::string given = "numblkscod " + std::to_string(c.numblkscod);
  const auto six_blocks = [&](const char* what) {
    return std::string(what) + " needs six blocks a frame (numblkscod 3), not " + given;
  };
  switch (broken_block_count_rule(c)) {
    case BlockCountRule::kHeld: return std::nullopt;
    case BlockCountRule::kOutOfRange: return "numblkscod must be 0..3, not " + std::to_string(c.numblkscod);
    case BlockCountRule::kReducedRate:
      return six_blocks(c.sample_rate == SampleRate::k24000   ? "24 kHz"
                        : c.sample_rate == SampleRate::k22050 ? "22.05 kHz"
                                                              : "16 kHz");
    case BlockCountRule::kAht: return six_blocks("aht");
  }
  return std::nullopt;
}

namespace detail {

bool smallest_frame_fits(const FrameConfig& c, bool programme_compr) {
  return 16 * fewest_words(c, blocks_of(c.numblkscod)) >= smallest_frame_bits(c, programme_compr) + kClosingBits;
}

std::size_t aux_capacity(const FrameConfig& c) {
  const int blocks = blocks_of(c.numblkscod);
  // skipflde is sent with or without aux bytes; they add a skiple flag to
  // every block and the 9-bit skipl to the first.
  const std::uint64_t room = 16 * fewest_words(c, blocks);
  const std::uint64_t taken = smallest_frame_bits(c) + kClosingBits + static_cast<std::uint64_t>(blocks) + 9;
  if (room <= taken) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>((room - taken) / 8, kMaxAuxBytes));
}

}  // namespace detail

}  // namespace ac3::eac3
