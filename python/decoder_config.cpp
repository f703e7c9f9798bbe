// DecoderConfig: the settings both decoders take, built by keyword.
#include "decoder_config.hpp"

#include "keywords.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

DecoderConfigObject decoder_config_from_kwargs(const py::kwargs& kwargs) {
  // The trace keys name other Python objects: taken out first, so they never
  // count as unexpected, and converted last.
  const py::object trace = kwargs.attr("pop")("trace", py::none());
  const py::object eac3_trace = kwargs.attr("pop")("eac3_trace", py::none());

  DecoderConfigObject config;
  TakenKeys taken;
  take_keyword_field(kwargs, "drc_scale", config.record.drc_scale, taken);
  take_keyword_field(kwargs, "heavy_compression", config.record.heavy_compression, taken);
  refuse_unexpected_keys(kwargs, taken);

  if (!trace.is_none()) {
    FrameTraceObject& object = trace.cast<FrameTraceObject&>();
    config.traces.frame_owner = trace;
    config.traces.frame = &object;
    config.record.trace = &object.record;
  }
  if (!eac3_trace.is_none()) {
    Eac3TraceObject& object = eac3_trace.cast<Eac3TraceObject&>();
    config.traces.eac3_owner = eac3_trace;
    config.traces.eac3 = &object;
    config.record.eac3_trace = &object.record;
  }
  return config;
}

}  // namespace

void add_decoder_config(py::module_& m) {
  py::class_<DecoderConfigObject>(m, "DecoderConfig")
      .def(py::init(&decoder_config_from_kwargs))
      .def_property(
          "drc_scale", [](const DecoderConfigObject& c) { return c.record.drc_scale; },
          [](DecoderConfigObject& c, double value) { c.record.drc_scale = value; })
      .def_property(
          "heavy_compression", [](const DecoderConfigObject& c) { return c.record.heavy_compression; },
          [](DecoderConfigObject& c, bool value) { c.record.heavy_compression = value; });
}

}  // namespace kestrune::python
