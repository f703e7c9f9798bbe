// Builds a short elementary stream in memory (AC-3 frames at 44.1 kHz, then
// an E-AC-3 programme with a dependent substream) and prints its frames and units.
#include <cstdio>
#include <vector>

#include "kestrune/ac3.hpp"

namespace {

// Builds an all-zero frame sized from ac3_frame_words, with only the header set. Byte 4 holds
// fscod in its top two bits and frmsizecod below them. 8 << 3 puts a bsid of 8 in the top five
// bits of byte 5.
std::vector<std::uint8_t> ac3_header_frame(unsigned fscod, unsigned frmsizecod) {
  std::vector<std::uint8_t> f(2 * ac3::ac3_frame_words(fscod, frmsizecod), 0);
  f[0] = 0x0B, f[1] = 0x77;
  f[4] = static_cast<std::uint8_t>((fscod << 6) | frmsizecod);
  f[5] = 8 << 3;
  return f;
}

// Byte 2 packs strmtyp in bits 7-6, substreamid in bits 5-3 and bits 10-8 of words - 1. Byte 3
// holds the low eight bits: for 384 words, 383 = 0x17F gives 1 and 0x7F. Byte 5 carries bsid 16.
std::vector<std::uint8_t> eac3_header_frame(unsigned strmtyp, unsigned substreamid, unsigned words) {
  std::vector<std::uint8_t> f(2 * words, 0);
  f[0] = 0x0B, f[1] = 0x77;
  f[2] = static_cast<std::uint8_t>((strmtyp << 6) | (substreamid << 3) | (((words - 1) >> 8) & 7));
  f[3] = static_cast<std::uint8_t>((words - 1) & 0xFF);
  f[5] = 16 << 3;
  return f;
}

}  // namespace

int main() {
  std::vector<std::uint8_t> stream;
  for (unsigned code : {20u, 21u, 20u}) {
    auto f = ac3_header_frame(1, code);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // The E-AC-3 frames start at this offset, so the later calls look only at them.
  const auto ac3_part = stream.size();
  // strmtyp 0 with substream 0, then strmtyp 1 with substream 0, then strmtyp 0 with substream 1.
  for (auto f : {eac3_header_frame(0, 0, 384), eac3_header_frame(1, 0, 256), eac3_header_frame(0, 1, 128)})
    stream.insert(stream.end(), f.begin(), f.end());

  const ac3::ByteSpan all(stream);
  auto frames = ac3::split_frames(all);
  if (!frames) {
    std::printf("split failed: %.*s\n", static_cast<int>(ac3::describe(frames.error()).size()),
                ac3::describe(frames.error()).data());
    return 1;
  }
  std::printf("%zu bytes, %zu syncframes:\n", stream.size(), frames->size());
  for (const auto& f : *frames)
    std::printf("  offset %6td  %5zu bytes  bsid %d\n", f.data() - stream.data(), f.size(), *ac3::stream_bsid(f));
  auto units = ac3::split_access_units(all.subspan(ac3_part));
  std::printf("E-AC-3 part: %zu access units, programmes:", units->size());
  const auto ids = ac3::programme_ids(all.subspan(ac3_part));
  for (int id : *ids) std::printf(" %d", id);
  std::printf("\n");
  return 0;
}
