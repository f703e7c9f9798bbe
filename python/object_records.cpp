// The object-audio records: Position, which Python builds by keyword, and
// the read-only records of decoded object metadata (DynamicObject, Program,
// DecodedProgram). A record-valued property is a view into its parent that
// keeps the parent alive.
#include <cstdio>
#include <string>

#include "keywords.hpp"
#include "kestrune/oba/program.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

using ac3::oba::DecodedProgram;
using ac3::oba::DynamicObject;
using ac3::oba::Position;
using ac3::oba::Program;

Position position_from_kwargs(const py::kwargs& kwargs) {
  Position p;  // the room centre: 0.5, 0.5, 0.0
  TakenKeys taken;
  take_keyword_field(kwargs, "x", p.x, taken);
  take_keyword_field(kwargs, "y", p.y, taken);
  take_keyword_field(kwargs, "z", p.z, taken);
  refuse_unexpected_keys(kwargs, taken);
  return p;
}

std::string position_repr(const Position& p) {
  char text[128];
  std::snprintf(text, sizeof text, "Position(x=%f, y=%f, z=%f)", p.x, p.y, p.z);
  return text;
}

}  // namespace

void add_object_records(py::module_& m) {
  py::class_<Position>(m, "Position", "Room-anchored object position (\u00a74.2.1)")
      .def(py::init(&position_from_kwargs))
      .def_readwrite("x", &Position::x)
      .def_readwrite("y", &Position::y)
      .def_readwrite("z", &Position::z)
      .def("__repr__", &position_repr);

  // ObjectPlacement, the object encoder's per-frame input, joins these with
  // the object encoder.

  // No constructors: Python gets these only from decoded object metadata and
  // from an object encoder.
  py::class_<DynamicObject>(m, "DynamicObject", "A decoded object's position and gain")
      .def_readonly("position", &DynamicObject::position)
      .def_readonly("gain_db", &DynamicObject::gain_db);

  py::class_<Program>(m, "Program", "OAMD programme shape (\u00a75.6)")
      .def_readonly("dynamic_only", &Program::dynamic_only)
      .def_readonly("lfe", &Program::lfe)
      .def_readonly("bed", &Program::bed)
      .def_readonly("dynamic_objects", &Program::dynamic_objects);

  // `objects` is a new list at every read whose elements are views of the
  // stored objects.
  py::class_<DecodedProgram>(m, "DecodedProgram", "Decoded OAMD: programme shape plus every object")
      .def_readonly("program", &DecodedProgram::program)
      .def_readonly("objects", &DecodedProgram::objects);
}

}  // namespace kestrune::python
