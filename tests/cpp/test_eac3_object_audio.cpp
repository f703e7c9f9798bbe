// The decoder's handling of object audio in skip fields and the
// reconstruction trigger, on hand-made skip fields and substreams.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "eac3/decoder/object_audio.hpp"
#include "kestrune/emdf.hpp"
#include "kestrune/joc.hpp"
#include "kestrune/oba.hpp"

namespace ac3::eac3_decoder_detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds an OAMD payload for a dynamic-only program with LFE and `objects` default-constructed
// dynamic objects. The builder's result is unwrapped with value(), so a payload the builder
// refuses fails the test at this point instead of giving an empty byte vector.
Bytes oamd(int objects) {
  oba::Program program;
  program.dynamic_only = true;
  program.lfe = true;
  program.dynamic_objects = objects;
  const std::vector<oba::DynamicObject> dynamic(static_cast<std::size_t>(objects));
  return oba::build_payload(program, dynamic).value();
}

oba::joc::FrameParameters joc_parameters(int objects) {
  oba::joc::FrameParameters p;
  p.num_objects = objects;
  p.num_bands_idx = 0;
  // The matrix is row-major by object, five entries per object, so row o starts at o * 5. With 6
  // objects it has 30 entries, and object 5 sets entry 25, the same bed channel as object 0.
  p.matrix.assign(static_cast<std::size_t>(objects * 5), 0.0);
  // Object o takes bed channel o mod 5 with a coefficient near 1.
  for (int o = 0; o < objects; ++o) p.matrix[static_cast<std::size_t>(o * 5 + o % 5)] = 1.0;
  return p;
}

// The reconstruction tests expect exactly the matrix from joc_parameters in these bytes, so the
// two helpers must stay in step.
Bytes joc(int objects) { return oba::joc::build_payload(joc_parameters(objects)).value(); }

// Payloads go into the container in the order given, and duplicate ids are kept as separate
// payloads. The tests depend on that order for the report's id list and for which JOC payload is
// kept first.
Bytes container(const std::vector<std::pair<std::uint32_t, Bytes>>& payloads) {
  std::vector<emdf::Payload> list;
  for (const auto& [id, bytes] : payloads) list.push_back({id, bytes});
  return emdf::build_container(list, 0);
}

// The bytes behind `offset` filler bits, as a block's skip field sits in a
// frame.
Bytes behind(const Bytes& body, int offset) {
  // Writes `offset` zero bits ahead of the body, so for an offset that is not a multiple of 8
  // every body byte straddles a byte boundary. With offset 5 and 3 body bytes there are 29 bits,
  // which pad_to_byte rounds up to four bytes.
  BitWriter w;
  w.put(0, offset);
  for (std::uint8_t b : body) w.put(b, 8);
  w.pad_to_byte();
  return std::move(w).bytes();
}

// Collects decode events through the config's plain-function callback. `user` is the Events object
// the Fixture registers, and each event is copied into `seen` in the order it is reported.
struct Events {
  std::vector<DecodeEvent> seen;
  // Stores a copy of the event rather than the pointer, so the assertions can read the events
  // after the callback has returned.
  static void record(const DecodeEvent* e, void* user) { static_cast<Events*>(user)->seen.push_back(*e); }
};

// Holds one substream's decoding context. The config sends the report and the events into this
// fixture, and `gathered` is started for a fresh substream before any block is fed. Later blocks
// see what earlier blocks left in `gathered` and `substream`.
struct Fixture {
  Fixture() {
    config.report = &report;
    config.on_event = &Events::record;
    config.event_user = &events;
    gathered.start_substream();
  }
  // Passes `skip` to take_skip_field as block `index`'s skip field, starting `offset` bits into a
  // frame. Whatever the field holds, the reader must end exactly after it and must not overrun:
  // with offset 5 and 3 bytes the position must be 29.
  void block(int index, const Bytes& skip, int offset = 0) {
    const Bytes frame = behind(skip, offset);
    BitReader r(frame);
    r.skip(offset);
    take_skip_field(r, static_cast<int>(skip.size()), index, gathered, substream, config);
    EXPECT_FALSE(r.overrun());
    EXPECT_EQ(r.position(), static_cast<std::uint64_t>(offset) + 8 * skip.size());
  }
  DecodeReport report;
  Events events;
  DecoderConfig config;
  SkipFieldObjects gathered;
  DecodedSubstream substream;
};

// OAMD metadata and the JOC bytes are taken from the container, and the JOC bytes are kept
// unchanged. Only the unknown id 3 raises an event. The report still lists all three ids in
// container order and marks block 0 as carrying EMDF.
TEST(Eac3ObjectAudio, PayloadsOfOneContainer) {
  Fixture f;
  const Bytes j = joc(3);
  f.block(0, container({{11, oamd(3)}, {14, j}, {3, {1, 2, 3}}}));
  ASSERT_TRUE(f.substream.object_metadata.has_value());
  EXPECT_EQ(f.substream.object_metadata->program.dynamic_objects, 3);
  EXPECT_EQ(f.gathered.joc_bytes, j);
  ASSERT_EQ(f.events.seen.size(), 1u);
  EXPECT_EQ(f.events.seen[0].kind, DecodeEvent::kUnknownPayload);
  EXPECT_EQ(f.events.seen[0].payload_id, 3);
  EXPECT_EQ(f.report.emdf_count, 3);
  EXPECT_EQ(f.report.emdf_ids[0], 11);
  EXPECT_EQ(f.report.emdf_ids[1], 14);
  EXPECT_EQ(f.report.emdf_ids[2], 3);
  EXPECT_FALSE(f.report.emdf_overflow);
  EXPECT_EQ(f.report.block[0].skip_emdf, 1);
}

// Nine one-byte payloads, the fourth with id 267. The report keeps only eight ids and sets its
// overflow flag, yet an event is still raised for every payload, so events are not capped the way
// the report is.
TEST(Eac3ObjectAudio, NinePayloadsOverflowTheReport) {
  Fixture f;
  std::vector<std::pair<std::uint32_t, Bytes>> payloads;
  for (std::uint32_t id = 1; id <= 9; ++id) payloads.push_back({id == 4 ? 267u : id, {0x55}});
  f.block(2, container(payloads));
  EXPECT_EQ(f.report.emdf_count, 8);
  EXPECT_TRUE(f.report.emdf_overflow);
  EXPECT_EQ(f.report.emdf_ids[3], 11);  // 267: its low 8 bits
  EXPECT_EQ(f.report.block[2].skip_emdf, 1);
  ASSERT_EQ(f.events.seen.size(), 9u);  // 267 is no OAMD payload: an event with value 11
  EXPECT_EQ(f.events.seen[3].payload_id, 11);
  // The metadata stays empty although 267 stored in 8 bits reads as 11, so OAMD is recognised by
  // the full id and not by the truncated value the report holds.
  EXPECT_FALSE(f.substream.object_metadata.has_value());
}

TEST(Eac3ObjectAudio, LaterPayloadsAndContainers) {
  Fixture f;
  // A second OAMD payload replaces the first, also when it does not parse.
  f.block(0, container({{11, oamd(2)}, {11, {0xFF}}}));
  // The 0xFF payload that fails to parse cleared the metadata that the first OAMD payload had set.
  EXPECT_FALSE(f.substream.object_metadata.has_value());
  // Still no metadata: block 1's container is read; its second JOC payload is ignored.
  const Bytes first = joc(2);
  // The OAMD payload now parses. Only the first JOC payload of the container is kept, so `first`
  // must win over joc(3).
  f.block(1, container({{14, first}, {11, oamd(2)}, {14, joc(3)}}));
  ASSERT_TRUE(f.substream.object_metadata.has_value());
  EXPECT_EQ(f.gathered.joc_bytes, first);
  // From now on containers are not parsed.
  f.block(2, container({{11, oamd(5)}, {7, {1}}}));
  EXPECT_EQ(f.substream.object_metadata->program.dynamic_objects, 2);
  EXPECT_TRUE(f.events.seen.empty());
  // 5 is the two ids from block 0 plus the three from block 1; block 2's two ids are not added
  // once metadata exists.
  EXPECT_EQ(f.report.emdf_count, 5);
  EXPECT_EQ(f.report.block[2].skip_emdf, 0);
  // Damaged or missing containers, and empty skip fields, are no error.
  Fixture g;
  // Empty field, three bytes that are not a container, and a container cut to half its length.
  // Fixture::block still checks that the reader ends exactly after each field.
  g.block(0, {});
  g.block(1, {0x12, 0x34, 0x56});
  Bytes cut = container({{11, oamd(2)}});
  cut.resize(cut.size() / 2);
  g.block(2, cut);
  EXPECT_FALSE(g.substream.object_metadata.has_value());
  EXPECT_EQ(g.report.emdf_count, 0);
}

// The same container read at bit offsets 0 and 5 must give identical skip bytes, metadata and JOC
// bytes, so the field's bytes are copied out bit by bit whatever the alignment.
TEST(Eac3ObjectAudio, SkipFieldOffMidByteReadsTheSameBytes) {
  const Bytes skip = container({{11, oamd(4)}, {14, joc(4)}});
  Fixture aligned, shifted;
  aligned.block(0, skip, 0);
  shifted.block(0, skip, 5);
  EXPECT_EQ(aligned.gathered.skip_bytes, shifted.gathered.skip_bytes);
  EXPECT_EQ(aligned.substream.object_metadata, shifted.substream.object_metadata);
  EXPECT_EQ(aligned.gathered.joc_bytes, shifted.gathered.joc_bytes);
}

// A decoded 3/2 substream of `blocks` blocks whose channels hold noise.
DecodedSubstream bed_substream(Acmod acmod, bool lfe, int blocks, unsigned seed) {
  // The acmod and LFE flag are taken as given. There is one full-bandwidth channel per channel of
  // the acmod, plus one for LFE, and each holds 256 * blocks samples.
  DecodedSubstream s;
  s.acmod = acmod;
  s.lfe = lfe;
  // Six blocks map to code 3; 1, 2 and 3 blocks map to 0, 1 and 2.
  s.numblkscod = blocks == 6 ? 3 : blocks - 1;
  // A fixed seed gives the same noise on every run, so the expected values can be computed from
  // `s.channels`.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  const std::size_t channels = static_cast<std::size_t>(fullbw_channel_count(acmod) + (lfe ? 1 : 0));
  s.channels.assign(channels, std::vector<float>(static_cast<std::size_t>(256 * blocks)));
  for (auto& ch : s.channels) {
    for (float& x : ch) x = dist(rng);
  }
  return s;
}

// For each domain, two frames pass through the same `state`, so the second frame continues the
// first's delay line. The bed and object outputs are joined into 3072 samples per channel before
// they are compared.
TEST(Eac3ObjectAudio, ReconstructionReadsChannelsZeroToFourAsTheBed) {
  for (const oba::joc::Domain domain : {oba::joc::Domain::kMdct, oba::joc::Domain::kQmf}) {
    DecoderConfig config;
    config.joc_domain = domain;
    std::unique_ptr<oba::joc::ReconstructionState> state;
    const Bytes j = joc(6);
    std::vector<std::vector<float>> bed(5), objects(6);
    for (int frame = 0; frame < 2; ++frame) {
      DecodedSubstream s = bed_substream(Acmod::k3_2, true, 6, 40u + static_cast<unsigned>(frame));
      s.object_metadata = oba::parse_payload(oamd(6));
      reconstruct_objects(s, j, state, config);
      ASSERT_EQ(s.object_audio.size(), 6u);
      // Object indices are numbered from 1, in object order.
      EXPECT_EQ(s.object_indices, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
      for (std::size_t c = 0; c < 5; ++c) bed[c].insert(bed[c].end(), s.channels[c].begin(), s.channels[c].end());
      for (std::size_t o = 0; o < 6; ++o) {
        ASSERT_EQ(s.object_audio[o].size(), 1536u);
        objects[o].insert(objects[o].end(), s.object_audio[o].begin(), s.object_audio[o].end());
      }
    }
    ASSERT_NE(state, nullptr);
    // Object o is bed channel o mod 5 (L, C, R, Ls, Rs), never the LFE,
    // times the quantised 1.0, delayed. The QMF domain's second frame
    // finishes a ramp from zero over its first nine slots.
    const std::size_t delay = domain == oba::joc::Domain::kQmf ? 576 : 256;
    // The expected gain is 1.0 sent through quantize and then dequantize, the value the decoder
    // can actually apply. The false flag is passed as the tests use it.
    const double coefficient = oba::joc::dequantize(oba::joc::quantize(1.0, false), false);
    // QMF checking starts at 1536 + 576 + 640 = 2752, so only the last 320 samples are checked
    // there. MDCT is checked from 256 on, so n - delay is never negative.
    const std::size_t from = domain == oba::joc::Domain::kQmf ? 1536 + 576 + 640 : delay;
    for (std::size_t o = 0; o < 6; ++o) {
      for (std::size_t n = from; n < 3072; ++n) {
        ASSERT_NEAR(objects[o][n], coefficient * bed[o % 5][n - delay], 1e-5) << "object " << o << " n " << n;
      }
    }
  }
}

// Every case keeps its metadata, but only "reference" yields four object signals and creates the
// reconstruction state.
TEST(Eac3ObjectAudio, NoReconstructionWithoutAWholeFiveChannelBed) {
  struct Case {
    const char* what;
    Acmod acmod;
    bool lfe;
    int blocks;
    int oamd_objects, joc_objects;
    bool metadata_only;
  };
  for (const Case& c : {Case{"1 block (hostile)", Acmod::k3_2, true, 1, 4, 4, false},
                        Case{"2 blocks", Acmod::k3_2, false, 2, 4, 4, false},
                        Case{"3 blocks", Acmod::k3_2, true, 3, 4, 4, false},
                        Case{"2/0", Acmod::k2_0, false, 6, 4, 4, false},
                        Case{"3/1 with LFE: five channels, no 3/2 bed", Acmod::k3_1, true, 6, 4, 4, false},
                        Case{"count mismatch", Acmod::k3_2, true, 6, 11, 10, false},
                        Case{"metadata only", Acmod::k3_2, true, 6, 4, 4, true},
                        Case{"reference", Acmod::k3_2, false, 6, 4, 4, false}}) {
    DecoderConfig config;
    config.metadata_only = c.metadata_only;
    std::unique_ptr<oba::joc::ReconstructionState> state;
    DecodedSubstream s = bed_substream(c.acmod, c.lfe, c.blocks, 5);
    s.object_metadata = oba::parse_payload(oamd(c.oamd_objects));
    ASSERT_TRUE(s.object_metadata.has_value());
    reconstruct_objects(s, joc(c.joc_objects), state, config);
    // The reference case is found by its name, so that string has to stay exactly "reference".
    const bool reference = std::string_view(c.what) == "reference";
    EXPECT_EQ(s.object_audio.size(), reference ? 4u : 0u) << c.what;
    EXPECT_EQ(state != nullptr, reference) << c.what;
    // A reconstruction that does not run never drops metadata that was already parsed.
    EXPECT_TRUE(s.object_metadata.has_value()) << c.what;
  }
  // No metadata, no JOC bytes, or bytes that do not parse: nothing either.
  DecoderConfig config;
  std::unique_ptr<oba::joc::ReconstructionState> state;
  DecodedSubstream s = bed_substream(Acmod::k3_2, true, 6, 6);
  // The three calls lack, in turn, metadata, JOC bytes and JOC bytes that parse. The shared
  // `state` must stay null through all of them.
  reconstruct_objects(s, joc(2), state, config);
  s.object_metadata = oba::parse_payload(oamd(2));
  reconstruct_objects(s, {}, state, config);
  reconstruct_objects(s, Bytes{0xFF, 0xFF}, state, config);
  EXPECT_TRUE(s.object_audio.empty());
  EXPECT_EQ(state, nullptr);
}

}  // namespace
}  // namespace ac3::eac3_decoder_detail
