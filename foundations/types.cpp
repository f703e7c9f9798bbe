/*
 * Builds the CRC-16 tables at compile time and folds byte spans through them. The same tables back
 * a slicing CRC that takes sixteen bytes, then eight, then one at a time. The file also holds the
 * A/52 lookup tables that frame sizes, bit rates and channel counts come from, and the fixed text
 * for each decode and frame error. It ends with small conversions between coded fields and sample
 * counts, rates and frame lengths.
 */
#include "kestrune/ac3/types.hpp"

namespace ac3 {
namespace {

// table[i] is the register after byte i is shifted in from a zero register. Each of the eight
// steps shifts left and folds in 0x8005 when bit 15 was set, with the most significant bit first.
// The value is masked to 16 bits because the unsigned shift grows past them.
constexpr std::array<std::uint16_t, 256> make_crc16_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) ? ((crc << 1) ^ 0x8005u) : (crc << 1);
    table[i] = static_cast<std::uint16_t>(crc & 0xFFFFu);
  }
  return table;
}

// Slicing tables: kSlices[k][x] is the register after byte x followed by k
// zero bytes, from a zero register. The CRC is linear, so sixteen bytes fold
// into sixteen independent lookups, and the register enters only two of
// them: the chain from one block of sixteen to the next stays short.
constexpr std::array<std::array<std::uint16_t, 256>, 16> make_crc16_slices() {
  std::array<std::array<std::uint16_t, 256>, 16> slices{};
  slices[0] = make_crc16_table();
  for (std::size_t k = 1; k < 16; ++k)
    for (unsigned x = 0; x < 256; ++x) {
      const std::uint16_t prev = slices[k - 1][x];
      // Shifting one zero byte into register `prev` moves it left eight bits and folds its high
      // byte through the single-byte table. So slice k is slice k-1 followed by one more zero
      // byte.
      slices[k][x] = static_cast<std::uint16_t>((prev << 8) ^ slices[0][prev >> 8]);
    }
  return slices;
}

// Sixteen tables of 256 entries, all computed at compile time.
constexpr auto kSlices = make_crc16_slices();

}  // namespace

// `crc` is the starting register, so a span can be checked in pieces by passing each result on as
// the next start. Spans shorter than eight bytes go straight to the byte-at-a-time loop.
std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc) noexcept {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 16; n -= 16, p += 16) {
    // The bytes' own lookups first, the register's two last.
    const auto data = static_cast<std::uint16_t>(
        (kSlices[13][p[2]] ^ kSlices[12][p[3]] ^ kSlices[11][p[4]] ^ kSlices[10][p[5]]) ^
        (kSlices[9][p[6]] ^ kSlices[8][p[7]] ^ kSlices[7][p[8]] ^ kSlices[6][p[9]]) ^
        (kSlices[5][p[10]] ^ kSlices[4][p[11]] ^ kSlices[3][p[12]] ^ kSlices[2][p[13]]) ^
        (kSlices[1][p[14]] ^ kSlices[0][p[15]]));
    // The register's 16 bits line up with the block's first two bytes. Its high byte joins p[0]
    // and its low byte joins p[1], and those two are then carried past 15 and 14 more bytes.
    crc = static_cast<std::uint16_t>(data ^ kSlices[15][(crc >> 8) ^ p[0]] ^ kSlices[14][(crc & 0xFF) ^ p[1]]);
  }
  for (; n >= 8; n -= 8, p += 8) {
    // For 8 to 15 remaining bytes, the same fold over one 8-byte block uses slices 0..7. The
    // register again joins the first two bytes.
    crc = static_cast<std::uint16_t>(
        kSlices[7][(crc >> 8) ^ p[0]] ^ kSlices[6][(crc & 0xFF) ^ p[1]] ^ kSlices[5][p[2]] ^ kSlices[4][p[3]] ^
        kSlices[3][p[4]] ^ kSlices[2][p[5]] ^ kSlices[1][p[6]] ^ kSlices[0][p[7]]);
  }
  // The last 0..7 bytes go one at a time.
  for (; n > 0; --n, ++p) crc = crc16_update(crc, *p);
  return crc;
}

// 48 kHz holds 2R words, 32 kHz 3R and 44.1 kHz floor(R * 96000 / 44100) for rate R.
const std::array<std::array<std::uint16_t, 3>, 19> a52_frame_size_table = {{
    {64, 69, 96},       // 32 kbit/s
    {80, 87, 120},      // 40 kbit/s
    {96, 104, 144},     // 48 kbit/s
    {112, 121, 168},    // 56 kbit/s
    {128, 139, 192},    // 64 kbit/s
    {160, 174, 240},    // 80 kbit/s
    {192, 208, 288},    // 96 kbit/s
    {224, 243, 336},    // 112 kbit/s
    {256, 278, 384},    // 128 kbit/s
    {320, 348, 480},    // 160 kbit/s
    {384, 417, 576},    // 192 kbit/s
    {448, 487, 672},    // 224 kbit/s
    {512, 557, 768},    // 256 kbit/s
    {640, 696, 960},    // 320 kbit/s
    {768, 835, 1152},   // 384 kbit/s
    {896, 975, 1344},   // 448 kbit/s
    {1024, 1114, 1536}, // 512 kbit/s
    {1152, 1253, 1728}, // 576 kbit/s
    {1280, 1393, 1920}, // 640 kbit/s
}};

// Indexed as the frame-size rows are, by frmsizecod / 2. For example, frmsizecod 19 is row 9,
// which is 160 kbit/s.
const std::array<std::uint16_t, 19> a52_nominal_bitrates = {
    32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};

const std::array<std::uint16_t, 256> a52_crc16_table = make_crc16_table();

// Full-bandwidth channels per acmod 0..7. For example, acmod 7 (3/2) gives 5, and dual mono (0)
// counts its two channels.
const std::array<std::int32_t, 8> a52_nfchans = {2, 1, 2, 3, 3, 4, 4, 5};

// Bit 15 = L, 14 = C, 13 = R, 12 = Ls, 11 = Rs, 8 = Cs (the S of 2/1 and 3/1);
// dual mono counts as L and R.
const std::array<std::uint16_t, 8> a52_acmod_chanmap_masks = {
    0xA000, 0x4000, 0xA000, 0xE000, 0xA100, 0xE100, 0xB800, 0xF800};

std::string_view describe(DecodeError error) noexcept {
  switch (error) {
    case DecodeError::kTruncated:
      return "the bytes end part-way through a frame, a frame is not the length its header codes, or its "
             "fields run past that length";
    case DecodeError::kBadSyncWord: return "no 0x0B77 sync word where a frame should begin";
    case DecodeError::kBadCrc: return "the frame's CRC does not check out";
    case DecodeError::kReservedValue: return "a field holds a value A/52 reserves";
    case DecodeError::kUnsupported:
      return "a bsid this decoder does not take (AC-3 0..8, E-AC-3 11..16), or a transient pre-noise location "
             "past sample 1536 of its frame";
    case DecodeError::kInvalidStream:
      return "the frame or access unit contradicts a constraint A/52 requires of it, no frame was given, or the "
             "output buffers given cannot hold the decoded channels";
  }
  // Reached only for a value outside the enumerators, such as one made by a cast.
  return "unknown decode error";
}

std::string_view describe(FrameError error) noexcept {
  switch (error) {
    case FrameError::kInvalidBitrate:
      return "the bit rate gives no legal frame size at the sample rate and block count, or none that holds "
             "what the configuration codes; an AC-3 acmod above 7; or a variable frame size whose limits "
             "contradict each other, or asked of a silent frame";
    case FrameError::kInvalidDialnorm: return "dialnorm out of range 1..31, or dialnorm2 of 1+1 absent or out of it";
    case FrameError::kInvalidSubstream:
      return "numblkscod outside 0..3; fewer than six blocks a frame at 24, 22.05 or 16 kHz or with aht; strmtyp "
             "or substreamid out of range; a chanmap on an independent substream or heavy compression on a "
             "dependent; more than eight programmes or eight dependents to one; or a substream whose stream "
             "type, sample rate or block count disagrees with its place in the access unit";
    case FrameError::kInvalidChannelMap:
      return "chanmap does not add up to the channels acmod/lfeon code, or the input has fewer channels, or "
             "shorter ones, than the frame codes";
    case FrameError::kTooManyChannels: return "bed and dependents together exceed sixteen distinct locations";
    case FrameError::kInvalidMixLevel: return "mixing-metadata field reserved or out of range";
    case FrameError::kInvalidObjectAudio:
      return "aux data the frame cannot carry, an object count outside what addbsi allows, or object input the "
             "object encoder refuses (a wrong count, a short object, a sample or placement that is not finite, a "
             "zone code above 7, gains that carry the bed past the float range or the energies past the double "
             "range)";
    case FrameError::kInvalidBsi:
      return "a metadata or coding field (chbwcod, fgaincod, acmod) would not fit or is reserved, or the config "
             "asked for two things the syntax cannot carry at once";
  }
  return "unknown frame error";
}

// Each term is converted to unsigned so that an overflowing sum wraps instead of being undefined
// signed overflow.
int LatencyBudget::total_samples() const noexcept {
  // Wrap-around addition, as 32-bit signed arithmetic on the machine.
  return static_cast<int>(static_cast<std::uint32_t>(frame_samples) +
                          static_cast<std::uint32_t>(transform_samples) +
                          static_cast<std::uint32_t>(lookahead_samples) +
                          static_cast<std::uint32_t>(holdback_samples));
}

double LatencyBudget::milliseconds(SampleRate rate) const noexcept {
  const unsigned hz = sample_rate_hz(rate);
  // The rate lookup gives 0 for a code outside the six rates. Returning 0 here avoids dividing by
  // it.
  if (hz == 0) return 0.0;
  // For example, a total of 1536 samples at 48 kHz gives 1536 * 1000 / 48000 = 32 ms.
  return static_cast<double>(total_samples()) * 1000.0 / static_cast<double>(hz);
}

unsigned sample_rate_hz(SampleRate rate) noexcept {
  static constexpr unsigned kHz[6] = {48000, 44100, 32000, 24000, 22050, 16000};
  // The enumerator's value indexes the rates; any value from 6 up maps to 0.
  const auto v = static_cast<std::uint8_t>(rate);
  return v < 6 ? kHz[v] : 0;
}

int fullbw_channel_count(Acmod acmod) noexcept {
  const auto v = static_cast<std::uint8_t>(acmod);
  // An acmod value past the table gives 0 channels.
  return v < a52_nfchans.size() ? a52_nfchans[v] : 0;
}

unsigned ac3_frame_words(unsigned fscod, unsigned frmsizecod) noexcept {
  // fscod picks the column (48, 44.1 and 32 kHz) and frmsizecod / 2 the bit-rate row. Codes
  // outside 0..2 and 0..37 give 0.
  if (fscod > 2 || frmsizecod > 37) return 0;
  // Only at 44.1 kHz do the two codes of a row differ: the odd one is one word longer. For
  // example, fscod 1 with frmsizecod 0 gives 69 words, and with frmsizecod 1 gives 70.
  return a52_frame_size_table[frmsizecod / 2][fscod] + ((fscod == 1 && (frmsizecod & 1u)) ? 1u : 0u);
}

}  // namespace ac3
