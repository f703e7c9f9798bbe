// The refusal of keys no record field takes.
#include "keywords.hpp"

namespace kestrune::python {

void refuse_keyword_value(const py::cast_error& failure, const char* key) {
  throw py::cast_error(std::string(failure.what()) + " for keyword argument '" + key + "'");
}

void refuse_unexpected_keys(const py::dict& kwargs, const TakenKeys& taken) {
  for (auto item : kwargs) {
    const std::string key = py::str(item.first);
    if (!taken.contains(key)) throw py::type_error("unexpected keyword argument '" + key + "'");
  }
}

}  // namespace kestrune::python
