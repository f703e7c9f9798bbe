// FrameEncoder: PCM frames to AC-3 syncframes through the library encoder.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec_call.hpp"
#include "convert.hpp"
#include "failures.hpp"
#include "kestrune/ac3/encoder.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

// Python object for the AC-3 encoder: the encoder, plus the mutex that its comment limits to one
// call at a time.
struct FrameEncoderObject {
  ac3::FrameEncoder encoder;
  std::mutex lock;  // one call at a time

  explicit FrameEncoderObject(const ac3::EncoderConfig& config) : encoder(config) {}
};

// Each channel must hold exactly 1536 samples, the fixed AC-3 frame of six 256-sample blocks,
// unlike the E-AC-3 encoder, which asks its encoder for the length.
py::bytes encode_frame(FrameEncoderObject& self, py::handle channels) {
  const InputChannels in = load_input_channels(channels, 1536);
  // A count mismatch is refused before encoding; for example, an encoder whose channel_count is 3,
  // handed 2 arrays, raises "expected 3 channels (self.channel_count), got 2".
  const int expected = self.encoder.channel_count();
  if (in.views.size() != static_cast<std::size_t>(expected)) {
    throw py::value_error("expected " + std::to_string(expected) + " channels (self.channel_count), got " +
                          std::to_string(in.views.size()));
  }
  // Only the encode itself runs inside the call, with the object's lock; loading and checking the
  // channels are done beforehand.
  auto result = call_released(self.lock, [&] { return self.encoder.encode_frame(in.views); });
  if (!result) throw EncodeFailure(result.error());
  // The syncframe is copied into a new bytes object; a library error is raised before this point
  // as EncodeFailure, which Python sees as Ac3EncodeError.
  return py::bytes(reinterpret_cast<const char*>(result->data()), result->size());
}

}  // namespace

void add_frame_encoder(py::module_& m) {
  // The constructor takes only an EncoderConfig, so the record is always built by keyword before
  // an encoder exists.
  py::class_<FrameEncoderObject>(m, "FrameEncoder")
      .def(py::init([](const ac3::EncoderConfig& config) { return std::make_unique<FrameEncoderObject>(config); }),
           py::arg("config"))
      .def("encode_frame", &encode_frame, py::arg("channels"),
           "channels: a 2-D (n_channels, ac3.SAMPLES_PER_FRAME) array, or a sequence of 1-D float "
           "arrays of that length - AC-3 channel order (LFE last). Zero-copy when the array(s) are "
           "already contiguous float32; don't mutate them from another thread while this call is in "
           "flight (the GIL is released for the encode itself). Returns one syncframe as bytes.")
      // A snapshot: the encoder sized its per-channel state from the record it
      // copied, so changes made through `config` must not reach it.
      .def_property_readonly("config",
                             [](const FrameEncoderObject& self) {
                               // The returned copy has trace cleared, so the config read back from
                               // Python carries no trace target from the live encoder's record.
                               ac3::EncoderConfig copy = self.encoder.config();
                               copy.trace = nullptr;
                               return copy;
                             })
      .def_property_readonly("channel_count", [](const FrameEncoderObject& self) { return self.encoder.channel_count(); })
      .def_property_readonly("latency", [](const FrameEncoderObject& self) { return self.encoder.latency(); })
      .def_property_readonly("latency_samples",
                             [](const FrameEncoderObject& self) { return self.encoder.latency_samples(); });
}

}  // namespace kestrune::python
