// The shared steps of the keyword-only record constructors: each record
// starts from its defaults, takes every known key the caller gave in the
// record's own key order, and only then refuses the first key it does not
// know, in the caller's order.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace kestrune::python {

namespace py = pybind11;

// The names of the known keys converted so far, in the order taken.
class TakenKeys {
 public:
  void add(const char* key) { names_.emplace_back(key); }
  bool contains(const std::string& key) const {
    for (const std::string& n : names_) {
      if (n == key) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> names_;
};

// pybind11's cast failure ("Unable to cast Python instance of type <class
// 'str'> to C++ type 'double'") with the keyword it was given for.
[[noreturn]] void refuse_keyword_value(const py::cast_error& failure, const char* key);

// When `kwargs` holds `key`, converts its value with pybind11's cast (implicit
// conversions allowed) into `field` and records the key. A value that does
// not convert raises pybind11's cast failure, naming the key; None for a
// class-typed field (an enumeration or a record) makes the constructor call
// fail as a mismatch.
template <class T>
bool take_keyword_field(const py::dict& kwargs, const char* key, T& field, TakenKeys& taken) {
  if (!kwargs.contains(key)) return false;
  try {
    field = kwargs[key].cast<T>();
  } catch (const py::cast_error& failure) {
    refuse_keyword_value(failure, key);
  }
  taken.add(key);
  return true;
}

// TypeError "unexpected keyword argument '<key>'" for the first key, in the
// caller's order, that no field took.
void refuse_unexpected_keys(const py::dict& kwargs, const TakenKeys& taken);

}  // namespace kestrune::python
