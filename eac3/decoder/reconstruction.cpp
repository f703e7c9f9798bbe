// The second pass over a syncframe's audio blocks, once all are parsed:
// enhanced coupling (which needs the neighbouring blocks' coupling
// spectra), spectral extension, rematrixing, dynamic range, and the inverse
// transform with overlap-add.
#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "eac3/decoder/block_syntax.hpp"

namespace ac3::eac3_decoder_detail {

namespace {

// A static all-zero coefficient block, returned by reference. It stands in for a neighbour
// spectrum when the adjacent block is outside the frame or does not use enhanced coupling.
const decoding::BlockCoefficients& zeros() {
  static const decoding::BlockCoefficients none{};
  return none;
}

bool uses_ecpl(const BlockRecord& record) noexcept { return record.coupling.inuse && record.coupling.enhanced; }

// Builds the coupling channel's spectrum from this block and its neighbours' coupling-slot
// coefficients into ecpl_re and ecpl_im. For each coupled channel it then derives per-bin
// amplitudes and angles from that channel's band parameters. These produce the channel's
// coefficients between strtmant and endmant.
void enhanced_coupling(SynthesisContext& c, int b) {
  BlockRecord& record = c.records[static_cast<std::size_t>(b)];
  const CouplingState& cpl = record.coupling;
  const auto& previous = b > 0 && uses_ecpl(c.records[static_cast<std::size_t>(b - 1)])
                             ? c.records[static_cast<std::size_t>(b - 1)].coefficients[kCplSlot]
                             : zeros();
  const auto& next = b + 1 < c.blocks && uses_ecpl(c.records[static_cast<std::size_t>(b + 1)])
                         ? c.records[static_cast<std::size_t>(b + 1)].coefficients[kCplSlot]
                         : zeros();
  eac3::ecpl_channel_spectrum(previous, record.coefficients[kCplSlot], next, c.ecpl_re, c.ecpl_im,
                              c.config.fast_imdct);
  // This is the bin count in the coupling range. For example, strtmant 37 and endmant 253 give 216
  // bins, which fit the 256-entry scratch arrays below.
  const int bins = cpl.endmant - cpl.strtmant;
  const auto bands = static_cast<std::size_t>(cpl.ecpl_bands.count);
  std::array<double, 256> amplitudes{};
  std::array<double, 256> angles{};
  const std::span<const bool> flags(cpl.ecplbndstrc);
  for (int ch = 0; ch < c.nfchans; ++ch) {
    if (!cpl.chincpl[ch]) continue;
    // Only the first coupled channel is flagged, and this flag is passed to both the amplitude and
    // the angle derivation.
    const bool first = ch == record.first_coupled_channel;
    const auto amp = std::span<const int>(cpl.ecplamp[ch]).first(bands);
    const auto angle = std::span<const int>(cpl.ecplangle[ch]).first(bands);
    const auto chaos = std::span<const int>(cpl.ecplchaos[ch]).first(bands);
    const auto a = std::span<double>(amplitudes).first(static_cast<std::size_t>(bins));
    const auto g = std::span<double>(angles).first(static_cast<std::size_t>(bins));
    eac3::ecpl_amplitudes(amp, chaos, cpl.ecpltrans[ch], first, cpl.ecpl_begin, cpl.ecpl_end, flags, a);
    // Angles draw from c.ecpl_noise in channel order. The pipeline reseeds that generator for
    // every syncframe, so the same frame gives the same angles.
    eac3::ecpl_angles(ch, angle, chaos, cpl.ecpltrans[ch], first, cpl.ecpl_begin, cpl.ecpl_end, flags, c.ecpl_noise, g,
                      cpl.angle_interpolation);
    eac3::ecpl_channel_coefficients(c.ecpl_re, c.ecpl_im, a, g, cpl.strtmant, cpl.endmant, record.coefficients[ch]);
  }
}

// Fills each extension band by copying coefficients upward from copy_start and restarting at
// copy_start whenever the source would reach begin. It keeps each band's RMS, applies the notch at
// wrap points, and then mixes in scaled noise.
void spectral_extension(SynthesisContext& c, BlockRecord& record) {
  const SpxState& spx = record.spx;
  const int copy = spx.copy_start;
  const int begin = spx.begin;
  const int end = spx.end;
  for (int ch = 0; ch < c.nfchans; ++ch) {
    if (!spx.chinspx[ch]) continue;
    decoding::BlockCoefficients& x = record.coefficients[ch];
    std::array<bool, eac3::kMaxBands> wrapped{};
    std::array<double, eac3::kMaxBands> rms{};
    int source = copy;
    for (int i = 0; i < spx.bands.count; ++i) {
      const int start = spx.bands.start[i];
      const int width = spx.bands.width[i];
      // A band that would not fit below begin restarts the source at copy and is marked wrapped
      // for the notch. For example, copy 25, begin 97, source 85 and width 16 gives 97 < 101, so
      // the band starts again from bin 25.
      if (begin < source + width) {
        wrapped[i] = true;
        source = copy;
      }
      double energy = 0.0;
      for (int k = start; k < start + width; ++k) {
        // This guards a band wider than begin - copy, which must wrap mid-band as well.
        if (source >= begin) source = copy;
        const double v = x[source++];
        x[k] = v;
        energy += v * v;
      }
      rms[i] = std::sqrt(energy / width);
    }
    eac3::spx_apply_notch(std::span<double>(x).subspan(static_cast<std::size_t>(begin),
                                                       static_cast<std::size_t>(end - begin)),
                          begin, spx.bands, wrapped, c.frame.spxattencod[ch]);
    for (int i = 0; i < spx.bands.count; ++i) {
      const int start = spx.bands.start[i];
      const int width = spx.bands.width[i];
      // r is the band's noise share. Noise is scaled by band RMS times sqrt(r) and the copied
      // signal by sqrt(1 - r); the sum is then scaled by the coordinate times 32.
      const double r = eac3::spx_noise_ratio(start, width, end, spx.blend[ch]);
      const double noise_scale = rms[i] * std::sqrt(r);
      const double signal_scale = std::sqrt(1.0 - r);
      const double coordinate = 32.0 * spx.coordinates[ch][i];
      for (int k = start; k < start + width; ++k) {
        // The generator advances once per bin in band and channel order, starting from the seed
        // the pipeline sets per syncframe.
        x[k] = (c.spx_noise.next() * noise_scale + x[k] * signal_scale) * coordinate;
      }
    }
  }
}

// Undoes sum and difference coding in up to four fixed bands covering bins 13 to 252. Each band is
// cut at the smaller of the two channels' end bins. For example, ends 200 and 180 limit the last
// band to bins 61..179.
void rematrix(BlockRecord& record) {
  constexpr std::array<std::array<int, 2>, 4> kBands{{{13, 25}, {25, 37}, {37, 61}, {61, 253}}};
  const int limit = std::min(record.end[0], record.end[1]);
  decoding::BlockCoefficients& left = record.coefficients[0];
  decoding::BlockCoefficients& right = record.coefficients[1];
  for (std::size_t band = 0; band < 4; ++band) {
    if (!record.rematflg[band]) continue;
    const int last = std::min(kBands[band][1], limit);
    for (int k = kBands[band][0]; k < last; ++k) {
      const double l = left[k];
      const double r = right[k];
      left[k] = l + r;
      right[k] = l - r;
    }
  }
}

void dynamic_range(SynthesisContext& c, BlockRecord& record, int b) {
  const DecoderConfig& cfg = c.config;
  const DecodedSubstream& s = c.result;
  const auto bi = static_cast<std::size_t>(b);
  for (int ch = 0; ch < c.channels; ++ch) {
    const bool second = s.acmod == Acmod::kDualMono && ch == 1;
    // In dual mono, channel 1 takes its gain from dynrng2 and compr2; every other channel uses
    // dynrng and compr.
    const double gain = second ? decoding::drc_gain(s.dynrng2[bi], s.compr2, cfg.drc_scale, cfg.heavy_compression)
                               : decoding::drc_gain(s.dynrng[bi], s.compr, cfg.drc_scale, cfg.heavy_compression);
    // A unity gain skips the multiply loop and leaves the coefficients unchanged.
    if (gain == 1.0) continue;
    for (double& v : record.coefficients[ch]) v *= gain;
  }
}

}  // namespace

// Runs each block in order through enhanced coupling, spectral extension, rematrixing (2/0 only),
// dynamic range and the inverse transform. This second pass starts only after every block is
// parsed, because enhanced coupling reads block b+1's coupling spectrum.
void synthesise_frame(SynthesisContext& c) {
  for (int b = 0; b < c.blocks; ++b) {
    BlockRecord& record = c.records[static_cast<std::size_t>(b)];
    if (uses_ecpl(record)) enhanced_coupling(c, b);
    if (record.spx.inuse) spectral_extension(c, record);
    if (c.result.acmod == Acmod::k2_0) rematrix(record);
    dynamic_range(c, record, b);
    decoding::SynthesisBlock input;
    input.channels = c.channels;
    for (int ch = 0; ch < c.channels; ++ch) input.coef[ch] = &record.coefficients[ch];
    input.short_blocks = record.short_blocks;
    // Only the last block writes into c.keep, the concealment buffer, when one is given.
    decoding::synthesise_block(c.synthesis, input, c.config.fast_imdct, b, c.pcm,
                               b == c.blocks - 1 ? c.keep : nullptr);
  }
}

}  // namespace ac3::eac3_decoder_detail
