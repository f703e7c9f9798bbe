// The object-audio records: Position and ObjectPlacement, which Python
// builds by keyword, the read-only records of decoded object metadata
// (DynamicObject, Program, DecodedProgram), and ObjectConfig, the object
// encoder's settings. A record-valued property is a view into its parent that
// keeps the parent alive.
#include <cstdio>
#include <string>

#include "kestrune/oba/object_encoder.hpp"
#include "kestrune/oba/program.hpp"
#include "record_properties.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

using ac3::oba::DecodedProgram;
using ac3::oba::DynamicObject;
using ac3::oba::ObjectConfig;
using ac3::oba::ObjectPlacement;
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

// The placement's metadata-only fields (size, snap, zone constraints,
// elevation) keep their defaults: no key reaches them.
ObjectPlacement object_placement_from_kwargs(const py::kwargs& kwargs) {
  ObjectPlacement p;
  TakenKeys taken;
  take_keyword_field(kwargs, "position", p.position, taken);
  take_keyword_field(kwargs, "gain", p.gain, taken);
  take_keyword_field(kwargs, "lfe_send", p.lfe_send, taken);
  refuse_unexpected_keys(kwargs, taken);
  return p;
}

// The reconstruction domain keeps its default, the 64-band QMF domain.
ObjectConfig object_config_from_kwargs(const py::kwargs& kwargs) {
  ObjectConfig c;
  TakenKeys taken;
  take_member(kwargs, "sample_rate", c.sample_rate, taken);
  take_keyword_field(kwargs, "bitrate_kbps", c.bitrate_kbps, taken);
  take_keyword_field(kwargs, "dialnorm", c.dialnorm, taken);
  take_keyword_field(kwargs, "num_bands_idx", c.num_bands_idx, taken);
  take_keyword_field(kwargs, "fine_quant", c.fine_quant, taken);
  take_keyword_field(kwargs, "emit_object_metadata", c.emit_object_metadata, taken);
  take_keyword_field(kwargs, "fast_mdct", c.fast_mdct, taken);
  refuse_unexpected_keys(kwargs, taken);
  return c;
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

  // `position` reads as a view of the placement's own position; assigning
  // copies the given one in.
  py::class_<ObjectPlacement>(m, "ObjectPlacement", "One object's placement for one frame")
      .def(py::init(&object_placement_from_kwargs))
      .def_readwrite("position", &ObjectPlacement::position)
      .def_readwrite("gain", &ObjectPlacement::gain)
      .def_readwrite("lfe_send", &ObjectPlacement::lfe_send);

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

void add_object_config(py::module_& m) {
  py::class_<ObjectConfig> cls(m, "ObjectConfig");
  cls.def(py::init(&object_config_from_kwargs));
  def_member_property(cls, "sample_rate", &ObjectConfig::sample_rate);
  cls.def_readwrite("bitrate_kbps", &ObjectConfig::bitrate_kbps);
  cls.def_readwrite("dialnorm", &ObjectConfig::dialnorm);
  cls.def_readwrite("num_bands_idx", &ObjectConfig::num_bands_idx);
  cls.def_readwrite("fine_quant", &ObjectConfig::fine_quant);
  cls.def_readwrite("emit_object_metadata", &ObjectConfig::emit_object_metadata);
  cls.def_readwrite("fast_mdct", &ObjectConfig::fast_mdct);
}

}  // namespace kestrune::python
