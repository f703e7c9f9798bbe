// eac3.FrameEncoder: PCM frames of one substream to E-AC-3 syncframes
// through the library's substream encoder.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codec_call.hpp"
#include "convert.hpp"
#include "failures.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

using ac3::eac3::FrameConfig;
using ac3::eac3::FrameMetadata;

// Python object that pairs one substream encoder with the mutex that its own comment limits to one
// call at a time; pybind11 holds it through the unique_ptr that build_encoder returns.
struct Eac3FrameEncoderObject {
  ac3::eac3::FrameEncoder encoder;
  std::mutex lock;  // one call at a time

  // The encoder is built straight from the caller's record; any refusal has already been raised in
  // build_encoder, so construction here is never reached with a block count that every frame would
  // reject.
  explicit Eac3FrameEncoderObject(const FrameConfig& config) : encoder(config) {}
};

// A configuration whose block count every frame would refuse is refused
// here, in words, rather than by each encode_frame.
std::unique_ptr<Eac3FrameEncoderObject> build_encoder(const FrameConfig& config) {
  // block_count_refusal yields an optional message, and a present one becomes a ValueError
  // carrying that text, so the Python constructor fails and no FrameEncoder object is left behind.
  if (auto refusal = ac3::eac3::block_count_refusal(config)) throw py::value_error(*refusal);
  return std::make_unique<Eac3FrameEncoderObject>(config);
}

// Checks the channel arrays, copies the aux bytes, runs the encode with the object's lock, and
// then either raises the library error as EncodeFailure or returns the syncframe as bytes.
py::bytes encode_frame(Eac3FrameEncoderObject& self, py::handle channels,
                       const std::optional<FrameMetadata>& metadata, const py::buffer& aux) {
  // The required per-channel length comes from the encoder's own samples_per_frame rather than a
  // fixed figure, so arrays are checked against the block count the config chose.
  const InputChannels in =
      load_input_channels(channels, static_cast<std::size_t>(self.encoder.samples_per_frame()));
  const int expected = self.encoder.channel_count();
  // Refused in Python terms before any encoding: an encoder whose channel_count is 6, handed 2
  // arrays, raises "expected 6 channels (self.channel_count), got 2".
  if (in.views.size() != static_cast<std::size_t>(expected)) {
    throw py::value_error("expected " + std::to_string(expected) + " channels (self.channel_count), got " +
                          std::to_string(in.views.size()));
  }
  // The aux payload is copied into an owned vector while the interpreter lock is still held, and
  // the encode reads only that copy.
  const std::vector<std::uint8_t> aux_bytes = copy_bytes_like(aux);
  // With metadata given, the explicit words are used so that every substream of one programme
  // agrees; with None, the overload without metadata is taken, which the docstring says measures
  // the words from the channels.
  auto result = call_released(self.lock, [&] {
    return metadata ? self.encoder.encode_frame(in.views, *metadata, aux_bytes)
                    : self.encoder.encode_frame(in.views, aux_bytes);
  });
  // The library's error value is carried out in EncodeFailure, which the module translator raises
  // as Ac3EncodeError with the value on its error attribute.
  if (!result) throw EncodeFailure(result.error());
  // The syncframe is copied into a new bytes object, so Python does not share storage with the
  // returned result.
  return py::bytes(reinterpret_cast<const char*>(result->data()), result->size());
}

}  // namespace

// Registered on the eac3 submodule, so it does not clash with the AC-3 FrameEncoder registered on
// the main module.
void add_eac3_frame_encoder(py::module_& eac3) {
  py::class_<Eac3FrameEncoderObject>(
      eac3, "FrameEncoder", "One substream. AccessUnitEncoder below builds several of these to widen past 5.1.")
      .def(py::init(&build_encoder), py::arg("config"))
      .def("encode_frame", &encode_frame, py::arg("channels"), py::arg("metadata") = py::none(),
           py::arg("aux") = py::bytes(),
           "channels: a 2-D (n_channels, self.samples_per_frame) array, or a sequence of 1-D float "
           "arrays of that length - AC-3 channel order (LFE last). metadata: explicit \u00a77.7 words "
           "(FrameMetadata) in place of measuring them from `channels` - AccessUnitEncoder needs this "
           "so every substream of one programme agrees; None measures internally. aux: a pre-built "
           "EMDF container. Returns one syncframe as bytes.")
      // A snapshot: the encoder sized its per-channel state from the record it
      // copied, so changes made through `config` must not reach it.
      .def_property_readonly("config",
                             [](const Eac3FrameEncoderObject& self) {
                               // The returned copy has trace cleared, so the snapshot handed to
                               // Python carries no trace target from the live encoder's record.
                               FrameConfig copy = self.encoder.config();
                               copy.trace = nullptr;
                               return copy;
                             })
      .def_property_readonly("channel_count",
                             [](const Eac3FrameEncoderObject& self) { return self.encoder.channel_count(); })
      .def_property_readonly("samples_per_frame",
                             [](const Eac3FrameEncoderObject& self) { return self.encoder.samples_per_frame(); })
      .def_property_readonly("latency", [](const Eac3FrameEncoderObject& self) { return self.encoder.latency(); })
      .def_property_readonly("latency_samples",
                             [](const Eac3FrameEncoderObject& self) { return self.encoder.latency_samples(); });
}

}  // namespace kestrune::python
