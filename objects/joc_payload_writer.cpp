// Writing the joint object coding payload in the encoder's form: every
// object present, dense coding, one data point per frame.
#include "kestrune/ac3/bits.hpp"
#include "kestrune/oba/joc_bands.hpp"
#include "kestrune/oba/joc_payload.hpp"
#include "objects/joc_code_reader.hpp"
#include "objects/joc_quantizer_internal.hpp"

namespace ac3::oba::joc {
namespace {

// dmx_config_idx 0, the one written, is the index the reader maps to 5 bed channels.
constexpr int kWrittenBedChannels = 5;

// Where each object's coefficients start in `matrix`, or nothing when the
// record does not fit the payload's form.
std::optional<std::vector<std::size_t>> block_starts(const FrameParameters& p, int bands) {
  std::vector<std::size_t> starts;
  starts.reserve(static_cast<std::size_t>(p.num_objects));
  const auto per_point = static_cast<std::size_t>(p.num_bed_channels) * static_cast<std::size_t>(bands);
  // Without per-object records every object has one data point and the blocks follow one another.
  if (p.objects.empty()) {
    for (int o = 0; o < p.num_objects; ++o) starts.push_back(static_cast<std::size_t>(o) * per_point);
    if (p.matrix.size() < static_cast<std::size_t>(p.num_objects) * per_point) return std::nullopt;
    return starts;
  }
  if (p.objects.size() != static_cast<std::size_t>(p.num_objects)) return std::nullopt;
  std::size_t start = 0;
  for (const ObjectInfo& info : p.objects) {
    // Every object must be present with the frame's band index, since the header writes that index
    // for all; a second data point is skipped over, as only point 0 is written.
    if (!info.present || info.num_bands_idx != p.num_bands_idx) return std::nullopt;
    if (info.num_dpoints < 1 || info.num_dpoints > 2) return std::nullopt;
    starts.push_back(start);
    start += static_cast<std::size_t>(info.num_dpoints) * per_point;
  }
  if (p.matrix.size() < start) return std::nullopt;
  return starts;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> build_payload(const FrameParameters& p) {
  if (p.num_objects < 1 || p.num_objects > kMaxObjects) return std::nullopt;
  if (p.num_bed_channels != kWrittenBedChannels) return std::nullopt;
  if (p.num_bands_idx < 0 || p.num_bands_idx >= kBandConfigurations) return std::nullopt;
  // The sequence must fit its 10 bits.
  if (p.sequence >= 1024) return std::nullopt;
  const int bands = kBandCounts[static_cast<std::size_t>(p.num_bands_idx)];
  const std::optional<std::vector<std::size_t>> starts = block_starts(p, bands);
  if (!starts) return std::nullopt;

  BitWriter w;
  w.put(0, 3);  // dmx_config_idx: 5 bed channels
  w.put(static_cast<std::uint32_t>(p.num_objects - 1), 6);
  w.put(0, 3);  // ext_config_idx
  w.put(0, 3);  // clipgain_x
  w.put(0, 5);  // clipgain_y
  w.put(p.sequence, 10);
  // Each object is written present, dense, without slope and with one data point, using the
  // frame's band index and quantiser.
  for (int o = 0; o < p.num_objects; ++o) {
    w.put(1, 1);  // present
    w.put(static_cast<std::uint32_t>(p.num_bands_idx), 3);
    w.put(0, 1);  // sparse
    w.put(p.fine_quant ? 1u : 0u, 1);
    w.put(0, 1);  // slope
    w.put(0, 1);  // one data point
  }

  const std::span<const CodeWord> book = coefficient_codebook(false, p.fine_quant);
  const detail::Quantiser& quant = detail::quantiser(p.fine_quant);
  const std::int32_t range = quant.count;
  const std::int32_t zero = quant.zero;
  for (int o = 0; o < p.num_objects; ++o) {
    const std::size_t block = (*starts)[static_cast<std::size_t>(o)];
    for (int c = 0; c < p.num_bed_channels; ++c) {
      // Each channel's difference chain starts again from the index of 0, as read_dense expects.
      std::int32_t previous = zero;
      const std::size_t run = block + static_cast<std::size_t>(c) * static_cast<std::size_t>(bands);
      for (int b = 0; b < bands; ++b) {
        const std::int32_t q = quantize(p.matrix[run + static_cast<std::size_t>(b)], p.fine_quant);
        // The % of a negative difference is negative, so it is moved into 0 to range - 1 before
        // indexing the codebook: q = 2 after 48 gives (-46 % 96 + 96) % 96 = 50, which the reader
        // turns back into (48 + 50) % 96 = 2.
        const std::int32_t d = ((q - previous) % range + range) % range;
        const CodeWord& word = book[static_cast<std::size_t>(d)];
        w.put(word.word, word.length);
        previous = q;
      }
    }
  }
  // The reader accepts at most 7 padding bits after the data.
  w.pad_to_byte();
  return std::move(w).bytes();
}

}  // namespace ac3::oba::joc
