// Every metadata field the encoders write, in both formats, through their
// configurations and through plans: at its largest legal value it is coded
// and the library's own decoder reads it back as given; at the first value
// past it (a value its field cannot hold, or a code A/52 reserves) the
// encoder refuses to code and validate refuses the plan.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestrune/ac3.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/plan.hpp"

namespace ac3 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using plan::Codec;
using plan::LayoutId;
using plan::Plan;
using Bsi = meta::BsiInfo;
using Mix = meta::MixMetadata;

// What an E-AC-3 decoder hands back of the independent substream.
struct Eac3Metadata {
  std::int32_t dialnorm = 0;
  std::optional<std::int32_t> dialnorm2;
  Mix mix;
  Bsi bsi;
};

struct Field {
  std::string name;
  int max = 0;                      // the largest legal value
  LayoutId layout = LayoutId::k51;  // one whose coding mode codes the field
  std::function<void(Plan&, int)> plan;                     // null where plans do not carry it
  std::function<void(EncoderConfig&, int)> ac3;             // null where the configuration does not
  std::function<int(const DecodedFrame&)> ac3_read;         // null where AC-3 does not code it
  std::function<void(eac3::FrameConfig&, int)> eac3;        // null where the configuration does not
  std::function<int(const Eac3Metadata&)> eac3_read;        // null where E-AC-3 does not code it
};

Field field(std::string name, int max, LayoutId layout) {
  Field f;
  f.name = std::move(name);
  f.max = max;
  f.layout = layout;
  return f;
}

// -1 for an absent value, which no field equals.
template <class T>
int or_absent(const std::optional<T>& value) {
  return value ? static_cast<int>(*value) : -1;
}

// A field of the bit stream information record, which both configurations
// and plans carry and both formats code (AC-3 alone without `eac3`).
Field bsi_field(std::string name, int max, LayoutId layout, std::function<void(Bsi&, int)> set,
                std::function<int(const Bsi&)> get, bool eac3 = true) {
  Field f = field(std::move(name), max, layout);
  f.plan = [set](Plan& p, int v) { set(p.metadata.bsi, v); };
  f.ac3 = [set](EncoderConfig& c, int v) { set(c.bsi, v); };
  f.ac3_read = [get](const DecodedFrame& d) { return get(d.bsi_info); };
  if (eac3) {
    f.eac3 = [set](eac3::FrameConfig& c, int v) { set(*c.bsi, v); };
    f.eac3_read = [get](const Eac3Metadata& m) { return get(m.bsi); };
  }
  return f;
}

// A time code field: AC-3 without the alternate syntax, which reuses its bits.
Field time_code_field(std::string name, int max, std::function<void(Bsi&, int)> set,
                      std::function<int(const Bsi&)> get) {
  Field f = bsi_field(std::move(name), max, LayoutId::k51, set, get, false);
  f.plan = [set](Plan& p, int v) {
    p.metadata.use_alternate_bsi = false;
    set(p.metadata.bsi, v);
  };
  f.ac3 = [set](EncoderConfig& c, int v) {
    c.alternate_bsi.reset();
    set(c.bsi, v);
  };
  return f;
}

// A mode of the extended bsi: E-AC-3 codes it in its bsi record, AC-3 in
// xbsi2 of the alternate syntax; a plan's bsi record feeds both.
Field extended_mode_field(std::string name, int max, LayoutId layout, std::function<void(Bsi&, int)> set,
                          std::function<int(const Bsi&)> get, std::function<void(meta::AlternateBsi&, int)> set_xbsi2,
                          std::function<int(const meta::AlternateBsi&)> get_xbsi2) {
  Field f = bsi_field(std::move(name), max, layout, set, get);
  f.ac3 = [set_xbsi2](EncoderConfig& c, int v) { set_xbsi2(*c.alternate_bsi, v); };
  f.ac3_read = [get_xbsi2](const DecodedFrame& d) { return get_xbsi2(d.alternate_bsi); };
  return f;
}

// A downmix code: E-AC-3 codes it in the mixing metadata, AC-3 in xbsi1 of
// the alternate syntax; a plan carries it beside the other mixing fields.
Field downmix_field(std::string name, int max, std::uint8_t Mix::*code,
                    std::function<void(plan::Metadata&, int)> plan) {
  Field f = field(std::move(name), max, LayoutId::k51);
  f.plan = [plan](Plan& p, int v) { plan(p.metadata, v); };
  f.ac3 = [code](EncoderConfig& c, int v) { c.alternate_bsi->mix.*code = static_cast<std::uint8_t>(v); };
  f.ac3_read = [code](const DecodedFrame& d) { return static_cast<int>(d.alternate_bsi.mix.*code); };
  f.eac3 = [code](eac3::FrameConfig& c, int v) { (*c.mix_metadata).*code = static_cast<std::uint8_t>(v); };
  f.eac3_read = [code](const Eac3Metadata& m) { return static_cast<int>(m.mix.*code); };
  return f;
}

// A field of the mixing metadata only E-AC-3 codes; plans carry it in mix_base.
Field mix_field(std::string name, int max, LayoutId layout, std::function<void(Mix&, int)> set,
                std::function<int(const Mix&)> get) {
  Field f = field(std::move(name), max, layout);
  f.plan = [set](Plan& p, int v) { set(p.metadata.mix_base, v); };
  f.eac3 = [set](eac3::FrameConfig& c, int v) { set(*c.mix_metadata, v); };
  f.eac3_read = [get](const Eac3Metadata& m) { return get(m.mix); };
  return f;
}

std::vector<Field> fields() {
  using meta::AlternateBsi;
  std::vector<Field> list;
  auto add = [&list](Field f) { list.push_back(std::move(f)); };

  add(bsi_field("bsmod", 7, LayoutId::k51, [](Bsi& b, int v) { b.bsmod = meta::BitstreamMode(v); },
                [](const Bsi& b) { return int(b.bsmod); }));
  add(bsi_field("dsurmod", 2, LayoutId::kStereo, [](Bsi& b, int v) { b.dsurmod = meta::SurroundMode(v); },
                [](const Bsi& b) { return int(b.dsurmod); }));
  add(bsi_field("mixlevel", 31, LayoutId::k51, [](Bsi& b, int v) { b.audprodi->mixlevel = v; },
                [](const Bsi& b) { return b.audprodi ? b.audprodi->mixlevel : -1; }));
  add(bsi_field("roomtyp", 2, LayoutId::k51, [](Bsi& b, int v) { b.audprodi->roomtyp = meta::RoomType(v); },
                [](const Bsi& b) { return b.audprodi ? int(b.audprodi->roomtyp) : -1; }));
  add(bsi_field("mixlevel2", 31, LayoutId::kDualMono, [](Bsi& b, int v) { b.audprodi2->mixlevel = v; },
                [](const Bsi& b) { return b.audprodi2 ? b.audprodi2->mixlevel : -1; }));
  add(bsi_field("roomtyp2", 2, LayoutId::kDualMono,
                [](Bsi& b, int v) { b.audprodi2->roomtyp = meta::RoomType(v); },
                [](const Bsi& b) { return b.audprodi2 ? int(b.audprodi2->roomtyp) : -1; }));
  add(extended_mode_field(
      "dheadphonmod", 2, LayoutId::kStereo, [](Bsi& b, int v) { b.dheadphonmod = meta::HeadphoneMode(v); },
      [](const Bsi& b) { return int(b.dheadphonmod); },
      [](AlternateBsi& a, int v) { a.dheadphonmod = meta::HeadphoneMode(v); },
      [](const AlternateBsi& a) { return int(a.dheadphonmod); }));
  add(extended_mode_field(
      "dsurexmod", 3, LayoutId::k51, [](Bsi& b, int v) { b.dsurexmod = meta::SurroundExMode(v); },
      [](const Bsi& b) { return int(b.dsurexmod); },
      [](AlternateBsi& a, int v) { a.dsurexmod = meta::SurroundExMode(v); },
      [](const AlternateBsi& a) { return int(a.dsurexmod); }));
  {
    // A plan holds one converter type for the first programme of either format.
    Field f = extended_mode_field(
        "adconvtyp", 1, LayoutId::k51, [](Bsi& b, int v) { b.audprodi->adconvtyp = meta::AdConverterType(v); },
        [](const Bsi& b) { return b.audprodi ? int(b.audprodi->adconvtyp) : -1; },
        [](AlternateBsi& a, int v) { a.adconvtyp = meta::AdConverterType(v); },
        [](const AlternateBsi& a) { return int(a.adconvtyp); });
    f.plan = [](Plan& p, int v) { p.metadata.adconvtyp = static_cast<std::uint8_t>(v); };
    add(std::move(f));
  }
  {
    Field f = bsi_field("adconvtyp2", 1, LayoutId::kDualMono,
                        [](Bsi& b, int v) { b.audprodi2->adconvtyp = meta::AdConverterType(v); },
                        [](const Bsi& b) { return b.audprodi2 ? int(b.audprodi2->adconvtyp) : -1; });
    f.ac3 = nullptr;  // AC-3 codes no converter type in its bsi
    f.ac3_read = nullptr;
    add(std::move(f));
  }
  {
    // xbsi2 is reserved and coded as zeros; plans leave it at 0.
    Field f = field("xbsi2", 0, LayoutId::k51);
    f.ac3 = [](EncoderConfig& c, int v) { c.alternate_bsi->xbsi2 = static_cast<std::uint8_t>(v); };
    f.ac3_read = [](const DecodedFrame& d) { return int(d.alternate_bsi.xbsi2); };
    add(std::move(f));
  }
  {
    // A configuration holds encinfo as a bool; a plan as a byte.
    Field f = field("encinfo", 1, LayoutId::k51);
    f.plan = [](Plan& p, int v) { p.metadata.encinfo = static_cast<std::uint8_t>(v); };
    f.ac3_read = [](const DecodedFrame& d) { return int(d.alternate_bsi.encinfo); };
    add(std::move(f));
  }

  const auto coarse = [](Bsi& b) -> meta::TimeCodeCoarse& { return b.timecod1.emplace(); };
  const auto fine = [](Bsi& b) -> meta::TimeCodeFine& { return b.timecod2.emplace(); };
  add(time_code_field("hours", 23, [=](Bsi& b, int v) { coarse(b).hours = v; },
                      [](const Bsi& b) { return b.timecod1 ? b.timecod1->hours : -1; }));
  add(time_code_field("minutes", 59, [=](Bsi& b, int v) { coarse(b).minutes = v; },
                      [](const Bsi& b) { return b.timecod1 ? b.timecod1->minutes : -1; }));
  add(time_code_field("eight_seconds", 7, [=](Bsi& b, int v) { coarse(b).eight_seconds = v; },
                      [](const Bsi& b) { return b.timecod1 ? b.timecod1->eight_seconds : -1; }));
  add(time_code_field("seconds", 7, [=](Bsi& b, int v) { fine(b).seconds = v; },
                      [](const Bsi& b) { return b.timecod2 ? b.timecod2->seconds : -1; }));
  add(time_code_field("frames", 29, [=](Bsi& b, int v) { fine(b).frames = v; },
                      [](const Bsi& b) { return b.timecod2 ? b.timecod2->frames : -1; }));
  add(time_code_field("fractions", 63, [=](Bsi& b, int v) { fine(b).fractions = v; },
                      [](const Bsi& b) { return b.timecod2 ? b.timecod2->fractions : -1; }));

  for (const bool second : {false, true}) {
    Field f = field(second ? "dialnorm2" : "dialnorm", 31, second ? LayoutId::kDualMono : LayoutId::k51);
    f.plan = [second](Plan& p, int v) { (second ? p.metadata.dialnorm2 : p.metadata.dialnorm) = v; };
    f.ac3 = [second](EncoderConfig& c, int v) { second ? void(c.dialnorm2 = v) : void(c.dialnorm = v); };
    f.ac3_read = [second](const DecodedFrame& d) { return second ? or_absent(d.dialnorm2) : d.dialnorm; };
    f.eac3 = [second](eac3::FrameConfig& c, int v) { second ? void(c.dialnorm2 = v) : void(c.dialnorm = v); };
    f.eac3_read = [second](const Eac3Metadata& m) { return second ? or_absent(m.dialnorm2) : m.dialnorm; };
    add(std::move(f));
  }

  // cmixlev and surmixlev: AC-3 codes them; E-AC-3 plans turn them into the
  // Lo/Ro level codes of the mixing metadata (-3, -4.5, -6 dB are codes 4,
  // 5, 6; -3, -6 dB and silence 4, 6, 7).
  {
    Field f = field("cmixlev", 2, LayoutId::k51);
    f.plan = [](Plan& p, int v) { p.metadata.cmixlev = meta::CentreMixLevel(v); };
    f.ac3 = [](EncoderConfig& c, int v) { c.cmixlev = meta::CentreMixLevel(v); };
    f.ac3_read = [](const DecodedFrame& d) { return or_absent(d.cmixlev); };
    f.eac3_read = [](const Eac3Metadata& m) { return int(m.mix.lorocmixlev) - 4; };
    add(std::move(f));
  }
  {
    Field f = field("surmixlev", 2, LayoutId::k51);
    f.plan = [](Plan& p, int v) { p.metadata.surmixlev = meta::SurroundMixLevel(v); };
    f.ac3 = [](EncoderConfig& c, int v) { c.surmixlev = meta::SurroundMixLevel(v); };
    f.ac3_read = [](const DecodedFrame& d) { return or_absent(d.surmixlev); };
    f.eac3_read = [](const Eac3Metadata& m) {
      static constexpr std::array<int, 8> kLevel = {-1, -1, -1, -1, 0, -1, 1, 2};
      return kLevel[m.mix.lorosurmixlev & 7];
    };
    add(std::move(f));
  }

  add(downmix_field("dmixmod", 2, &Mix::dmixmod, [](plan::Metadata& m, int v) { m.dmixmod = std::uint8_t(v); }));
  add(downmix_field("ltrtcmixlev", 7, &Mix::ltrtcmixlev,
                    [](plan::Metadata& m, int v) { m.ltrtcmixlev = std::uint8_t(v); }));
  add(downmix_field("lorocmixlev", 7, &Mix::lorocmixlev,
                    [](plan::Metadata& m, int v) { m.lorocmixlev = std::uint8_t(v); }));
  add(downmix_field("ltrtsurmixlev", 7, &Mix::ltrtsurmixlev,
                    [](plan::Metadata& m, int v) { m.ltrtsurmixlev = std::uint8_t(v); }));
  add(downmix_field("lorosurmixlev", 7, &Mix::lorosurmixlev,
                    [](plan::Metadata& m, int v) { m.lorosurmixlev = std::uint8_t(v); }));

  {
    Field f = mix_field("lfemixlevcod", 31, LayoutId::k51, [](Mix& m, int v) { m.lfemixlevcod = v; },
                        [](const Mix& m) { return or_absent(m.lfemixlevcod); });
    f.plan = [](Plan& p, int v) { p.metadata.lfemixlevcod = v; };  // a plan's own field replaces mix_base's
    add(std::move(f));
  }
  add(mix_field("pgmscl", 63, LayoutId::k51, [](Mix& m, int v) { m.pgmscl = v; },
                [](const Mix& m) { return or_absent(m.pgmscl); }));
  add(mix_field("pgmscl2", 63, LayoutId::kDualMono, [](Mix& m, int v) { m.pgmscl2 = v; },
                [](const Mix& m) { return or_absent(m.pgmscl2); }));
  add(mix_field("extpgmscl", 63, LayoutId::k51, [](Mix& m, int v) { m.extpgmscl = v; },
                [](const Mix& m) { return or_absent(m.extpgmscl); }));
  add(mix_field("mixdef", 3, LayoutId::k51, [](Mix& m, int v) { m.mixdef = std::uint8_t(v); },
                [](const Mix& m) { return int(m.mixdef); }));
  add(mix_field("premixcmpscl", 7, LayoutId::k51,
                [](Mix& m, int v) {
                  m.mixdef = 1;
                  m.premix.premixcmpscl = v;
                },
                [](const Mix& m) { return m.premix.premixcmpscl; }));
  add(mix_field("mixdata", 4095, LayoutId::k51,
                [](Mix& m, int v) {
                  m.mixdef = 2;
                  m.mixdata = std::uint16_t(v);
                },
                [](const Mix& m) { return int(m.mixdata); }));

  const auto mixdata2 = [](Mix& m) -> meta::MixData2& {
    m.mixdef = 3;
    m.mixdata2.emplace().addche = true;
    return *m.mixdata2;
  };
  add(mix_field("mixdata2 premixcmpscl", 7, LayoutId::k51,
                [=](Mix& m, int v) { mixdata2(m).premix.premixcmpscl = v; },
                [](const Mix& m) { return m.mixdata2 ? m.mixdata2->premix.premixcmpscl : -1; }));
  using Scale = std::optional<std::int32_t> meta::MixData2::*;
  const std::pair<const char*, Scale> scales[] = {
      {"extpgmlscl", &meta::MixData2::extpgmlscl},       {"extpgmcscl", &meta::MixData2::extpgmcscl},
      {"extpgmrscl", &meta::MixData2::extpgmrscl},       {"extpgmlsscl", &meta::MixData2::extpgmlsscl},
      {"extpgmrsscl", &meta::MixData2::extpgmrsscl},     {"extpgmlfescl", &meta::MixData2::extpgmlfescl},
      {"dmixscl", &meta::MixData2::dmixscl},             {"extpgmaux1scl", &meta::MixData2::extpgmaux1scl},
      {"extpgmaux2scl", &meta::MixData2::extpgmaux2scl},
  };
  for (const auto& [name, scale] : scales) {
    add(mix_field(name, 15, LayoutId::k51, [=](Mix& m, int v) { mixdata2(m).*scale = v; },
                  [scale](const Mix& m) { return m.mixdata2 ? or_absent((*m.mixdata2).*scale) : -1; }));
  }

  const auto speech1 = [](Mix& m) -> meta::SpeechData1& {
    m.mixdef = 3;
    return m.mixdata3.emplace().addspchdat.emplace();
  };
  const auto speech2 = [=](Mix& m) -> meta::SpeechData2& { return speech1(m).addspdat1.emplace(); };
  const auto read_speech1 = [](const Mix& m) -> const meta::SpeechData1* {
    return m.mixdata3 && m.mixdata3->addspchdat ? &*m.mixdata3->addspchdat : nullptr;
  };
  const auto read_speech2 = [=](const Mix& m) -> const meta::SpeechData2* {
    const meta::SpeechData1* s1 = read_speech1(m);
    return s1 && s1->addspdat1 ? &*s1->addspdat1 : nullptr;
  };
  add(mix_field("spchdat", 31, LayoutId::k51,
                [](Mix& m, int v) {
                  m.mixdef = 3;
                  m.mixdata3.emplace().spchdat = v;
                },
                [](const Mix& m) { return m.mixdata3 ? m.mixdata3->spchdat : -1; }));
  add(mix_field("spchdat1", 31, LayoutId::k51, [=](Mix& m, int v) { speech1(m).spchdat1 = v; },
                [=](const Mix& m) { return read_speech1(m) ? read_speech1(m)->spchdat1 : -1; }));
  add(mix_field("spchan1att", 3, LayoutId::k51, [=](Mix& m, int v) { speech1(m).spchan1att = v; },
                [=](const Mix& m) { return read_speech1(m) ? read_speech1(m)->spchan1att : -1; }));
  add(mix_field("spchdat2", 31, LayoutId::k51, [=](Mix& m, int v) { speech2(m).spchdat2 = v; },
                [=](const Mix& m) { return read_speech2(m) ? read_speech2(m)->spchdat2 : -1; }));
  add(mix_field("spchan2att", 7, LayoutId::k51, [=](Mix& m, int v) { speech2(m).spchan2att = v; },
                [=](const Mix& m) { return read_speech2(m) ? read_speech2(m)->spchan2att : -1; }));

  // Pan information goes with one-channel programmes: 1/0, and 1+1 twice.
  for (const bool second : {false, true}) {
    const auto pan = [second](Mix& m) -> meta::PanInfo& { return (second ? m.paninfo2 : m.paninfo).emplace(); };
    const auto read = [second](const Mix& m) { return second ? m.paninfo2 : m.paninfo; };
    const LayoutId layout = second ? LayoutId::kDualMono : LayoutId::kMono;
    add(mix_field(second ? "panmean2" : "panmean", 239, layout, [=](Mix& m, int v) { pan(m).panmean = v; },
                  [=](const Mix& m) { return read(m) ? read(m)->panmean : -1; }));
    add(mix_field(second ? "paninfo2" : "paninfo", 63, layout, [=](Mix& m, int v) { pan(m).paninfo = v; },
                  [=](const Mix& m) { return read(m) ? read(m)->paninfo : -1; }));
  }
  add(mix_field("blkmixcfginfo", 31, LayoutId::k51, [](Mix& m, int v) { m.blkmixcfginfo.emplace()[5] = v; },
                [](const Mix& m) { return m.blkmixcfginfo ? or_absent((*m.blkmixcfginfo)[5]) : -1; }));
  return list;
}

// A plan that codes every metadata block it has: the mixing metadata and
// the bsi record in E-AC-3, the alternate syntax in AC-3, audio production
// information for both programmes.
Plan base_plan(Codec codec, LayoutId layout) {
  Plan p;
  p.codec = codec;
  p.layout = layout;
  p.bitrate_kbps = 384;
  p.metadata.emit_mix_metadata = true;
  p.metadata.emit_bsi = true;
  p.metadata.use_alternate_bsi = true;
  p.metadata.bsi.audprodi.emplace();
  p.metadata.bsi.audprodi2.emplace();
  return p;
}

std::vector<std::span<const float>> silence(int channels) {
  static const std::vector<float> zeros(1536, 0.0f);
  return std::vector<std::span<const float>>(static_cast<std::size_t>(channels), zeros);
}

DecoderConfig metadata_only() {
  DecoderConfig c;
  c.metadata_only = true;
  return c;
}

std::expected<Bytes, FrameError> encode(const EncoderConfig& c) {
  FrameEncoder encoder(c);
  return encoder.encode_frame(silence(encoder.channel_count()));
}

std::expected<Bytes, FrameError> encode(const eac3::FrameConfig& c) {
  eac3::FrameEncoder encoder(c);
  return encoder.encode_frame(silence(encoder.channel_count()), {});
}

DecodedFrame decode_ac3(const Bytes& frame) {
  FrameDecoder decoder(metadata_only());
  const auto decoded = decoder.decode_frame(std::as_bytes(std::span(frame)));
  EXPECT_TRUE(decoded.has_value());
  return decoded.value_or(DecodedFrame{});
}

template <class Decoded>
Eac3Metadata metadata_of(const Decoded& d) {
  EXPECT_TRUE(d.mix_metadata && d.bsi_info);
  return {d.dialnorm, d.dialnorm2, d.mix_metadata.value_or(Mix{}), d.bsi_info.value_or(Bsi{})};
}

Eac3Metadata decode_substream(const Bytes& frame) {
  Eac3Decoder decoder(metadata_only());
  const auto decoded = decoder.decode_substream(std::as_bytes(std::span(frame)));
  if (!decoded || !*decoded) {
    ADD_FAILURE() << "the substream does not decode";
    return {};
  }
  return metadata_of(**decoded);
}

// The plan's access unit, encoded and decoded: E-AC-3 plans go through the
// access-unit encoder.
std::expected<Eac3Metadata, FrameError> plan_round_trip_eac3(const Plan& p) {
  eac3::AccessUnitEncoder encoder(plan::eac3_config(p));
  const auto unit = encoder.encode_access_unit(silence(encoder.channel_count()), {});
  if (!unit) return std::unexpected(unit.error());
  Eac3Decoder decoder(metadata_only());
  const auto decoded = decoder.decode_access_unit(std::as_bytes(std::span(unit->bytes)));
  if (!decoded || !*decoded) {
    ADD_FAILURE() << "the access unit does not decode";
    return Eac3Metadata{};
  }
  return metadata_of(**decoded);
}

// The encoders refuse metadata with the errors plans report as
// kMetadataOutOfRange.
bool metadata_error(FrameError e) {
  return e == FrameError::kInvalidBsi || e == FrameError::kInvalidMixLevel || e == FrameError::kInvalidDialnorm;
}

// A legal value codes and reads back as given; the value past it is refused
// with a metadata error (a value coded anyway shows what it reads back as).
template <class Coded, class Read>
void expect_written_or_refused(const std::expected<Coded, FrameError>& coded, bool legal, int v, Read read) {
  if (!legal) {
    if (coded) {
      ADD_FAILURE() << "coded, and read back as " << read(*coded);
    } else {
      EXPECT_TRUE(metadata_error(coded.error())) << describe(coded.error());
    }
    return;
  }
  if (!coded) {
    ADD_FAILURE() << "refused: " << describe(coded.error());
    return;
  }
  EXPECT_EQ(read(*coded), v);
}

TEST(MetadataFields, ReadBackAsWrittenOrRefused) {
  int paths = 0;
  for (const Field& f : fields()) {
    for (const int v : {f.max, f.max + 1}) {
      const bool legal = v == f.max;
      SCOPED_TRACE(f.name + " = " + std::to_string(v));
      if (f.ac3) {
        SCOPED_TRACE("AC-3 configuration");
        EncoderConfig c = plan::ac3_config(base_plan(Codec::kAc3, f.layout));
        f.ac3(c, v);
        expect_written_or_refused(encode(c), legal, v, [&](const Bytes& b) { return f.ac3_read(decode_ac3(b)); });
        ++paths;
      }
      if (f.eac3) {
        SCOPED_TRACE("E-AC-3 configuration");
        eac3::FrameConfig c = plan::eac3_config(base_plan(Codec::kEac3, f.layout)).independent;
        f.eac3(c, v);
        expect_written_or_refused(encode(c), legal, v,
                                  [&](const Bytes& b) { return f.eac3_read(decode_substream(b)); });
        ++paths;
      }
      if (!f.plan) continue;
      for (const Codec codec : {Codec::kAc3, Codec::kEac3}) {
        const bool ac3 = codec == Codec::kAc3;
        if (!(ac3 ? bool(f.ac3_read) : bool(f.eac3_read))) continue;  // the format does not code it
        SCOPED_TRACE(ac3 ? "AC-3 plan" : "E-AC-3 plan");
        Plan p = base_plan(codec, f.layout);
        f.plan(p, v);
        ++paths;
        const auto refused = plan::validate(p);
        if (!legal) {
          EXPECT_EQ(refused, plan::PlanError::kMetadataOutOfRange);
          continue;
        }
        if (refused) {
          ADD_FAILURE() << "plan refused: " << plan::describe(*refused);
          continue;
        }
        if (ac3) {
          expect_written_or_refused(encode(plan::ac3_config(p)), true, v,
                                    [&](const Bytes& b) { return f.ac3_read(decode_ac3(b)); });
        } else {
          expect_written_or_refused(plan_round_trip_eac3(p), true, v,
                                    [&](const Eac3Metadata& m) { return f.eac3_read(m); });
        }
      }
    }
  }
  EXPECT_GT(paths, 200);  // the table reaches its fields
}

// A plan that writes none of its metadata blocks: no mixing metadata or bsi
// record in E-AC-3, no alternate syntax in AC-3, in a layout that codes
// neither the 2/0 modes nor the second programme's fields.
Plan bare_plan(Codec codec) {
  Plan p = base_plan(codec, LayoutId::k51);
  p.metadata.emit_mix_metadata = false;
  p.metadata.emit_bsi = false;
  p.metadata.use_alternate_bsi = false;
  return p;
}

// A value past its field is refused whether or not the plan's codec, layout
// and switches write it; the largest legal value passes either way.
TEST(MetadataFields, PlansRefuseValuesPastTheirFieldsUnwrittenOrNot) {
  for (const Field& f : fields()) {
    if (!f.plan) continue;
    for (const Codec codec : {Codec::kAc3, Codec::kEac3}) {
      for (const bool bare : {false, true}) {
        // dialnorm2 counts only in 1+1: elsewhere a plan's value is ignored.
        if (f.name == "dialnorm2" && bare) continue;
        SCOPED_TRACE(f.name + (codec == Codec::kAc3 ? " in AC-3" : " in E-AC-3") +
                     (bare ? ", no metadata block written" : ", every metadata block written"));
        for (const int v : {f.max, f.max + 1}) {
          Plan p = bare ? bare_plan(codec) : base_plan(codec, f.layout);
          f.plan(p, v);
          const auto expected = v == f.max ? std::nullopt : std::optional{plan::PlanError::kMetadataOutOfRange};
          EXPECT_EQ(plan::validate(p), expected) << v;
        }
      }
    }
  }
}

// The downmix codes and lfemixlevcod of mix_base are never coded: the
// plan's own fields take their place. A value beyond its field is refused
// there all the same, in either codec, written or not; the largest value
// the field holds passes.
TEST(MetadataFields, PlansRefuseReplacedMixBaseValuesPastTheirFields) {
  using Set = std::function<void(Mix&, int)>;
  const Set dmixmod = [](Mix& m, int v) { m.dmixmod = std::uint8_t(v); };
  const Set ltrtcmixlev = [](Mix& m, int v) { m.ltrtcmixlev = std::uint8_t(v); };
  const Set lorocmixlev = [](Mix& m, int v) { m.lorocmixlev = std::uint8_t(v); };
  const Set ltrtsurmixlev = [](Mix& m, int v) { m.ltrtsurmixlev = std::uint8_t(v); };
  const Set lorosurmixlev = [](Mix& m, int v) { m.lorosurmixlev = std::uint8_t(v); };
  const Set lfemixlevcod = [](Mix& m, int v) { m.lfemixlevcod = v; };
  struct Case {
    const char* name;
    Set set;
    int value;
    bool fits;
  };
  const Case cases[] = {
      {"dmixmod", dmixmod, 3, true},
      {"dmixmod", dmixmod, 4, false},
      {"ltrtcmixlev", ltrtcmixlev, 7, true},
      {"ltrtcmixlev", ltrtcmixlev, 8, false},
      {"lorocmixlev", lorocmixlev, 7, true},
      {"lorocmixlev", lorocmixlev, 8, false},
      {"ltrtsurmixlev", ltrtsurmixlev, 7, true},
      {"ltrtsurmixlev", ltrtsurmixlev, 8, false},
      {"lorosurmixlev", lorosurmixlev, 7, true},
      {"lorosurmixlev", lorosurmixlev, 8, false},
      {"lfemixlevcod", lfemixlevcod, 31, true},
      {"lfemixlevcod", lfemixlevcod, 32, false},
      {"lfemixlevcod", lfemixlevcod, -1, false},
  };
  for (const Case& c : cases) {
    for (const Codec codec : {Codec::kAc3, Codec::kEac3}) {
      for (const bool bare : {false, true}) {
        SCOPED_TRACE(std::string("mix_base.") + c.name + " " + std::to_string(c.value) +
                     (codec == Codec::kAc3 ? " in AC-3" : " in E-AC-3") + (bare ? ", unwritten" : ", written"));
        Plan p = bare ? bare_plan(codec) : base_plan(codec, LayoutId::k51);
        const Mix coded = plan::mix_metadata(p.metadata);
        c.set(p.metadata.mix_base, c.value);
        ASSERT_EQ(plan::mix_metadata(p.metadata), coded);  // replaced: what is coded is unchanged
        const auto expected = c.fits ? std::nullopt : std::optional{plan::PlanError::kMetadataOutOfRange};
        EXPECT_EQ(plan::validate(p), expected);
      }
    }
  }
}

}  // namespace
}  // namespace ac3
