"""Splitting coded streams from Python, with every kind of bytes-like argument."""

import array

import numpy as np
import pytest

import _kestrune as k

from conftest import ac3_frame, eac3_frame

AC3_A = ac3_frame(frmsizecod=0)           # 128 bytes
AC3_B = ac3_frame(frmsizecod=2, bsid=6)   # 160 bytes
INDEPENDENT = eac3_frame(0, 0, 40)
DEPENDENT = eac3_frame(1, 0, 24)
AC3_STREAM = AC3_A + AC3_B
EAC3_STREAM = INDEPENDENT + DEPENDENT + INDEPENDENT


def strided(data, step):
    """A memoryview whose items are `data`, spaced `step` bytes apart in memory."""
    spread = bytearray(b"\xff" * (len(data) * step))
    spread[::step] = data
    return memoryview(spread)[::step]


def reversed_view(data):
    return memoryview(bytes(reversed(data)))[::-1]


BYTES_LIKES = [
    ("bytes", lambda d: d),
    ("bytearray", bytearray),
    ("memoryview", memoryview),
    ("memoryview with a step", lambda d: strided(d, 2)),
    ("memoryview with step 3", lambda d: strided(d, 3)),
    ("reversed memoryview", reversed_view),
    ("numpy uint8", lambda d: np.frombuffer(d, dtype=np.uint8)),
    ("strided numpy uint8", lambda d: np.frombuffer(strided(d, 2).obj, dtype=np.uint8)[::2]),
    ("array('B')", lambda d: array.array("B", d)),
]


@pytest.mark.parametrize("kind, make", BYTES_LIKES, ids=[b[0] for b in BYTES_LIKES])
def test_split_frames_reads_every_bytes_like_in_item_order(kind, make):
    assert k.split_frames(make(AC3_STREAM)) == [AC3_A, AC3_B]
    assert k.split_access_units(make(EAC3_STREAM)) == [INDEPENDENT + DEPENDENT, INDEPENDENT]
    assert k.stream_bsid(make(AC3_B)) == 6


def test_results_are_new_bytes_objects():
    frames = k.split_frames(AC3_STREAM)
    assert all(type(f) is bytes for f in frames)
    assert k.split_frames(b"") == [] and k.split_access_units(b"") == []


def test_the_input_is_copied_before_use():
    stream = bytearray(AC3_STREAM)
    frames = k.split_frames(stream)
    stream[:] = bytes(len(stream))
    assert frames == [AC3_A, AC3_B]


@pytest.mark.parametrize(
    "function, data, code",
    [
        (k.split_frames, AC3_A[:100], k.DecodeError.kTruncated),
        (k.split_frames, b"\x0b\x78" + AC3_A[2:], k.DecodeError.kBadSyncWord),
        (k.split_frames, ac3_frame(bsid=10), k.DecodeError.kUnsupported),
        (k.split_access_units, DEPENDENT + INDEPENDENT, k.DecodeError.kInvalidStream),
        (k.stream_bsid, b"", k.DecodeError.kTruncated),
    ],
)
def test_library_errors_raise_decode_error(function, data, code):
    with pytest.raises(k.Ac3DecodeError) as caught:
        function(strided(data, 2))
    assert caught.value.error == code
    assert str(caught.value) == "kestrune decode failed: " + k.describe(code)


@pytest.mark.parametrize(
    "argument",
    [
        np.zeros((2, 64), dtype=np.uint8),
        memoryview(bytes(12)).cast("B", (3, 4)),
        np.float32(1.0),
    ],
    ids=["2-D array", "2-D memoryview", "0-D numpy scalar"],
)
def test_buffers_that_are_not_one_dimensional_are_refused(argument):
    with pytest.raises(ValueError, match=r"^expected a 1-D bytes-like object$"):
        k.split_frames(argument)


@pytest.mark.parametrize("argument", ["0b77", 1234, None, [0x0B, 0x77]])
def test_objects_without_the_buffer_protocol_do_not_match(argument):
    with pytest.raises(TypeError):
        k.split_frames(argument)
