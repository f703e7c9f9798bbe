// Time-frequency transforms of AC-3 and E-AC-3 (A/52 section 7.9 and the
// matching encoder transforms): the Kaiser-Bessel-derived window, the forward
// MDCT of a long block or of the two short blocks of a switched block, the
// windowed inverse transforms, and a normalised 512-point complex DFT.
//
// Every function is stateless and allocation-free, works on fixed-size spans
// of doubles, and gives the same bits on every x86-64 processor and SIMD tier.
// Outputs must not overlap the inputs, except that apply_analysis_window may
// work in place.
#pragma once

#include <array>
#include <span>

namespace ac3 {

// The A/52 transform window (Kaiser-Bessel-derived, alpha = 5, N = 512),
// all 512 values: w[511 - n] == w[n] and w[n]^2 + w[n + 256]^2 == 1.
extern const std::array<double, 512> kbd_window;

// out[n] = in[n] * kbd_window[n].
void apply_analysis_window(std::span<const double, 512> in, std::span<double, 512> out) noexcept;

// Forward transforms of a windowed block. `fast` selects the FFT evaluation;
// false evaluates the defining sums directly (the reference, O(N^2)).
//   mdct512_forward:        X[k] = -(1/256) sum_n x[n] cos(2pi/2048 (2n+1)(2k+1) + pi/4 (2k+1))
//   mdct256_forward_first:  X[k] = -(1/128) sum_n x[n] cos(2pi/1024 (2n+1)(2k+1)),
//                           x being samples 0..255 of the windowed block
//   mdct256_forward_second: X[k] = -(1/128) sum_n x[n] cos(2pi/1024 (2n+1)(2k+1) + pi/2 (2k+1)),
//                           x being samples 256..511
// A switched block interleaves the short results as X[2k] = first[k],
// X[2k+1] = second[k], the coefficient order of A/52 7.9.4.2.
void mdct512_forward(std::span<const double, 512> in, std::span<double, 256> out, bool fast) noexcept;
void mdct256_forward_first(std::span<const double, 256> in, std::span<double, 128> out, bool fast) noexcept;
void mdct256_forward_second(std::span<const double, 256> in, std::span<double, 128> out, bool fast) noexcept;

// Four mdct512_forward calls with fast = true, bit for bit.
void mdct512_forward_batch4(std::span<const double, 512> in0, std::span<const double, 512> in1,
                            std::span<const double, 512> in2, std::span<const double, 512> in3,
                            std::span<double, 256> out0, std::span<double, 256> out1,
                            std::span<double, 256> out2, std::span<double, 256> out3) noexcept;

// Inverse transforms (A/52 7.9.4.1 and 7.9.4.2) of 256 coefficients in
// stream order into 512 windowed time samples. Neither adds the previous
// block's overlap nor applies the factor 2: the caller keeps a 256-sample
// delay line and forms pcm[n] = 2 * (x[n] + delay[n]), then delay[n] = x[256 + n].
void imdct512_windowed(std::span<const double, 256> in, std::span<double, 512> out, bool fast) noexcept;
void imdct256_pair_windowed(std::span<const double, 256> in, std::span<double, 512> out, bool fast) noexcept;

// Four imdct512_windowed calls with fast = true, bit for bit.
void imdct512_windowed_batch4(std::span<const double, 256> in0, std::span<const double, 256> in1,
                              std::span<const double, 256> in2, std::span<const double, 256> in3,
                              std::span<double, 512> out0, std::span<double, 512> out1,
                              std::span<double, 512> out2, std::span<double, 512> out3) noexcept;

// X[k] = (1/512) sum_n (re_in[n] + i im_in[n]) e^(-2 pi i n k / 512), written
// to re_out and im_out, which must be distinct from the inputs.
void dft512(std::span<const double, 512> re_in, std::span<const double, 512> im_in,
            std::span<double, 512> re_out, std::span<double, 512> im_out) noexcept;

}  // namespace ac3
