// Splitting coded streams into syncframes and access units, and the bsid of a
// frame. The caller's bytes are copied first; every call holds the
// interpreter lock throughout.
#include <span>
#include <vector>

#include "convert.hpp"
#include "failures.hpp"
#include "kestrune/ac3/framing.hpp"
#include "registration.hpp"

namespace kestrune::python {

namespace {

// New bytes objects copied out of each span, in order.
py::list bytes_list(const std::vector<ac3::ByteSpan>& spans) {
  py::list out;
  for (const ac3::ByteSpan s : spans) {
    out.append(py::bytes(reinterpret_cast<const char*>(s.data()), s.size()));
  }
  return out;
}

}  // namespace

void add_framing_functions(py::module_& m) {
  m.def(
      "split_frames",
      [](const py::buffer& stream) {
        const std::vector<std::uint8_t> bytes = copy_bytes_like(stream);
        auto frames = ac3::split_frames(bytes);
        if (!frames) throw DecodeFailure(frames.error());
        return bytes_list(*frames);
      },
      py::arg("stream"), "Split a raw AC-3/E-AC-3 elementary stream into individual syncframes");
  m.def(
      "split_access_units",
      [](const py::buffer& stream) {
        const std::vector<std::uint8_t> bytes = copy_bytes_like(stream);
        auto units = ac3::split_access_units(bytes);
        if (!units) throw DecodeFailure(units.error());
        return bytes_list(*units);
      },
      py::arg("stream"),
      "Group an E-AC-3 elementary stream's syncframes into access units "
      "(Eac3Decoder.decode_access_unit's own input shape)");
  m.def(
      "stream_bsid",
      [](const py::buffer& frame) {
        const std::vector<std::uint8_t> bytes = copy_bytes_like(frame);
        const auto bsid = ac3::stream_bsid(bytes);
        if (!bsid) throw DecodeFailure(ac3::DecodeError::kTruncated);
        return *bsid;
      },
      py::arg("frame"));
}

}  // namespace kestrune::python
