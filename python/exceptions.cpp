// The Python exception types Ac3Error, Ac3EncodeError, Ac3DecodeError and
// Ac3ScanError, and the translator that raises the native failures as them.
#include <exception>

#include "failures.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

// The type objects, made once per process. They are never released: a
// reference dropped by a static destructor would reach an interpreter that has
// already finalised.
PYBIND11_CONSTINIT py::gil_safe_call_once_and_store<py::object> ac3_error_type;
PYBIND11_CONSTINIT py::gil_safe_call_once_and_store<py::object> encode_error_type;
PYBIND11_CONSTINIT py::gil_safe_call_once_and_store<py::object> decode_error_type;
PYBIND11_CONSTINIT py::gil_safe_call_once_and_store<py::object> scan_error_type;

// Sets the Python error indicator to an instance of `type` made from the
// failure's message, with the error value as its attribute `error`. When the
// instance cannot be made, the error of that attempt is left set instead.
template <class Code>
void raise_failure(py::handle type, const std::exception& failure, Code code) {
  py::object instance = py::reinterpret_steal<py::object>(
      PyObject_CallFunction(type.ptr(), "s", failure.what()));
  if (!instance) return;
  py::object error = py::cast(code);
  if (PyObject_SetAttrString(instance.ptr(), "error", error.ptr()) != 0) return;
  PyErr_SetObject(type.ptr(), instance.ptr());
}

void translate_module_exception(std::exception_ptr p) {
  if (!p) return;
  try {
    std::rethrow_exception(p);
  } catch (const EncodeFailure& f) {
    raise_failure(encode_error_type.get_stored(), f, f.code);
  } catch (const DecodeFailure& f) {
    raise_failure(decode_error_type.get_stored(), f, f.code);
  } catch (const ScanFailure& f) {
    raise_failure(scan_error_type.get_stored(), f, f.code);
  }
  // Anything else passes on to the translators registered before this one.
}

}  // namespace

void add_exception_types(py::module_& m) {
  ac3_error_type.call_once_and_store_result(
      [&] { return py::object(py::exception<void>(m, "Ac3Error", PyExc_RuntimeError)); });
  const py::handle base = ac3_error_type.get_stored();
  encode_error_type.call_once_and_store_result(
      [&] { return py::object(py::exception<EncodeFailure>(m, "Ac3EncodeError", base)); });
  decode_error_type.call_once_and_store_result(
      [&] { return py::object(py::exception<DecodeFailure>(m, "Ac3DecodeError", base)); });
  scan_error_type.call_once_and_store_result(
      [&] { return py::object(py::exception<ScanFailure>(m, "Ac3ScanError", base)); });
}

void add_exception_translator() { py::register_exception_translator(translate_module_exception); }

}  // namespace kestrune::python
