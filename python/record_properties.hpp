// Keys and properties that several keyword-built records share: enumeration
// fields that only a member of their class may reach, and optional record
// fields read as views.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "enum_check.hpp"
#include "keywords.hpp"

namespace kestrune::python {

namespace py = pybind11;

// An enumeration key: a member of its class, and only a member, reaches the record.
template <class E>
void take_member(const py::dict& kwargs, const char* key, E& field, TakenKeys& taken) {
  if (take_keyword_field(kwargs, key, field, taken)) require_member(field);
}

// A read-write enumeration property whose setter lets only members in.
template <class Record, class E>
void def_member_property(py::class_<Record>& cls, const char* name, E Record::*field) {
  cls.def_property(
      name, [field](const Record& r) { return r.*field; },
      [field](Record& r, E value) { r.*field = require_member(value); });
}

// A read-write optional record property: None when absent, else a view into
// the parent record that keeps it alive; assignment copies the value in.
template <class Record, class R>
void def_optional_record(py::class_<Record>& cls, const char* name, std::optional<R> Record::*field) {
  cls.def_property(
      name, [field](Record& r) -> R* { return (r.*field) ? &*(r.*field) : nullptr; },
      [field](Record& r, std::optional<R> value) { r.*field = value; });
}

}  // namespace kestrune::python
