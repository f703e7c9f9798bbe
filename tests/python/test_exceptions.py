"""The module's exception types and the translation of library errors into them."""

import pytest

import _kestrune as k

from test_lookups import DECODE_TEXTS, FRAME_TEXTS, SCAN_TEXTS


@pytest.mark.parametrize(
    "cls, base",
    [
        (k.Ac3Error, RuntimeError),
        (k.Ac3EncodeError, k.Ac3Error),
        (k.Ac3DecodeError, k.Ac3Error),
        (k.Ac3ScanError, k.Ac3Error),
    ],
)
def test_exception_types(cls, base):
    assert cls.__bases__ == (base,)
    assert issubclass(cls, RuntimeError)
    assert cls.__module__ == k.__name__
    assert cls.__doc__ is None


def test_stream_bsid_of_a_short_buffer_raises_decode_error():
    with pytest.raises(RuntimeError) as caught:
        k.stream_bsid(b"\x0b\x77\x00\x00\x00")
    e = caught.value
    assert type(e) is k.Ac3DecodeError
    assert str(e) == "kestrune decode failed: " + k.describe(k.DecodeError.kTruncated)
    assert e.args == (str(e),)
    assert type(e.error) is k.DecodeError
    assert e.error == k.DecodeError.kTruncated


@pytest.mark.parametrize("code, text", list(DECODE_TEXTS.items()), ids=str)
def test_decode_failures(probe, code, text):
    with pytest.raises(k.Ac3DecodeError) as caught:
        probe.raise_decode_failure(code)
    assert str(caught.value) == "kestrune decode failed: " + text
    assert caught.value.error == code and type(caught.value.error) is k.DecodeError


@pytest.mark.parametrize("code, text", list(FRAME_TEXTS.items()), ids=str)
def test_encode_failures(probe, code, text):
    with pytest.raises(k.Ac3EncodeError) as caught:
        probe.raise_encode_failure(code)
    assert str(caught.value) == "kestrune encode failed: " + text
    assert caught.value.args == ("kestrune encode failed: " + text,)
    assert caught.value.error == code and type(caught.value.error) is k.FrameError


@pytest.mark.parametrize("code, text", list(SCAN_TEXTS.items()), ids=str)
def test_scan_failures(probe, code, text):
    with pytest.raises(k.Ac3ScanError) as caught:
        probe.raise_scan_failure(code)
    assert str(caught.value) == "kestrune scan failed: " + text
    assert caught.value.args == ("kestrune scan failed: " + text,)
    assert caught.value.error == code and type(caught.value.error) is k.ScanError


def test_other_failures_keep_their_own_types(probe):
    # Argument problems found by the module are not library errors.
    with pytest.raises(ValueError) as caught:
        probe.input_channels([[0.0] * 3], 4)
    assert not isinstance(caught.value, k.Ac3Error)
    with pytest.raises(TypeError) as caught:
        k.stream_bsid("not a buffer")
    assert not isinstance(caught.value, k.Ac3Error)
