#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "io_wav_builder.hpp"
#include "kestrune/io.hpp"

namespace ac3::io {
namespace {

using Channels = std::vector<std::vector<float>>;
using test::WavBytes;

WavBytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return WavBytes(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t le32(const WavBytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t le16(const WavBytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

std::vector<float> samples_after_header(const WavBytes& b) {
  std::vector<float> out;
  for (std::size_t at = 44; at + 4 <= b.size(); at += 4) out.push_back(std::bit_cast<float>(le32(b, at)));
  return out;
}

struct Header {
  std::uint32_t riff_size, fmt_size;
  std::uint16_t tag, channels;
  std::uint32_t rate, byte_rate;
  std::uint16_t block_align, bits;
  std::uint32_t data_size;
  bool operator==(const Header&) const = default;
};

Header header_of(const WavBytes& b) {
  EXPECT_GE(b.size(), 44u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  return {le32(b, 4), le32(b, 16), le16(b, 20), le16(b, 22), le32(b, 24), le32(b, 28), le16(b, 32), le16(b, 34), le32(b, 40)};
}

constexpr std::string_view kRateZero =
    "a sample rate of 0 Hz: the header would state a byte rate of 0, by which no reader can time the samples";

TEST(IoWavWrite, FloatFiles) {
  const Channels lr = {{1.0f, 2.0f, 3.0f}, {-1.0f, -2.0f, -3.0f}, {9.0f, 9.0f, 9.0f, 9.0f}};
  const std::span<const std::vector<float>> two(lr.data(), 2);
  struct Case {
    const char* name;
    std::span<const std::vector<float>> channels;
    std::vector<std::size_t> order;
    Header header;
    std::vector<float> samples;
  };
  const Case cases[] = {
      {"two channels", two, {}, {60, 16, 3, 2, 48000, 384000, 8, 32, 24}, {1, -1, 2, -2, 3, -3}},
      {"swapped", two, {1, 0}, {60, 16, 3, 2, 48000, 384000, 8, 32, 24}, {-1, 1, -2, 2, -3, 3}},
      {"first only", two, {0}, {48, 16, 3, 1, 48000, 192000, 4, 32, 12}, {1, 2, 3}},
      {"repeated, longer third channel", lr, {2, 0, 0}, {72, 16, 3, 3, 48000, 576000, 12, 32, 36},
       {9, 1, 1, 9, 2, 2, 9, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out(std::ios::binary);
    ASSERT_TRUE(write_wav_f32(out, c.channels, 48000, c.order));
    const std::string text = out.str();
    const WavBytes b(text.begin(), text.end());
    EXPECT_EQ(b.size(), 44 + c.header.data_size);
    EXPECT_EQ(header_of(b), c.header);
    EXPECT_EQ(samples_after_header(b), c.samples);
  }
  // Channels of no samples: a 44-byte file.
  std::ostringstream out(std::ios::binary);
  ASSERT_TRUE(write_wav_f32(out, Channels{{}, {}}, 48000));
  const std::string text = out.str();
  const WavBytes b(text.begin(), text.end());
  EXPECT_EQ(b.size(), 44u);
  EXPECT_EQ(header_of(b), (Header{36, 16, 3, 2, 48000, 384000, 8, 32, 0}));
}

TEST(IoWavWrite, FloatRoundTripIsBitExact) {
  // Every kind of float, including values outside +-1, denormals, signed
  // zeros, infinities and a NaN payload, comes back with the same bits.
  std::mt19937 rng(7);
  Channels channels(6, std::vector<float>(1000));
  for (auto& ch : channels)
    for (float& x : ch) x = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
  channels[0][0] = -0.0f;
  channels[1][1] = 0x1p-149f;
  channels[2][2] = std::numeric_limits<float>::infinity();
  channels[3][3] = 1e30f;
  test::TempDir dir;
  const auto order = wav_channel_order(Acmod::k3_2, true);
  ASSERT_TRUE(write_wav_f32(dir.file("f.wav"), channels, 44100, order));
  const auto back = read_wav(dir.file("f.wav"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sample_rate, 44100u);
  ASSERT_EQ(back->channels.size(), 6u);
  for (std::size_t k = 0; k < 6; ++k)
    for (std::size_t i = 0; i < 1000; ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(back->channels[k][i]), std::bit_cast<std::uint32_t>(channels[order[k]][i]))
          << k << " " << i;
}

TEST(IoWavWrite, Pcm16Files) {
  test::TempDir dir;
  const std::string path = dir.file("p.wav");
  const std::uint8_t pcm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(write_wav_pcm16_raw(path, pcm, 44100, 2));
  const WavBytes b = file_bytes(path);
  ASSERT_EQ(b.size(), 52u);
  EXPECT_EQ(header_of(b), (Header{44, 16, 1, 2, 44100, 176400, 4, 16, 8}));
  EXPECT_EQ(WavBytes(b.begin() + 44, b.end()), WavBytes(pcm, pcm + 8));

  // Written over an existing, longer file.
  ASSERT_TRUE(write_wav_pcm16_raw(path, std::span<const std::uint8_t>(pcm, 2), 8000, 1));
  EXPECT_EQ(file_bytes(path).size(), 46u);
}

TEST(IoWavWrite, Refusals) {
  test::TempDir dir;
  const Channels stereo = {{0.0f, 0.5f}, {0.25f, 0.75f}};
  const Channels ragged = {{0.0f, 0.5f}, {0.25f}};
  const std::vector<float> long_channel(65540, 0.5f);  // 16383 x 65540 x 4 bytes: 21 past the limit
  const Channels one_long = {long_channel};
  const std::vector<std::size_t> repeat_16383(16383, 0);
  const std::vector<std::size_t> repeat_16384(16384, 0);
  const std::vector<std::size_t> repeat_65536(65536, 0);
  // Each refusal keeps its error code and names its cause.
  struct Case {
    const char* name;
    const Channels* channels;
    std::uint32_t rate;
    std::vector<std::size_t> order;
    WavError error;
    std::string_view cause;
  };
  const Channels none;
  const Case cases[] = {
      {"no channels", &none, 48000, {}, WavError::kTruncatedData, "no channels to write (a channel count of 0)"},
      {"order names a missing channel", &stereo, 48000, {0, 2}, WavError::kTruncatedData,
       "the channel order names a channel that is not given"},
      {"a named channel shorter than the first", &ragged, 48000, {}, WavError::kTruncatedData,
       "a channel to write is shorter than the first, whose length is the frame count"},
      {"more than 65535 channels", &stereo, 1, repeat_65536, WavError::kUnsupportedFormat,
       "more than 65535 channels: the channel count has 16 bits"},
      {"block alignment past 16 bits", &stereo, 1, repeat_16384, WavError::kUnsupportedFormat,
       "a sample frame of more than 65535 bytes: the block alignment has 16 bits"},
      {"byte rate past 32 bits", &stereo, 70000, repeat_16383, WavError::kUnsupportedFormat,
       "the byte rate (sample rate times the bytes of a sample frame) passes its 32 bits"},
      {"data past the RIFF sizes", &one_long, 1, repeat_16383, WavError::kUnsupportedFormat,
       "more sample data than the 32-bit RIFF and data sizes can state"},
      // A rate of 0 states a byte rate of 0: no reader can time the samples.
      {"sample rate 0", &stereo, 0, {}, WavError::kUnsupportedFormat, kRateZero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refusals come before the stream test, so a failed stream shows them
    // without a (possibly huge) write.
    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    ASSERT_EQ(write_wav_f32(failed, *c.channels, c.rate, c.order).error(), c.error);
    const std::string path = dir.file("refused.wav");
    const auto r = write_wav_f32(path, *c.channels, c.rate, c.order);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(describe(r.error()), c.cause);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // The shorter channel is fine when the order leaves it out.
  std::ostringstream out;
  EXPECT_TRUE(write_wav_f32(out, ragged, 48000, std::vector<std::size_t>{0, 0}));

  const std::uint8_t pcm[4] = {};
  const std::uint8_t odd[7] = {};
  struct Pcm16Case {
    const char* name;
    std::size_t bytes;
    std::uint32_t rate;
    std::uint16_t channels;
    std::string_view cause;
  };
  // Each refused before the file is opened, as a size the header cannot
  // state: a data size that is not a whole number of sample frames (2 bytes
  // a channel) leaves a partial frame no reader can use.
  constexpr std::string_view kPartialFrame =
      "the 16-bit PCM ends in a partial sample frame: its size is not a whole number of frames of 2 bytes per "
      "channel";
  const Pcm16Case pcm16_refusals[] = {
      {"block alignment past 16 bits", 4, 0x20000, 0x8000,
       "a sample frame of more than 65535 bytes: the block alignment has 16 bits"},
      {"byte rate past 32 bits", 4, 70000, 0x7FFF,
       "the byte rate (sample rate times the bytes of a sample frame) passes its 32 bits"},
      {"3 bytes of 2 channels", 3, 48000, 2, kPartialFrame},
      {"6 bytes of 2 channels", 6, 44100, 2, kPartialFrame},
      {"1 byte of 1 channel", 1, 48000, 1, kPartialFrame},
      {"7 bytes of 1 channel", 7, 48000, 1, kPartialFrame},
      {"4 bytes of 3 channels", 4, 48000, 3, kPartialFrame},
      {"sample rate 0", 4, 0, 2, kRateZero},
      {"no samples at sample rate 0", 0, 0, 1, kRateZero},
  };
  for (const Pcm16Case& c : pcm16_refusals) {
    SCOPED_TRACE(c.name);
    const auto r = write_wav_pcm16_raw(dir.file("r16.wav"), std::span(odd).first(c.bytes), c.rate, c.channels);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), WavError::kUnsupportedFormat);
    EXPECT_EQ(describe(r.error()), c.cause);
    EXPECT_FALSE(std::filesystem::exists(dir.file("r16.wav")));
  }
  // No channels: a header whose block alignment and byte rate are 0, which
  // no reader opens; refused as the float writer refuses no channels.
  for (const std::size_t bytes : {std::size_t{4}, std::size_t{0}}) {
    const auto r = write_wav_pcm16_raw(dir.file("r16.wav"), std::span(pcm).first(bytes), 48000, 0);
    EXPECT_EQ(r.error(), WavError::kTruncatedData) << bytes;
    EXPECT_EQ(describe(r.error()), "a channel count of 0: the header's block alignment would be 0") << bytes;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("r16.wav")));

  // Files that cannot be opened, and streams that fail.
  const std::string unreachable = dir.file("no-such-dir/x.wav");
  EXPECT_EQ(write_wav_f32(unreachable, stereo, 48000).error(), WavError::kCannotOpen);
  EXPECT_EQ(describe(write_wav_pcm16_raw(unreachable, pcm, 48000, 2).error()), "cannot open the file for writing");
  std::ostringstream failed;
  failed.setstate(std::ios::badbit);
  const auto stream_failed = write_wav_f32(failed, stereo, 48000);
  EXPECT_EQ(stream_failed.error(), WavError::kCannotOpen);
  EXPECT_EQ(describe(stream_failed.error()), "the output stream had already failed");
  if (std::filesystem::exists("/dev/full")) {
    // A device that refuses every write: both writers notice.
    EXPECT_EQ(write_wav_f32("/dev/full", stereo, 48000).error(), WavError::kCannotOpen);
    const auto full = write_wav_pcm16_raw("/dev/full", pcm, 48000, 2);
    EXPECT_EQ(full.error(), WavError::kCannotOpen);
    EXPECT_EQ(describe(full.error()), "writing the file failed");
  }
  // The code's own text, for callers that keep the code alone.
  const WavError code = write_wav_f32(unreachable, Channels{}, 48000).error();
  EXPECT_EQ(describe(code), "truncated WAV data");
}

// Runs an independent reader written in Python with its standard library
// and returns its standard output.
std::string python(const std::string& script, const std::string& path) {
  const std::string command = "python3 -c '" + script + "' '" + path + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  ::pclose(pipe);
  return out;
}

TEST(IoWavWrite, IndependentReaderAgrees) {
  if (std::system("python3 -c pass > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  test::TempDir dir;
  // 16-bit: the standard wave module reads the whole file.
  std::vector<std::uint8_t> pcm;
  for (int i = 0; i < 3 * 100; ++i) {
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(i * 97 - 15000));
    pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
    pcm.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  ASSERT_TRUE(write_wav_pcm16_raw(dir.file("p.wav"), pcm, 32000, 3));
  const std::string wave_script =
      "import sys, wave, struct\n"
      "w = wave.open(sys.argv[1], \"rb\")\n"
      "frames = w.readframes(w.getnframes())\n"
      "v = struct.unpack(\"<%dh\" % (len(frames) // 2), frames)\n"
      "print(w.getnchannels(), w.getframerate(), w.getnframes(), w.getsampwidth(), v[0], v[4], v[-1])\n";
  EXPECT_EQ(python(wave_script, dir.file("p.wav")), "3 32000 100 2 -15000 -14612 14003\n");

  // Float: the standard wave module refuses format 3 in older versions, so
  // the header and samples are read with struct.
  const Channels channels = {{0.5f, -0.25f, 1.5f}, {0.125f, -1.0f, 2.0f}, {3.0f, 4.0f, 5.0f},
                             {6.0f, 7.0f, 8.0f},   {-6.0f, -7.0f, -8.0f}, {0.0f, 0.0f, 1.0f}};
  ASSERT_TRUE(write_wav_f32(dir.file("f.wav"), channels, 48000, wav_channel_order(Acmod::k3_2, true)));
  const std::string float_script =
      "import sys, struct\n"
      "b = open(sys.argv[1], \"rb\").read()\n"
      "assert b[0:4] == b\"RIFF\" and b[8:12] == b\"WAVE\" and struct.unpack(\"<I\", b[4:8])[0] == len(b) - 8\n"
      "pos, fmt, data = 12, None, None\n"
      "while pos + 8 <= len(b):\n"
      "  cid, size = b[pos:pos + 4], struct.unpack(\"<I\", b[pos + 4:pos + 8])[0]\n"
      "  if cid == b\"fmt \": fmt = struct.unpack(\"<HHIIHH\", b[pos + 8:pos + 24])\n"
      "  if cid == b\"data\": data = b[pos + 8:pos + 8 + size]\n"
      "  pos += 8 + size + (size & 1)\n"
      "tag, ch, rate, byte_rate, align, bits = fmt\n"
      "assert byte_rate == rate * align and align == ch * bits // 8\n"
      "s = struct.unpack(\"<%df\" % (len(data) // 4), data)\n"
      "print(tag, ch, rate, bits, len(data) // align, s[:6])\n";
  // WAVE order L, R, C, LFE, Ls, Rs of the AC-3 order L, C, R, Ls, Rs, LFE.
  EXPECT_EQ(python(float_script, dir.file("f.wav")), "3 6 48000 32 3 (0.5, 3.0, 0.125, 0.0, 6.0, -6.0)\n");
}

TEST(IoChannelOrder, WaveOrderOfAc3Layouts) {
  using Order = std::vector<std::size_t>;
  const std::array<std::pair<Order, Order>, 8> expected = {{
      {{0, 1}, {0, 1, 2}},
      {{0}, {0, 1}},
      {{0, 1}, {0, 1, 2}},
      {{0, 2, 1}, {0, 2, 1, 3}},
      {{0, 1, 2}, {0, 1, 3, 2}},
      {{0, 2, 1, 3}, {0, 2, 1, 4, 3}},
      {{0, 1, 2, 3}, {0, 1, 4, 2, 3}},
      {{0, 2, 1, 3, 4}, {0, 2, 1, 5, 3, 4}},
  }};
  for (int acmod = 0; acmod < 8; ++acmod) {
    EXPECT_EQ(wav_channel_order(static_cast<Acmod>(acmod), false), expected[acmod].first) << acmod;
    EXPECT_EQ(wav_channel_order(static_cast<Acmod>(acmod), true), expected[acmod].second) << acmod;
  }
  // A 5.1 decode (L, C, R, Ls, Rs, LFE) comes out as L, R, C, LFE, Ls, Rs.
  const Channels decoded = {{1}, {2}, {3}, {4}, {5}, {6}};
  std::ostringstream out;
  ASSERT_TRUE(write_wav_f32(out, decoded, 48000, wav_channel_order(Acmod::k3_2, true)));
  const std::string text = out.str();
  EXPECT_EQ(samples_after_header(WavBytes(text.begin(), text.end())), (std::vector<float>{1, 3, 2, 6, 4, 5}));
}

TEST(IoChannelOrder, Ac3LayoutOfWaveSources) {
  struct Case {
    std::size_t channels;
    std::optional<Acmod> acmod;
    bool lfe;
    std::vector<std::size_t> order;
  };
  const Case cases[] = {
      {0, std::nullopt, false, {}},
      {1, Acmod::k1_0, false, {0}},
      {2, Acmod::k2_0, false, {0, 1}},
      {3, Acmod::k3_0, false, {0, 2, 1}},
      {4, Acmod::k2_2, false, {0, 1, 2, 3}},
      {5, Acmod::k3_2, false, {0, 2, 1, 3, 4}},
      {6, Acmod::k3_2, true, {0, 2, 1, 4, 5, 3}},
      {7, std::nullopt, false, {}},
      {64, std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    const auto layout = ac3_layout_for(c.channels);
    ASSERT_EQ(layout.has_value(), c.acmod.has_value());
    if (!layout) continue;
    EXPECT_EQ(layout->acmod, *c.acmod);
    EXPECT_EQ(layout->lfe, c.lfe);
    EXPECT_EQ(layout->order, c.order);
    // Reordering a WAVE source by this layout and writing it back in WAVE
    // order gives the source order again.
    const auto back = wav_channel_order(layout->acmod, layout->lfe);
    for (std::size_t k = 0; k < back.size(); ++k) EXPECT_EQ(layout->order[back[k]], k);
  }
}

}  // namespace
}  // namespace ac3::io
