// The private submodule _probe, compiled only with KESTRUNE_PYTHON_PROBES: it
// lets the Python tests reach the argument converters and the failure
// translation before every binding that uses them exists.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "convert.hpp"
#include "failures.hpp"
#include "kestrune/ac3/types.hpp"
#include "kestrune/io/timing.hpp"
#include "kestrune/oba/program.hpp"
#include "registration.hpp"
#include "trace_objects.hpp"

namespace kestrune::python {

namespace {

// Stands in for a decoded record: owns channel vectors that Python reads as views.
struct ChannelRecord {
  std::vector<std::vector<float>> channels;
};

// The address of each view's first sample and a copy of what it reads.
py::list describe_views(const std::vector<std::span<const float>>& views) {
  py::list out;
  for (const auto view : views) {
    py::array_t<float> copy(static_cast<py::ssize_t>(view.size()));
    std::copy(view.begin(), view.end(), copy.mutable_data());
    out.append(py::make_tuple(reinterpret_cast<std::uintptr_t>(view.data()), copy));
  }
  return out;
}

// Holds a trace's lock on a thread of its own for a set time, as a long
// decode into that trace holds it for the length of the call. Built once the
// lock is held.
class TraceLockHolder {
 public:
  TraceLockHolder(py::object trace, std::mutex& lock, double seconds) : trace_(std::move(trace)) {
    std::promise<void> held;
    std::future<void> ready = held.get_future();
    thread_ = std::thread([&lock, seconds, held = std::move(held)]() mutable {
      std::lock_guard guard(lock);
      held.set_value();
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    });
    ready.wait();
  }
  TraceLockHolder(const TraceLockHolder&) = delete;
  TraceLockHolder& operator=(const TraceLockHolder&) = delete;
  // The holding thread never needs the interpreter lock.
  ~TraceLockHolder() {
    if (thread_.joinable()) thread_.join();
  }

  void join() {
    py::gil_scoped_release release;
    if (thread_.joinable()) thread_.join();
  }

 private:
  py::object trace_;  // keeps the lock alive
  std::thread thread_;
};

std::mutex& trace_lock(py::handle trace) {
  if (py::isinstance<FrameTraceObject>(trace)) return trace.cast<FrameTraceObject&>().lock;
  return trace.cast<Eac3TraceObject&>().lock;
}

}  // namespace

void add_probe_submodule(py::module_& m) {
  py::module_ probe = m.def_submodule("_probe");

  probe.def(
      "input_channels",
      [](py::handle channels, std::size_t samples_per_channel) {
        InputChannels in = load_input_channels(channels, samples_per_channel);
        return describe_views(in.views);
      },
      py::arg("channels"), py::arg("samples_per_channel"));

  // Writes 100 * channel + sample index into every view, then returns the view lengths.
  probe.def(
      "fill_output_channels",
      [](py::handle out, std::size_t min_channels) {
        OutputChannels buffers = load_output_channels(out, min_channels);
        std::vector<std::size_t> lengths;
        for (std::size_t c = 0; c < buffers.views.size(); ++c) {
          const std::span<float> view = buffers.views[c];
          for (std::size_t i = 0; i < view.size(); ++i) view[i] = static_cast<float>(100 * c + i);
          lengths.push_back(view.size());
        }
        return lengths;
      },
      py::arg("out"), py::arg("min_channels"));

  py::class_<ChannelRecord>(probe, "ChannelRecord")
      .def(py::init([](std::vector<std::vector<float>> channels) {
        return ChannelRecord{std::move(channels)};
      }))
      .def_property_readonly("channels", [](py::object self) {
        return readonly_channel_arrays(self.cast<const ChannelRecord&>().channels, self);
      });

  probe.def("copy_bytes_like", [](const py::buffer& buffer) {
    const std::vector<std::uint8_t> bytes = copy_bytes_like(buffer);
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });

  probe.def("raise_encode_failure", [](ac3::FrameError error) { throw EncodeFailure(error); });
  probe.def("raise_decode_failure", [](ac3::DecodeError error) { throw DecodeFailure(error); });
  probe.def("raise_scan_failure", [](ac3::io::ScanError error) { throw ScanFailure(error); });

  add_probe_codec_functions(probe);

  py::class_<TraceLockHolder>(probe, "TraceLockHolder").def("join", &TraceLockHolder::join);
  probe.def(
      "hold_trace_lock",
      [](py::object trace, double seconds) {
        std::mutex& lock = trace_lock(trace);
        return std::make_unique<TraceLockHolder>(std::move(trace), lock, seconds);
      },
      py::arg("trace"), py::arg("seconds"));

  probe.def("latency_budget", [](int frame, int transform, int lookahead, int holdback) {
    return ac3::LatencyBudget{frame, transform, lookahead, holdback};
  });

  // Decoded object metadata of `count` objects: object i at x = 0.1 i,
  // y = 0.2, z = 0.3 with gain -i dB.
  probe.def("decoded_program", [](int count) {
    ac3::oba::DecodedProgram d;
    d.program.bed = 0x0123;
    d.program.dynamic_objects = count;
    for (int i = 0; i < count; ++i) {
      ac3::oba::DynamicObject o;
      o.position = {0.1 * i, 0.2, 0.3};
      o.gain_db = -i;
      d.objects.push_back(o);
    }
    return d;
  });

  // Timings of units no stream short enough to scan in a test reaches.
  probe.def("access_unit_timing", [](std::uint64_t start, std::uint32_t duration, std::uint32_t rate) {
    return ac3::io::AccessUnitTiming{start, duration, rate};
  });
}

}  // namespace kestrune::python
