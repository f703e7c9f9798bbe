// The library's enumerations as strict Python enumerations: members are
// reached through their class only, and compare equal only to members of the
// same class.
#include "kestrune/ac3/types.hpp"
#include "kestrune/io/frame_header.hpp"
#include "kestrune/meta/downmix.hpp"
#include "kestrune/meta/dynamic_range.hpp"
#include "kestrune/plan/layouts.hpp"
#include "registration.hpp"

namespace kestrune::python {

// Registers the library enumerations on the main module. enum_check.hpp's require_member checks a
// value against the members listed here, so a number left out of these lists is refused wherever
// that check runs, even though it can still be constructed from Python.
void add_enumerations(py::module_& m) {
  // Each member's docstring names its coded channels in order; encode_frame's docstring puts the
  // LFE channel after them when lfe is set. kDualMono carries two independent programmes rather
  // than a stereo pair.
  py::enum_<ac3::Acmod>(m, "Acmod", "A/52 Table 5.8 audio coding mode")
      .value("kDualMono", ac3::Acmod::kDualMono, "1+1: two independent programmes (Ch1, Ch2)")
      .value("k1_0", ac3::Acmod::k1_0, "C")
      .value("k2_0", ac3::Acmod::k2_0, "L, R")
      .value("k3_0", ac3::Acmod::k3_0, "L, C, R")
      .value("k2_1", ac3::Acmod::k2_1, "L, R, S")
      .value("k3_1", ac3::Acmod::k3_1, "L, C, R, S")
      .value("k2_2", ac3::Acmod::k2_2, "L, R, Ls, Rs")
      .value("k3_2", ac3::Acmod::k3_2, "L, C, R, Ls, Rs");

  // The three lower rates are marked as E-AC-3 fscod2 only; the first three have no such note.
  py::enum_<ac3::SampleRate>(m, "SampleRate")
      .value("k48000", ac3::SampleRate::k48000)
      .value("k44100", ac3::SampleRate::k44100)
      .value("k32000", ac3::SampleRate::k32000)
      .value("k24000", ac3::SampleRate::k24000, "E-AC-3 fscod2 only")
      .value("k22050", ac3::SampleRate::k22050, "E-AC-3 fscod2 only")
      .value("k16000", ac3::SampleRate::k16000, "E-AC-3 fscod2 only");

  // These are the values that DecodeFailure carries, and that Ac3DecodeError exposes as its error
  // attribute after translation.
  py::enum_<ac3::DecodeError>(m, "DecodeError")
      .value("kTruncated", ac3::DecodeError::kTruncated)
      .value("kBadSyncWord", ac3::DecodeError::kBadSyncWord)
      .value("kBadCrc", ac3::DecodeError::kBadCrc)
      .value("kReservedValue", ac3::DecodeError::kReservedValue)
      .value("kUnsupported", ac3::DecodeError::kUnsupported)
      .value("kInvalidStream", ac3::DecodeError::kInvalidStream);

  // kInvalidBsi is listed before kInvalidObjectAudio, as in __members__ and the docstring.
  py::enum_<ac3::FrameError>(m, "FrameError")
      .value("kInvalidBitrate", ac3::FrameError::kInvalidBitrate)
      .value("kInvalidDialnorm", ac3::FrameError::kInvalidDialnorm)
      .value("kInvalidSubstream", ac3::FrameError::kInvalidSubstream)
      .value("kInvalidChannelMap", ac3::FrameError::kInvalidChannelMap)
      .value("kTooManyChannels", ac3::FrameError::kTooManyChannels)
      .value("kInvalidMixLevel", ac3::FrameError::kInvalidMixLevel)
      .value("kInvalidBsi", ac3::FrameError::kInvalidBsi)
      .value("kInvalidObjectAudio", ac3::FrameError::kInvalidObjectAudio);

  // Kinds of E-AC-3 substream, kept separate from StreamKind below, which names kinds of whole
  // stream.
  py::enum_<ac3::eac3::StreamType>(m, "StreamType")
      .value("kIndependent", ac3::eac3::StreamType::kIndependent)
      .value("kDependent", ac3::eac3::StreamType::kDependent)
      .value("kConvertible", ac3::eac3::StreamType::kConvertible);

  // kAc3CoreEac3Extension is a stream kind of its own, alongside plain AC-3 and plain E-AC-3.
  py::enum_<ac3::io::StreamKind>(m, "StreamKind")
      .value("kAc3", ac3::io::StreamKind::kAc3)
      .value("kEac3", ac3::io::StreamKind::kEac3)
      .value("kAc3CoreEac3Extension", ac3::io::StreamKind::kAc3CoreEac3Extension);

  // These are the values that ScanFailure carries, raised in Python as Ac3ScanError;
  // kReservedValue and kTruncated also exist in DecodeError as different enumerators of a
  // different class.
  py::enum_<ac3::io::ScanError>(m, "ScanError")
      .value("kEmpty", ac3::io::ScanError::kEmpty)
      .value("kLostSync", ac3::io::ScanError::kLostSync)
      .value("kUnsupportedBsid", ac3::io::ScanError::kUnsupportedBsid)
      .value("kReservedValue", ac3::io::ScanError::kReservedValue)
      .value("kTruncated", ac3::io::ScanError::kTruncated)
      .value("kUnsupportedStructure", ac3::io::ScanError::kUnsupportedStructure);

  // Its docstring points callers at ac3.profile_for for these conventional DRC profiles.
  py::enum_<ac3::meta::ProfileId>(m, "ProfileId", "Conventional DRC profiles (ac3.profile_for)")
      .value("kFilmStandard", ac3::meta::ProfileId::kFilmStandard)
      .value("kFilmLight", ac3::meta::ProfileId::kFilmLight)
      .value("kMusicStandard", ac3::meta::ProfileId::kMusicStandard)
      .value("kMusicLight", ac3::meta::ProfileId::kMusicLight)
      .value("kSpeech", ac3::meta::ProfileId::kSpeech);

  // CentreMixLevel and SurroundMixLevel both have a kMinus3dB and a kMinus6dB, but they are
  // separate classes, and their members compare equal only within their own class.
  py::enum_<ac3::meta::CentreMixLevel>(m, "CentreMixLevel")
      .value("kMinus3dB", ac3::meta::CentreMixLevel::kMinus3dB)
      .value("kMinus4_5dB", ac3::meta::CentreMixLevel::kMinus4_5dB)
      .value("kMinus6dB", ac3::meta::CentreMixLevel::kMinus6dB);

  py::enum_<ac3::meta::SurroundMixLevel>(m, "SurroundMixLevel")
      .value("kMinus3dB", ac3::meta::SurroundMixLevel::kMinus3dB)
      .value("kMinus6dB", ac3::meta::SurroundMixLevel::kMinus6dB)
      .value("kSilent", ac3::meta::SurroundMixLevel::kSilent);
}

// Layouts are registered on the eac3 submodule rather than the main module; the k71, k512, k514
// and k714 docstrings record how many dependent substreams each layout needs beyond its
// independent one.
void add_eac3_enumerations(py::module_& eac3) {
  py::enum_<ac3::plan::LayoutId>(eac3, "LayoutId",
                                 "Named speaker layouts (ac3::plan::LayoutId) - the named-layout convenience "
                                 "access_unit_config_for_layout() below builds a full AccessUnitConfig from, "
                                 "without hand-building a dependent's chanmap.")
      .value("kMono", ac3::plan::LayoutId::kMono, "1/0 mono")
      .value("kStereo", ac3::plan::LayoutId::kStereo, "2/0 stereo")
      .value("kDualMono", ac3::plan::LayoutId::kDualMono, "1+1 dual mono")
      .value("k51", ac3::plan::LayoutId::k51, "5.1")
      .value("k71", ac3::plan::LayoutId::k71, "7.1 (one dependent)")
      .value("k512", ac3::plan::LayoutId::k512, "5.1.2 (one dependent)")
      .value("k514", ac3::plan::LayoutId::k514, "5.1.4 (one dependent)")
      .value("k714", ac3::plan::LayoutId::k714, "7.1.4 (two dependents)");
}

}  // namespace kestrune::python
