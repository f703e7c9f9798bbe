// ObjectEncoder: mono objects with a placement per frame to E-AC-3 access
// units of a 5.1 bed carrying the object metadata and JOC parameters.
#include <array>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codec_call.hpp"
#include "convert.hpp"
#include "failures.hpp"
#include "kestrune/oba/object_encoder.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

using ac3::oba::ObjectPlacement;

struct ObjectEncoderObject {
  ac3::oba::ObjectEncoder encoder;
  std::mutex lock;  // one call at a time

  ObjectEncoderObject(const ac3::oba::ObjectConfig& config, int objects) : encoder(config, objects) {}
};

std::string repr(double value) { return py::repr(py::float_(value)).cast<std::string>(); }

// What a frame refused for leaving the float or double range did.
std::string out_of_range_message(const ac3::oba::OutOfRange& where, const std::vector<ObjectPlacement>& placement) {
  static constexpr std::array<const char*, 6> kChannels{"L", "C", "R", "Ls", "Rs", "LFE"};
  std::string what;
  if (where.where == ac3::oba::OutOfRange::Where::kBed) {
    what = "the objects times their gains and LFE sends, summed into bed channel " +
           std::string(where.channel < kChannels.size() ? kChannels[where.channel] : "?") + ", leave the float " +
           "range (about 3.4e38) at sample " + std::to_string(where.sample) + " (" + repr(where.value) + ")";
  } else {
    const double gain = where.object < placement.size() ? placement[where.object].gain : 0.0;
    what = "object " + std::to_string(where.object) + "'s band energies (its powers times its gain, " + repr(gain) +
           ", squared) leave the double range in the upmix estimation";
  }
  return "the frame was refused and nothing was coded: " + what +
         "; the encoder goes on as if the frame had not been offered";
}

// The unit, or the library's refusal and, for one that left the range,
// where: both read under the encoder's lock.
struct Attempt {
  std::expected<ac3::eac3::AccessUnit, ac3::FrameError> unit;
  std::optional<ac3::oba::OutOfRange> out_of_range;
};

py::bytes encode_frame(ObjectEncoderObject& self, py::handle objects, const std::vector<ObjectPlacement>& placement) {
  const InputChannels in = load_input_channels(objects, 1536);
  const auto expected = static_cast<std::size_t>(self.encoder.dynamic_object_count());
  if (in.views.size() != expected) {
    throw py::value_error("expected " + std::to_string(expected) + " objects (self.dynamic_object_count), got " +
                          std::to_string(in.views.size()));
  }
  // The library reads one placement per object whatever the list's length.
  if (placement.size() != expected) {
    throw py::value_error("expected " + std::to_string(expected) +
                          " placements (self.dynamic_object_count), got " + std::to_string(placement.size()));
  }
  // The library refuses such a frame as kInvalidObjectAudio; here the error
  // names the object and the field.
  for (std::size_t o = 0; o < placement.size(); ++o) {
    if (const auto field = ac3::oba::non_finite_field(placement[o])) {
      throw py::value_error("placement " + std::to_string(o) + " has " + std::string(field->name) + " " +
                            repr(field->value) + ": an object's gain, lfe_send and position must be finite");
    }
  }
  Attempt attempt = call_released(self.lock, [&] {
    Attempt a{self.encoder.encode_frame(in.views, placement), std::nullopt};
    if (!a.unit) a.out_of_range = self.encoder.out_of_range();
    return a;
  });
  const auto& result = attempt.unit;
  // The counts, the lengths and the placements were checked above, and no
  // key sets the zone constraints: what the library still refuses as
  // kInvalidObjectAudio is a sample that is not finite, named here (only
  // once refused, so that a frame coded is scanned once), and a frame that
  // leaves the float or double range, named as the library tells.
  if (!result && result.error() == ac3::FrameError::kInvalidObjectAudio) {
    for (std::size_t o = 0; o < in.views.size(); ++o) {
      if (const auto sample = ac3::oba::non_finite_sample(in.views[o])) {
        throw py::value_error("object " + std::to_string(o) + " has sample " + std::to_string(*sample) + " " +
                              repr(in.views[o][*sample]) + ": an object's samples must be finite, whatever its gain");
      }
    }
    if (attempt.out_of_range) throw py::value_error(out_of_range_message(*attempt.out_of_range, placement));
  }
  if (!result) throw EncodeFailure(result.error());
  return py::bytes(reinterpret_cast<const char*>(result->bytes.data()), result->bytes.size());
}

}  // namespace

void add_object_encoder(py::module_& m) {
  py::class_<ObjectEncoderObject>(m, "ObjectEncoder")
      .def(py::init([](const ac3::oba::ObjectConfig& config, int objects) {
             return std::make_unique<ObjectEncoderObject>(config, objects);
           }),
           py::arg("config"), py::arg("objects"))
      .def("encode_frame", &encode_frame, py::arg("objects"), py::arg("placement"),
           "objects: a 2-D (n_objects, ac3.SAMPLES_PER_FRAME) array, or a sequence of that many mono 1-D "
           "arrays of that length, in construction order. placement: one ac3.ObjectPlacement per object. "
           "A frame refused with ValueError changes nothing: the next codes as if it had not been offered. "
           "Returns one E-AC-3 access unit as bytes.")
      .def_property_readonly("dynamic_object_count",
                             [](const ObjectEncoderObject& self) { return self.encoder.dynamic_object_count(); })
      // A view of the encoder's own record that keeps the encoder alive.
      .def_property_readonly("program", [](const ObjectEncoderObject& self) { return &self.encoder.program(); })
      .def_property_readonly(
          "latency", [](const ObjectEncoderObject& self) { return self.encoder.latency(); },
          "The OBJECT path's budget. Its transform term is TRANSFORM_DELAY_SAMPLES plus the \u00a77.1 QMF "
          "filterbank's own delay (576 samples): JOC reconstruction pulls objects back out of the decoded bed "
          "in a 64-band complex QMF domain, not the MDCT's.")
      .def_property_readonly("latency_samples",
                             [](const ObjectEncoderObject& self) { return self.encoder.latency().total_samples(); })
      .def_property_readonly(
          "bed_latency", [](const ObjectEncoderObject& self) { return self.encoder.bed_latency(); },
          "The 5.1 bed's budget: what a legacy decoder that ignores the container hears.");
}

}  // namespace kestrune::python
