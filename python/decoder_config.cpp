// DecoderConfig: the settings both decoders take, built by keyword.
#include "decoder_config.hpp"

#include "keywords.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

constexpr const char* kDecoderConfigDoc =
    "Decoder settings. drc_scale (default 0): each block's dynrng gain is applied with its dB scaled by this "
    "factor (0 leaves it unapplied, 1 applies it in full; a value that is not a finite number from -30 to 30 raises ValueError). "
    "heavy_compression (default False): each frame's compr word is applied in full in place of dynrng (a frame "
    "without one keeps dynrng), together with the dialogue normalisation (dialogue at -dialnorm dBFS to -31 "
    "dBFS), as RF mode does, so that a stream coded with HeavyConfig plays its dialogue at the target or up to "
    "one step of the compr word under it, and its peaks under the ceiling as far as the input shows them: the "
    "coding error passes through it (docs/heavy-compression.md). decode_substream gives an E-AC-3 substream "
    "before that normalisation (compr alone); decode_access_unit applies it.";

// compr words are made for a decoder that applies them with the dialogue
// normalisation (A/52 §7.7.2), so the one switch sets both: compr alone would
// play dialogue (31 - dialnorm) dB off the target.
void set_heavy_compression(DecoderConfigObject& config, bool on) {
  config.record.heavy_compression = on;
  config.record.output.apply_dialnorm = on;
}

// The library's refusal of the settings, as a ValueError.
void refuse_if_invalid(const ac3::DecoderConfig& record) {
  if (auto refusal = ac3::decoder_config_refusal(record)) throw py::value_error(*refusal);
}

void set_drc_scale(DecoderConfigObject& config, double value) {
  ac3::DecoderConfig changed = config.record;
  changed.drc_scale = value;
  refuse_if_invalid(changed);
  config.record.drc_scale = value;
}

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
  refuse_if_invalid(config.record);
  set_heavy_compression(config, config.record.heavy_compression);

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
  py::class_<DecoderConfigObject>(m, "DecoderConfig", kDecoderConfigDoc)
      .def(py::init(&decoder_config_from_kwargs))
      .def_property(
          "drc_scale", [](const DecoderConfigObject& c) { return c.record.drc_scale; },
          &set_drc_scale)
      .def_property(
          "heavy_compression", [](const DecoderConfigObject& c) { return c.record.heavy_compression; },
          [](DecoderConfigObject& c, bool value) { set_heavy_compression(c, value); });
}

}  // namespace kestrune::python
