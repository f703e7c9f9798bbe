"""Shared helpers for the tests of the extension module _kestrune."""

import pytest

import _kestrune


@pytest.fixture
def probe():
    """The converters' test entry points; built in with KESTRUNE_PYTHON_PROBES=ON
    (scripts/test.sh installs the module that way)."""
    module = getattr(_kestrune, "_probe", None)
    if module is None:
        pytest.skip("module built without KESTRUNE_PYTHON_PROBES")
    return module


# A/52 Table 5.18 words per syncframe at 48 kHz for the first size codes.
AC3_WORDS_48K = {0: 64, 1: 64, 2: 80, 3: 80}


def ac3_frame(frmsizecod=0, bsid=8):
    """An AC-3 syncframe at 48 kHz with a zero payload (framing reads no CRC)."""
    frame = bytearray(AC3_WORDS_48K[frmsizecod] * 2)
    frame[0:2] = b"\x0b\x77"
    frame[4] = frmsizecod
    frame[5] = bsid << 3
    return bytes(frame)


def eac3_frame(strmtyp, substreamid, words):
    """An E-AC-3 syncframe (bsid 16) of `words` 16-bit words with a zero payload."""
    frmsiz = words - 1
    frame = bytearray(words * 2)
    frame[0:2] = b"\x0b\x77"
    frame[2] = (strmtyp << 6) | (substreamid << 3) | ((frmsiz >> 8) & 7)
    frame[3] = frmsiz & 0xFF
    frame[5] = 16 << 3
    return bytes(frame)
