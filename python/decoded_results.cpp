// The decoded results: records Python cannot construct, whose PCM is exposed
// as read-only views of the record's own samples.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "channel_labels.hpp"
#include "convert.hpp"
#include "decoded_access_unit.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

// Builds a fresh Python list on every read, so changing the list leaves the record's six words as
// they were; each word becomes a Python int.
py::list byte_list(const std::array<std::uint8_t, 6>& words) {
  py::list out;
  for (const std::uint8_t w : words) out.append(static_cast<int>(w));
  return out;
}

// One inner list of six flags per full-bandwidth channel, index = block.
py::list blksw_lists(const std::vector<std::array<bool, 6>>& blksw) {
  // The outer list has one entry per element of the vector, so an empty vector reads as an empty
  // list; each inner list always holds exactly six booleans.
  py::list out;
  for (const auto& channel : blksw) {
    py::list flags;
    for (const bool f : channel) flags.append(f);
    out.append(std::move(flags));
  }
  return out;
}

// An absent word reads as None in Python; a present one is widened to int, so a stored 200 reads
// as 200.
std::optional<int> widened(const std::optional<std::uint8_t>& word) {
  if (!word) return std::nullopt;
  return static_cast<int>(*word);
}

}  // namespace

// Registers the three result classes with read-only properties only. Every list-valued property is
// rebuilt on each read, while the channel properties hand out views rather than copies.
void add_decoded_results(py::module_& m) {
  using ac3::DecodedFrame;
  // No constructor: Python gets these only from the decoders.
  py::class_<DecodedFrame>(m, "DecodedFrame")
      .def_property_readonly("sample_rate", [](const DecodedFrame& f) { return f.sample_rate; })
      .def_property_readonly("bitrate_kbps", [](const DecodedFrame& f) { return f.bitrate_kbps; })
      .def_property_readonly("acmod", [](const DecodedFrame& f) { return f.acmod; })
      .def_property_readonly("lfe", [](const DecodedFrame& f) { return f.lfe; })
      .def_property_readonly("dialnorm", [](const DecodedFrame& f) { return f.dialnorm; })
      .def_property_readonly("compr", [](const DecodedFrame& f) { return widened(f.compr); })
      .def_property_readonly("dialnorm2", [](const DecodedFrame& f) { return f.dialnorm2; })
      .def_property_readonly("compr2", [](const DecodedFrame& f) { return widened(f.compr2); })
      .def_property_readonly("dynrng", [](const DecodedFrame& f) { return byte_list(f.dynrng); })
      .def_property_readonly("dynrng2", [](const DecodedFrame& f) { return byte_list(f.dynrng2); })
      .def_property_readonly("blksw", [](const DecodedFrame& f) { return blksw_lists(f.blksw); })
      .def_property_readonly("channels",
                             [](const py::object& self) {
                               // The getter takes self as a Python object, not as the record, so
                               // that object can be handed on with the samples and the read-only
                               // views can be tied to its lifetime.
                               return readonly_channel_arrays(self.cast<const DecodedFrame&>().channels, self);
                             })
      .def_property_readonly("channel_labels", [](const DecodedFrame& f) {
        // Labels come from the coding mode and the LFE flag alone, since an AC-3 frame carries no
        // channel map.
        return acmod_channel_labels(f.acmod, f.lfe);
      });

  using ac3::DecodedSubstream;
  // Same pattern as DecodedFrame, plus E-AC-3 substream identity, block count and the object
  // fields.
  py::class_<DecodedSubstream>(m, "DecodedSubstream")
      .def_property_readonly("strmtyp", [](const DecodedSubstream& s) { return s.strmtyp; })
      .def_property_readonly("substreamid", [](const DecodedSubstream& s) { return s.substreamid; })
      .def_property_readonly("sample_rate", [](const DecodedSubstream& s) { return s.sample_rate; })
      .def_property_readonly("acmod", [](const DecodedSubstream& s) { return s.acmod; })
      .def_property_readonly("lfe", [](const DecodedSubstream& s) { return s.lfe; })
      .def_property_readonly("dialnorm", [](const DecodedSubstream& s) { return s.dialnorm; })
      .def_property_readonly("compr", [](const DecodedSubstream& s) { return widened(s.compr); })
      .def_property_readonly("dialnorm2", [](const DecodedSubstream& s) { return s.dialnorm2; })
      .def_property_readonly("compr2", [](const DecodedSubstream& s) { return widened(s.compr2); })
      .def_property_readonly("numblkscod", [](const DecodedSubstream& s) { return s.numblkscod; })
      .def_property_readonly("chanmap", [](const DecodedSubstream& s) { return s.chanmap; })
      .def_property_readonly("last_dependent", [](const DecodedSubstream& s) { return s.last_dependent; })
      // A view of the stored metadata that keeps the record alive.
      .def_property_readonly("object_metadata",
                             [](const DecodedSubstream& s) -> const ac3::oba::DecodedProgram* {
                               // An absent object_metadata reads as None; a present one is
                               // returned as a pointer into the optional's stored value, not as a
                               // copy.
                               return s.object_metadata ? &*s.object_metadata : nullptr;
                             })
      .def_property_readonly("dynrng", [](const DecodedSubstream& s) { return byte_list(s.dynrng); })
      .def_property_readonly("dynrng2", [](const DecodedSubstream& s) { return byte_list(s.dynrng2); })
      .def_property_readonly("blksw", [](const DecodedSubstream& s) { return blksw_lists(s.blksw); })
      .def_property_readonly("channels",
                             [](const py::object& self) {
                               // Same lifetime arrangement as DecodedFrame.channels: self travels
                               // with the samples.
                               return readonly_channel_arrays(self.cast<const DecodedSubstream&>().channels, self);
                             })
      .def_property_readonly("object_audio",
                             [](const py::object& self) {
                               // object_audio is exposed separately from channels, through the
                               // same view mechanism and tied to the same Python object.
                               return readonly_channel_arrays(self.cast<const DecodedSubstream&>().object_audio,
                                                              self);
                             })
      .def_property_readonly("channel_labels", [](const DecodedSubstream& s) {
        // chanmap takes part here because a dependent substream's channels are named by its
        // channel map, not by acmod alone.
        return substream_channel_labels(s.chanmap, s.acmod, s.lfe);
      });

  // The wrapper carries the record plus an LFE flag computed by wrap() in the E-AC-3 decoder
  // binding; every property except channel_labels reads through u.record.
  py::class_<DecodedAccessUnitObject>(m, "DecodedAccessUnit")
      .def_property_readonly("sample_rate", [](const DecodedAccessUnitObject& u) { return u.record.sample_rate; })
      .def_property_readonly("acmod", [](const DecodedAccessUnitObject& u) { return u.record.acmod; })
      .def_property_readonly("dialnorm", [](const DecodedAccessUnitObject& u) { return u.record.dialnorm; })
      .def_property_readonly("compr", [](const DecodedAccessUnitObject& u) { return widened(u.record.compr); })
      .def_property_readonly("numblkscod", [](const DecodedAccessUnitObject& u) { return u.record.numblkscod; })
      .def_property_readonly("object_metadata",
                             [](const DecodedAccessUnitObject& u) -> const ac3::oba::DecodedProgram* {
                               // None when the record holds no metadata, as for DecodedSubstream.
                               return u.record.object_metadata ? &*u.record.object_metadata : nullptr;
                             })
      .def_property_readonly("substreamid", [](const DecodedAccessUnitObject& u) { return u.record.substreamid; })
      .def_property_readonly("substream_count",
                             [](const DecodedAccessUnitObject& u) { return u.record.substream_count; })
      .def_property_readonly("dynrng", [](const DecodedAccessUnitObject& u) { return byte_list(u.record.dynrng); })
      .def_property_readonly(
          "object_audio",
          [](const py::object& self) {
            // Casts to the wrapper, then reaches through .record to the samples, keeping self as
            // the owner of the views.
            return readonly_channel_arrays(self.cast<const DecodedAccessUnitObject&>().record.object_audio, self);
          })
      .def_property_readonly(
          "channels",
          [](const py::object& self) {
            // After decode_access_unit_into this vector is empty, so the property then reads as an
            // empty collection.
            return readonly_channel_arrays(self.cast<const DecodedAccessUnitObject&>().record.channels, self);
          })
      .def_property_readonly("channel_labels", [](const DecodedAccessUnitObject& u) {
        // The LFE flag comes from the wrapper, not from the record, so a unit decoded into caller
        // buffers still gets labels that match its header.
        return access_unit_channel_labels(u.record.layout, u.record.acmod, u.lfe);
      });
}

}  // namespace kestrune::python
