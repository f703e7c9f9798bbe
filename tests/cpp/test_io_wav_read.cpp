/*
 * Tests the WAV reader end to end by feeding it byte images built with the test builder, through
 * an in-memory binary stream or a temporary file. Accepted files are checked for sample rate,
 * channel count, frame count and the float value of leading samples. Those checks pin down how
 * each integer width is scaled and how RIFF, RF64 and BW64 data sizes are resolved. Rejected files
 * are checked for which error comes back, separating non-WAVE or structurally short input from a
 * complete header with an unsupported format. Stream-state and file-system failures, and the error
 * texts, are checked last.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "io_wav_builder.hpp"
#include "kestrune/io.hpp"

namespace ac3::io {
namespace {

using test::chunk;
using test::fmt_payload;
using test::wave_file;
using test::WavBytes;

// Copies the bytes into a string-backed binary stream, so the tests exercise the stream overload
// without touching disk.
std::expected<WavData, WavError> read_bytes(const WavBytes& bytes) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()), std::ios::binary);
  return read_wav(in);
}

// Concatenates the pattern the given number of times; for example, repeat({0, 0x40}, 4) is eight
// bytes.
WavBytes repeat(std::initializer_list<std::uint8_t> pattern, std::size_t times) {
  WavBytes b;
  for (std::size_t i = 0; i < times; ++i) b.insert(b.end(), pattern);
  return b;
}

// Builds a ds64 chunk of three little-endian 64-bit fields in which only the second, the data
// size, is non-zero. The RF64 and BW64 cases depend on the reader taking the data length from this
// field.
WavBytes ds64(std::uint64_t data_size) {
  WavBytes p;
  test::put_le(p, 0, 8);
  test::put_le(p, data_size, 8);
  test::put_le(p, 0, 8);
  return chunk("ds64", p);
}

TEST(IoWavRead, Files) {
  struct Case {
    const char* name;
    WavBytes file;
    std::uint32_t rate;
    std::size_t channels;
    std::size_t frames;
    std::vector<float> first_channel;  // leading samples of channel 0
  };
  // Stereo 16-bit frames are 4 bytes. The RF64 case's ds64 size of 48 gives 12 frames although 96
  // bytes follow, and BW64's 8 gives 2. Plain RIFF ignores ds64 and, when data declares
  // 0xFFFFFFFF, reads all 96 bytes as 24 frames.
  const WavBytes stereo16 = fmt_payload(1, 2, 44100, 16);
  // Stereo 24-bit frames are 6 bytes, so 600 declared bytes give 100 frames. With only 599
  // present, 99 whole frames are kept and the partial one is dropped instead of refused. A stray
  // byte after the declared size is ignored.
  const WavBytes stereo24 = fmt_payload(1, 2, 48000, 24);
  // Integer samples are scaled by 2^(bits-1): 16-bit 32767 gives 32767/32768, and -32768 gives -1.
  // 8-bit samples are unsigned, with 0x80 as zero. The 32-bit maximum rounds to 1.0f. A JUNK chunk
  // declaring 0xFFFFFFFF cannot be skipped by its size, so data is expected to be found by
  // searching.
  const Case cases[] = {
      {"44 bytes, empty data", wave_file({chunk("fmt ", stereo16), chunk("data", {})}), 44100, 2, 0, {}},
      {"16-bit extremes", wave_file({chunk("fmt ", fmt_payload(1, 1, 8000, 16)), chunk("data", {0x00, 0x80, 0xFF, 0x7F, 0, 0})}),
       8000, 1, 3, {-1.0f, 0.999969482421875f, 0.0f}},
      {"8-bit", wave_file({chunk("fmt ", fmt_payload(1, 1, 8000, 8)), chunk("data", {0x00, 0x80, 0xFF})}), 8000, 1, 3,
       {-1.0f, 0.0f, 0.9921875f}},
      {"24-bit", wave_file({chunk("fmt ", fmt_payload(1, 1, 96000, 24)), chunk("data", {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0, 0})}),
       96000, 1, 3, {-1.0f, static_cast<float>(8388607.0 / 8388608.0), 0x1p-23f}},
      {"32-bit integer", wave_file({chunk("fmt ", fmt_payload(1, 1, 48000, 32)), chunk("data", {0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F})}),
       48000, 1, 2, {-1.0f, 1.0f}},
      {"32-bit float", wave_file({chunk("fmt ", fmt_payload(3, 1, 48000, 32)), chunk("data", {0, 0, 0xC0, 0x3F})}), 48000, 1,
       1, {1.5f}},
      {"64-bit float", wave_file({chunk("fmt ", fmt_payload(3, 1, 48000, 64)), chunk("data", {0, 0, 0, 0, 0, 0, 0x04, 0xC0})}),
       48000, 1, 1, {-2.5f}},
      {"extensible float", wave_file({chunk("fmt ", fmt_payload(0xFFFE, 1, 32000, 32, 3)), chunk("data", {0, 0, 0x80, 0x3E})}),
       32000, 1, 1, {0.25f}},
      {"24-bit, 600 declared, 601 present",
       wave_file({chunk("fmt ", stereo24), chunk("data", repeat({0, 0, 0x40}, 200), 600), WavBytes{0x55}}), 48000, 2, 100,
       {0.5f}},
      {"24-bit, 600 declared, 599 present",
       wave_file({chunk("fmt ", stereo24), chunk("data", WavBytes(599, 0), 600)}), 48000, 2, 99, {0.0f}},
      {"RF64, data size from ds64",
       wave_file({ds64(48), chunk("fmt ", stereo16), chunk("data", WavBytes(96, 0), 0xFFFFFFFFu)}, "RF64"), 44100, 2,
       12, {}},
      {"BW64, data size from ds64",
       wave_file({ds64(8), chunk("fmt ", stereo16), chunk("data", WavBytes(96, 0), 0xFFFFFFFFu)}, "BW64"), 44100, 2, 2,
       {}},
      {"RIFF, data size 0xFFFFFFFF reads to the end",
       wave_file({ds64(8), chunk("fmt ", stereo16), chunk("data", WavBytes(96, 0), 0xFFFFFFFFu)}), 44100, 2, 24, {}},
      {"chunk of size 0xFFFFFFFF before data: found by searching",
       wave_file({chunk("fmt ", stereo16), chunk("JUNK", WavBytes(4, 0), 0xFFFFFFFFu), chunk("data", repeat({0, 0x40}, 4))}),
       44100, 2, 2, {0.5f, 0.5f}},
      {"odd-sized chunk with its pad byte before data",
       wave_file({chunk("LIST", {1, 2, 3}), chunk("fmt ", stereo16), chunk("data", repeat({0, 0xC0}, 2))}), 44100, 2, 1,
       {-0.5f}},
      {"data before fmt", wave_file({chunk("data", repeat({0, 0x40}, 2)), chunk("fmt ", fmt_payload(1, 1, 22050, 16))}),
       22050, 1, 2, {0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto w = read_bytes(c.file);
    // describe turns the error into text, so a failing case reports why it was refused.
    ASSERT_TRUE(w) << describe(w.error());
    EXPECT_EQ(w->sample_rate, c.rate);
    ASSERT_EQ(w->channels.size(), c.channels);
    for (const auto& ch : w->channels) EXPECT_EQ(ch.size(), c.frames);
    // Only the listed leading samples of channel 0 are compared, and each comparison is exact.
    for (std::size_t i = 0; i < c.first_channel.size(); ++i) EXPECT_EQ(w->channels[0][i], c.first_channel[i]) << i;
  }
}

TEST(IoWavRead, Refusals) {
  const WavBytes stereo16 = fmt_payload(1, 2, 44100, 16);
  const WavBytes data = chunk("data", WavBytes(8, 0));
  // Keeps the first 14 bytes of a 16-byte PCM fmt, which cuts off the bits-per-sample field.
  const WavBytes fmt14(stereo16.begin(), stereo16.begin() + 14);
  const WavBytes extensible = fmt_payload(0xFFFE, 1, 8000, 32, 3);
  // Cuts the extensible fmt right after its 2-byte extension-size field, leaving out the extension
  // itself.
  const WavBytes extensible18(extensible.begin(), extensible.begin() + 18);
  struct Case {
    const char* name;
    WavBytes file;
    WavError error;
  };
  WavBytes not_wave = wave_file({chunk("fmt ", stereo16), data});
  // Offset 8 holds the WAVE form type, after the four-byte RIFF id and the four-byte size.
  not_wave[8] = 'X';
  WavBytes short_file = wave_file({chunk("fmt ", stereo16), chunk("data", {})});
  // Dropping one byte from the 44-byte minimal file leaves 43.
  short_file.pop_back();
  // A header too short for fmt's basic fields, or a missing fmt or data chunk, gives kNotWave. A
  // header naming an encoding, width or channel count the reader does not handle gives
  // kUnsupportedFormat, and so does a short extensible fmt.
  const Case cases[] = {
      {"43 bytes", short_file, WavError::kNotWave},
      {"empty", {}, WavError::kNotWave},
      {"no WAVE", not_wave, WavError::kNotWave},
      {"RIFX", wave_file({chunk("fmt ", stereo16), data}, "RIFX"), WavError::kNotWave},
      {"no data chunk", wave_file({chunk("fmt ", stereo16), chunk("JUNK", WavBytes(20, 0))}), WavError::kNotWave},
      {"no fmt chunk", wave_file({chunk("JUNK", WavBytes(20, 0)), data}), WavError::kNotWave},
      {"fmt of 14 bytes at the end", wave_file({data, chunk("JUNK", WavBytes(20, 0)), chunk("fmt ", fmt14)}),
       WavError::kNotWave},
      // The next chunk's header follows a 14-byte fmt; it is not fmt's.
      {"fmt of 14 bytes before data", wave_file({chunk("fmt ", fmt14), data, chunk("JUNK", WavBytes(20, 0))}),
       WavError::kNotWave},
      {"fmt declaring 14 of 16 bytes", wave_file({chunk("fmt ", stereo16, 14), chunk("JUNK", WavBytes(20, 0)), data}),
       WavError::kNotWave},
      {"extensible fmt of 18 bytes before data", wave_file({chunk("fmt ", extensible18), data, chunk("JUNK", WavBytes(20, 0))}),
       WavError::kUnsupportedFormat},
      {"extensible fmt declaring 24 of 40 bytes",
       wave_file({chunk("fmt ", fmt_payload(0xFFFE, 1, 8000, 32, 3), 24), chunk("JUNK", WavBytes(20, 0)), data}),
       WavError::kUnsupportedFormat},
      {"extensible integer of 20 bits", wave_file({chunk("fmt ", fmt_payload(0xFFFE, 1, 8000, 20, 1)), data}),
       WavError::kUnsupportedFormat},
      {"float of 16 bits", wave_file({chunk("fmt ", fmt_payload(3, 1, 8000, 16)), data}), WavError::kUnsupportedFormat},
      {"float of 24 bits", wave_file({chunk("fmt ", fmt_payload(3, 1, 8000, 24)), data}), WavError::kUnsupportedFormat},
      {"integer of 12 bits", wave_file({chunk("fmt ", fmt_payload(1, 1, 8000, 12)), data}), WavError::kUnsupportedFormat},
      {"tag 2", wave_file({chunk("fmt ", fmt_payload(2, 1, 8000, 16)), data}), WavError::kUnsupportedFormat},
      {"no channels", wave_file({chunk("fmt ", fmt_payload(1, 0, 8000, 16)), data}), WavError::kUnsupportedFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto w = read_bytes(c.file);
    // ASSERT stops the case here, so error() is never read from a successful result.
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), c.error);
  }
}

TEST(IoWavRead, StreamsAndFiles) {
  std::istringstream failed("");
  failed.setstate(std::ios::failbit);
  EXPECT_EQ(read_wav(failed).error(), WavError::kCannotOpen);
  // A null buffer sets badbit, and the standard has clear() keep badbit while there is no buffer,
  // so fail() is true. The ternary still accepts kNotWave if the stream reported otherwise.
  std::istream no_buffer(nullptr);
  no_buffer.clear();
  EXPECT_EQ(read_wav(no_buffer).error(), no_buffer.fail() ? WavError::kCannotOpen : WavError::kNotWave);

  test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // missing.wav is never created inside the temporary directory.
  EXPECT_EQ(read_wav(dir.file("missing.wav")).error(), WavError::kCannotOpen);
  EXPECT_EQ(read_wav(dir.path().string()).error(), WavError::kCannotOpen);  // a directory opens but cannot be read

  // A file larger than the reader's block: every frame arrives.
  const WavBytes file = wave_file({chunk("fmt ", fmt_payload(1, 3, 48000, 16)), chunk("data", repeat({1, 0, 2, 0, 3, 0}, 50000))});
  {
    // The inner block closes the ofstream, so the bytes are flushed before read_wav opens the
    // file.
    std::ofstream out(dir.file("big.wav"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  // Three 16-bit channels make 6-byte frames, so 50000 frames are 300000 bytes. Every frame's
  // channel 2 sample is 3, read back as 3 / 32768.
  const auto w = read_wav(dir.file("big.wav"));
  ASSERT_TRUE(w);
  ASSERT_EQ(w->channels.size(), 3u);
  EXPECT_EQ(w->channels[2].size(), 50000u);
  EXPECT_EQ(w->channels[2].back(), 3 * 0x1p-15f);
}

TEST(IoWavRead, ErrorTexts) {
  EXPECT_EQ(describe(WavError::kCannotOpen), "cannot open file");
  EXPECT_EQ(describe(WavError::kNotWave), "not a RIFF/RF64/BW64 WAVE file");
  EXPECT_EQ(describe(WavError::kUnsupportedFormat),
            "unsupported WAV format (need 8/16/24/32-bit PCM or 32/64-bit float)");
  EXPECT_EQ(describe(WavError::kTruncatedData), "truncated WAV data");
  // A value cast in from outside the named errors gets the fallback text.
  EXPECT_EQ(describe(static_cast<WavError>(4)), "unknown error");
}

}  // namespace
}  // namespace ac3::io
