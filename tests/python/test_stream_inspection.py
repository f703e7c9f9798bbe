"""Stream inspection from Python: frame headers, scanned streams and access-unit timing."""

import gc
import math

import pytest

import _kestrune as k

from codec_signals import coded_stream, tones
from conftest import ac3_frame, eac3_frame

FRAMES, _ = coded_stream(k.Acmod.k3_2, True, 4, 448)
AC3_STREAM = b"".join(FRAMES)
INDEPENDENT = eac3_frame(0, 0, 40)
DEPENDENT = eac3_frame(1, 0, 24)
EAC3_STREAM = (INDEPENDENT + DEPENDENT) * 3


@pytest.fixture(scope="module")
def ac3_scan():
    return k.scan(AC3_STREAM)


@pytest.mark.parametrize(
    "function, data, code",
    [
        (k.read_frame_header, b"", k.ScanError.kTruncated),
        (k.read_frame_header, AC3_STREAM[:5], k.ScanError.kTruncated),
        (k.read_frame_header, AC3_STREAM[:6], k.ScanError.kTruncated),
        (k.read_frame_header, b"\x0b\x78" + AC3_STREAM[2:64], k.ScanError.kLostSync),
        (k.read_frame_header, ac3_frame(bsid=12), k.ScanError.kUnsupportedBsid),
        (k.read_frame_header, b"\x0b\x77\x00\x00\xc0\x40" + bytes(60), k.ScanError.kReservedValue),
        (k.scan, b"", k.ScanError.kEmpty),
        (k.scan, AC3_STREAM[:5], k.ScanError.kEmpty),
        (k.scan, b"\x00" + AC3_STREAM, k.ScanError.kLostSync),
        (k.scan, ac3_frame(bsid=12), k.ScanError.kUnsupportedBsid),
        (k.scan, AC3_STREAM[:-1], k.ScanError.kTruncated),
        (k.scan, DEPENDENT + INDEPENDENT, k.ScanError.kUnsupportedStructure),
    ],
)
def test_library_errors_raise_scan_error(function, data, code):
    with pytest.raises(k.Ac3ScanError) as caught:
        function(data)
    assert caught.value.error == code
    assert str(caught.value) == "kestrune scan failed: " + k.describe(code)


def test_ac3_frame_header_of_a_whole_stream_is_its_first_frame():
    h = k.read_frame_header(memoryview(AC3_STREAM))
    expected = dict(
        kind=k.StreamKind.kAc3, bytes=len(FRAMES[0]), bsid=8, bsmod=0, bsmod_present=True,
        dsurmod=0, sample_rate=k.SampleRate.k48000, acmod=k.Acmod.k3_2, lfe=True, dialnorm=31,
        compr=None, dialnorm2=None, compr2=None, strmtyp=k.StreamType.kIndependent,
        substreamid=0, numblkscod=3, reduced_rate=False, chanmap=None,
        oba_complexity_index=None, mix_metadata=False, bit_rate_code=15, bitrate_kbps=448,
        coded_channels=6,
    )
    assert {name: getattr(h, name) for name in expected} == expected
    assert k.read_frame_header(FRAMES[0][:64]).bytes == len(FRAMES[0])


def test_eac3_frame_header_has_no_bit_rate():
    h = k.read_frame_header(INDEPENDENT)
    assert (h.kind, h.bsid, h.bytes) == (k.StreamKind.kEac3, 16, len(INDEPENDENT))
    assert (h.bit_rate_code, h.bitrate_kbps) == (0, 0)
    assert k.read_frame_header(DEPENDENT).strmtyp == k.StreamType.kDependent


def test_ac3_scan(ac3_scan):
    s = ac3_scan
    assert (s.kind, s.sample_rate, s.acmod, s.lfe, s.channels) == (
        k.StreamKind.kAc3, k.SampleRate.k48000, k.Acmod.k3_2, True, 6)
    assert s.access_units == list(FRAMES)
    assert s.access_unit_samples == [1536] * 4
    assert k.uniform_access_unit_samples(s) == 1536
    assert (s.substreams_per_unit, s.bsid, s.bit_rate_code, s.independent_substreams) == (1, 8, 15, 0)
    assert len(s.associated_substreams) == 3
    for service in s.associated_substreams:
        assert (service.present, service.acmod, service.lfe) == (False, k.Acmod.k2_0, False)
    [programme] = s.programmes
    assert (programme.substreamid, programme.acmod, programme.lfe, programme.channels) == (
        0, k.Acmod.k3_2, True, 6)
    assert programme.access_units == list(FRAMES)


def test_eac3_scan_groups_dependents_into_units():
    s = k.scan(bytearray(EAC3_STREAM))
    assert s.kind == k.StreamKind.kEac3
    assert s.independent_substreams == 1 and len(s.programmes) == 1
    assert s.substreams_per_unit == 2
    assert s.access_units == [INDEPENDENT + DEPENDENT] * 3
    assert s.access_unit_samples == [256] * 3


@pytest.mark.parametrize("order", ["eac3 first", "ac3 first"])
def test_a_stream_that_changes_format_scans_as_the_decoder_takes_it(order):
    eac3_units, ac3_units = [INDEPENDENT + DEPENDENT] * 2, list(FRAMES[:2])
    units = eac3_units + ac3_units if order == "eac3 first" else ac3_units + eac3_units
    s = k.scan(b"".join(units))
    assert s.kind == k.StreamKind.kEac3
    assert s.access_units == units == k.split_access_units(b"".join(units))
    expected = [256, 256, 1536, 1536] if order == "eac3 first" else [1536, 1536, 256, 256]
    assert s.access_unit_samples == expected
    assert k.stream_duration_samples(s) == sum(expected)


def test_unit_bytes_are_made_once_and_shared(ac3_scan):
    first, second = ac3_scan.access_units, ac3_scan.access_units
    assert first is not second
    assert all(a is b for a, b in zip(first, second))
    programme_unit = ac3_scan.programmes[0].access_units[0]
    assert programme_unit == first[0] and programme_unit is not first[0]


def test_list_elements_keep_the_stream_alive():
    programme = k.scan(AC3_STREAM).programmes[0]
    service = k.scan(AC3_STREAM).associated_substreams[2]
    gc.collect()
    assert programme.access_units[3] == FRAMES[3]
    assert service.present is False


def test_timing(ac3_scan):
    s = ac3_scan
    first = k.access_unit_timing(s, 0)
    assert (first.start_sample, first.duration_samples, first.sample_rate) == (0, 1536, 48000)
    third = k.access_unit_timing(s, index=2)
    assert third.start_sample == 3072 and third.start_seconds == 3072 / 48000
    assert third.duration_seconds == 1536 / 48000
    assert k.access_unit_timing(s, 4) is None
    assert k.stream_duration_samples(s) == 6144
    assert k.stream_duration_seconds(s) == 6144 / 48000
    assert k.access_unit_at_sample(s, 6143) == 3
    assert k.access_unit_at_sample(s, 6144) is None
    assert k.access_unit_at_sample(s, 1536) == 1


@pytest.mark.parametrize(
    "seconds, index",
    [
        (0.0, 0), (-0.0, 0), (1535.4 / 48000, 0), (1535.5 / 48000, 1), (6143 / 48000, 3),
        (-0.001, None), (6144 / 48000, None),
        (math.nan, None), (math.inf, None), (-math.inf, None), (1e300, None),
        (2.0**64 / 48000, None), (2.0**63 / 48000, None),
    ],
)
def test_access_unit_at_seconds(ac3_scan, seconds, index):
    assert k.access_unit_at_seconds(ac3_scan, seconds) == index


@pytest.mark.parametrize("timescale", [1, 1000, 44100, 90000, 2**32 - 1])
def test_timescale_durations_add_up_to_the_next_start(ac3_scan, timescale):
    s = ac3_scan
    total = 0
    for i in range(3):
        total += k.access_unit_timing(s, i).duration_in_timescale(timescale)
        assert total == k.access_unit_timing(s, i + 1).start_in_timescale(timescale)


@pytest.mark.parametrize(
    "start, duration, rate, timescale",
    [
        (2**40, 1536, 48000, 2**32 - 1),       # the products pass 2**64
        (2**63, 1536, 44100, 90000),
        (2**64 - 1537, 1536, 48000, 48000),    # start + duration at the top of 64 bits
        (123456789, 768, 22050, 27000000),
    ],
)
def test_timescale_products_do_not_wrap(probe, start, duration, rate, timescale):
    t = probe.access_unit_timing(start, duration, rate)
    begin = start * timescale // rate
    end = (start + duration) * timescale // rate
    assert t.start_in_timescale(timescale) == min(begin, 2**64 - 1)
    assert t.duration_in_timescale(timescale) == min(end - begin, 2**64 - 1)


def test_no_rate_gives_zeros(probe):
    t = probe.access_unit_timing(1536, 1536, 0)
    assert (t.start_seconds, t.duration_seconds) == (0.0, 0.0)
    assert (t.start_in_timescale(90000), t.duration_in_timescale(90000)) == (0, 0)


@pytest.mark.parametrize(
    "call",
    [
        lambda s: k.access_unit_timing(s, -1),
        lambda s: k.access_unit_timing(s, 1.0),
        lambda s: k.access_unit_at_sample(s, -1),
        lambda s: k.access_unit_timing(s, 0).start_in_timescale(2**32),
        lambda s: k.access_unit_timing(s, 0).duration_in_timescale(-1),
        lambda s: k.stream_duration_samples(AC3_STREAM),
        lambda s: k.scan("not bytes"),
        lambda s: k.read_frame_header(1),
    ],
)
def test_wrong_argument_types(ac3_scan, call):
    with pytest.raises(TypeError):
        call(ac3_scan)


def test_two_dimensional_input_is_refused():
    import numpy as np

    with pytest.raises(ValueError, match="expected a 1-D bytes-like object"):
        k.scan(np.frombuffer(AC3_STREAM, np.uint8).reshape(4, -1))


CLASSES = ["SubstreamService", "FrameHeader", "AccessUnitTiming", "ScannedProgramme", "ScannedStream"]


@pytest.mark.parametrize("name", CLASSES)
def test_no_constructor(name):
    with pytest.raises(TypeError, match="No constructor defined!"):
        getattr(k, name)()


@pytest.mark.parametrize(
    "get, attribute",
    [
        (lambda s: s, "kind"), (lambda s: s, "access_units"), (lambda s: s, "channel_map"),
        (lambda s: s.programmes[0], "acmod"), (lambda s: s.associated_substreams[0], "present"),
        (lambda s: k.access_unit_timing(s, 0), "start_sample"),
        (lambda s: k.read_frame_header(AC3_STREAM), "bytes"),
    ],
)
def test_properties_are_read_only(ac3_scan, get, attribute):
    with pytest.raises(AttributeError):
        setattr(get(ac3_scan), attribute, 0)


@pytest.mark.parametrize(
    "attribute, doc",
    [
        (k.scan, "Read an AC-3/E-AC-3 elementary stream's shape - access units, channel layout, "
                 "every programme - without decoding any audio."),
        (k.access_unit_at_seconds, "Same question as access_unit_at_sample, in seconds."),
        (k.ScannedStream.access_units, "The first programme's access units - "
                                       "split_access_units's own input, already split for you."),
        (k.FrameHeader, "One syncframe's bit stream information, read without decoding any audio "
                        "- read_frame_header()'s own return type."),
    ],
)
def test_docstrings(attribute, doc):
    assert doc in attribute.__doc__


def test_ac3_core_with_eac3_dependents():
    dependent = k.eac3.FrameEncoder(k.eac3.FrameConfig(
        strmtyp=k.StreamType.kDependent, chanmap=0x0200, acmod=k.Acmod.k2_0))
    extensions = [dependent.encode_frame(tones(2, 1, seed=f)) for f in range(len(FRAMES))]
    stream = b"".join(core + extension for core, extension in zip(FRAMES, extensions))
    s = k.scan(stream)
    assert (s.kind, s.channels, s.channel_map, s.substreams_per_unit) == (
        k.StreamKind.kAc3CoreEac3Extension, 8, 0xFA01, 2)
    assert s.independent_substreams == 0
    assert s.access_units == [core + ext for core, ext in zip(FRAMES, extensions)]
    assert s.access_units == k.split_access_units(stream)
    assert k.read_frame_header(extensions[0]).chanmap == 0x0200
