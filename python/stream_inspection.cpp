// Stream inspection without decoding audio: frame headers, the shape of a
// whole scanned stream, and access-unit timing. Every call copies its
// bytes-like argument and holds the interpreter lock throughout.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "convert.hpp"
#include "failures.hpp"
#include "kestrune/io/frame_header.hpp"
#include "kestrune/io/scan.hpp"
#include "kestrune/io/timing.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

// The library's scan result refers to its access units as spans into the
// scanned bytes, which are the module's own copy and die with the call. The
// module's records hold each unit as a Python bytes object instead, made once
// when the stream is scanned.
struct ScanProgrammeInfo {
  // Fields are listed in the order make_scan_result's brace initializer fills them, so reordering
  // or inserting a field here shifts values into the wrong members, or stops the build, unless
  // that initializer changes with it.
  std::int32_t substreamid = 0;
  ac3::Acmod acmod = ac3::Acmod::k2_0;
  bool lfe = false;
  std::int32_t channels = 0;
  std::int32_t bsid = 0;
  std::int32_t bsmod = 0;
  std::uint64_t substreams_per_unit = 0;
  std::optional<std::int32_t> oba_complexity_index;
  // One bytes object per access unit of this programme, in the order of the library's spans; empty
  // when the library reports none.
  std::vector<py::bytes> access_units;
};

// The record Python sees as ScannedStream: the library's scan result with every span turned into
// bytes, so it stays valid after scan() returns and its input copy is freed. make_scan_result
// copies the scalar fields unchanged.
struct ScanResult {
  ac3::io::StreamKind kind = ac3::io::StreamKind::kAc3;
  ac3::SampleRate sample_rate = ac3::SampleRate::k48000;
  ac3::Acmod acmod = ac3::Acmod::k2_0;
  bool lfe = false;
  std::int32_t channels = 0;
  // Built from the library's top-level access_units separately from the copies inside programmes,
  // so the same unit can exist as two distinct bytes objects.
  std::vector<py::bytes> access_units;
  // With sample_rate, this is the only input the timing functions get; see
  // scanned_stream_for_timing.
  std::vector<std::uint32_t> access_unit_samples;
  std::uint64_t substreams_per_unit = 0;
  std::vector<ScanProgrammeInfo> programmes;
  std::int32_t bsid = 0;
  std::int32_t bsmod = 0;
  std::int32_t bit_rate_code = 0;
  std::optional<std::int32_t> oba_complexity_index;
  bool bsmod_present = false;
  std::int32_t dsurmod = 0;
  bool mix_metadata = false;
  std::uint8_t independent_substreams = 0;
  // Held as the library's own SubstreamService values, which add_stream_records exposes read-only.
  std::vector<ac3::io::SubstreamService> associated_substreams;
  std::uint16_t channel_map = 0;
};

// Copies each span into a new Python bytes object. The spans point into a buffer that is freed
// when the calling binding returns, so the bytes must be made before then. py::bytes takes a char
// pointer, hence the cast. An empty span gives an empty bytes, and reserve sizes the vector once.
std::vector<py::bytes> unit_bytes(const std::vector<ac3::ByteSpan>& spans) {
  std::vector<py::bytes> out;
  out.reserve(spans.size());
  for (const ac3::ByteSpan s : spans) out.emplace_back(reinterpret_cast<const char*>(s.data()), s.size());
  return out;
}

// Precondition: `s` and the buffer its spans point into are still alive. The only caller is
// scan(), which calls it before its copy of the input goes out of scope. Each programme's units
// are copied separately from the top-level units.
ScanResult make_scan_result(const ac3::io::ScannedStream& s) {
  ScanResult r;
  r.kind = s.kind;
  r.sample_rate = s.sample_rate;
  r.acmod = s.acmod;
  r.lfe = s.lfe;
  r.channels = s.channels;
  r.access_units = unit_bytes(s.access_units);
  r.access_unit_samples = s.access_unit_samples;
  r.substreams_per_unit = s.substreams_per_unit;
  for (const ac3::io::ScannedProgramme& p : s.programmes) {
    // The brace order follows ScanProgrammeInfo's field order, from substreamid to access_units.
    r.programmes.push_back({p.substreamid, p.acmod, p.lfe, p.channels, p.bsid, p.bsmod, p.substreams_per_unit,
                            p.oba_complexity_index, unit_bytes(p.access_units)});
  }
  r.bsid = s.bsid;
  r.bsmod = s.bsmod;
  r.bit_rate_code = s.bit_rate_code;
  r.oba_complexity_index = s.oba_complexity_index;
  r.bsmod_present = s.bsmod_present;
  r.dsurmod = s.dsurmod;
  r.mix_metadata = s.mix_metadata;
  r.independent_substreams = s.independent_substreams;
  // assign copies element by element from whatever container the library uses for this list.
  r.associated_substreams.assign(s.associated_substreams.begin(), s.associated_substreams.end());
  r.channel_map = s.channel_map;
  return r;
}

// The timing functions read only the rate code and the per-unit counts.
ac3::io::ScannedStream scanned_stream_for_timing(const ScanResult& r) {
  // A fresh library stream with only these two fields set, while everything else keeps its
  // default. It is rebuilt, copying access_unit_samples, on every timing call, so each call costs
  // time in proportion to the unit count.
  ac3::io::ScannedStream s;
  s.sample_rate = r.sample_rate;
  s.access_unit_samples = r.access_unit_samples;
  return s;
}

}  // namespace

// Registers the Python types that read_frame_header, scan and access_unit_timing hand back.
void add_stream_records(py::module_& m) {
  using ac3::io::AccessUnitTiming;
  using ac3::io::FrameHeader;
  using ac3::io::SubstreamService;
  // No constructors and read-only properties: Python gets these only from
  // the functions below.
  py::class_<SubstreamService>(m, "SubstreamService",
                               "One associated independent substream's own bed, as "
                               "ScannedStream.associated_substreams reports it for the MPEG-TS/ATSC "
                               "registry descriptors.")
      .def_readonly("present", &SubstreamService::present)
      .def_readonly("bsmod", &SubstreamService::bsmod)
      .def_readonly("bsmod_present", &SubstreamService::bsmod_present)
      .def_readonly("acmod", &SubstreamService::acmod)
      .def_readonly("lfe", &SubstreamService::lfe)
      .def_readonly("mix_metadata", &SubstreamService::mix_metadata);

  // coded_channels is a member function shown as a property, so it is recomputed on each read
  // rather than stored.
  py::class_<FrameHeader>(m, "FrameHeader",
                          "One syncframe's bit stream information, read without decoding any audio - "
                          "read_frame_header()'s own return type.")
      .def_readonly("kind", &FrameHeader::kind)
      .def_readonly("bytes", &FrameHeader::bytes)
      .def_readonly("bsid", &FrameHeader::bsid)
      .def_readonly("bsmod", &FrameHeader::bsmod)
      .def_readonly("bsmod_present", &FrameHeader::bsmod_present)
      .def_readonly("dsurmod", &FrameHeader::dsurmod)
      .def_readonly("sample_rate", &FrameHeader::sample_rate)
      .def_readonly("acmod", &FrameHeader::acmod)
      .def_readonly("lfe", &FrameHeader::lfe)
      .def_readonly("dialnorm", &FrameHeader::dialnorm)
      .def_readonly("compr", &FrameHeader::compr)
      .def_readonly("dialnorm2", &FrameHeader::dialnorm2)
      .def_readonly("compr2", &FrameHeader::compr2)
      .def_readonly("strmtyp", &FrameHeader::strmtyp)
      .def_readonly("substreamid", &FrameHeader::substreamid)
      .def_readonly("numblkscod", &FrameHeader::numblkscod)
      .def_readonly("reduced_rate", &FrameHeader::reduced_rate)
      .def_readonly("chanmap", &FrameHeader::chanmap)
      .def_readonly("oba_complexity_index", &FrameHeader::oba_complexity_index)
      .def_readonly("mix_metadata", &FrameHeader::mix_metadata)
      .def_readonly("bit_rate_code", &FrameHeader::bit_rate_code)
      .def_readonly("bitrate_kbps", &FrameHeader::bitrate_kbps)
      .def_property_readonly("coded_channels", &FrameHeader::coded_channels);

  // start_seconds and duration_seconds are computed on each read. The two timescale methods take
  // the target timescale as their only argument.
  py::class_<AccessUnitTiming>(m, "AccessUnitTiming",
                               "Where one access unit starts and how long it lasts - access_unit_timing()'s "
                               "own return type. The integer accessors avoid the drift a running sum of "
                               "per-frame durations would have, by always computing from the absolute "
                               "sample position.")
      .def_readonly("start_sample", &AccessUnitTiming::start_sample)
      .def_readonly("duration_samples", &AccessUnitTiming::duration_samples)
      .def_readonly("sample_rate", &AccessUnitTiming::sample_rate)
      .def_property_readonly("start_seconds", &AccessUnitTiming::start_seconds)
      .def_property_readonly("duration_seconds", &AccessUnitTiming::duration_seconds)
      .def("start_in_timescale", &AccessUnitTiming::start_in_timescale, py::arg("timescale"))
      .def("duration_in_timescale", &AccessUnitTiming::duration_in_timescale, py::arg("timescale"));

  // The C++ ScanProgrammeInfo appears in Python as ScannedProgramme, and ScanResult below as
  // ScannedStream. Neither Python class wraps the library's ac3::io types of similar names.
  py::class_<ScanProgrammeInfo>(m, "ScannedProgramme",
                                "One programme scan() found: an independent substream (or, for "
                                "StreamKind.kAc3CoreEac3Extension, the AC-3 core standing in for one) plus "
                                "the dependents that extend it, across every frame period the stream covers.")
      .def_readonly("substreamid", &ScanProgrammeInfo::substreamid)
      .def_readonly("acmod", &ScanProgrammeInfo::acmod)
      .def_readonly("lfe", &ScanProgrammeInfo::lfe)
      .def_readonly("channels", &ScanProgrammeInfo::channels)
      .def_readonly("bsid", &ScanProgrammeInfo::bsid)
      .def_readonly("bsmod", &ScanProgrammeInfo::bsmod)
      .def_readonly("substreams_per_unit", &ScanProgrammeInfo::substreams_per_unit)
      .def_readonly("oba_complexity_index", &ScanProgrammeInfo::oba_complexity_index)
      .def_readonly("access_units", &ScanProgrammeInfo::access_units,
                    "This programme's access units, in stream order, each the independent substream's "
                    "bytes followed immediately by its dependents' - the input shape "
                    "Eac3Decoder.decode_access_unit expects.");

  // The list properties of class-typed elements (programmes,
  // associated_substreams) hand out references into the stored record, each
  // keeping the ScannedStream alive.
  py::class_<ScanResult>(m, "ScannedStream",
                         "What scan() learns about an elementary stream without decoding any audio - "
                         "shape, channel layout, every programme, and the raw syntax values a container "
                         "muxer needs (see ac3::io::ScannedStream's own header comment). Every scalar "
                         "field below describes the FIRST (or only) programme; see `programmes` for the "
                         "rest.")
      .def_readonly("kind", &ScanResult::kind)
      .def_readonly("sample_rate", &ScanResult::sample_rate)
      .def_readonly("acmod", &ScanResult::acmod)
      .def_readonly("lfe", &ScanResult::lfe)
      .def_readonly("channels", &ScanResult::channels)
      .def_readonly("access_units", &ScanResult::access_units,
                    "The first programme's access units - split_access_units's own input, already split "
                    "for you.")
      .def_readonly("access_unit_samples", &ScanResult::access_unit_samples)
      .def_readonly("substreams_per_unit", &ScanResult::substreams_per_unit)
      .def_readonly("programmes", &ScanResult::programmes)
      .def_readonly("bsid", &ScanResult::bsid)
      .def_readonly("bsmod", &ScanResult::bsmod)
      .def_readonly("bit_rate_code", &ScanResult::bit_rate_code)
      .def_readonly("oba_complexity_index", &ScanResult::oba_complexity_index)
      .def_readonly("bsmod_present", &ScanResult::bsmod_present)
      .def_readonly("dsurmod", &ScanResult::dsurmod)
      .def_readonly("mix_metadata", &ScanResult::mix_metadata)
      .def_readonly("independent_substreams", &ScanResult::independent_substreams)
      .def_readonly("associated_substreams", &ScanResult::associated_substreams)
      .def_readonly("channel_map", &ScanResult::channel_map);
}

// The first two bindings copy their input, call the library, and turn a failed result into
// ScanFailure. The timing bindings instead take a ScannedStream from scan(), not raw bytes.
void add_stream_functions(py::module_& m) {
  m.def(
      "read_frame_header",
      [](const py::buffer& at) {
        // Accepts any buffer-protocol object; parsing reads only this copy.
        const std::vector<std::uint8_t> bytes = copy_bytes_like(at);
        auto header = ac3::io::read_frame_header(bytes);
        // The library's error value travels inside ScanFailure; on success the header is returned
        // by value.
        if (!header) throw ScanFailure(header.error());
        return *header;
      },
      py::arg("at"),
      "The header of the syncframe starting at `at` - `at` must begin with a sync word and hold at least "
      "the whole of bsi; it may be longer, same contract as ac3::io::read_frame_header.");
  m.def(
      "scan",
      [](const py::buffer& stream) {
        const std::vector<std::uint8_t> bytes = copy_bytes_like(stream);
        // `scanned` holds spans into `bytes`, so make_scan_result must run here, before `bytes` is
        // destroyed at the end of the lambda. Returning the library result itself would leave its
        // spans pointing at freed memory.
        auto scanned = ac3::io::scan(bytes);
        if (!scanned) throw ScanFailure(scanned.error());
        return make_scan_result(*scanned);
      },
      py::arg("stream"),
      "Read an AC-3/E-AC-3 elementary stream's shape - access units, channel layout, every programme - "
      "without decoding any audio.");
  m.def(
      "access_unit_timing",
      [](const ScanResult& stream, std::size_t index) {
        // index is unsigned, so pybind11 refuses a negative Python int before the call. An empty
        // result past the end reaches Python as None.
        return ac3::io::access_unit_timing(scanned_stream_for_timing(stream), index);
      },
      py::arg("stream"), py::arg("index"), "Access unit `index`'s own timing, or None past the end.");
  // Both durations come only from sample_rate and the per-unit sample counts.
  m.def(
      "stream_duration_samples",
      [](const ScanResult& stream) { return ac3::io::stream_duration_samples(scanned_stream_for_timing(stream)); },
      py::arg("stream"));
  m.def(
      "stream_duration_seconds",
      [](const ScanResult& stream) { return ac3::io::stream_duration_seconds(scanned_stream_for_timing(stream)); },
      py::arg("stream"));
  m.def(
      "access_unit_at_sample",
      [](const ScanResult& stream, std::uint64_t sample) {
        // sample is an unsigned 64-bit value, so negatives are refused at argument conversion.
        return ac3::io::access_unit_at_sample(scanned_stream_for_timing(stream), sample);
      },
      py::arg("stream"), py::arg("sample"), "The access unit covering `sample`, or None past the end of the stream.");
  // NaN, infinities and times whose sample position has no 64-bit form are
  // past every stream: None.
  m.def(
      "access_unit_at_seconds",
      [](const ScanResult& stream, double seconds) {
        return ac3::io::access_unit_at_seconds(scanned_stream_for_timing(stream), seconds);
      },
      py::arg("stream"), py::arg("seconds"), "Same question as access_unit_at_sample, in seconds.");
  m.def(
      "uniform_access_unit_samples",
      [](const ScanResult& stream) {
        // An empty optional, and so None, when the unit lengths differ.
        return ac3::io::uniform_access_unit_samples(scanned_stream_for_timing(stream));
      },
      py::arg("stream"), "The one access-unit length every unit in the stream shares, or None when they differ.");
}

}  // namespace kestrune::python
