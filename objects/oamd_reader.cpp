// Reading object audio metadata payloads: the header and programme
// assignment, the element framing, and elements 2 and 5. Every count is
// bounded by its field and every element end is checked against the data.
#include <bit>

#include "kestrune/ac3/bits.hpp"
#include "kestrune/oba/oamd.hpp"
#include "objects/oamd_object_element.hpp"
#include "objects/oamd_tables.hpp"

namespace ac3::oba {
namespace {

using detail::reverse_bits;

// A 5-bit value v gives v + 1 (1 to 31); v = 31 escapes to 32 plus a 7-bit value, so the range is
// 1 to 159.
std::int64_t read_count(BitReader& r) {
  const std::uint32_t v = r.read(5);
  return v == 31 ? 32 + static_cast<std::int64_t>(r.read(7)) : static_cast<std::int64_t>(v) + 1;
}

// The programme assignment of a programme that is not dynamic-only. False
// when its ISF index is out of range.
bool read_assignment(BitReader& r, Program& p) {
  p.lfe = false;
  // Content bits: 1 means beds follow, 2 an ISF index, 4 a dynamic object count, and 8 a block of
  // bytes to skip.
  const std::uint32_t content = r.read(4);
  if (content & 1u) {
    p.bed_distribute = r.read(1) != 0;
    // Either a single instance, or a 3-bit count plus two, giving 2 to 9 instances.
    const int instances = r.read(1) != 0 ? static_cast<int>(r.read(3)) + 2 : 1;
    for (int i = 0; i < instances; ++i) {
      bool standard_mask = true;
      std::uint16_t standard = 0;
      std::uint32_t nonstandard = 0;
      // Each instance is either the LFE-only mask, a bit-reversed 10-bit standard mask, or a
      // bit-reversed 17-bit non-standard mask.
      if (r.read(1) != 0) {
        standard = 0x080;  // the LFE channel alone
      } else if (r.read(1) != 0) {
        standard = static_cast<std::uint16_t>(reverse_bits(r.read(10), 10));
      } else {
        standard_mask = false;
        nonstandard = reverse_bits(r.read(17), 17);
      }
      // The first instance sets the bed. Later standard masks are appended, while later
      // non-standard ones only add their count of set bits.
      if (i == 0) {
        if (standard_mask) {
          p.bed = standard;
        } else {
          p.nonstandard_bed = nonstandard;
        }
      } else if (standard_mask) {
        p.extra_beds.push_back(standard);
      } else {
        p.extra_bed_objects += std::popcount(nonstandard);
      }
    }
  }
  if (content & 2u) {
    p.isf_index = static_cast<std::int32_t>(r.read(3));
    // The 3-bit index can reach 7; only 0 to 5 are accepted.
    if (p.isf_index > 5) return false;
  }
  if (content & 4u) p.dynamic_objects = static_cast<std::int32_t>(read_count(r));
  if (content & 8u) r.skip((static_cast<std::int64_t>(r.read(4)) + 1) * 8);
  return true;
}

Element2Config read_element2_config(BitReader& r) {
  Element2Config c;
  // A default or disabled configuration stops early and leaves every other field unset.
  c.use_default = r.read(1) != 0;
  if (c.use_default) return c;
  c.disabled = r.read(1) != 0;
  if (c.disabled) return c;
  // Bits 0 to 2 select the plain 4-bit codes; bits 3 and 4 each add a flag followed by a 4-bit
  // value.
  const std::uint32_t present = r.read(5);
  if (present & 1u) c.code_a = static_cast<std::int32_t>(r.read(4));
  if (present & 2u) c.code_b = static_cast<std::int32_t>(r.read(4));
  if (present & 4u) c.code_c = static_cast<std::int32_t>(r.read(4));
  if (present & 8u) {
    const bool flag = r.read(1) != 0;
    c.signed_a = std::pair{flag, static_cast<std::int32_t>(r.read(4))};
  }
  if (present & 16u) {
    const bool flag = r.read(1) != 0;
    c.signed_b = std::pair{flag, static_cast<std::int32_t>(r.read(4))};
  }
  return c;
}

Element2Data read_element2(BitReader& r, std::int64_t objects) {
  Element2Data e;
  e.mode = static_cast<std::int32_t>(r.read(2));
  r.skip(2);
  e.config_mode = static_cast<std::int32_t>(r.read(2));
  // Only configuration mode 2 carries configurations, always six of them.
  if (e.config_mode == 2) {
    for (int i = 0; i < 6; ++i) e.configs.push_back(read_element2_config(r));
  }
  if (r.read(1) != 0) {
    // One flag for each of all `objects`, dynamic or not.
    e.object_flags.resize(static_cast<std::size_t>(objects));
    for (std::size_t i = 0; i < e.object_flags.size(); ++i) e.object_flags[i] = r.read(1) != 0;
  }
  return e;
}

void read_element5(BitReader& r, DecodedProgram& decoded, std::int64_t dynamic_objects) {
  const std::size_t blocks = decoded.blocks.size();
  // Two optional sections follow, each with a presence bit for every dynamic object and block.
  if (r.read(1) != 0) {
    for (std::int64_t o = 0; o < dynamic_objects; ++o) {
      for (std::size_t k = 0; k < blocks; ++k) {
        if (r.read(1) == 0) continue;
        double value = 0.0;
        // Code 0 reads 2 bits over 3 (0, 1/3, 2/3 or 1); code 1 gives 0; codes 2 and 3 read 6 bits
        // over 63.
        switch (r.read(2)) {
          case 0: value = r.read(2) / 3.0; break;
          case 1: value = 0.0; break;
          default: value = r.read(6) / 63.0; break;
        }
        decoded.blocks[k].objects[static_cast<std::size_t>(o)].element5_value = value;
      }
    }
  }
  if (r.read(1) != 0) {
    for (std::int64_t o = 0; o < dynamic_objects; ++o) {
      for (std::size_t k = 0; k < blocks; ++k) {
        if (r.read(1) == 0) continue;
        // The second section is discarded: 3 flag bits, then two bits for each flag that is set.
        const std::uint32_t flags = r.read(3);
        r.skip(2 * std::popcount(flags));
      }
    }
  }
}

// An element's size: groups of 4 bits with continuation flags, at most four
// groups (a continuation flag after the fourth is read and ignored). The
// element is the value plus one bytes long.
std::uint64_t read_element_bytes(BitReader& r) {
  // Each further group adds one to the value so far, then shifts it left by 4 bits: groups 2 then
  // 5 give (2 + 1) * 16 + 5 = 53, so the element is 54 bytes.
  std::uint64_t v = r.read(4);
  int groups = 1;
  while (r.read(1) != 0 && groups < 4) {
    v = (v + 1) * 16 + r.read(4);
    ++groups;
  }
  return v + 1;
}

}  // namespace

std::optional<DecodedProgram> parse_payload(std::span<const std::uint8_t> payload) {
  if (payload.empty() || payload[0] > 63) return std::nullopt;  // version 0 only
  BitReader r(payload);
  // Skips the two bits just checked by the byte test.
  r.skip(2);
  DecodedProgram decoded;
  Program& program = decoded.program;
  const std::int64_t n = read_count(r);
  // In the dynamic-only form, a set LFE bit takes one of the n objects.
  if (r.read(1) != 0) {
    program.lfe = r.read(1) != 0;
    program.dynamic_objects = static_cast<std::int32_t>(n - (program.lfe ? 1 : 0));
  } else {
    program.dynamic_only = false;
    if (!read_assignment(r, program)) return std::nullopt;
    // The object count that the assignment implies must equal the header's count n.
    if (object_count(program) != n) return std::nullopt;
  }
  const std::int64_t d = program.dynamic_objects;

  // When set, every element body starts with 4 extra bits, which are skipped.
  const bool alternate_data = r.read(1) != 0;
  std::uint32_t elements = r.read(4);
  // A 4-bit count, where 15 escapes by adding a 5-bit value, gives 0 to 46 elements; 0 is
  // rejected.
  if (elements == 15) elements += r.read(5);
  if (elements == 0) return std::nullopt;

  const std::uint64_t total_bits = static_cast<std::uint64_t>(payload.size()) * 8;
  bool object_element_read = false;
  for (std::uint32_t i = 0; i < elements; ++i) {
    const std::uint32_t id = r.read(4);
    const std::uint64_t bytes = read_element_bytes(r);
    // The body runs from bit a to bit e, where e follows from the declared byte count.
    const std::uint64_t a = r.position();
    const std::uint64_t e = a + 8 * bytes;
    if (alternate_data) r.skip(4);
    r.skip(1);  // discard flag, never acted upon
    bool known = true;
    switch (id) {
      case detail::kObjectElement:
        if (!detail::read_object_element(r, n, d, decoded)) return std::nullopt;
        object_element_read = true;
        break;
      case detail::kElement2:
        decoded.element2 = read_element2(r, n);
        break;
      case detail::kElement5:
        // Element 5 writes into the blocks that the object element created, so it must come after
        // it.
        if (!object_element_read) return std::nullopt;
        read_element5(r, decoded, d);
        break;
      default:
        known = false;
        decoded.unknown_elements.push_back(static_cast<std::int32_t>(id));
        break;
    }
    // Rejects any overrun, an end beyond the payload, or reading past the element's declared end.
    if (r.overrun() || e > total_bits || e < r.position()) return std::nullopt;
    // A known element's bits, counted from a and rounded up to whole bytes, must equal its
    // declared size: a 3-byte element passes when it reads 17 to 24 bits.
    if (known && e - a != (r.position() - a + 7) / 8 * 8) return std::nullopt;
    // A new reader positioned at e skips unknown bodies and padding, so the next element always
    // starts at its declared place.
    r = BitReader(payload);
    r.skip(static_cast<std::int64_t>(e));
  }
  if (r.overrun() || !object_element_read) return std::nullopt;
  // The first block's objects become the programme's objects, and their count must equal the
  // dynamic object count.
  decoded.objects = decoded.blocks.front().objects;
  if (decoded.objects.size() != static_cast<std::size_t>(d)) return std::nullopt;
  return decoded;
}

}  // namespace ac3::oba
