#include "kestrune/io/scan.hpp"

#include "io/frame_header_internal.hpp"
#include "kestrune/chanmap.hpp"

namespace ac3::io {
namespace {

constexpr std::uint32_t kSamplesPerBlock = 256;

bool sync_at(ByteSpan bytes, std::uint64_t pos) {
  return bytes.size() - pos >= 2 && bytes[pos] == 0x0B && bytes[pos + 1] == 0x77;
}

// Front channels of the coding mode plus the LFE bit, as chanmap bits.
std::uint16_t base_channel_map(Acmod acmod, bool lfe) {
  return static_cast<std::uint16_t>(a52_acmod_chanmap_masks[static_cast<std::size_t>(acmod) & 7] | (lfe ? 0x0001 : 0));
}

std::int32_t channels_of(std::uint16_t channel_map) {
  return eac3::chanmap::chanmap_channel_slots(channel_map).count;
}

// The unit being gathered, from its first syncframe to the syncframe that
// closes it.
struct OpenUnit {
  std::uint64_t start = 0;
  std::uint64_t syncframes = 0;
  std::uint32_t samples = 0;
};

// What a walker keeps per programme while it walks.
struct ProgrammeWork {
  ScannedProgramme programme;
  std::vector<std::uint32_t> samples;
  std::uint16_t channel_map = 0;
  std::optional<OpenUnit> unit;
  bool first_unit_open = true;
};

// The programme an independent syncframe with header `h` begins.
ProgrammeWork open_programme(const FrameHeader& h) {
  ProgrammeWork w;
  w.programme.substreamid = h.substreamid;
  w.programme.acmod = h.acmod;
  w.programme.lfe = h.lfe;
  w.programme.bsid = h.bsid;
  w.programme.bsmod = h.bsmod;
  w.channel_map = base_channel_map(h.acmod, h.lfe);
  return w;
}

// Closes the programme's open unit at `end`; the first unit closed gives the
// programme's syncframes per unit.
void close_unit(ByteSpan bytes, ProgrammeWork& w, std::uint64_t end) {
  w.programme.access_units.push_back(bytes.subspan(w.unit->start, end - w.unit->start));
  w.samples.push_back(w.unit->samples);
  if (w.first_unit_open) {
    w.programme.substreams_per_unit = w.unit->syncframes;
    w.first_unit_open = false;
  }
  w.unit.reset();
}

// Closes the programme's open unit at the end of the stream `end` and counts
// its channels; the first programme also gives the stream's units, channels
// and object complexity.
void finish_programme(ByteSpan bytes, ProgrammeWork& w, std::uint64_t end, bool first, ScannedStream& s) {
  if (w.unit) close_unit(bytes, w, end);
  w.programme.channels = channels_of(w.channel_map);
  if (first) {
    s.channels = w.programme.channels;
    s.access_units = w.programme.access_units;
    s.access_unit_samples = std::move(w.samples);
    s.substreams_per_unit = w.programme.substreams_per_unit;
    s.oba_complexity_index = w.programme.oba_complexity_index;
    s.channel_map = w.channel_map;
  }
  s.programmes.push_back(std::move(w.programme));
}

// A syncframe of an E-AC-3 stream read by its own syntax. An AC-3 syncframe
// (bsid 0..10) there is what an E-AC-3 decoder takes it for: independent
// substream 0 of six blocks, as the AC-3 header reader already reports it.
std::expected<FrameHeader, ScanError> read_header_in_eac3_stream(ByteSpan rest) noexcept {
  if (rest.size() > 5 && (rest[5] >> 3) <= 10) return detail::read_ac3_header(rest);
  return detail::read_eac3_header(rest);
}

std::expected<ScannedStream, ScanError> scan_eac3(ByteSpan bytes);

std::expected<ScannedStream, ScanError> scan_ac3(ByteSpan bytes) {
  ScannedStream s;
  s.kind = StreamKind::kAc3;
  ProgrammeWork w;

  std::uint64_t pos = 0;
  while (pos < bytes.size()) {
    const std::uint64_t left = bytes.size() - pos;
    if (!sync_at(bytes, pos) || left < 6) return std::unexpected(ScanError::kLostSync);
    const ByteSpan rest = bytes.subspan(pos);
    const int bsid = *stream_bsid(rest);
    if (bsid <= 10) {
      const auto length = detail::ac3_syncframe_bytes(rest[4]);
      if (!length) return std::unexpected(ScanError::kReservedValue);
      if (pos == 0) {
        // Only the first AC-3 syncframe is read in full.
        const auto h = detail::read_ac3_header(rest);
        if (!h) return std::unexpected(h.error());
        s.sample_rate = h->sample_rate;
        s.acmod = h->acmod;
        s.lfe = h->lfe;
        s.bsid = h->bsid;
        s.bsmod = h->bsmod;
        s.bsmod_present = true;
        s.dsurmod = h->dsurmod;
        s.bit_rate_code = h->bit_rate_code;
        w = open_programme(*h);
      }
      if (*length > left) return std::unexpected(ScanError::kTruncated);
      if (w.unit) close_unit(bytes, w, pos);
      w.unit = OpenUnit{pos, 1, 1536};
      pos += *length;
    } else if (bsid == 16) {
      const auto h = detail::read_eac3_header(rest);
      if (!h) return std::unexpected(h.error());
      // Only an E-AC-3 decoder takes a stream with an independent E-AC-3
      // substream in it, AC-3 syncframes and all: it is an E-AC-3 stream.
      if (h->strmtyp == eac3::StreamType::kIndependent) return scan_eac3(bytes);
      if (h->strmtyp != eac3::StreamType::kDependent || !w.unit)
        return std::unexpected(ScanError::kUnsupportedStructure);
      if (h->bytes > left) return std::unexpected(ScanError::kTruncated);
      s.kind = StreamKind::kAc3CoreEac3Extension;
      ++w.unit->syncframes;
      if (w.first_unit_open) {
        if (h->chanmap) w.channel_map |= *h->chanmap;
        if (!w.programme.oba_complexity_index) w.programme.oba_complexity_index = h->oba_complexity_index;
      }
      pos += h->bytes;
    } else {
      return std::unexpected(ScanError::kUnsupportedBsid);
    }
  }
  finish_programme(bytes, w, pos, true, s);
  return s;
}

std::expected<ScannedStream, ScanError> scan_eac3(ByteSpan bytes) {
  ScannedStream s;
  s.kind = StreamKind::kEac3;
  // Indexed by substreamid (three bits), which is also the programme order.
  std::array<std::optional<ProgrammeWork>, 8> work;
  ProgrammeWork* current = nullptr;

  std::uint64_t pos = 0;
  while (pos < bytes.size()) {
    if (!sync_at(bytes, pos)) return std::unexpected(ScanError::kLostSync);
    const std::uint64_t left = bytes.size() - pos;
    const auto h = read_header_in_eac3_stream(bytes.subspan(pos));
    if (!h) return std::unexpected(h.error());
    if (h->bytes > left) return std::unexpected(ScanError::kTruncated);
    if (pos == 0) s.sample_rate = h->sample_rate;

    if (h->strmtyp == eac3::StreamType::kIndependent) {
      if (current && current->unit) close_unit(bytes, *current, pos);
      const auto id = static_cast<std::size_t>(h->substreamid);
      s.independent_substreams = static_cast<std::uint8_t>(s.independent_substreams | (1u << id));
      if (id >= 1 && id <= 3 && !s.associated_substreams[id - 1].present)
        s.associated_substreams[id - 1] = {true, h->bsmod, h->bsmod_present, h->acmod, h->lfe, h->mix_metadata};
      if (!work[id]) work[id] = open_programme(*h);
      current = &*work[id];
      const auto blocks = static_cast<std::uint32_t>(detail::kBlocksPerNumblkscod[h->numblkscod & 3]);
      current->unit = OpenUnit{pos, 1, kSamplesPerBlock * blocks};
      bool first_in_order = true;
      for (std::size_t lower = 0; lower < id; ++lower) first_in_order = first_in_order && !work[lower];
      if (first_in_order) {
        s.acmod = h->acmod;
        s.lfe = h->lfe;
        s.bsid = h->bsid;
        s.bsmod = h->bsmod;
        s.bsmod_present = h->bsmod_present;
        s.dsurmod = h->dsurmod;
        s.mix_metadata = h->mix_metadata;
      }
      if (current->first_unit_open && !current->programme.oba_complexity_index)
        current->programme.oba_complexity_index = h->oba_complexity_index;
    } else {
      // Dependent and converted substreams join the current programme's unit,
      // whatever their own substreamid.
      if (!current) return std::unexpected(ScanError::kUnsupportedStructure);
      ++current->unit->syncframes;
      if (current->first_unit_open) {
        if (h->chanmap) current->channel_map = static_cast<std::uint16_t>(current->channel_map | *h->chanmap);
        if (!current->programme.oba_complexity_index)
          current->programme.oba_complexity_index = h->oba_complexity_index;
      }
    }
    pos += h->bytes;
  }

  bool first = true;
  for (auto& w : work) {
    if (!w) continue;
    finish_programme(bytes, *w, pos, first, s);
    first = false;
  }
  return s;
}

}  // namespace

std::expected<ScannedStream, ScanError> scan(ByteSpan bytes) {
  const auto bsid = stream_bsid(bytes);
  if (!bsid) return std::unexpected(ScanError::kEmpty);
  if (bytes[0] != 0x0B || bytes[1] != 0x77) return std::unexpected(ScanError::kLostSync);
  if (*bsid <= 10) return scan_ac3(bytes);
  if (*bsid == 16) return scan_eac3(bytes);
  return std::unexpected(ScanError::kUnsupportedBsid);
}

}  // namespace ac3::io
