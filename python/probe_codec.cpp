// Test and benchmark entry points of the private submodule _probe that need
// the codecs: an encoder with a trace, which Python cannot configure, and
// native coding loops that time the library without the binding around it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "access_unit_config.hpp"
#include "convert.hpp"
#include "failures.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/encoder.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/eac3/encoder_access_unit.hpp"
#include "kestrune/oba/object_encoder.hpp"
#include "kestrune/verify/export.hpp"
#include "kestrune/verify/trace.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The views of frame `f` of a (channels, frames * samples) block.
void frame_views(const InputChannels& pcm, std::size_t f, std::vector<std::span<const float>>& views,
                 std::size_t samples = 1536) {
  for (std::size_t c = 0; c < pcm.views.size(); ++c) views[c] = pcm.views[c].subspan(f * samples, samples);
}

}  // namespace

void add_probe_codec_functions(py::module_& probe) {
  // Encodes each (channels, 1536) frame with one encoder that fills a trace;
  // returns (syncframe, the trace's CSV rows) per frame.
  probe.def(
      "encode_traced",
      [](const ac3::EncoderConfig& config, const py::list& frames) {
        ac3::verify::FrameTrace trace;
        ac3::EncoderConfig traced = config;
        traced.trace = &trace;
        ac3::FrameEncoder encoder(traced);
        py::list out;
        for (py::handle frame : frames) {
          const InputChannels in = load_input_channels(frame, 1536);
          auto bytes = encoder.encode_frame(in.views);
          if (!bytes) throw EncodeFailure(bytes.error());
          std::string rows;
          ac3::verify::append_trace_csv(trace, 0, rows);
          out.append(py::make_tuple(py::bytes(reinterpret_cast<const char*>(bytes->data()), bytes->size()), rows));
        }
        return out;
      },
      py::arg("config"), py::arg("frames"));

  // Seconds per encode_frame of the library alone over `iterations` calls,
  // cycling through the frames of a (channels, frames * 1536) block.
  probe.def(
      "native_encode_seconds",
      [](const ac3::EncoderConfig& config, py::handle pcm, std::size_t iterations) {
        const InputChannels in = load_input_channels(pcm, 0);
        const std::size_t frames = in.views.empty() ? 0 : in.views[0].size() / 1536;
        if (frames == 0) throw py::value_error("no whole frame");
        ac3::FrameEncoder encoder(config);
        std::vector<std::span<const float>> views(in.views.size());
        py::gil_scoped_release release;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < iterations; ++i) {
          frame_views(in, i % frames, views);
          auto bytes = encoder.encode_frame(views);
          if (!bytes) throw EncodeFailure(bytes.error());
        }
        return seconds_since(start) / static_cast<double>(iterations);
      },
      py::arg("config"), py::arg("pcm"), py::arg("iterations"));

  // Seconds per eac3::FrameEncoder::encode_frame of the library alone,
  // measuring its own metadata, cycling through the frames of a
  // (channels, frames * samples_per_frame) block.
  probe.def(
      "native_eac3_encode_seconds",
      [](const ac3::eac3::FrameConfig& config, py::handle pcm, std::size_t iterations) {
        ac3::eac3::FrameEncoder encoder(config);
        const auto samples = static_cast<std::size_t>(encoder.samples_per_frame());
        const InputChannels in = load_input_channels(pcm, 0);
        const std::size_t frames = in.views.empty() ? 0 : in.views[0].size() / samples;
        if (frames == 0) throw py::value_error("no whole frame");
        std::vector<std::span<const float>> views(in.views.size());
        py::gil_scoped_release release;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < iterations; ++i) {
          frame_views(in, i % frames, views, samples);
          auto bytes = encoder.encode_frame(views, {});
          if (!bytes) throw EncodeFailure(bytes.error());
        }
        return seconds_since(start) / static_cast<double>(iterations);
      },
      py::arg("config"), py::arg("pcm"), py::arg("iterations"));

  // Seconds per decode_frame (or decode_frame_into six reused buffers) of the
  // library alone, cycling through the frames.
  probe.def(
      "native_decode_seconds",
      [](const std::vector<py::bytes>& frames, std::size_t iterations, bool into) {
        std::vector<std::string> copies;
        for (const py::bytes& f : frames) copies.emplace_back(f);
        if (copies.empty()) throw py::value_error("no frame");
        ac3::FrameDecoder decoder;
        std::vector<std::vector<float>> pcm(6, std::vector<float>(1536));
        std::vector<std::span<float>> out(pcm.begin(), pcm.end());
        py::gil_scoped_release release;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < iterations; ++i) {
          const auto bytes = std::as_bytes(std::span(copies[i % copies.size()]));
          auto decoded = into ? decoder.decode_frame_into(bytes, out) : decoder.decode_frame(bytes);
          if (!decoded) throw DecodeFailure(decoded.error());
        }
        return seconds_since(start) / static_cast<double>(iterations);
      },
      py::arg("frames"), py::arg("iterations"), py::arg("into") = false);

  // Seconds per Eac3Decoder::decode_substream of the library alone, cycling
  // through the syncframes.
  probe.def(
      "native_eac3_decode_seconds",
      [](const std::vector<py::bytes>& frames, std::size_t iterations) {
        std::vector<std::string> copies;
        for (const py::bytes& f : frames) copies.emplace_back(f);
        if (copies.empty()) throw py::value_error("no frame");
        ac3::Eac3Decoder decoder;
        py::gil_scoped_release release;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < iterations; ++i) {
          auto decoded = decoder.decode_substream(std::as_bytes(std::span(copies[i % copies.size()])));
          if (!decoded) throw DecodeFailure(decoded.error());
        }
        return seconds_since(start) / static_cast<double>(iterations);
      },
      py::arg("frames"), py::arg("iterations"));

  // Seconds per AccessUnitEncoder::encode_access_unit of the library alone,
  // cycling through the units of a (channels, units * 1536) block.
  probe.def(
      "native_access_unit_encode_seconds",
      [](const AccessUnitConfigObject& config, py::handle pcm, std::size_t iterations) {
        ac3::eac3::AccessUnitEncoder encoder(config.record());
        const InputChannels in = load_input_channels(pcm, 0);
        const std::size_t units = in.views.empty() ? 0 : in.views[0].size() / 1536;
        if (units == 0) throw py::value_error("no whole unit");
        std::vector<std::span<const float>> views(in.views.size());
        py::gil_scoped_release release;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < iterations; ++i) {
          frame_views(in, i % units, views);
          auto unit = encoder.encode_access_unit(views, {});
          if (!unit) throw EncodeFailure(unit.error());
        }
        return seconds_since(start) / static_cast<double>(iterations);
      },
      py::arg("config"), py::arg("pcm"), py::arg("iterations"));

  // Seconds per ObjectEncoder::encode_frame of the library alone, cycling
  // through the frames of an (objects, frames * 1536) block.
  probe.def(
      "native_object_encode_seconds",
      [](const ac3::oba::ObjectConfig& config, py::handle pcm, const std::vector<ac3::oba::ObjectPlacement>& placement,
         std::size_t iterations) {
        const InputChannels in = load_input_channels(pcm, 0);
        const std::size_t frames = in.views.empty() ? 0 : in.views[0].size() / 1536;
        if (frames == 0) throw py::value_error("no whole frame");
        ac3::oba::ObjectEncoder encoder(config, static_cast<int>(in.views.size()));
        std::vector<std::span<const float>> views(in.views.size());
        py::gil_scoped_release release;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < iterations; ++i) {
          frame_views(in, i % frames, views);
          auto unit = encoder.encode_frame(views, placement);
          if (!unit) throw EncodeFailure(unit.error());
        }
        return seconds_since(start) / static_cast<double>(iterations);
      },
      py::arg("config"), py::arg("pcm"), py::arg("placement"), py::arg("iterations"));

  // Seconds per Eac3Decoder::decode_access_unit (or decode_access_unit_into
  // sixteen reused buffers) of the library alone, cycling through the units.
  probe.def(
      "native_access_unit_decode_seconds",
      [](const std::vector<py::bytes>& units, std::size_t iterations, bool into) {
        std::vector<std::string> copies;
        for (const py::bytes& u : units) copies.emplace_back(u);
        if (copies.empty()) throw py::value_error("no unit");
        ac3::Eac3Decoder decoder;
        std::vector<std::vector<float>> pcm(16, std::vector<float>(1536));
        std::vector<std::span<float>> out(pcm.begin(), pcm.end());
        py::gil_scoped_release release;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < iterations; ++i) {
          const auto bytes = std::as_bytes(std::span(copies[i % copies.size()]));
          auto decoded = into ? decoder.decode_access_unit_into(bytes, out) : decoder.decode_access_unit(bytes);
          if (!decoded) throw DecodeFailure(decoded.error());
        }
        return seconds_since(start) / static_cast<double>(iterations);
      },
      py::arg("units"), py::arg("iterations"), py::arg("into") = false);
}

}  // namespace kestrune::python
