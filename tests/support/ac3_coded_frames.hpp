// Every frame an AC-3 encoder makes of a stretch of PCM, decoded again,
// with the decoder's trace and report of each, the encoder's trace checked
// against the decoder's field by field on the way.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kestrune/ac3.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/verify.hpp"

namespace ac3::test {

struct CodedFrames {
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<verify::FrameTrace> traces;
  std::vector<DecodeReport> reports;
};

// The first `frames` frames of `in` (one vector per channel, the LFE last);
// `what` names the case in failures. Stops at the first frame that fails.
inline CodedFrames code_frames(EncoderConfig c, const std::vector<std::vector<float>>& in, int frames,
                               const std::string& what = "") {
  CodedFrames out;
  verify::FrameTrace encoded;
  verify::FrameTrace decoded;
  DecodeReport report;
  c.trace = &encoded;
  DecoderConfig dc;
  dc.trace = &decoded;
  dc.report = &report;
  FrameEncoder encoder(c);
  FrameDecoder decoder(dc);
  for (int f = 0; f < frames; ++f) {
    std::vector<std::span<const float>> spans;
    for (const auto& x : in) spans.push_back(std::span(x).subspan(static_cast<std::size_t>(f) * 1536, 1536));
    const auto frame = encoder.encode_frame(spans);
    EXPECT_TRUE(frame.has_value()) << what << ", frame " << f;
    if (!frame) return out;
    EXPECT_TRUE(decoder.decode_frame(std::as_bytes(std::span(*frame))).has_value()) << what << ", frame " << f;
    const auto rows = verify::compare(encoded, decoded, static_cast<std::size_t>(f));
    EXPECT_TRUE(rows.empty()) << what << ", frame " << f << ":\n"
                              << verify::report(rows, decoded.fullbw_channels, decoded.channels);
    out.frames.push_back(*frame);
    out.traces.push_back(decoded);
    out.reports.push_back(report);
  }
  return out;
}

}  // namespace ac3::test
