// An E-AC-3 substream encoder and a decoder that each fill a trace, for
// round trips that compare the two traces frame by frame.
#pragma once

#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/verify.hpp"

namespace ac3::test {

// Unpack it as `auto& [encoded, decoded, enc, dec] = codec;`. The encoder
// and decoder point at the traces beside them, so it neither copies nor
// moves.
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

}  // namespace ac3::test
