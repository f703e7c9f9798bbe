// eac3.AccessUnit and eac3.AccessUnitEncoder: every substream of an access
// unit coded in one call, the independent substream and the dependents that
// widen it past 5.1.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "access_unit_config.hpp"
#include "codec_call.hpp"
#include "convert.hpp"
#include "failures.hpp"
#include "kestrune/eac3/encoder_access_unit.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

using ac3::eac3::AccessUnit;

// Samples per channel of one syncframe of `numblkscod` (its low two bits).
std::size_t frame_samples(std::int32_t numblkscod) {
  constexpr std::size_t kBlocks[4] = {1, 2, 3, 6};
  return 256 * kBlocks[static_cast<std::uint32_t>(numblkscod) & 3U];
}

struct AccessUnitEncoderObject {
  ac3::eac3::AccessUnitEncoder encoder;
  // Every substream of the unit codes the independent substream's block
  // count (the encoder refuses others), so each channel holds this many.
  std::size_t samples_per_channel;
  std::mutex lock;  // one call at a time

  explicit AccessUnitEncoderObject(const ac3::eac3::AccessUnitConfig& config)
      : encoder(config), samples_per_channel(frame_samples(config.independent.numblkscod)) {}
};

AccessUnit encode_access_unit(AccessUnitEncoderObject& self, py::handle channels, const py::buffer& aux) {
  // A configuration that failed its checks leaves the encoder no programme,
  // hence no channels, and every call returns that check's error. It comes
  // first, whatever channels came: a channel count of 0 would hide the cause.
  if (self.encoder.channel_count() == 0) {
    auto refused = call_released(self.lock, [&] { return self.encoder.encode_access_unit({}, {}); });
    if (!refused) throw EncodeFailure(refused.error());
  }
  const InputChannels in = load_input_channels(channels, self.samples_per_channel);
  const int expected = self.encoder.channel_count();
  if (in.views.size() != static_cast<std::size_t>(expected)) {
    throw py::value_error("expected " + std::to_string(expected) + " channels (self.channel_count), got " +
                          std::to_string(in.views.size()));
  }
  const std::vector<std::uint8_t> aux_bytes = copy_bytes_like(aux);
  auto result = call_released(self.lock, [&] { return self.encoder.encode_access_unit(in.views, aux_bytes); });
  if (!result) throw EncodeFailure(result.error());
  return std::move(*result);
}

// The configuration as the constructor received it, without trace pointers.
AccessUnitConfigObject received_config(const ac3::eac3::AccessUnitEncoder& encoder) {
  ac3::eac3::AccessUnitConfig copy = encoder.config();
  copy.independent.trace = nullptr;
  for (auto& d : copy.dependents) d.trace = nullptr;
  for (auto& p : copy.associated) {
    p.independent.trace = nullptr;
    for (auto& d : p.dependents) d.trace = nullptr;
  }
  return AccessUnitConfigObject(copy);
}

}  // namespace

void add_eac3_access_unit_encoder(py::module_& eac3) {
  // No constructor: Python gets these only from encode_access_unit.
  py::class_<AccessUnit>(eac3, "AccessUnit", "One encoded access unit: every substream's bytes, concatenated.")
      .def_property_readonly("bytes",
                             [](const AccessUnit& u) {
                               return py::bytes(reinterpret_cast<const char*>(u.bytes.data()), u.bytes.size());
                             })
      .def_property_readonly(
          "substream_bytes", [](const AccessUnit& u) { return u.substream_bytes; },
          "Byte length of each substream (independent first); sums to len(bytes).")
      .def_property_readonly("substream_count", &AccessUnit::substream_count);

  py::class_<AccessUnitEncoderObject>(eac3, "AccessUnitEncoder",
                                      "Wide layouts past 5.1: one independent substream plus dependents that "
                                      "widen it. See access_unit_config_for_layout() for building a config "
                                      "from a named LayoutId.")
      .def(py::init([](const AccessUnitConfigObject& config) {
             // Block counts every unit would refuse are refused here, in words.
             const ac3::eac3::AccessUnitConfig record = config.record();
             if (auto refusal = ac3::eac3::block_count_refusal(record)) throw py::value_error(*refusal);
             return std::make_unique<AccessUnitEncoderObject>(record);
           }),
           py::arg("config"))
      .def("encode_access_unit", &encode_access_unit, py::arg("channels"), py::arg("aux") = py::bytes(),
           "channels: every channel of the access unit grouped by substream in transmission order - the "
           "independent's first (AC-3 order, LFE last), then each dependent's in the order its chanmap "
           "names them - self.channel_count spans total, 256 samples per audio block of the independent "
           "substream each (ac3.SAMPLES_PER_FRAME at six blocks). aux: a pre-built EMDF container.")
      .def_property_readonly("config", [](const AccessUnitEncoderObject& self) { return received_config(self.encoder); })
      .def_property_readonly("channel_count",
                             [](const AccessUnitEncoderObject& self) { return self.encoder.channel_count(); })
      .def_property_readonly("latency", [](const AccessUnitEncoderObject& self) { return self.encoder.latency(); })
      .def_property_readonly("latency_samples", [](const AccessUnitEncoderObject& self) {
        return self.encoder.latency().total_samples();
      });
}

}  // namespace kestrune::python
