// Assembly of one AC-3 syncframe: syncinfo and bsi, the six audio blocks
// with their skip fields and mantissas, the fill, and both CRC words.
#include <algorithm>
#include <cassert>
#include <cstddef>

#include "ac3/encoder_stages.hpp"
#include "foundations/encoding/syncframe_tail.hpp"
#include "kestrune/verify.hpp"

namespace ac3::detail {
namespace {

constexpr std::size_t u(int i) noexcept { return static_cast<std::size_t>(i); }

// The generator x^16 + x^15 + x^2 + 1 with its x^16 term.
constexpr std::uint32_t kGenerator = 0x18005;
// x^-1 modulo the generator: x (x^15 + x^14 + x) = x^16 + x^15 + x^2 = 1.
constexpr std::uint16_t kInverseX = 0xC002;

void trace_block(const FrameDecisions& f, const BitWriter& w, int b, verify::BlockTrace& t) {
  t.reached = true;
  t.bit_offset = w.bit_count();
  t.streams.resize(u(f.slots));
  for (int slot = 0; slot < f.slots; ++slot) {
    const ExponentRun& run = f.runs[u(slot)].at_block(b);
    verify::StreamTrace& st = t.streams[u(slot)];
    st.exponents = run.exponents;
    st.baps = f.baps_at(slot, b);
    st.delta = run.delta;
  }
  t.bit_allocation_computed = true;
}

}  // namespace

std::uint16_t crc_multiply(std::uint16_t a, std::uint16_t b) noexcept {
  std::uint32_t r = 0;
  for (int i = 15; i >= 0; --i) {
    r <<= 1;
    if ((r & 0x10000u) != 0) r ^= kGenerator;
    if (((b >> i) & 1u) != 0) r ^= a;
  }
  return static_cast<std::uint16_t>(r);
}

std::uint16_t crc_inverse_power(std::uint64_t n) noexcept {
  std::uint16_t result = 1;
  std::uint16_t base = kInverseX;
  while (n != 0) {
    if ((n & 1u) != 0) result = crc_multiply(result, base);
    base = crc_multiply(base, base);
    n >>= 1;
  }
  return result;
}

std::uint16_t crc1_for(std::span<const std::uint8_t> frame, std::size_t five_eighths) noexcept {
  // The register after bytes 4 .. B-1 is c = D x^16; with crc1 = r in front
  // it becomes r x^(8(B-4)+16) + c, which is 0 for r = c x^-(8(B-4)+16).
  const std::uint16_t c = crc16(frame.subspan(4, five_eighths - 4));
  return crc_multiply(c, crc_inverse_power(8 * static_cast<std::uint64_t>(five_eighths - 4) + 16));
}

void write_crc_words(std::span<std::uint8_t> frame) noexcept {
  const std::size_t size = frame.size();
  const std::size_t words = size / 2;
  const std::size_t five_eighths = 2 * (words / 2 + words / 8);
  const std::uint16_t crc1 = crc1_for(frame, five_eighths);
  frame[2] = static_cast<std::uint8_t>(crc1 >> 8);
  frame[3] = static_cast<std::uint8_t>(crc1 & 0xFF);
  // crc2 covers crc1, so it comes second.
  encoding::write_crc2(frame);
}

std::vector<std::uint8_t> assemble_syncframe(Ac3EncoderState& s, const RateResult& rate) {
  const EncoderConfig& c = s.config;
  const FrameDecisions& f = s.frame;
  const int words = f.words;

  // Spare bits go to the skip fields from the last block down, then to fill.
  std::int64_t spare = std::max<std::int64_t>(0, rate.budget - rate.used);
  std::array<int, kBlocks> skipl{};
  for (int b = kBlocks - 1; b >= 0 && spare > 16; --b) {
    spare -= 9;
    skipl[u(b)] = static_cast<int>(std::min<std::int64_t>(511, spare / 8));
    spare -= 8 * static_cast<std::int64_t>(skipl[u(b)]);
  }

  BitWriter w;
  w.reserve(u(2 * words));
  write_syncinfo(c, f, w);  // crc1 as 0, computed last
  write_bsi(c, f, w);

  verify::FrameTrace* trace = c.trace;
  if (trace != nullptr) {
    trace->fullbw_channels = f.nfchans;
    trace->channels = f.channels;
  }
  for (int b = 0; b < kBlocks; ++b) {
    verify::BlockTrace* bt = trace != nullptr ? &trace->blocks[u(b)] : nullptr;
    if (bt != nullptr) trace_block(f, w, b, *bt);
    write_block_side_info(f, w, b, bt);
    w.put(skipl[u(b)] > 0 ? 1u : 0u, 1);
    if (skipl[u(b)] > 0) {
      w.put(static_cast<std::uint32_t>(skipl[u(b)]), 9);
      encoding::put_zero_bits(w, 8 * static_cast<std::int64_t>(skipl[u(b)]));
    }
    w.put_fields(std::span<const MantissaBlockWriter::Word>(s.mantissas[u(b)].words()));
  }
  encoding::close_syncframe(w, words);
  assert(w.pending() == 0 && w.bytes().size() == u(2 * words));

  std::vector<std::uint8_t> frame = std::move(w).bytes();
  write_crc_words(frame);
  return frame;
}

}  // namespace ac3::detail
