// The verify submodule: the caller-owned decode traces and their export as
// CSV rows or JSON Lines.
#include <cstdint>
#include <string>

#include "codec_call.hpp"
#include "kestrune/verify/export.hpp"
#include "registration.hpp"
#include "trace_objects.hpp"

namespace kestrune::python {

namespace {

// Runs one export over the trace's record while no decode call writes it.
// A decode into the trace may be running on another thread: the wait for it,
// and the export, run without the interpreter lock.
template <class Object, class Append>
std::string export_rows(Object& trace, std::uint64_t frame_index, Append append) {
  return call_released(trace.lock, [&] {
    std::string out;
    append(trace.record, static_cast<std::size_t>(frame_index), out);
    return out;
  });
}

}  // namespace

void add_verify_classes(py::module_& verify) {
  py::class_<FrameTraceObject>(
      verify, "FrameTrace",
      "Caller-owned AC-3 decode trace. Pass to DecoderConfig(trace=...); after "
      "FrameDecoder.decode_frame it holds exponents/bap/mask/snr_offset per block per stream, read "
      "back with trace_to_csv/trace_to_json_lines.")
      .def(py::init<>());
  py::class_<Eac3TraceObject>(
      verify, "Eac3AccessUnitTrace",
      "Caller-owned E-AC-3 decode trace, the counterpart of FrameTrace. Pass to "
      "DecoderConfig(eac3_trace=...); after Eac3Decoder.decode_substream it holds one substream's "
      "worth of exponents/bap/mask/snr_offset per block per stream.")
      .def(py::init<>());
}

void add_verify_functions(py::module_& verify) {
  verify.def(
      "trace_csv_header", [] { return std::string(ac3::verify::trace_csv_header()); },
      "\"frame,substream,block,stream,kind,index,value\\n\" - write once, before the first "
      "trace_to_csv row, for a self-describing file.");

  // The overloads are tried in this order: the AC-3 trace first.
  verify.def(
      "trace_to_csv",
      [](FrameTraceObject& trace, std::uint64_t frame_index) {
        return export_rows(trace, frame_index, [](const auto& r, std::size_t f, std::string& out) {
          ac3::verify::append_trace_csv(r, f, out);
        });
      },
      py::arg("trace"), py::arg("frame_index"),
      "One AC-3 frame's trace as CSV rows (no header - see trace_csv_header()).");
  verify.def(
      "trace_to_csv",
      [](Eac3TraceObject& trace, std::uint64_t frame_index) {
        return export_rows(trace, frame_index, [](const auto& r, std::size_t f, std::string& out) {
          ac3::verify::append_trace_csv(r, f, out);
        });
      },
      py::arg("trace"), py::arg("frame_index"),
      "One E-AC-3 access unit's trace as CSV rows (no header - see trace_csv_header()).");
  verify.def(
      "trace_to_json_lines",
      [](FrameTraceObject& trace, std::uint64_t frame_index) {
        return export_rows(trace, frame_index, [](const auto& r, std::size_t f, std::string& out) {
          ac3::verify::append_trace_json_lines(r, f, out);
        });
      },
      py::arg("trace"), py::arg("frame_index"),
      "One AC-3 frame's trace as JSON Lines - the same rows trace_to_csv writes, one compact JSON "
      "object per line.");
  verify.def(
      "trace_to_json_lines",
      [](Eac3TraceObject& trace, std::uint64_t frame_index) {
        return export_rows(trace, frame_index, [](const auto& r, std::size_t f, std::string& out) {
          ac3::verify::append_trace_json_lines(r, f, out);
        });
      },
      py::arg("trace"), py::arg("frame_index"), "One E-AC-3 access unit's trace as JSON Lines.");
}

}  // namespace kestrune::python
