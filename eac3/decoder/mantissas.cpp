// The mantissas of one channel in one audio block: plain mantissas with
// dither, or, for a channel coded with the adaptive hybrid transform, the
// gains and codes of all six blocks read in block 0 and turned back into
// coefficients.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "eac3/decoder/block_syntax.hpp"
#include "kestrune/verify.hpp"

namespace ac3::eac3_decoder_detail {

namespace {

// GAQ gains of the bins first..end-1 (1 where no gain is coded).
void read_gaq_gains(BitReader& r, int gaqmod, const std::uint8_t* hebaps, int first, int end,
                    std::array<std::uint8_t, 256>& gains) {
  // Every bin starts at gain 1, so with gaqmod 0, and for bins outside the selected set, the gain
  // stays 1.
  std::fill(gains.begin(), gains.end(), std::uint8_t{1});
  if (gaqmod == 0) return;
  // Only bins whose hebap lies in [8, endbap) carry a gain: 8 to 11 for gaqmod 1, 8 to 16 for
  // gaqmod 2 and 3.
  const int endbap = gaqmod < 2 ? 12 : 17;
  std::array<std::uint8_t, 256> bins{};
  int count = 0;
  for (int k = first; k < end; ++k)
    if (hebaps[k] >= 8 && hebaps[k] < endbap) bins[static_cast<std::size_t>(count++)] = static_cast<std::uint8_t>(k);
  // Modes 1 and 2 read one bit per selected bin, in ascending bin order; a set bit gives gain 2 in
  // mode 1 and gain 4 in mode 2.
  if (gaqmod < 3) {
    const auto large = static_cast<std::uint8_t>(gaqmod == 1 ? 2 : 4);
    for (int i = 0; i < count; ++i)
      if (r.read(1)) gains[bins[static_cast<std::size_t>(i)]] = large;
    return;
  }
  constexpr std::array<std::uint8_t, 4> kByDigit{1, 2, 4, 1};
  // Mode 3 packs three base-3 digits into each 5-bit code. For example, code 14 gives digits 1, 1
  // and 2, which map to gains 2, 2 and 4. A first digit of 3 (codes 27 to 31) maps to gain 1, and
  // the last group may use fewer than three digits.
  for (int i = 0; i < count; i += 3) {
    const int code = static_cast<int>(r.read(5));
    const std::array<int, 3> digits{code / 9, (code % 9) / 3, code % 3};
    for (int j = 0; j < 3 && i + j < count; ++j)
      gains[bins[static_cast<std::size_t>(i + j)]] = kByDigit[static_cast<std::size_t>(digits[j])];
  }
}

// Block 0 of an AHT channel: every block's coefficients into the store.
void read_aht_channel(BlockContext& c, int first, const ChannelParse& cp,
                      std::array<decoding::BlockCoefficients, 6>& store, verify::Eac3StreamTrace* trace) {
  BitReader& r = c.reader;
  // All six blocks are zeroed, so bins that read nothing (hebap 0, bins without a codebook, bins
  // below first) stay zero in every block.
  for (auto& block : store) block.fill(0.0);
  const int gaqmod = static_cast<int>(r.read(2));
  const int end = std::clamp(cp.end, 0, 256);
  std::array<std::uint8_t, 256> gains{};
  read_gaq_gains(r, gaqmod, cp.baps.data(), first, end, gains);
  if (trace) {
    trace->chgaqmod = gaqmod;
    trace->aht_gains.assign(gains.begin(), gains.begin() + end);
    std::fill_n(trace->aht_gains.begin(), std::min(first, end), std::uint8_t{1});
  }
  std::array<double, 6> values{};
  std::array<double, 6> out{};
  for (int k = first; k < end; ++k) {
    const int h = cp.baps[static_cast<std::size_t>(k)];
    if (h == 0) continue;
    // For hebap 1 to 7, one vector-quantised index gives all six block values at once.
    if (h <= 7) {
      const std::uint32_t index = r.read(eac3::aht_bin_bits(h));
      const auto entry = eac3::aht_vq_entry(h, index);
      if (!entry) {
        // No codebook for this hebap: the bin stays zero and is counted.
        ++c.aht_vq_bins;
        continue;
      }
      values = *entry;
    } else {
      const int m = eac3::aht_bin_bits(h) / 6;
      const int gain = gains[static_cast<std::size_t>(k)];
      // For hebap 8 and up, gains 2 and 4 shorten each code by 1 and 2 bits. For example, with m 6
      // and gain 4, a 4-bit code equal to 8 is an escape, and 6 more bits follow.
      const int small_bits = gain == 1 ? m : gain == 2 ? m - 1 : m - 2;
      for (double& v : values) {
        const std::uint32_t code = r.read(small_bits);
        const bool escape = gain > 1 && code == (1u << (small_bits - 1));
        const std::uint32_t large = escape ? r.read(gain == 2 ? m - 1 : m) : 0;
        v = eac3::aht_dequantize_mantissa(code, large, escape, m, gain);
      }
    }
    // The six coded values are transformed back into one value per block, each scaled by 2 to the
    // minus exponent of the bin.
    eac3::aht_inverse(values, out);
    const int e = cp.exps[static_cast<std::size_t>(k)];
    for (std::size_t blk = 0; blk < 6; ++blk) store[blk][static_cast<std::size_t>(k)] = std::ldexp(out[blk], -e);
  }
}

}  // namespace

void unpack_channel_mantissas(BlockContext& c, MantissaRunDecoder& runs, int channel, int first_bin, int b,
                              decoding::BlockCoefficients& coef, verify::Eac3StreamTrace* trace) {
  const ChannelParse& cp = c.parse.ch[static_cast<std::size_t>(channel)];
  // The coupling slot takes its hybrid-transform flag from cplahtinu, the other channels from
  // chahtinu.
  const bool aht = channel == kCplSlot ? c.frame.cplahtinu : c.frame.chahtinu[static_cast<std::size_t>(channel)] != 0;
  if (aht) {
    auto& store = c.aht->blocks[static_cast<std::size_t>(channel)];
    // Only block 0 reads bits for an AHT channel; later blocks copy from the store, so block 0
    // must be read first in each frame.
    if (b == 0) read_aht_channel(c, first_bin, cp, store, trace);
    coef = store[static_cast<std::size_t>(b)];
    return;
  }
  const int end = std::clamp(cp.end, 0, 256);
  // When first_bin is at or past the end bin, coef is left as it was.
  if (first_bin >= end) return;
  // Only full-bandwidth channels with dithflag set get dither; the LFE and the coupling slot never
  // do.
  const bool dithered = channel < c.nfchans && c.parse.dithflag[static_cast<std::size_t>(channel)];
  runs.decode(c.reader, cp.baps.data(), cp.exps.data(), first_bin, end, dithered ? &c.dither : nullptr, coef.data());
}

}  // namespace ac3::eac3_decoder_detail
