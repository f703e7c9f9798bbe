// Eac3Decoder: E-AC-3 syncframes to PCM through the library decoder.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "codec_call.hpp"
#include "convert.hpp"
#include "decoded_access_unit.hpp"
#include "decoder_config.hpp"
#include "failures.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/io/frame_header.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

// Pairs the library decoder with its own copy of the configuration's trace references, and a mutex
// that serialises every call, including the latency read.
struct Eac3DecoderObject {
  ac3::Eac3Decoder decoder;
  TraceReferences traces;  // kept alive while the decoder may write into them
  std::mutex lock;         // one call at a time

  // Default construction leaves traces empty, so the decoder is built with a default configuration
  // that names no trace object.
  Eac3DecoderObject() = default;
  // Copying traces gives this object its own strong references, so the trace objects stay alive
  // for as long as this decoder does, even if the DecoderConfig is dropped.
  explicit Eac3DecoderObject(const DecoderConfigObject& config) : decoder(config.record), traces(config.traces) {}
};

// The bytes are copied before the interpreter lock is released, so the decode reads only C++-owned
// memory. A nullopt result reaches Python as None.
std::optional<ac3::DecodedSubstream> decode_substream(Eac3DecoderObject& self, const py::buffer& frame) {
  const std::vector<std::uint8_t> bytes = copy_bytes_like(frame);
  auto result = call_released(self.lock, [&] {
    // The guard lives only inside the released region, for the duration of the decode.
    TraceWriteGuard traces(self.traces);
    return self.decoder.decode_substream(byte_span(bytes));
  });
  // A library error is raised as DecodeFailure, so no partial result reaches Python.
  if (!result) throw DecodeFailure(result.error());
  return std::move(*result);
}

// Whether the decoded programme carries an LFE channel: a unit with its
// channels has one more than the coding mode's full-bandwidth channels; one
// written into the caller's buffers takes the flag of the unit's own header.
bool programme_lfe(const ac3::DecodedAccessUnit& unit, const std::vector<std::uint8_t>& bytes) {
  // Worked example: acmod 7 has five full-bandwidth channels, so a unit with six channels yields
  // true and one with five yields false.
  if (!unit.channels.empty()) {
    return unit.channels.size() > static_cast<std::size_t>(ac3::fullbw_channel_count(unit.acmod));
  }
  // The into variant leaves channels empty, so the flag is read from the unit's raw header
  // instead; an unreadable header gives false.
  const auto header = ac3::io::read_frame_header(bytes);
  return header && header->lfe;
}

std::optional<DecodedAccessUnitObject> wrap(std::optional<ac3::DecodedAccessUnit>&& unit,
                                            const std::vector<std::uint8_t>& bytes) {
  // A held-back unit stays None, and no LFE lookup is done for it.
  if (!unit) return std::nullopt;
  const bool lfe = programme_lfe(*unit, bytes);
  return DecodedAccessUnitObject{std::move(*unit), lfe};
}

std::optional<DecodedAccessUnitObject> decode_access_unit(Eac3DecoderObject& self, const py::buffer& unit) {
  const std::vector<std::uint8_t> bytes = copy_bytes_like(unit);
  auto result = call_released(self.lock, [&] {
    TraceWriteGuard traces(self.traces);
    return self.decoder.decode_access_unit(byte_span(bytes));
  });
  if (!result) throw DecodeFailure(result.error());
  return wrap(std::move(*result), bytes);
}

std::optional<DecodedAccessUnitObject> decode_access_unit_into(Eac3DecoderObject& self, const py::buffer& unit,
                                                               py::handle out) {
  const std::vector<std::uint8_t> bytes = copy_bytes_like(unit);
  // The output buffers are loaded before the lock is released, so an unusable out raises before
  // any decode has run.
  const OutputChannels buffers = load_output_channels(out, 16);
  auto result = call_released(self.lock, [&] {
    TraceWriteGuard traces(self.traces);
    return self.decoder.decode_access_unit_into(byte_span(bytes), buffers.views);
  });
  if (!result) throw DecodeFailure(result.error());
  return wrap(std::move(*result), bytes);
}

// Returns whatever PCM was held back, as a list of substreams, under the same lock and trace guard
// as the decode calls.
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
      .def("decode_access_unit", &decode_access_unit, py::arg("unit"),
           "Decode one access unit (independent substream + dependents, as split_access_units delimits "
           "them). Same None convention as decode_substream, for the same reason.")
      .def("decode_access_unit_into", &decode_access_unit_into, py::arg("unit"), py::arg("out"),
           "As decode_access_unit, but the rendered programme's PCM lands in `out` (a (n, "
           "SAMPLES_PER_FRAME) array, or a sequence of at least eac3.MAX_RENDER_CHANNELS 1-D float32 "
           "C-contiguous writeable arrays of that length) instead of being freshly allocated - the returned "
           "DecodedAccessUnit's own .channels stays empty (.object_audio, an object programme bed's own "
           "separately-carried channels, stays by value). Same None convention as decode_access_unit; on "
           "that outcome `out` is left untouched. Don't touch `out` from another thread until this call "
           "returns.")
      .def("flush", &flush)
      .def_property_readonly(
          "latency_samples",
          // Waits for a decode running on another thread, as every call does:
          // without the interpreter lock.
          [](Eac3DecoderObject& self) {
            // The lock is taken with the interpreter lock released, so a decode running on another
            // thread can finish instead of deadlocking against this read.
            return call_released(self.lock, [&] { return self.decoder.latency_samples(); });
          },
          "The delay this decoder adds on top of the encoder's budget: the samples per channel it has "
          "taken in and not yet returned - 0 until some substream's frame sets transproce, then "
          "SAMPLES_PER_FRAME for six-block frames (256 x the blocks of fewer) - until flush().");
}

}  // namespace kestrune::python
