// Encoders and decoders that each fill a trace, for round trips that
// compare the two traces frame by frame. Unpack one as
// `auto& [encoded, decoded, enc, dec] = codec;`. The encoder and decoder
// point at the traces beside them, so a pair neither copies nor moves.
#pragma once

#include "kestrune/ac3.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/verify.hpp"

namespace ac3::test {

// An E-AC-3 substream encoder and the E-AC-3 decoder.
struct TracedEac3Codec {
  explicit TracedEac3Codec(eac3::FrameConfig config)
      : encoder((config.trace = &encoded, config)), decoder(decoder_config(decoded)) {}
  TracedEac3Codec(const TracedEac3Codec&) = delete;
  TracedEac3Codec& operator=(const TracedEac3Codec&) = delete;

  verify::Eac3SubstreamTrace encoded;
  verify::Eac3AccessUnitTrace decoded;
  eac3::FrameEncoder encoder;
  Eac3Decoder decoder;

 private:
  static DecoderConfig decoder_config(verify::Eac3AccessUnitTrace& trace) {
    DecoderConfig dc;
    dc.eac3_trace = &trace;
    return dc;
  }
};

// The AC-3 frame encoder and frame decoder.
struct TracedAc3Codec {
  explicit TracedAc3Codec(EncoderConfig config)
      : encoder((config.trace = &encoded, config)), decoder(decoder_config(decoded)) {}
  TracedAc3Codec(const TracedAc3Codec&) = delete;
  TracedAc3Codec& operator=(const TracedAc3Codec&) = delete;

  verify::FrameTrace encoded;
  verify::FrameTrace decoded;
  FrameEncoder encoder;
  FrameDecoder decoder;

 private:
  static DecoderConfig decoder_config(verify::FrameTrace& trace) {
    DecoderConfig dc;
    dc.trace = &trace;
    return dc;
  }
};

}  // namespace ac3::test
