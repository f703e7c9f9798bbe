"""Module functions over the library's lookups and error texts."""

import pytest

import _kestrune as k

DECODE_TEXTS = {
    k.DecodeError.kTruncated: (
        "the bytes end part-way through a frame, a frame is not the length its header codes, or its fields "
        "run past that length"
    ),
    k.DecodeError.kBadSyncWord: "no 0x0B77 sync word where a frame should begin",
    k.DecodeError.kBadCrc: "the frame's CRC does not check out",
    k.DecodeError.kReservedValue: "a field holds a value A/52 reserves",
    k.DecodeError.kUnsupported: (
        "a bsid this decoder does not take (AC-3 0..8, E-AC-3 11..16), or a transient pre-noise location "
        "past sample 1536 of its frame"
    ),
    k.DecodeError.kInvalidStream: (
        "the frame or access unit contradicts a constraint A/52 requires of it, no frame was given, or the "
        "output buffers given cannot hold the decoded channels"
    ),
}

FRAME_TEXTS = {
    k.FrameError.kInvalidBitrate: (
        "the bit rate gives no legal frame size at the sample rate and block count, or none that holds what "
        "the configuration codes; an AC-3 acmod above 7; or a variable frame size whose limits contradict "
        "each other, or asked of a silent frame"
    ),
    k.FrameError.kInvalidDialnorm: "dialnorm out of range 1..31, or dialnorm2 of 1+1 absent or out of it",
    k.FrameError.kInvalidSubstream: (
        "numblkscod outside 0..3; fewer than six blocks a frame at 24, 22.05 or 16 kHz or with aht; strmtyp "
        "or substreamid out of range; a chanmap on an independent substream or heavy compression on a "
        "dependent; more than eight programmes or eight dependents to one; or a substream whose stream type, "
        "sample rate or block count disagrees with its place in the access unit"
    ),
    k.FrameError.kInvalidChannelMap: (
        "chanmap does not add up to the channels acmod/lfeon code, or the input has fewer channels, or "
        "shorter ones, than the frame codes"
    ),
    k.FrameError.kTooManyChannels: "bed and dependents together exceed sixteen distinct locations",
    k.FrameError.kInvalidMixLevel: "mixing-metadata field reserved or out of range",
    k.FrameError.kInvalidObjectAudio: (
        "aux data the frame cannot carry, an object count outside what addbsi allows, or object input the "
        "object encoder refuses (a wrong count, a short object, a sample or placement that is not finite, a "
        "zone code above 7, gains that carry the bed past the float range or the energies past the double "
        "range)"
    ),
    k.FrameError.kInvalidBsi: (
        "a metadata or coding field (chbwcod, fgaincod, acmod) would not fit or is reserved, or the config "
        "asked for two things the syntax cannot carry at once"
    ),
}


SCAN_TEXTS = {
    k.ScanError.kEmpty: "no frames in stream",
    k.ScanError.kLostSync: "lost sync: expected 0x0B77",
    k.ScanError.kUnsupportedBsid: "unsupported bsid (expected AC-3 <= 10 or E-AC-3 16)",
    k.ScanError.kReservedValue: "reserved value in syncinfo",
    k.ScanError.kTruncated: "stream ends mid-frame",
    k.ScanError.kUnsupportedStructure: "substreams arranged in a way this reader does not model",
}


@pytest.mark.parametrize(
    "acmod, count",
    [(k.Acmod.kDualMono, 2), (k.Acmod.k1_0, 1), (k.Acmod.k2_0, 2), (k.Acmod.k3_0, 3),
     (k.Acmod.k2_1, 3), (k.Acmod.k3_1, 4), (k.Acmod.k2_2, 4), (k.Acmod.k3_2, 5)],
)
def test_fullbw_channel_count(acmod, count):
    assert k.fullbw_channel_count(acmod) == count
    assert k.fullbw_channel_count(acmod=acmod) == count


@pytest.mark.parametrize(
    "rate, hz",
    [(k.SampleRate.k48000, 48000), (k.SampleRate.k44100, 44100), (k.SampleRate.k32000, 32000),
     (k.SampleRate.k24000, 24000), (k.SampleRate.k22050, 22050), (k.SampleRate.k16000, 16000)],
)
def test_sample_rate_hz(rate, hz):
    assert k.sample_rate_hz(rate) == hz
    assert k.sample_rate_hz(sample_rate=rate) == hz


@pytest.mark.parametrize(
    "error, text",
    list(DECODE_TEXTS.items()) + list(FRAME_TEXTS.items()) + list(SCAN_TEXTS.items()),
    ids=str,
)
def test_describe_overloads(error, text):
    assert k.describe(error) == text
    assert k.describe(error=error) == text


def test_overloads_are_chosen_by_the_argument_class():
    texts = {k.describe(k.DecodeError(1)), k.describe(k.FrameError(1)), k.describe(k.ScanError(1))}
    assert len(texts) == 3
    doc = k.describe.__doc__
    assert (doc.index("Text for a DecodeError value") < doc.index("Text for a FrameError value")
            < doc.index("Text for a ScanError value"))


@pytest.mark.parametrize(
    "profile, name",
    [(k.ProfileId.kFilmStandard, "film-standard"), (k.ProfileId.kFilmLight, "film-light"),
     (k.ProfileId.kMusicStandard, "music-standard"), (k.ProfileId.kMusicLight, "music-light"),
     (k.ProfileId.kSpeech, "speech")],
)
def test_profile_name(profile, name):
    assert k.profile_name(profile) == name
    assert k.profile_name(id=profile) == name


@pytest.mark.parametrize(
    "function, argument",
    [
        (k.describe, 0),
        (k.describe, k.Acmod.k1_0),
        (k.describe, k.StreamKind.kEac3),
        (k.fullbw_channel_count, 7),
        (k.fullbw_channel_count, k.SampleRate.k48000),
        (k.sample_rate_hz, 0),
        (k.sample_rate_hz, k.Acmod.k2_0),
        (k.profile_name, 4),
        (k.profile_name, k.CentreMixLevel.kMinus3dB),
    ],
)
def test_plain_ints_and_other_enumerations_do_not_match(function, argument):
    with pytest.raises(TypeError):
        function(argument)
