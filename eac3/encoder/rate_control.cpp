// Frame size and SNR offset of an E-AC-3 frame. For now the frame is coded
// at a fixed SNR offset, halved until the mantissas fit; the search for the
// largest offset that fits, the delta-allocation trial, the code-set search
// and the variable-frame-size targets take this stage's place once they are
// shared by both encoders.
#include <algorithm>
#include <cmath>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/syncframe_writer.hpp"

namespace ac3::eac3::detail {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

// csnroffst 15, fsnroffst 0: the offset at which the masking curve is used
// as it stands.
constexpr int kFixedSnrOffset = 15 * 16;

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

// Every run's baps at SNR offset v, and the bits of every block's mantissas.
std::uint64_t mantissa_bits_at_offset(EncoderState& s, int v) {
  FrameSyntax& f = s.frame;
  for (int slot = 0; slot < s.slots; ++slot) {
    ChannelSyntax& ch = f.chansyntax[u(slot)];
    for (int r = 0; r < ch.run_count; ++r) {
      RunSyntax& run = ch.runs[u(r)];
      BitAllocRegion region;
      region.start = ch.start_bin;
      region.coupling = slot == s.cpl_slot;
      region.fast_leak = f.cplfleak;
      region.slow_leak = f.cplsleak;
      region.zero = v == 0;
      region.aht = ch.chahtinu;
      region.delta = run.delta;
      compute_bit_allocation(run.decoded, s.config.sample_rate, f.bitalloc, v >> 4, v & 15, run.baps, region);
    }
  }
  std::uint64_t total = 0;
  std::array<std::span<const std::uint8_t>, kMaxSlots> spans;
  for (int b = 0; b < s.blocks; ++b) {
    int count = 0;
    for (int slot = 0; slot < s.slots; ++slot) {
      const ChannelSyntax& ch = f.chansyntax[u(slot)];
      const RunSyntax& run = ch.run_of(b);
      spans[u(count++)] = std::span<const std::uint8_t>(run.baps).subspan(u(ch.start_bin), u(ch.end_bin - ch.start_bin));
    }
    total += static_cast<std::uint64_t>(mantissa_bits_per_block(std::span(spans).first(u(count))));
  }
  return total;
}

// The first of v, v / 2, v / 4, ..., 0 whose mantissas take at most `budget` bits.
int fitting_offset(EncoderState& s, int v, std::uint64_t budget) {
  while (v > 0 && mantissa_bits_at_offset(s, v) > budget) v /= 2;
  if (v == 0) mantissa_bits_at_offset(s, 0);
  return v;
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
    offset = fitting_offset(s, kFixedSnrOffset, 16u * words - overhead - kClosingBits);
  } else {
    const VbrConfig& v = *c.vbr;
    // The offset a quality level asks for; with an average, the fixed
    // offset until the average's target is followed.
    offset = v.average ? kFixedSnrOffset
                       : static_cast<int>(std::clamp(std::lround(std::min(std::max(v.quality, 0.0), 1.0) * 1023.0),
                                                     0L, 1023L));
    const std::uint32_t cap = v.max_kbps ? words_of(v.max_kbps, s) : static_cast<std::uint32_t>(kMaxFrameWords);
    if (16u * cap < overhead + kClosingBits && has_delta(f)) {
      drop_delta(f);
      overhead = overhead_bits(s, aux);
    }
    if (16u * cap < overhead + kClosingBits) return std::unexpected(FrameError::kInvalidBitrate);
    offset = fitting_offset(s, offset, 16u * cap - overhead - kClosingBits);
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
