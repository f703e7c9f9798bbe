// FrameDecoder: AC-3 syncframes to PCM through the library decoder.
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "codec_call.hpp"
#include "convert.hpp"
#include "decoder_config.hpp"
#include "failures.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

// Python object for the AC-3 decoder: the decoder itself, the trace references it may write
// through, and the mutex that its comment limits to one call at a time.
struct FrameDecoderObject {
  ac3::FrameDecoder decoder;
  TraceReferences traces;  // kept alive while the decoder may write into them
  std::mutex lock;         // one call at a time

  // The no-argument constructor builds the decoder with its own defaults and holds no trace
  // references.
  FrameDecoderObject() = default;
  // Copies the config's record into the decoder and keeps the config's trace references, so the
  // trace targets stay alive for as long as this decoder can write into them.
  explicit FrameDecoderObject(const DecoderConfigObject& config)
      : decoder(config.record), traces(config.traces) {}
};

// Copies the frame bytes first, then decodes with the object's lock, and either returns the
// DecodedFrame or raises the library error as DecodeFailure, which Python sees as Ac3DecodeError.
ac3::DecodedFrame decode_frame(FrameDecoderObject& self, const py::buffer& frame) {
  const std::vector<std::uint8_t> bytes = copy_bytes_like(frame);
  auto result = call_released(self.lock, [&] {
    // The guard spans only the decode call, which is the window in which the decoder may write
    // trace output.
    TraceWriteGuard traces(self.traces);
    return self.decoder.decode_frame(byte_span(bytes));
  });
  if (!result) throw DecodeFailure(result.error());
  return std::move(*result);
}

ac3::DecodedFrame decode_frame_into(FrameDecoderObject& self, const py::buffer& frame, py::handle out) {
  const std::vector<std::uint8_t> bytes = copy_bytes_like(frame);
  // The output arrays are loaded before the lock is taken, so a badly shaped out raises before the
  // decoder is called at all.
  const OutputChannels buffers = load_output_channels(out, 6);
  auto result = call_released(self.lock, [&] {
    TraceWriteGuard traces(self.traces);
    return self.decoder.decode_frame_into(byte_span(bytes), buffers.views);
  });
  if (!result) throw DecodeFailure(result.error());
  return std::move(*result);
}

}  // namespace

// The first constructor takes no arguments and the second takes a DecoderConfig, which is the only
// way trace targets reach the decoder.
void add_decoder_classes(py::module_& m) {
  py::class_<FrameDecoderObject>(m, "FrameDecoder")
      .def(py::init([] { return std::make_unique<FrameDecoderObject>(); }))
      .def(py::init([](const DecoderConfigObject& config) {
             return std::make_unique<FrameDecoderObject>(config);
           }),
           py::arg("config"))
      .def("decode_frame", &decode_frame, py::arg("frame"), "Decode exactly one AC-3 syncframe")
      .def("decode_frame_into", &decode_frame_into, py::arg("frame"), py::arg("out"),
           "As decode_frame, but PCM lands in `out` (a (n, SAMPLES_PER_FRAME) array, or a sequence of "
           "at least ac3.MAX_AC3_CHANNELS 1-D float32 C-contiguous writeable arrays of that length) "
           "instead of being freshly allocated - the returned DecodedFrame's own .channels stays "
           "empty. Don't touch `out` from another thread until this call returns.")
      .def_property_readonly(
          "latency_samples", [](const FrameDecoderObject&) { return 0; },
          "The delay this decoder adds on top of the encoder's budget: always 0 for AC-3.");

  // Eac3Decoder follows (eac3_decoder.cpp).
}

}  // namespace kestrune::python
