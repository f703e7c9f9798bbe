// Reading the joint object coding payload: absent objects, per-object band
// configurations and quantisers, one or two data points, dense and sparse
// coefficient data, five- and seven-channel downmix configurations.
#include <cmath>

#include "kestrune/ac3/bits.hpp"
#include "kestrune/oba/joc_bands.hpp"
#include "kestrune/oba/joc_payload.hpp"
#include "objects/joc_code_reader.hpp"
#include "objects/joc_quantizer_internal.hpp"

namespace ac3::oba::joc {
namespace {

// Bed channel count for each dmx_config_idx from 0 to 4; larger indices are refused right after
// the read.
constexpr std::array<int, 5> kBedChannelsOfDmxConfig{5, 7, 7, 5, 7};

// The index the sparse coefficient differences count from.
std::int32_t sparse_start(bool fine) noexcept { return fine ? 100 : 50; }

int bands_of(const ObjectInfo& info) noexcept {
  return kBandCounts[static_cast<std::size_t>(info.num_bands_idx)];
}

// One data point of dense coefficients into `out` (channels x bands).
bool read_dense(BitReader& r, const ObjectInfo& info, int channels, std::span<double> out) {
  const int bands = bands_of(info);
  const detail::Quantiser& quant = detail::quantiser(info.fine_quant);
  const detail::Book book = detail::coefficient_book(false, info.fine_quant);
  for (int c = 0; c < channels; ++c) {
    std::int32_t q = quant.zero;
    for (int b = 0; b < bands; ++b) {
      const std::optional<int> d = detail::read_code(r, book);
      if (!d) return false;
      q = (q + *d) % quant.count;
      out[static_cast<std::size_t>(c * bands + b)] = dequantize(q, info.fine_quant);
    }
  }
  return true;
}

// One data point of sparse coefficients: one bed channel per band. The
// channel of band b is the channel of band b - 1 plus the coded difference,
// modulo the channel count; band 0's channel is sent as it is.
bool read_sparse(BitReader& r, const ObjectInfo& info, int channels, std::span<double> out) {
  const int bands = bands_of(info);
  const std::int32_t range = detail::quantiser(info.fine_quant).count;
  const std::int32_t start_index = sparse_start(info.fine_quant);
  std::array<int, 23> channel{};
  channel[0] = static_cast<int>(r.read(3));
  // Three bits can name a channel beyond the count, such as 6 of 5; that data point is refused.
  if (channel[0] >= channels) return false;
  for (int b = 1; b < bands; ++b) {
    const std::optional<int> diff = detail::read_code(r, detail::channel_book(channels));
    if (!diff) return false;
    channel[static_cast<std::size_t>(b)] = (channel[static_cast<std::size_t>(b - 1)] + *diff) % channels;
  }
  // Coefficients of channels a band does not carry keep the dequantised start index, which in the
  // coarse case is 50 - 48 = 2 steps, not 0.
  const double start = dequantize(start_index, info.fine_quant);
  for (double& v : out) v = start;
  const detail::Book book = detail::coefficient_book(true, info.fine_quant);
  std::int32_t q = start_index;
  for (int b = 0; b < bands; ++b) {
    const std::optional<int> d = detail::read_code(r, book);
    if (!d) return false;
    const int ch = channel[static_cast<std::size_t>(b)];
    // A band continues the previous band's index only when it carries the same channel; otherwise
    // its difference counts from start_index again, so channels 0, 0, 2 chain bands 0 and 1 but
    // restart at band 2.
    const bool same = b > 0 && ch == channel[static_cast<std::size_t>(b - 1)];
    q = ((same ? q : start_index) + *d) % range;
    out[static_cast<std::size_t>(ch * bands + b)] = dequantize(q, info.fine_quant);
  }
  return true;
}

}  // namespace

std::optional<FrameParameters> parse_payload(std::span<const std::uint8_t> data) {
  BitReader r(data);
  FrameParameters p;
  p.dmx_config_idx = static_cast<std::int32_t>(r.read(3));
  if (p.dmx_config_idx >= static_cast<std::int32_t>(kBedChannelsOfDmxConfig.size())) return std::nullopt;
  // Six bits plus one give 1 to 64 objects, so after this check objects is never empty.
  p.num_objects = static_cast<std::int32_t>(r.read(6)) + 1;
  if (p.num_objects > kMaxObjects) return std::nullopt;
  if (r.read(3) != 0) return std::nullopt;  // ext_config_idx
  p.num_bed_channels = kBedChannelsOfDmxConfig[static_cast<std::size_t>(p.dmx_config_idx)];
  const std::uint32_t clipgain_x = r.read(3);
  const std::uint32_t clipgain_y = r.read(5);
  // Clip gain is (1 + y / 32) * 2^x: x = 1 and y = 16 give 1.5 * 2 = 3.
  p.clip_gain = (1.0 + clipgain_y / 32.0) * std::ldexp(1.0, static_cast<int>(clipgain_x));
  p.sequence = r.read(10);

  p.objects.resize(static_cast<std::size_t>(p.num_objects));
  std::size_t coefficients = 0;
  for (ObjectInfo& info : p.objects) {
    info.present = r.read(1) != 0;
    if (!info.present) {
      // An absent object has no data points and takes no room in the matrix.
      info.num_dpoints = 0;
      continue;
    }
    info.num_bands_idx = static_cast<std::int32_t>(r.read(3));
    info.sparse = r.read(1) != 0;
    info.fine_quant = r.read(1) != 0;
    info.slope = r.read(1) != 0;
    info.num_dpoints = static_cast<std::int32_t>(r.read(1)) + 1;
    if (info.slope) {
      // Offsets are stored plus one, 1 to 32; the second is read only for two data points.
      info.dpoint_offset[0] = static_cast<std::int32_t>(r.read(5)) + 1;
      if (info.num_dpoints == 2) info.dpoint_offset[1] = static_cast<std::int32_t>(r.read(5)) + 1;
    }
    // Each data point adds one block of bed channels x bands coefficients.
    coefficients += static_cast<std::size_t>(info.num_dpoints * p.num_bed_channels * bands_of(info));
  }
  // All configurations are read and checked before the matrix is allocated.
  if (r.overrun()) return std::nullopt;

  p.matrix.assign(coefficients, 0.0);
  std::size_t at = 0;
  for (const ObjectInfo& info : p.objects) {
    if (!info.present) continue;
    const auto per_point = static_cast<std::size_t>(p.num_bed_channels * bands_of(info));
    for (int point = 0; point < info.num_dpoints; ++point) {
      // Blocks follow object order, each object's data points one after another, the layout
      // frame_layout rebuilds.
      const std::span<double> out(p.matrix.data() + at, per_point);
      const bool ok = info.sparse ? read_sparse(r, info, p.num_bed_channels, out)
                                  : read_dense(r, info, p.num_bed_channels, out);
      if (!ok) return std::nullopt;
      at += per_point;
    }
  }

  const std::uint64_t end = r.size() * 8;
  // The overrun test comes first so the subtraction cannot wrap; after it at most 7 padding bits
  // may remain, as pad_to_byte leaves.
  if (r.overrun() || end - r.position() > 7) return std::nullopt;
  const ObjectInfo& first = p.objects.front();
  // The frame-wide band index and quantiser come from the first object, or index 4 and the coarse
  // quantiser when it is absent.
  p.num_bands_idx = first.present ? first.num_bands_idx : 4;
  p.fine_quant = first.present && first.fine_quant;
  return p;
}

}  // namespace ac3::oba::joc
