// Conversion between Python arguments and the library's spans: PCM channel
// arrays in, caller-supplied output buffers, decoded channels out as
// read-only NumPy views, and bytes-like arguments copied into byte vectors.
//
// Every routine runs with the interpreter lock held. The holders keep the
// Python arrays their views point into alive, so the views stay valid across
// a library call made with the lock released; a holder must be destroyed with
// the lock held again.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrune::python {

namespace py = pybind11;

// PCM input: one read-only view per channel, over the caller's array when it
// already was C-contiguous float32, else over a converted copy.
struct InputChannels {
  std::vector<py::object> keep_alive;
  std::vector<std::span<const float>> views;

  InputChannels() = default;
  InputChannels(InputChannels&&) = default;
  InputChannels& operator=(InputChannels&&) = default;
  ~InputChannels();
};

// Output buffers: one writable view per channel over the caller's own arrays.
struct OutputChannels {
  std::vector<py::object> keep_alive;
  std::vector<std::span<float>> views;

  OutputChannels() = default;
  OutputChannels(OutputChannels&&) = default;
  OutputChannels& operator=(OutputChannels&&) = default;
  ~OutputChannels();
};

// The least samples an output channel buffer must hold: one AC-3 frame,
// whatever the stream's block count.
inline constexpr std::size_t kMinOutputSamples = 1536;

// `channels` is a 2-D array (rows are channels) or a sequence of 1-D
// array-likes. A non-zero `samples_per_channel` is the length every channel
// must have. The number of channels is the caller's to check. Only
// floating-point PCM is taken. Integer PCM, an integer array or a sequence
// NumPy reads as one (a list of ints), is refused with a ValueError that
// names the scaling it needs (the array type's own full scale, the usual ones
// for a sequence); an array of any other kind but float (bool, complex,
// datetime64, timedelta64, bytes, str, void), or a sequence NumPy reads as
// one, with a ValueError that names its dtype; so is an object array, or a
// sequence NumPy reads as one, that holds anything but floats.
InputChannels load_input_channels(py::handle channels, std::size_t samples_per_channel);

// `out` is a 2-D float32 array or a sequence of 1-D float32 arrays, at least
// `min_channels` of them, each C-contiguous, writeable and at least
// kMinOutputSamples long. Nothing is converted or copied.
OutputChannels load_output_channels(py::handle out, std::size_t min_channels);

// TypeError "<name> must be float32", ValueError "<name> must be
// C-contiguous" or "<name> must be writeable", checked in that order.
void check_output_array(const py::array& array, const std::string& name);

// New read-only float32 arrays over the vectors' storage, each keeping
// `owner` (the Python object that holds the vectors) alive.
py::list readonly_channel_arrays(const std::vector<std::vector<float>>& channels, py::handle owner);

// The bytes of a one-dimensional buffer, gathered in item order whatever its
// strides.
std::vector<std::uint8_t> copy_bytes_like(py::handle buffer);

// A copied bytes-like argument as the decoders take it.
inline std::span<const std::byte> byte_span(const std::vector<std::uint8_t>& bytes) {
  return std::as_bytes(std::span(bytes));
}

}  // namespace kestrune::python
