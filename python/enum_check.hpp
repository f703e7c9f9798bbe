// A bound enumeration can be constructed from any number 0..255 (Acmod(9) is
// an Acmod whose name is "???"). The library's lookups are indexed by these
// values, so a number no member has is refused where it enters the module.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <type_traits>

namespace kestrune::python {

namespace py = pybind11;

// The value itself when a member of its bound enumeration has that number;
// otherwise ValueError "Acmod(9) is not a member of Acmod".
template <class E>
E require_member(E value) {
  const auto number = static_cast<long>(static_cast<std::underlying_type_t<E>>(value));
  const py::object cls = py::type::of(py::cast(value));
  const py::dict members = cls.attr("__members__");
  for (auto item : members) {
    if (py::int_(py::reinterpret_borrow<py::object>(item.second)).cast<long>() == number) return value;
  }
  const std::string name = cls.attr("__name__").cast<std::string>();
  throw py::value_error(name + "(" + std::to_string(number) + ") is not a member of " + name);
}

}  // namespace kestrune::python
