// The A/52 parametric bit allocation: exponents and the block's parameters in,
// one bap per bin out. Encoders and decoders all call this one body, so both
// sides derive identical baps from identical exponents.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "foundations/a52_bit_allocation_tables.hpp"
#include "foundations/bit_allocation_internal.hpp"
#include "foundations/bit_allocation_kernels_internal.hpp"
#include "kestrune/ac3/bitalloc.hpp"

namespace ac3 {
namespace {

using foundations_detail::kBands;
using foundations_detail::kBins;

template <typename Table>
auto entry(const Table& table, int code) noexcept {
  return table[static_cast<std::size_t>(std::clamp(code, 0, static_cast<int>(table.size()) - 1))];
}

// Low-frequency compensation (A/52 calc_lowcomp).
inline std::int32_t low_comp(std::int32_t a, std::int32_t b0, std::int32_t b1, int band) noexcept {
  if (band < 7) {
    if (b1 == b0 + 256) return 384;
    if (b0 > b1) return std::max<std::int32_t>(0, a - 64);
    return a;
  }
  if (band < 20) {
    if (b1 == b0 + 256) return 320;
    if (b0 > b1) return std::max<std::int32_t>(0, a - 64);
    return a;
  }
  return std::max<std::int32_t>(0, a - 128);
}

struct Params {
  std::int32_t sdecay, fdecay, sgain, dbknee, floor, fgain;
};

// Excitation of a full-bandwidth or LFE channel, bands 0..bndend-1.
void fbw_excitation(const std::int32_t* bndpsd, int bndend, const Params& p, std::int32_t* excite) noexcept {
  const bool lfe = bndend == 7;
  std::int32_t lowcomp = low_comp(0, bndpsd[0], bndpsd[1], 0);
  excite[0] = bndpsd[0] - p.fgain - lowcomp;
  lowcomp = low_comp(lowcomp, bndpsd[1], bndpsd[2], 1);
  excite[1] = bndpsd[1] - p.fgain - lowcomp;

  int begin = 7;
  std::int32_t fastleak = 0, slowleak = 0;
  for (int b = 2; b < 7; ++b) {
    const bool skip = lfe && b == 6;
    if (!skip) lowcomp = low_comp(lowcomp, bndpsd[b], bndpsd[b + 1], b);
    fastleak = bndpsd[b] - p.fgain;
    slowleak = bndpsd[b] - p.sgain;
    excite[b] = fastleak - lowcomp;
    if (!skip && bndpsd[b] <= bndpsd[b + 1]) {
      begin = b + 1;
      break;
    }
  }
  const int mid_end = std::min(bndend, 22);
  for (int b = begin; b < mid_end; ++b) {
    if (!(lfe && b == 6)) lowcomp = low_comp(lowcomp, bndpsd[b], bndpsd[b + 1], b);
    fastleak = std::max(fastleak - p.fdecay, bndpsd[b] - p.fgain);
    slowleak = std::max(slowleak - p.sdecay, bndpsd[b] - p.sgain);
    excite[b] = std::max(fastleak - lowcomp, slowleak);
  }
  for (int b = 22; b < bndend; ++b) {
    fastleak = std::max(fastleak - p.fdecay, bndpsd[b] - p.fgain);
    slowleak = std::max(slowleak - p.sdecay, bndpsd[b] - p.sgain);
    excite[b] = std::max(fastleak, slowleak);
  }
}

// Excitation of the coupling channel: leaks start from the coded leak values.
void coupling_excitation(const std::int32_t* bndpsd, int bndstrt, int bndend, const Params& p,
                         const BitAllocRegion& region, std::int32_t* excite) noexcept {
  std::int32_t fastleak = std::clamp(region.fast_leak, 0, 7) * 256 + 768;
  std::int32_t slowleak = std::clamp(region.slow_leak, 0, 7) * 256 + 768;
  for (int b = bndstrt; b < bndend; ++b) {
    fastleak = std::max(fastleak - p.fdecay, bndpsd[b] - p.fgain);
    slowleak = std::max(slowleak - p.sdecay, bndpsd[b] - p.sgain);
    excite[b] = std::max(fastleak, slowleak);
  }
}

// Moves the masking curve by the delta segments, counted from bndstrt. A
// segment reaching past band 50 ends the delta there.
void apply_delta(const DeltaBitAllocation& delta, int bndstrt, std::int32_t* mask) noexcept {
  const int nseg = std::clamp(delta.nseg, 0, 8);
  int band = bndstrt;
  for (int s = 0; s < nseg; ++s) {
    band += delta.offset[static_cast<std::size_t>(s)];
    const int length = delta.length[static_cast<std::size_t>(s)];
    if (band + length > kBands) return;
    const int ba = delta.ba[static_cast<std::size_t>(s)];
    const std::int32_t step = (ba >= 4 ? ba - 3 : ba - 4) * 128;
    for (int b = band; b < band + length; ++b) mask[b] += step;
    band += length;
  }
}

// The level the PSD of band j is measured against at snroffset (A/52: the
// masking curve less the offset and the floor, not below 0, rounded down to
// a multiple of 32 within 13 bits, the floor added back).
template <typename Mask>
inline std::int32_t band_level(const Mask& m, int j, std::int64_t snroffset) noexcept {
  std::int64_t v = m.mask[static_cast<std::size_t>(j)] - snroffset - m.floor;
  if (v < 0) v = 0;
  return static_cast<std::int32_t>((v & 0x1FE0) + m.floor);
}

// The baptab address of a PSD value against its band's level.
inline std::size_t bap_address(std::int32_t psd, std::int32_t level) noexcept {
  return static_cast<std::size_t>(std::clamp((psd - level) >> 5, 0, 63));
}

// Wide, so that no offset argument can overflow; valid offsets give -960..3132.
inline std::int64_t snr_offset(int csnroffst, int fsnroffst) noexcept {
  return ((std::int64_t{csnroffst} - 15) * 16 + fsnroffst) * 4;
}

// The band PSD of the levels psd[start, n) of exponents[start, n), which
// exponent_psd found to lie in 0..24 or not.
void integrate_exponents(bool in_range, const std::int32_t* psd, int start, int n, std::int32_t* bndpsd) noexcept {
  if (in_range) {
    foundations_detail::integrate_exponent_bands(psd, start, n, bndpsd);
  } else {
    foundations_detail::integrate_bands(psd, start, n, bndpsd);
  }
}

void clear(std::span<std::uint8_t> baps, std::int32_t* mask) noexcept {
  std::fill(baps.begin(), baps.end(), std::uint8_t{0});
  if (mask != nullptr) std::fill_n(mask, kBands, 0);
}

// What prepare_mask fills in of a BitAllocMask, without the grouped bins
// and without initialisers: compute_bit_allocation makes one per call, and
// prepare_mask writes every field it then reads.
struct MaskCurve {
  std::array<std::int32_t, 253> psd;
  std::array<std::int32_t, 50> mask;
  std::int32_t start;
  std::int32_t end;
  std::int32_t floor;
  bool aht;
  bool valid;
  std::int32_t band_begin;
  std::int32_t band_end;
};

template <typename Mask>
void prepare_mask(const foundations_detail::BitAllocationKernels& kernels, std::span<const std::uint8_t> exponents,
                  SampleRate rate, const BitAllocCodes& codes, const BitAllocRegion& region,
                  const std::int32_t* bands, Mask& out) noexcept;
void group_bins(std::span<const std::uint8_t> exponents, BitAllocMask& out) noexcept;

// bit_allocation_from_mask for a mask that prepare_mask made from
// `exp`, so that every PSD is 3072 - 128 e: the bap address
// (3072 - 128 e - level) >> 5 is then a - 4 e with a = (3072 - level) >> 5,
// one small value per band, spread over the band's bins first.
void baps_from_exponents(const foundations_detail::BitAllocationKernels& kernels, const MaskCurve& m,
                         const std::uint8_t* exp, int csnroffst, int fsnroffst, std::span<std::uint8_t> baps) noexcept {
  const auto& table = m.aht ? foundations_detail::kHeBapTab : foundations_detail::kBapTab;
  alignas(32) std::int16_t address_base[foundations_detail::kAddressBaseRoom];
  kernels.address_bases(m.mask.data(), snr_offset(csnroffst, fsnroffst), m.floor, address_base);
  kernels.baps_from_addresses(address_base, exp, m.start, m.end, table.data(), baps.data());
}

}  // namespace

int fast_gain(int code) noexcept { return entry(foundations_detail::kFastGain, code); }

int slow_gain(int code) noexcept { return entry(foundations_detail::kSlowGain, code); }

int rate_adaptive_fgaincod(int bitrate_kbps, int channels) noexcept {
  const std::int64_t c = 128 - std::int64_t{bitrate_kbps} / std::max(channels, 1);
  const std::int64_t d = 7 * c;
  if (d < -134) return 0;
  return static_cast<int>(std::min<std::int64_t>((d + 45) / 90, 7));
}

int bin_to_band(int bin) noexcept { return entry(foundations_detail::kMaskTab, bin); }

std::array<std::int32_t, 50> band_psd(std::span<const std::int32_t> psd, int start, int end) noexcept {
  std::array<std::int32_t, 50> bndpsd{};
  // Bins past the PSD span or past the last band are not there to integrate.
  end = static_cast<int>(std::min<std::int64_t>({std::int64_t{end}, static_cast<std::int64_t>(psd.size()), kBins}));
  if (start < 0 || start >= end) return bndpsd;
  foundations_detail::integrate_bands<true>(psd.data(), start, end, bndpsd.data());
  return bndpsd;
}

void compute_bit_allocation(std::span<const std::uint8_t> exponents, SampleRate rate, const BitAllocCodes& codes,
                            int csnroffst, int fsnroffst, std::span<std::uint8_t> baps,
                            const BitAllocRegion& region) noexcept {
  compute_bit_allocation_with_mask(exponents, rate, codes, csnroffst, fsnroffst, baps, region, nullptr);
}

void compute_bit_allocation_with_mask(std::span<const std::uint8_t> exponents, SampleRate rate,
                                      const BitAllocCodes& codes, int csnroffst, int fsnroffst,
                                      std::span<std::uint8_t> baps, const BitAllocRegion& region,
                                      std::int32_t* mask_out) noexcept {
  if (region.zero || baps.size() < exponents.size()) {
    clear(baps, mask_out);
    return;
  }
  const foundations_detail::BitAllocationKernels& kernels = foundations_detail::bit_allocation_kernels();
  MaskCurve m;
  prepare_mask(kernels, exponents, rate, codes, region, nullptr, m);
  if (!m.valid) {
    clear(baps, mask_out);
    return;
  }
  if (mask_out != nullptr) std::copy(m.mask.begin(), m.mask.end(), mask_out);
  baps_from_exponents(kernels, m, exponents.data(), csnroffst, fsnroffst, baps);
}

void prepare_bit_allocation(std::span<const std::uint8_t> exponents, SampleRate rate, const BitAllocCodes& codes,
                            const BitAllocRegion& region, BitAllocMask& out) noexcept {
  prepare_mask(foundations_detail::bit_allocation_kernels(), exponents, rate, codes, region, nullptr, out);
  if (out.valid) group_bins(exponents, out);
}

namespace foundations_detail {

void exponent_bands(std::span<const std::uint8_t> exponents, int start, ExponentBands& out) noexcept {
  out.bndpsd.fill(0);
  const int n = static_cast<int>(std::min<std::size_t>(exponents.size(), kBins + 1));
  if (n == 0 || n > kBins || start < 0 || start >= n) return;
  std::int32_t psd[kBins];
  const bool in_range = bit_allocation_kernels().exponent_psd(exponents.data(), start, n, psd);
  integrate_exponents(in_range, psd, start, n, out.bndpsd.data());
}

void prepare_bit_allocation(std::span<const std::uint8_t> exponents, SampleRate rate, const BitAllocCodes& codes,
                            const BitAllocRegion& region, const ExponentBands& bands, BitAllocMask& out) noexcept {
  prepare_mask(bit_allocation_kernels(), exponents, rate, codes, region, bands.bndpsd.data(), out);
  if (out.valid) group_bins(exponents, out);
}

}  // namespace foundations_detail

namespace {

// `bands`, when not null, holds the band PSD of the exponents (from
// exponent_bands), which then need not be integrated again.
template <typename Mask>
void prepare_mask(const foundations_detail::BitAllocationKernels& kernels, std::span<const std::uint8_t> exponents,
                  SampleRate rate, const BitAllocCodes& codes, const BitAllocRegion& region,
                  const std::int32_t* bands, Mask& out) noexcept {
  const int n = static_cast<int>(std::min<std::size_t>(exponents.size(), kBins + 1));
  const int start = region.start;
  out.valid = false;
  if (n == 0 || n > kBins || start < 0 || start >= n) return;

  const Params p{
      entry(foundations_detail::kSlowDecay, codes.sdcycod), entry(foundations_detail::kFastDecay, codes.fdcycod),
      entry(foundations_detail::kSlowGain, codes.sgaincod), entry(foundations_detail::kDbPerBit, codes.dbpbcod),
      entry(foundations_detail::kFloor, codes.floorcod),    entry(foundations_detail::kFastGain, codes.fgaincod),
  };

  // Exponents to PSD; only bins start..n-1 are read below.
  std::int32_t* psd = out.psd.data();
  const bool in_range = kernels.exponent_psd(exponents.data(), start, n, psd);

  const int bndstrt = foundations_detail::kMaskTab[static_cast<std::size_t>(start)];
  const int bndend = foundations_detail::kMaskTab[static_cast<std::size_t>(n - 1)] + 1;
  // The integration writes bands bndstrt..bndend-1; the excitation reads
  // the bands around them as zeros, which only those bands are given:
  // clearing whole arrays here costs more than the rest of the set-up.
  std::int32_t integrated[kBands];
  const std::int32_t* bndpsd = bands;
  if (bndpsd == nullptr) {
    std::fill(integrated, integrated + bndstrt, 0);
    std::fill(integrated + bndend, integrated + kBands, 0);
    integrate_exponents(in_range, psd, start, n, integrated);
    bndpsd = integrated;
  }

  // Every band the mask reads below is written by the excitation.
  std::int32_t excite[kBands];
  if (region.coupling) {
    coupling_excitation(bndpsd, bndstrt, bndend, p, region, excite);
  } else {
    fbw_excitation(bndpsd, bndend, p, excite);
  }

  std::int32_t* mask = out.mask.data();
  std::fill(mask, mask + bndstrt, 0);
  std::fill(mask + bndend, mask + kBands, 0);
  const auto& hth = foundations_detail::hearing_threshold(rate);
  for (int b = bndstrt; b < bndend; ++b) {
    // The knee's lift without a branch: the comparison goes either way
    // from band to band, which a branch would mispredict.
    const std::int32_t e = excite[b] + (std::max(p.dbknee - bndpsd[b], 0) >> 2);
    mask[b] = std::max(e, hth[static_cast<std::size_t>(b)]);
  }
  apply_delta(region.delta, bndstrt, mask);

  out.band_begin = bndstrt;
  out.band_end = bndend;

  out.start = start;
  out.end = n;
  out.floor = p.floor;
  out.aht = region.aht;
  out.valid = true;
}

// The bins grouped by band and PSD, for weighted_bap_sum; only the rate
// controls need them.
void group_bins(std::span<const std::uint8_t> exponents, BitAllocMask& out) noexcept {
  const std::uint8_t* exp = exponents.data();
  const std::int32_t* psd = out.psd.data();
  const int start = out.start;
  const int n = out.end;
  const int bndstrt = out.band_begin;
  const int bndend = out.band_end;
  // Groups of equal PSD within each band. `seen` maps an exponent to its
  // group in the current band: band j + 1 in the high byte, the group's
  // place within the band in the low byte.
  std::array<std::uint16_t, 256> seen{};
  int groups = 0;
  for (int j = bndstrt; j < bndend; ++j) {
    const int first = groups;
    const int lo = std::max(start, int{foundations_detail::kBandStart[static_cast<std::size_t>(j)]});
    const int hi = std::min(n, foundations_detail::kBandStart[static_cast<std::size_t>(j)] + foundations_detail::kBandSize[static_cast<std::size_t>(j)]);
    const auto stamp = static_cast<std::uint16_t>((j + 1) << 8);
    for (int k = lo; k < hi; ++k) {
      std::uint16_t& mark = seen[exp[k]];
      int g = first + (mark & 0xFF);
      if ((mark & 0xFF00) != stamp) {
        g = groups++;
        mark = static_cast<std::uint16_t>(stamp | (g - first));
        out.group_band[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(j);
        out.group_psd[static_cast<std::size_t>(g)] = static_cast<std::int16_t>(psd[k]);
        out.group_bins[static_cast<std::size_t>(g)] = 0;
      }
      ++out.group_bins[static_cast<std::size_t>(g)];
    }
  }
  out.groups = groups;
}

}  // namespace

namespace {

// The level of every band of the mask at snroffset, band by band.
void band_levels(const BitAllocMask& m, std::int64_t snroffset, std::int32_t (&level)[50]) noexcept {
  for (int j = m.band_begin; j < m.band_end; ++j) level[j] = band_level(m, j, snroffset);
}

}  // namespace

void bit_allocation_from_mask(const BitAllocMask& m, int csnroffst, int fsnroffst,
                              std::span<std::uint8_t> baps) noexcept {
  if (!m.valid || baps.size() < static_cast<std::size_t>(m.end)) {
    std::fill(baps.begin(), baps.end(), std::uint8_t{0});
    return;
  }
  std::int32_t level[50];
  band_levels(m, snr_offset(csnroffst, fsnroffst), level);
  const auto& table = m.aht ? foundations_detail::kHeBapTab : foundations_detail::kBapTab;
  for (int bin = m.start; bin < m.end; ++bin) {
    baps[static_cast<std::size_t>(bin)] =
        table[bap_address(m.psd[static_cast<std::size_t>(bin)], level[foundations_detail::kMaskTab[static_cast<std::size_t>(bin)]])];
  }
}

namespace {

// The floors of the floor table, lowest and highest.
constexpr std::int32_t kLowestFloor = -2048;
constexpr std::int32_t kHighestFloor = 752;
// Every (psd - level) >> 5 that a group's PSD (any 16-bit value) and a band
// level (a floor of the table plus 0..0x1FE0) can give.
constexpr int kLowestAddress = (-32768 - (0x1FE0 + kHighestFloor)) >> 5;
constexpr int kHighestAddress = (32767 - kLowestFloor) >> 5;

// The bap of each such address, clamped to the table as bap_address clamps
// it, from kLowestAddress up: the count over the groups looks a bap up with
// no clamp.
using ClampedBaps = std::array<std::uint8_t, kHighestAddress - kLowestAddress + 1>;

const ClampedBaps& clamped_baps(bool aht) noexcept {
  static const std::array<ClampedBaps, 2> tables = [] {
    std::array<ClampedBaps, 2> t{};
    for (int a = kLowestAddress; a <= kHighestAddress; ++a) {
      const auto at = static_cast<std::size_t>(a - kLowestAddress);
      const auto clamped = static_cast<std::size_t>(std::clamp(a, 0, 63));
      t[0][at] = foundations_detail::kBapTab[clamped];
      t[1][at] = foundations_detail::kHeBapTab[clamped];
    }
    return t;
  }();
  return tables[aht ? 1 : 0];
}

}  // namespace

std::uint64_t weighted_bap_sum(const BitAllocMask& m, int csnroffst, int fsnroffst,
                               std::span<const std::uint64_t> weights) noexcept {
  if (!m.valid || weights.size() < 20) return 0;
  std::int32_t level[50];
  std::uint64_t sum = 0;
  if (m.floor < kLowestFloor || m.floor > kHighestFloor) {
    // No floor of the table: addresses clamped one by one.
    band_levels(m, snr_offset(csnroffst, fsnroffst), level);
    const auto& table = m.aht ? foundations_detail::kHeBapTab : foundations_detail::kBapTab;
    for (int g = 0; g < m.groups; ++g) {
      const auto k = static_cast<std::size_t>(g);
      sum += weights[table[bap_address(m.group_psd[k], level[m.group_band[k]])]] * m.group_bins[k];
    }
    return sum;
  }
  // Levels lowered by 32 kLowestAddress: (psd - level) >> 5 then counts
  // from kLowestAddress as 0, a multiple of 32 changing nothing else.
  const std::int64_t snroffset = snr_offset(csnroffst, fsnroffst);
  for (int j = m.band_begin; j < m.band_end; ++j) level[j] = band_level(m, j, snroffset) + 32 * kLowestAddress;
  const std::uint8_t* table = clamped_baps(m.aht).data();
  for (int g = 0; g < m.groups; ++g) {
    const auto k = static_cast<std::size_t>(g);
    const auto address = static_cast<std::size_t>((std::int32_t{m.group_psd[k]} - level[m.group_band[k]]) >> 5);
    sum += weights[table[address]] * m.group_bins[k];
  }
  return sum;
}

}  // namespace ac3
