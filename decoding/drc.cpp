// The gain of a block's dynrng or compr word, applied to the coefficients
// before the inverse transform, the DRC settings a compression mode fixes,
// and the DRC settings a decoder refuses.
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "decoding/core.hpp"
#include "kestrune/ac3/decoder_records.hpp"

namespace ac3::decoding {

namespace {

// The top `bits` bits of a word as a two's-complement integer.
int signed_top(std::uint8_t word, int bits) noexcept {
  const int x = word >> (8 - bits);
  return x >= (1 << (bits - 1)) ? x - (1 << bits) : x;
}

}  // namespace

double drc_gain(std::uint8_t dynrng, std::optional<std::uint8_t> compr, double drc_scale,
                bool heavy_compression) noexcept {
  if (heavy_compression && compr) {
    // compr: 2^(X + 1) (16 + Y) / 32, applied in full.
    return std::ldexp((16.0 + (*compr & 0x0F)) / 32.0, signed_top(*compr, 4) + 1);
  }
  if (drc_scale == 0.0 || dynrng == 0) return 1.0;
  // dynrng: 2^(X + 1) (32 + Y) / 64, scaled in dB by the configuration.
  const double gain = std::ldexp((32.0 + (dynrng & 0x1F)) / 64.0, signed_top(dynrng, 3) + 1);
  return drc_scale == 1.0 ? gain : std::pow(gain, drc_scale);
}

DecoderConfig normalised(const DecoderConfig& config) {
  if (auto refusal = decoder_config_refusal(config)) throw std::invalid_argument(*refusal);
  DecoderConfig c = config;
  switch (config.output.compression) {
    case CompressionMode::kLine:
      c.drc_scale = 1.0;
      c.heavy_compression = false;
      break;
    case CompressionMode::kRf:
      c.drc_scale = 1.0;
      c.heavy_compression = true;
      break;
    default: break;
  }
  return c;
}

}  // namespace ac3::decoding

namespace ac3 {

std::optional<std::string> decoder_config_refusal(const DecoderConfig& config) {
  // A dynrng word's gain is at most 24.08 dB either way; scaled past about
  // 31 times it could carry a full-scale sample past the float range
  // (infinities) or under its smallest normal value (silence), as a scale
  // that is not a number turns every sample to NaN. 30 keeps a margin. Checked even where a compression mode
  // replaces it: either way it is a mistake in the caller's settings.
  constexpr double kLargestScale = 30.0;
  const double s = config.drc_scale;
  if (std::isfinite(s) && std::fabs(s) <= kLargestScale) return std::nullopt;
  // The shortest text that reads back as the refused value, so that it never
  // shows as a scale that is taken (30.0000001 is not "30").
  std::string value = "nan";
  if (!std::isnan(s)) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, s);
    value.assign(text, written.ptr);
  }
  return "drc_scale must be a finite number from -30 to 30, not " + value;
}

}  // namespace ac3
