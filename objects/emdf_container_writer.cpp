// Writing EMDF containers: every payload frame aligned with a group id, then
// the terminator and zero protection bits.
#include "kestrune/emdf/container.hpp"
#include "objects/emdf_syntax.hpp"

namespace ac3::emdf {
namespace {

using detail::kIdEscape;
using detail::kSyncWord;

void put_payload_id(BitWriter& writer, std::uint32_t id) {
  if (id < kIdEscape) {
    writer.put(id, 5);
  } else {
    writer.put(kIdEscape, 5);
    put_variable_bits(writer, id - kIdEscape, 5);
  }
}

void put_payload(BitWriter& writer, const Payload& payload, std::uint32_t groupid) {
  put_payload_id(writer, payload.id);
  writer.put(0, 1);  // smploffste
  writer.put(0, 1);  // duratione
  writer.put(1, 1);  // groupide
  put_variable_bits(writer, groupid, 2);
  writer.put(0, 1);  // codecdatae
  writer.put(0, 1);  // discard_unknown_payload
  writer.put(1, 1);  // payload_frame_aligned
  writer.put(0, 2);  // create_duplicate, remove_duplicate
  writer.put(0, 5);  // priority
  writer.put(0, 2);  // proc_allowed
  put_variable_bits(writer, static_cast<std::uint32_t>(payload.bytes.size()), 8);
  for (const std::uint8_t byte : payload.bytes) writer.put(byte, 8);
}

}  // namespace

std::vector<std::uint8_t> build_container(std::span<const Payload> payloads, std::uint32_t groupid) {
  BitWriter body;
  body.put(0, 2);  // emdf_version
  body.put(0, 3);  // key_id
  for (const Payload& payload : payloads) {
    if (payload.id == 0) continue;  // id 0 would end the list here
    put_payload(body, payload, groupid);
  }
  body.put(0, 5);   // terminating payload id
  body.put(2, 2);   // protection_length_primary: 32 bits
  body.put(1, 2);   // protection_length_secondary: 8 bits
  body.put(0, 32);
  body.put(0, 8);
  body.pad_to_byte();

  const std::vector<std::uint8_t>& bytes = body.bytes();
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size() + 4);
  out.push_back(static_cast<std::uint8_t>(kSyncWord >> 8));
  out.push_back(static_cast<std::uint8_t>(kSyncWord & 0xFF));
  out.push_back(static_cast<std::uint8_t>((bytes.size() >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(bytes.size() & 0xFF));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

}  // namespace ac3::emdf
