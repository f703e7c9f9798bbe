// Frame size and SNR offset of an E-AC-3 frame: the largest SNR offset
// whose mantissas fit the frame, searched from the previous frame's. The
// delta-allocation trial, the code-set search and the long-term targets of a
// variable frame size join this stage with the rest of the rate control.
#include <algorithm>
#include <cmath>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/syncframe_writer.hpp"
#include "eac3/encoder/tools.hpp"
#include "foundations/encoding/snr_offset_search.hpp"

namespace ac3::eac3::detail {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

// Bits of the frame without mantissas and without the closing bits.
std::uint64_t overhead_bits(EncoderState& s, std::span<const std::uint8_t> aux) {
  s.scratch.clear();
  write_syncframe(s.scratch, s.config, 1, s.frame, aux, nullptr);
  return s.scratch.bit_count();
}

bool has_delta(const FrameSyntax& f) noexcept {
  for (const ChannelSyntax& ch : f.chansyntax) {
    for (int r = 0; r < ch.run_count; ++r) {
      if (ch.runs[u(r)].delta.nseg > 0) return true;
    }
  }
  return false;
}

void drop_delta(FrameSyntax& f) noexcept {
  for (ChannelSyntax& ch : f.chansyntax) {
    for (RunSyntax& run : ch.runs) run.delta = DeltaBitAllocation{};
  }
}

// Everything of every run's allocation that does not depend on the SNR
// offset, prepared once for the search's many offsets.
void prepare_masks(EncoderState& s) {
  FrameSyntax& f = s.frame;
  for (int slot = 0; slot < s.slots; ++slot) {
    ChannelSyntax& ch = f.chansyntax[u(slot)];
    for (int r = 0; r < ch.run_count; ++r) {
      BitAllocRegion region;
      region.start = ch.start_bin;
      region.coupling = slot == s.cpl_slot;
      region.fast_leak = f.cplfleak;
      region.slow_leak = f.cplsleak;
      region.aht = ch.chahtinu;
      region.delta = ch.runs[u(r)].delta;
      prepare_bit_allocation(ch.runs[u(r)].decoded, s.config.sample_rate, f.bitalloc, region,
                             s.masks[u(slot)][u(r)]);
    }
  }
}

// Every run's baps at SNR offset v, and the bits of every block's mantissas.
std::uint64_t mantissa_bits_at_offset(EncoderState& s, int v) {
  FrameSyntax& f = s.frame;
  for (int slot = 0; slot < s.slots; ++slot) {
    ChannelSyntax& ch = f.chansyntax[u(slot)];
    for (int r = 0; r < ch.run_count; ++r) {
      RunSyntax& run = ch.runs[u(r)];
      if (v == 0) {
        std::fill(run.baps.begin(), run.baps.end(), std::uint8_t{0});  // offset 0 allocates nothing
      } else {
        bit_allocation_from_mask(s.masks[u(slot)][u(r)], v >> 4, v & 15, run.baps);
      }
    }
  }
  // Each run's counts once; a block's bits from the counts of the runs
  // covering it (groups of bap 1, 2 and 4 span the channels of a block).
  std::array<std::array<MantissaTally, 6>, kMaxSlots> tallies;
  std::uint64_t total = 0;
  for (int slot = 0; slot < s.slots; ++slot) {
    ChannelSyntax& ch = f.chansyntax[u(slot)];
    if (ch.chahtinu) {
      // All six blocks' words and the gains, sent in block 0.
      total += static_cast<std::uint64_t>(aht_channel_bits(ch, ch.chgaqmod));
      continue;
    }
    for (int r = 0; r < ch.run_count; ++r) {
      tallies[u(slot)][u(r)] = tally_mantissas(
          std::span<const std::uint8_t>(ch.runs[u(r)].baps).subspan(u(ch.start_bin), u(ch.end_bin - ch.start_bin)));
    }
  }
  for (int b = 0; b < s.blocks; ++b) {
    MantissaTally block;
    for (int slot = 0; slot < s.slots; ++slot) {
      block += tallies[u(slot)][u(f.chansyntax[u(slot)].block_run[u(b)])];
    }
    total += static_cast<std::uint64_t>(mantissa_bits(block));
  }
  return total;
}

// The largest offset whose mantissas take at most `budget` bits, searched
// from the previous frame's; every run's baps are left at that offset.
int fitting_offset(EncoderState& s, std::uint64_t budget) {
  int computed = -1;
  const auto choice = ac3::encoding::search_snr_offset(s.previous_offset, static_cast<std::int64_t>(budget), [&](int v) {
    computed = v;
    return static_cast<std::int64_t>(mantissa_bits_at_offset(s, v));
  });
  s.previous_offset = choice.offset;
  if (computed != choice.offset) mantissa_bits_at_offset(s, choice.offset);
  return choice.offset;
}

std::uint32_t words_of(std::optional<std::uint32_t> kbps, const EncoderState& s) noexcept {
  const std::uint64_t words = frame_words_for_rate(kbps.value_or(0), s.config.sample_rate, s.blocks);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(words, 1, kMaxFrameWords));
}

}  // namespace

std::expected<std::uint32_t, FrameError> control_rate(EncoderState& s, std::span<const std::uint8_t> aux) {
  FrameSyntax& f = s.frame;
  const FrameConfig& c = s.config;
  std::uint64_t overhead = overhead_bits(s, aux);
  std::uint32_t words = 0;
  int offset = 0;

  if (!c.vbr) {
    words = static_cast<std::uint32_t>(frame_words_for_rate(c.bitrate_kbps, c.sample_rate, s.blocks));
    if (16u * words < overhead + kClosingBits && has_delta(f)) {
      drop_delta(f);
      overhead = overhead_bits(s, aux);
    }
    if (16u * words < overhead + kClosingBits) return std::unexpected(FrameError::kInvalidBitrate);
    prepare_masks(s);
    offset = fitting_offset(s, 16u * words - overhead - kClosingBits);
    if (f.ahte && c.gaqmod != 0) {
      choose_gaq_modes(s);
      offset = fitting_offset(s, 16u * words - overhead - kClosingBits);
    }
  } else {
    // The frame takes the size its offset needs, within the cap: the offset
    // a quality level asks for, or with an average the one that fills a
    // frame of the average size.
    const VbrConfig& v = *c.vbr;
    const std::uint32_t cap = v.max_kbps ? words_of(v.max_kbps, s) : static_cast<std::uint32_t>(kMaxFrameWords);
    if (16u * cap < overhead + kClosingBits && has_delta(f)) {
      drop_delta(f);
      overhead = overhead_bits(s, aux);
    }
    if (16u * cap < overhead + kClosingBits) return std::unexpected(FrameError::kInvalidBitrate);
    const std::uint64_t room = 16u * cap - overhead - kClosingBits;
    prepare_masks(s);
    if (v.average) {
      const std::uint32_t average = std::min(words_of(v.average->kbps, s), cap);
      const std::uint64_t budget = 16u * average > overhead + kClosingBits ? 16u * average - overhead - kClosingBits : 0;
      offset = fitting_offset(s, budget);
    } else {
      offset = static_cast<int>(std::clamp(std::lround(std::min(std::max(v.quality, 0.0), 1.0) * 1023.0), 0L, 1023L));
      if (mantissa_bits_at_offset(s, offset) > room) offset = fitting_offset(s, room);
    }
    if (f.ahte && c.gaqmod != 0) {
      mantissa_bits_at_offset(s, offset);
      choose_gaq_modes(s);
      if (mantissa_bits_at_offset(s, offset) > room) offset = fitting_offset(s, room);
    }
    const std::uint64_t need = overhead + mantissa_bits_at_offset(s, offset) + kClosingBits;
    words = static_cast<std::uint32_t>((need + 15) / 16);
    if (v.min_kbps) words = std::max(words, words_of(v.min_kbps, s));
  }

  f.csnroffst = offset >> 4;
  f.fsnroffst = offset & 15;
  s.previous_offset = offset;
  return words;
}

}  // namespace ac3::eac3::detail
