// Eac3Decoder: E-AC-3 syncframes to PCM through the library decoder.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "codec_call.hpp"
#include "convert.hpp"
#include "decoder_config.hpp"
#include "failures.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

struct Eac3DecoderObject {
  ac3::Eac3Decoder decoder;
  TraceReferences traces;  // kept alive while the decoder may write into them
  std::mutex lock;         // one call at a time

  Eac3DecoderObject() = default;
  explicit Eac3DecoderObject(const DecoderConfigObject& config) : decoder(config.record), traces(config.traces) {}
};

std::optional<ac3::DecodedSubstream> decode_substream(Eac3DecoderObject& self, const py::buffer& frame) {
  const std::vector<std::uint8_t> bytes = copy_bytes_like(frame);
  auto result = call_released(self.lock, [&] {
    TraceWriteGuard traces(self.traces);
    return self.decoder.decode_substream(byte_span(bytes));
  });
  if (!result) throw DecodeFailure(result.error());
  return std::move(*result);
}

std::vector<ac3::DecodedSubstream> flush(Eac3DecoderObject& self) {
  return call_released(self.lock, [&] {
    TraceWriteGuard traces(self.traces);
    return self.decoder.flush();
  });
}

}  // namespace

void add_eac3_decoder(py::module_& m) {
  py::class_<Eac3DecoderObject>(m, "Eac3Decoder")
      .def(py::init([] { return std::make_unique<Eac3DecoderObject>(); }))
      .def(py::init([](const DecoderConfigObject& config) { return std::make_unique<Eac3DecoderObject>(config); }),
           py::arg("config"))
      .def("decode_substream", &decode_substream, py::arg("frame"),
           "Decode one E-AC-3 syncframe. None means the frame's PCM is held back pending transient "
           "pre-noise processing (\u00a73.7) - see flush().")
      // decode_access_unit and decode_access_unit_into join these once the
      // library assembles access units into programmes.
      .def("flush", &flush)
      .def_property_readonly(
          "latency_samples",
          [](Eac3DecoderObject& self) {
            std::lock_guard guard(self.lock);
            return self.decoder.latency_samples();
          },
          "The delay this decoder adds on top of the encoder's budget: 0 until some substream's frame "
          "sets transproce, SAMPLES_PER_FRAME from then on.");
}

}  // namespace kestrune::python
