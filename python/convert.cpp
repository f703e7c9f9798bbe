// Channel arrays and bytes-like arguments.
#include "convert.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace kestrune::python {

namespace {

using Float32Array = py::array_t<float, py::array::c_style | py::array::forcecast>;

// NumPy's conversion to C-contiguous float32. Only float arrays and object
// arrays of floats reach it (refuse_non_pcm comes first), so the cast is
// one of precision at most. An array that already conforms comes back as
// itself; a refusal raises NumPy's own error.
Float32Array as_float32(py::handle object) {
  return Float32Array(py::reinterpret_borrow<py::object>(object));
}

bool is_ndarray(py::handle object) { return py::isinstance<py::array>(object); }

// An array-like as NumPy reads it (numpy.asarray): the caller's array itself,
// else a new array of the type NumPy infers, so a list of Python ints is an
// integer array and a list holding any float a float64 one. A refusal raises
// NumPy's own error.
py::array as_array(py::handle object) {
  if (is_ndarray(object)) return py::reinterpret_borrow<py::array>(object);
  PyObject* array = py::detail::npy_api::get().PyArray_FromAny_(
      object.ptr(), nullptr, 0, 0, py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_, nullptr);
  if (array == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::array>(array);
}

// Whether the caller's object states its own element type (a NumPy array,
// or another buffer such as array.array), so that the type's full scale is
// the samples' own. For a list, a tuple or a range of ints the type is only
// NumPy's guess (int64 for Python ints), which says nothing of the scale.
bool typed(py::handle object) { return is_ndarray(object) || PyObject_CheckBuffer(object.ptr()) != 0; }

// What a sequence of ints is told: its integer type names no full scale,
// and a list has no astype.
constexpr const char* kIntsAreNotPcm =
    "expected floating-point PCM at full scale \u00b11.0, got a sequence of ints; lists of ints are not PCM: "
    "scale integer samples first, e.g. numpy.asarray(x, numpy.float32) / 32768 for 16-bit samples, / 8388608 "
    "for 24-bit";

// A cast to float32 keeps integer samples' values, so full-scale int16 PCM
// would reach the encoder as values near +-32767 and code to garbage without
// an error. Integer arrays are refused with the scaling of their type, and
// sequences NumPy reads as integer arrays with the usual scales.
void refuse_integer_pcm(const py::array& array, bool typed) {
  const py::dtype dtype = array.dtype();
  const char kind = dtype.kind();
  if (kind != 'i' && kind != 'u') return;
  if (!typed) throw py::value_error(kIntsAreNotPcm);
  const auto bits = static_cast<unsigned>(dtype.itemsize()) * 8U;
  const std::string full_scale = std::to_string(std::uint64_t{1} << (bits - 1));
  const std::string scaled = kind == 'u'
                                 ? "(channels.astype(numpy.float32) - " + full_scale + ") / " + full_scale
                                 : "channels.astype(numpy.float32) / " + full_scale;
  throw py::value_error("expected floating-point PCM at full scale \u00b11.0, got an " +
                        py::str(dtype).cast<std::string>() + " array; scale integer samples first, e.g. " +
                        scaled);
}

// An object array (the caller's own, or one NumPy makes of a list it cannot
// type, such as one holding an int past 64 bits) casts each element through
// that element's own float conversion: an int of 2**64 would code as a
// sample of 1.8e19. It is PCM only when every element is a float.
void refuse_non_float_objects(const py::array& array, bool typed) {
  if (array.dtype().kind() != 'O') return;
  const py::array flat = array.attr("ravel")();  // C-contiguous, whatever the array's strides
  const py::object floating = py::module_::import("numpy").attr("floating");
  const auto* items = static_cast<PyObject* const*>(flat.data());
  for (py::ssize_t i = 0; i < flat.size(); ++i) {
    PyObject* item = items[i] != nullptr ? items[i] : Py_None;  // NumPy reads a null element as None
    const int is_float = PyFloat_Check(item) ? 1 : PyObject_IsInstance(item, floating.ptr());
    if (is_float < 0) throw py::error_already_set();
    if (is_float == 1) continue;
    if (!typed && PyIndex_Check(item)) throw py::value_error(kIntsAreNotPcm);
    throw py::value_error("expected floating-point PCM at full scale \u00b11.0, got an object array with an "
                          "element of type " + std::string(Py_TYPE(item)->tp_name) + "; every sample must be a float");
  }
}

// "a" or "an" before a dtype's name.
std::string with_article(const std::string& name) {
  const bool vowel = !name.empty() && std::string_view("aeiou").find(name.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + name;
}

// Every other kind of dtype is no PCM either, and a cast to float32 would
// code it without an error: bools as 0 and 1, complex values as their real
// part (with only a warning), datetimes and timedeltas as their count of
// ticks (about 1.8e18 for today in nanoseconds), strings as whatever number
// they spell, structured and void data not at all.
void refuse_non_float_kinds(const py::array& array, bool typed) {
  const py::dtype dtype = array.dtype();
  const char kind = dtype.kind();
  if (kind == 'f' || kind == 'O' || kind == 'i' || kind == 'u') return;
  const std::string what = with_article(py::str(dtype).cast<std::string>()) + " array";
  throw py::value_error("expected floating-point PCM at full scale \u00b11.0, got " +
                        (typed ? what : "a sequence NumPy reads as " + what) +
                        "; only arrays of a float dtype (float16, float32, float64, ...) are PCM");
}

// Integer samples, other non-float dtypes and non-float objects, refused
// before any cast.
void refuse_non_pcm(const py::array& array, bool typed) {
  refuse_integer_pcm(array, typed);
  refuse_non_float_kinds(array, typed);
  refuse_non_float_objects(array, typed);
}

// Releases the references in order, after the views that point into them.
void release_in_order(std::vector<py::object>& keep_alive) {
  for (py::object& o : keep_alive) o = py::object();
  keep_alive.clear();
}

Py_ssize_t length_of(py::handle sequence) {
  const Py_ssize_t n = PyObject_Length(sequence.ptr());
  if (n < 0) throw py::error_already_set();
  return n;
}

py::object item_of(py::handle sequence, Py_ssize_t i) {
  PyObject* item = PySequence_GetItem(sequence.ptr(), i);
  if (item == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(item);
}

// Where a count a refusal names comes from: SAMPLES_PER_FRAME only when it
// is that constant, a frame of fewer blocks by its blocks, so that the text
// never names a constant whose value differs from the count.
std::string origin_of(std::size_t samples) {
  if (samples == 1536) return " (SAMPLES_PER_FRAME)";
  if (samples % 256 != 0 || samples > 1536) return "";
  const std::size_t blocks = samples / 256;
  return " (256 per block x " + std::to_string(blocks) + (blocks == 1 ? " block)" : " blocks)");
}

py::value_error too_few_buffers(std::size_t min_channels, std::size_t found) {
  return py::value_error("out must provide at least " + std::to_string(min_channels) +
                         " channel buffers, got " + std::to_string(found));
}

}  // namespace

InputChannels::~InputChannels() {
  views.clear();
  release_in_order(keep_alive);
}

OutputChannels::~OutputChannels() {
  views.clear();
  release_in_order(keep_alive);
}

InputChannels load_input_channels(py::handle channels, std::size_t samples_per_channel) {
  InputChannels in;
  if (is_ndarray(channels) && py::reinterpret_borrow<py::array>(channels).ndim() == 2) {
    refuse_non_pcm(py::reinterpret_borrow<py::array>(channels), true);
    Float32Array array = as_float32(channels);
    const auto rows = static_cast<std::size_t>(array.shape(0));
    const auto columns = static_cast<std::size_t>(array.shape(1));
    if (samples_per_channel != 0 && columns != samples_per_channel) {
      throw py::value_error("expected " + std::to_string(samples_per_channel) + " samples per channel" +
                            origin_of(samples_per_channel) + ", got " +
                            std::to_string(columns));
    }
    const float* data = array.data();
    for (std::size_t r = 0; r < rows; ++r) in.views.emplace_back(data + r * columns, columns);
    in.keep_alive.push_back(std::move(array));
    return in;
  }

  const Py_ssize_t count = length_of(channels);
  for (Py_ssize_t i = 0; i < count; ++i) {
    const py::object object = item_of(channels, i);
    const py::array item = as_array(object);
    refuse_non_pcm(item, typed(object));
    Float32Array channel = as_float32(item);
    if (channel.ndim() != 1) throw py::value_error("each channel must be a 1-D array");
    const auto samples = static_cast<std::size_t>(channel.shape(0));
    if (samples_per_channel != 0 && samples != samples_per_channel) {
      throw py::value_error("each channel must have exactly " + std::to_string(samples_per_channel) + " samples" +
                            origin_of(samples_per_channel));
    }
    in.views.emplace_back(channel.data(), samples);
    in.keep_alive.push_back(std::move(channel));
  }
  return in;
}

void check_output_array(const py::array& array, const std::string& name) {
  if (!array.dtype().equal(py::dtype::of<float>())) throw py::type_error(name + " must be float32");
  if ((array.flags() & py::array::c_style) == 0) throw py::value_error(name + " must be C-contiguous");
  if (!array.writeable()) throw py::value_error(name + " must be writeable");
}

OutputChannels load_output_channels(py::handle out, std::size_t min_channels) {
  OutputChannels result;
  if (is_ndarray(out) && py::reinterpret_borrow<py::array>(out).ndim() == 2) {
    auto array = py::reinterpret_borrow<py::array>(out);
    check_output_array(array, "out");
    const auto rows = static_cast<std::size_t>(array.shape(0));
    const auto columns = static_cast<std::size_t>(array.shape(1));
    if (rows < min_channels) throw too_few_buffers(min_channels, rows);
    if (columns < kMinOutputSamples) {
      throw py::value_error("out's channel buffers must each hold at least " +
                            std::to_string(kMinOutputSamples) + " samples, got " +
                            std::to_string(columns));
    }
    // C-contiguous: row r starts r whole rows past the first sample.
    float* data = static_cast<float*>(array.mutable_data());
    for (std::size_t r = 0; r < rows; ++r) result.views.emplace_back(data + r * columns, columns);
    result.keep_alive.push_back(std::move(array));
    return result;
  }

  const auto count = static_cast<std::size_t>(length_of(out));
  if (count < min_channels) throw too_few_buffers(min_channels, count);
  for (std::size_t i = 0; i < count; ++i) {
    py::object element = item_of(out, static_cast<Py_ssize_t>(i));
    if (!is_ndarray(element)) throw py::type_error("each element of out must be a numpy array");
    auto array = py::reinterpret_borrow<py::array>(element);
    if (array.ndim() != 1) throw py::value_error("each element of out must be a 1-D array");
    check_output_array(array, "each element of out");
    const auto samples = static_cast<std::size_t>(array.shape(0));
    if (samples < kMinOutputSamples) {
      throw py::value_error("each element of out must hold at least " +
                            std::to_string(kMinOutputSamples) + " samples, got " +
                            std::to_string(samples));
    }
    result.views.emplace_back(static_cast<float*>(array.mutable_data()), samples);
    result.keep_alive.push_back(std::move(array));
  }
  return result;
}

py::list readonly_channel_arrays(const std::vector<std::vector<float>>& channels, py::handle owner) {
  py::list arrays;
  for (const std::vector<float>& channel : channels) {
    py::array_t<float> array;
    if (channel.empty()) {
      array = py::array_t<float>(0);
    } else {
      const auto n = static_cast<py::ssize_t>(channel.size());
      array = py::array_t<float>({n}, {static_cast<py::ssize_t>(sizeof(float))}, channel.data(), owner);
    }
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    arrays.append(std::move(array));
  }
  return arrays;
}

std::vector<std::uint8_t> copy_bytes_like(py::handle buffer) {
  Py_buffer view;
  if (PyObject_GetBuffer(buffer.ptr(), &view, PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
    throw py::error_already_set();
  }
  struct Release {
    Py_buffer* view;
    ~Release() { PyBuffer_Release(view); }
  } release{&view};

  if (view.ndim != 1) throw py::value_error("expected a 1-D bytes-like object");
  // view.len is item count x item size. A slice with a step, a reversed or a
  // broadcast view does not hold its items side by side: gather them in item
  // order rather than reading len bytes from the start.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(view.len));
  if (!bytes.empty() && PyBuffer_ToContiguous(bytes.data(), &view, view.len, 'C') != 0) {
    throw py::error_already_set();
  }
  return bytes;
}

}  // namespace kestrune::python
