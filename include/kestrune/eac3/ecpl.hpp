// Enhanced-coupling kernels (A/52 Annex E) shared by the decoder and by the
// encoder's analysis and local reconstruction: band grouping, the
// amplitude, angle and chaos codes, the complex spectrum of a channel, the
// per-bin amplitudes and angles, the noise sources and the synthesis of
// MDCT coefficients from the coupling channel.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestrune/eac3/spx.hpp"

namespace ac3::eac3 {

// Enhanced-coupling sub-band edges in transform bins: sub-band k (0..21)
// covers bins edge[k] up to edge[k + 1].
inline constexpr std::array<std::int32_t, 23> kEcplSubbandEdges{
    13, 19, 25, 31, 37, 49, 61, 73, 85, 97, 109, 121,
    133, 145, 157, 169, 181, 193, 205, 217, 229, 241, 253};

// Bands over sub-bands first .. end - 1: flags[k] set (indexed by sub-band)
// joins sub-band k to the band before it. Returns count 0, for the caller
// to report a stream error, when `first` is outside 0..21, `end` is past 22
// or `flags` does not reach sub-band end - 1.
BandLayout ecpl_group_bands(int first, int end, std::span<const bool> flags) noexcept;

// Amplitude of ecplamp code 0..31 (1.0 down in steps of about 1.5 dB; 31 is
// 0). Any other code gives 0.
double decode_ecplamp(int code) noexcept;
// Nearest amplitude code; values not above 0 give 31.
int quantize_ecplamp(double amplitude) noexcept;
// Angle in units of pi to the 6-bit code of (code - 64 [code >= 32]) / 32.
int quantize_ecplangle(double angle) noexcept;
// Chaos value to the 3-bit code of -code / 7.
int quantize_ecplchaos(double chaos) noexcept;

// The complex spectrum at half-bin frequencies (k + 1/2) of the 512 time
// samples around the current block, rebuilt by the inverse transform from
// the previous, current and next blocks' MDCT coefficients and weighted by
// the transform window: re[k] + i im[k] = (1/512) sum_n w[n] d[n]
// e^(-2 pi i n (k + 1/2) / 512), k = 0..255. `fast` selects the inverse
// transform's FFT path. Uses per-thread scratch; allocates nothing.
void ecpl_channel_spectrum(std::span<const double, 256> previous,
                           std::span<const double, 256> current,
                           std::span<const double, 256> next, std::span<double, 256> re,
                           std::span<double, 256> im, bool fast) noexcept;

// Hashed noise in [-1, 1] for a seed and a bin: the same arguments always
// give the same value.
double ecpl_rand_notrans(int seed, int bin) noexcept;

// Xorshift noise in [-1, 1], one generator per decoder or encoder.
struct EcplNoise {
  std::uint32_t state = 0;
  double next() noexcept;
};

// Per-bin amplitudes of one channel over sub-bands first .. end - 1, from
// out[0] at the first sub-band's first bin: each band's amplitude code, with
// its chaos code lowering it unless `transient` or `without_angles` is set.
// `amplitudes` and `chaos` hold one code per band. Nothing is written when
// the sub-band range is invalid (see ecpl_group_bands) or a code span holds
// fewer codes than there are bands; bins past the end of `out` are skipped.
void ecpl_amplitudes(std::span<const int> amplitudes, std::span<const int> chaos, bool transient,
                     bool without_angles, int first, int end, std::span<const bool> flags,
                     std::span<double> out) noexcept;

// Per-bin angles (in units of pi, within [-1, 1]) of one channel: each
// band's angle, or with `interpolate` a piecewise-linear ramp between band
// centres that takes the short way round, plus the band's chaos times noise
// (`noise` drawn once per band when `transient`, else hashed per bin from
// `seed`). `without_angles` counts every angle and chaos value as 0. Bins
// past the end of `out` are skipped. Nothing is written, and `noise` does
// not move, when the sub-band range is invalid or a code span is short.
// Reuses a per-thread buffer that grows only for a longer output.
void ecpl_angles(int seed, std::span<const int> angles, std::span<const int> chaos, bool transient,
                 bool without_angles, int first, int end, std::span<const bool> flags,
                 EcplNoise& noise, std::span<double> out, bool interpolate);

// MDCT coefficients of bins first .. end - 1 synthesised from the coupling
// channel's complex spectrum (re, im) with per-bin amplitudes and angles
// indexed from 0 at `first`. Other bins of `out` are left as they are, and
// bins outside 0..255 or beyond the amplitude and angle spans are skipped.
void ecpl_channel_coefficients(std::span<const double, 256> re, std::span<const double, 256> im,
                               std::span<const double> amplitudes, std::span<const double> angles,
                               int first, int end, std::span<double, 256> out) noexcept;

}  // namespace ac3::eac3
