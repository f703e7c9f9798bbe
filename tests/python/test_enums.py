"""The bound enumerations: members, numbers, texts, comparison and construction."""

import pickle

import pytest

import _kestrune as k

MEMBERS = [
    (
        k.Acmod,
        [("kDualMono", 0), ("k1_0", 1), ("k2_0", 2), ("k3_0", 3), ("k2_1", 4), ("k3_1", 5),
         ("k2_2", 6), ("k3_2", 7)],
    ),
    (
        k.SampleRate,
        [("k48000", 0), ("k44100", 1), ("k32000", 2), ("k24000", 3), ("k22050", 4), ("k16000", 5)],
    ),
    (
        k.DecodeError,
        [("kTruncated", 0), ("kBadSyncWord", 1), ("kBadCrc", 2), ("kReservedValue", 3),
         ("kUnsupported", 4), ("kInvalidStream", 5)],
    ),
    (
        k.FrameError,
        [("kInvalidBitrate", 0), ("kInvalidDialnorm", 1), ("kInvalidSubstream", 2),
         ("kInvalidChannelMap", 3), ("kTooManyChannels", 4), ("kInvalidMixLevel", 5),
         ("kInvalidBsi", 7), ("kInvalidObjectAudio", 6)],
    ),
    (k.StreamType, [("kIndependent", 0), ("kDependent", 1), ("kConvertible", 2)]),
    (k.StreamKind, [("kAc3", 0), ("kEac3", 1), ("kAc3CoreEac3Extension", 2)]),
    (
        k.ScanError,
        [("kEmpty", 0), ("kLostSync", 1), ("kUnsupportedBsid", 2), ("kReservedValue", 3),
         ("kTruncated", 4), ("kUnsupportedStructure", 5)],
    ),
    (
        k.ProfileId,
        [("kFilmStandard", 0), ("kFilmLight", 1), ("kMusicStandard", 2), ("kMusicLight", 3),
         ("kSpeech", 4)],
    ),
    (k.CentreMixLevel, [("kMinus3dB", 0), ("kMinus4_5dB", 1), ("kMinus6dB", 2)]),
    (k.SurroundMixLevel, [("kMinus3dB", 0), ("kMinus6dB", 1), ("kSilent", 2)]),
    (
        k.eac3.LayoutId,
        [("kMono", 0), ("kStereo", 1), ("kDualMono", 2), ("k51", 3), ("k71", 4), ("k512", 5),
         ("k514", 6), ("k714", 7)],
    ),
]


@pytest.mark.parametrize("cls, members", MEMBERS, ids=lambda v: getattr(v, "__name__", ""))
def test_members_in_registration_order(cls, members):
    assert [(name, int(m)) for name, m in cls.__members__.items()] == members
    for name, number in members:
        member = getattr(cls, name)
        assert cls(number) == member
        assert member.value == number and member.name == name
        assert str(member) == f"{cls.__name__}.{name}"
        assert repr(member) == f"<{cls.__name__}.{name}: {number}>"
        assert hash(member) == hash(number)


ACMOD_DOC = """A/52 Table 5.8 audio coding mode

Members:

  kDualMono : 1+1: two independent programmes (Ch1, Ch2)

  k1_0 : C

  k2_0 : L, R

  k3_0 : L, C, R

  k2_1 : L, R, S

  k3_1 : L, C, R, S

  k2_2 : L, R, Ls, Rs

  k3_2 : L, C, R, Ls, Rs"""

SAMPLE_RATE_DOC = """Members:

  k48000

  k44100

  k32000

  k24000 : E-AC-3 fscod2 only

  k22050 : E-AC-3 fscod2 only

  k16000 : E-AC-3 fscod2 only"""


@pytest.mark.parametrize(
    "cls, doc",
    [
        (k.Acmod, ACMOD_DOC),
        (k.SampleRate, SAMPLE_RATE_DOC),
        (k.StreamType, "Members:\n\n  kIndependent\n\n  kDependent\n\n  kConvertible"),
        (
            k.ProfileId,
            "Conventional DRC profiles (ac3.profile_for)\n\nMembers:\n\n  kFilmStandard\n\n"
            "  kFilmLight\n\n  kMusicStandard\n\n  kMusicLight\n\n  kSpeech",
        ),
        (k.SurroundMixLevel, "Members:\n\n  kMinus3dB\n\n  kMinus6dB\n\n  kSilent"),
        (k.StreamKind, "Members:\n\n  kAc3\n\n  kEac3\n\n  kAc3CoreEac3Extension"),
        (
            k.eac3.LayoutId,
            "Named speaker layouts (ac3::plan::LayoutId) - the named-layout convenience "
            "access_unit_config_for_layout() below builds a full AccessUnitConfig from, without "
            "hand-building a dependent's chanmap.\n\nMembers:\n\n  kMono : 1/0 mono\n\n"
            "  kStereo : 2/0 stereo\n\n  kDualMono : 1+1 dual mono\n\n  k51 : 5.1\n\n"
            "  k71 : 7.1 (one dependent)\n\n  k512 : 5.1.2 (one dependent)\n\n"
            "  k514 : 5.1.4 (one dependent)\n\n  k714 : 7.1.4 (two dependents)",
        ),
    ],
)
def test_class_docstrings(cls, doc):
    assert cls.__doc__ == doc


def test_frame_error_docstring_lists_bsi_before_object_audio():
    doc = k.FrameError.__doc__
    assert doc.startswith("Members:")
    assert doc.index("kInvalidBsi") < doc.index("kInvalidObjectAudio")


@pytest.mark.parametrize(
    "a, b",
    [
        (k.Acmod.k3_2, 7),
        (k.Acmod.kDualMono, 0),
        (k.Acmod.kDualMono, k.DecodeError.kTruncated),  # both 0
        (k.DecodeError.kBadSyncWord, k.FrameError.kInvalidDialnorm),  # both 1
        (k.StreamType.kDependent, k.SampleRate.k44100),  # both 1
        (k.CentreMixLevel.kMinus6dB, k.SurroundMixLevel.kMinus6dB),  # same name, 2 and 1
        (k.CentreMixLevel.kMinus3dB, k.SurroundMixLevel.kMinus3dB),  # same name, both 0
        (k.Acmod.k1_0, None),
        (k.DecodeError.kTruncated, k.ScanError.kTruncated),  # same name, 0 and 4
        (k.ScanError.kEmpty, k.StreamKind.kAc3),  # both 0
        (k.Acmod.kDualMono, k.eac3.LayoutId.kDualMono),  # same name, 0 and 2
    ],
)
def test_never_equal_to_other_kinds(a, b):
    assert not a == b
    assert a != b


@pytest.mark.parametrize("cls, number", [(k.Acmod, 9), (k.SampleRate, 6), (k.FrameError, 255)])
def test_numbers_without_a_member_construct_unnamed_instances(cls, number):
    value = cls(number)
    assert value.name == "???"
    assert int(value) == number
    assert value.__index__() == number
    assert value != cls(0)


@pytest.mark.parametrize("argument", [256, -1, 1.5, "k3_2", None])
def test_construction_outside_an_unsigned_byte_is_a_type_error(argument):
    with pytest.raises(TypeError):
        k.Acmod(argument)


def test_no_ordering_or_arithmetic():
    with pytest.raises(TypeError):
        k.Acmod.k1_0 < k.Acmod.k2_0
    with pytest.raises(TypeError):
        k.Acmod.k1_0 + 1
    with pytest.raises(TypeError):
        k.Acmod.k1_0 | k.Acmod.k2_0


def test_state_round_trip():
    assert k.FrameError.kInvalidBsi.__getstate__() == 7
    assert pickle.loads(pickle.dumps(k.FrameError.kInvalidBsi)) == k.FrameError.kInvalidBsi


# Numbers no member has are refused where they enter the module, before any
# library lookup indexed by them.
NON_MEMBERS = [
    (k.fullbw_channel_count, k.Acmod(8), "Acmod(8) is not a member of Acmod"),
    (k.fullbw_channel_count, k.Acmod(255), "Acmod(255) is not a member of Acmod"),
    (k.sample_rate_hz, k.SampleRate(6), "SampleRate(6) is not a member of SampleRate"),
    (k.describe, k.DecodeError(6), "DecodeError(6) is not a member of DecodeError"),
    (k.describe, k.FrameError(8), "FrameError(8) is not a member of FrameError"),
    (k.describe, k.ScanError(6), "ScanError(6) is not a member of ScanError"),
    (k.profile_name, k.ProfileId(5), "ProfileId(5) is not a member of ProfileId"),
]


@pytest.mark.parametrize("function, argument, message", NON_MEMBERS)
def test_non_members_are_refused_with_value_error(function, argument, message):
    with pytest.raises(ValueError) as caught:
        function(argument)
    assert str(caught.value) == message
