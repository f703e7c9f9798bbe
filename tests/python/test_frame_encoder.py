"""FrameEncoder: channel checks, coded frames, library errors and properties."""

import numpy as np
import pytest

import _kestrune as k
from codec_signals import N, encode, frame_of, tones

A = k.Acmod

CHANNEL_COUNTS = [(A.kDualMono, False, 2), (A.k1_0, False, 1), (A.k2_0, False, 2),
                  (A.k3_0, True, 4), (A.k2_1, False, 3), (A.k3_1, True, 5), (A.k2_2, False, 4),
                  (A.k3_2, True, 6), (A.k3_2, False, 5)]


@pytest.mark.parametrize("acmod, lfe, count", CHANNEL_COUNTS, ids=str)
def test_channel_count_and_frame_size(acmod, lfe, count):
    encoder = k.FrameEncoder(k.EncoderConfig(acmod=acmod, lfe=lfe, dialnorm2=31,
                                             bitrate_kbps=384))
    assert encoder.channel_count == count
    frame = encoder.encode_frame(tones(count, 1))
    assert type(frame) is bytes
    assert len(frame) == 1536  # 384 kbit/s at 48 kHz: 768 words
    assert frame[:2] == b"\x0b\x77"


@pytest.mark.parametrize(
    "channels, message",
    [(np.zeros((6, N), np.float32), "expected 2 channels (self.channel_count), got 6"),
     ([np.zeros(N, np.float32)], "expected 2 channels (self.channel_count), got 1"),
     ([], "expected 2 channels (self.channel_count), got 0"),
     (np.zeros((2, N - 1), np.float32),
      "expected 1536 samples per channel (SAMPLES_PER_FRAME), got 1535"),
     ([np.zeros(N), np.zeros(N + 1)],
      "each channel must have exactly 1536 samples (SAMPLES_PER_FRAME)"),
     (np.zeros(N, np.float32), "each channel must be a 1-D array"),
     (np.full((2, N), 16384, np.int16),
      "expected floating-point PCM at full scale \u00b11.0, got an int16 array; scale integer "
      "samples first, e.g. channels.astype(numpy.float32) / 32768"),
     ([np.zeros(N), np.zeros(N, np.int32)],
      "expected floating-point PCM at full scale \u00b11.0, got an int32 array; scale integer "
      "samples first, e.g. channels.astype(numpy.float32) / 2147483648")],
    ids=["6 rows", "1 channel", "none", "short rows", "long channel", "1-D", "int16", "int32 item"],
)
def test_channel_refusals_leave_the_encoder_untouched(channels, message):
    signal = tones(2, 2)
    encoder = k.FrameEncoder(k.EncoderConfig())
    with pytest.raises(ValueError) as caught:
        encoder.encode_frame(channels)
    assert str(caught.value) == message
    assert [encoder.encode_frame(frame_of(signal, f)) for f in range(2)] == \
        encode(k.EncoderConfig(), signal)


LIBRARY_ERRORS = [
    (dict(bitrate_kbps=100), k.FrameError.kInvalidBitrate),
    (dict(bitrate_kbps=2**32 - 1), k.FrameError.kInvalidBitrate),
    (dict(sample_rate=k.SampleRate.k24000), k.FrameError.kInvalidBitrate),
    (dict(dialnorm=0), k.FrameError.kInvalidDialnorm),
    (dict(dialnorm=32), k.FrameError.kInvalidDialnorm),
    (dict(acmod=A.kDualMono), k.FrameError.kInvalidDialnorm),
    (dict(acmod=A.kDualMono, dialnorm2=0), k.FrameError.kInvalidDialnorm),
]


@pytest.mark.parametrize("settings, error", LIBRARY_ERRORS, ids=str)
def test_library_errors_raise_encode_errors(settings, error):
    encoder = k.FrameEncoder(k.EncoderConfig(**settings))  # constructing never fails
    with pytest.raises(k.Ac3EncodeError) as caught:
        encoder.encode_frame(np.zeros((2, N), np.float32))
    assert caught.value.error == error
    assert str(caught.value) == "kestrune encode failed: " + k.describe(error)


INPUT_FORMS = [
    ("float64", lambda s: s.astype(np.float64)),
    ("Fortran order", lambda s: np.asfortranarray(s)),
    ("list of rows", lambda s: [row for row in s]),
    ("tuple of lists", lambda s: tuple(row.tolist() for row in s)),
    ("strided", lambda s: np.repeat(s, 2, axis=1)[:, ::2]),
]


@pytest.mark.parametrize("kind, convert", INPUT_FORMS, ids=[f[0] for f in INPUT_FORMS])
def test_every_input_form_codes_the_same_bytes(kind, convert):
    signal = tones(2, 3)
    expected = encode(k.EncoderConfig(), signal)
    encoder = k.FrameEncoder(k.EncoderConfig())
    assert [encoder.encode_frame(convert(frame_of(signal, f))) for f in range(3)] == expected


def test_the_configuration_is_copied_at_construction():
    config = k.EncoderConfig()
    encoder = k.FrameEncoder(config)
    config.acmod = A.k3_2
    assert encoder.channel_count == 2
    snapshot = encoder.config
    snapshot.acmod = A.k1_0
    snapshot.bitrate_kbps = 448
    assert encoder.config.acmod == A.k2_0 and encoder.config.bitrate_kbps == 192
    assert encoder.channel_count == 2
    assert type(encoder.config) is k.EncoderConfig


def test_a_drc_view_change_reaches_encoders_built_afterwards():
    signal = tones(2, 4, amplitude=0.9)
    direct = encode(k.EncoderConfig(drc=k.Profile(cut_ratio=30)), signal)
    config = k.EncoderConfig(drc=k.Profile())
    before = encode(config, signal)
    config.drc.cut_ratio = 30.0
    assert encode(config, signal) == direct
    assert before != direct


def test_latency():
    for config in (k.EncoderConfig(), k.EncoderConfig(acmod=A.k3_2, lfe=True)):
        encoder = k.FrameEncoder(config)
        assert repr(encoder.latency) == \
            "LatencyBudget(frame=1536, transform=256, lookahead=0, holdback=0, total=1792)"
        assert encoder.latency_samples == 1792
        assert encoder.latency is not encoder.latency


def test_constructor_and_argument_refusals():
    for bad in (None, k.DecoderConfig(), {"bitrate_kbps": 192}):
        with pytest.raises(TypeError):
            k.FrameEncoder(bad)
    with pytest.raises(TypeError):
        k.FrameEncoder()
    encoder = k.FrameEncoder(config=k.EncoderConfig())
    with pytest.raises(TypeError):
        encoder.encode_frame()
    with pytest.raises(AttributeError):
        encoder.channel_count = 3


def test_docstring():
    doc = k.FrameEncoder.encode_frame.__doc__
    assert doc.endswith(
        "channels: a 2-D (n_channels, ac3.SAMPLES_PER_FRAME) array, or a sequence of 1-D float "
        "arrays of that length - AC-3 channel order (LFE last). Zero-copy when the array(s) are "
        "already contiguous float32; don't mutate them from another thread while this call is in "
        "flight (the GIL is released for the encode itself). Returns one syncframe as bytes.\n")
    assert k.FrameEncoder.__doc__ is None


def test_second_programme_settings_act_only_on_dual_mono():
    signal = tones(2, 3, amplitude=0.9)
    extra = dict(drc2=k.Profile(), heavy2=k.HeavyConfig(), dialnorm2=20)
    assert encode(k.EncoderConfig(**extra), signal) == encode(k.EncoderConfig(), signal)
    dual = dict(acmod=A.kDualMono, dialnorm2=20)
    assert encode(k.EncoderConfig(**dual, drc2=k.Profile(), heavy2=k.HeavyConfig()), signal) != \
        encode(k.EncoderConfig(**dual), signal)
