"""FrameDecoder and DecodedFrame: decoded fields, PCM views, the `_into` form and errors."""

import gc

import numpy as np
import pytest

import _kestrune as k
from codec_signals import N, coded_stream, decode_all

A = k.Acmod

STREAMS = [
    # encoder settings, labels, dialnorm2
    (dict(acmod=A.k2_0), ["L", "R"], None),
    (dict(acmod=A.k1_0, bitrate=96), ["C"], None),
    (dict(acmod=A.k2_1), ["L", "R", "S"], None),
    (dict(acmod=A.k3_2, lfe=True, bitrate=448), ["L", "C", "R", "Ls", "Rs", "LFE"], None),
    (dict(acmod=A.kDualMono, dialnorm2=24), ["Ch1", "Ch2"], 24),
]


@pytest.mark.parametrize("settings, labels, dialnorm2", STREAMS, ids=lambda v: str(v))
def test_decoded_fields(settings, labels, dialnorm2):
    frames, _ = coded_stream(**settings)
    frame = k.FrameDecoder().decode_frame(frames[1])
    assert type(frame) is k.DecodedFrame
    assert frame.sample_rate == k.SampleRate.k48000
    assert frame.bitrate_kbps == settings.get("bitrate", 192)
    assert frame.acmod == settings["acmod"] and frame.lfe == settings.get("lfe", False)
    assert frame.dialnorm == 31
    assert frame.dialnorm2 == dialnorm2
    assert frame.compr is None and frame.compr2 is None
    assert frame.dynrng == [0] * 6 and frame.dynrng2 == [0] * 6
    fullbw = k.fullbw_channel_count(settings["acmod"])
    assert len(frame.blksw) == fullbw
    assert all(len(flags) == 6 and all(type(f) is bool for f in flags) for flags in frame.blksw)
    assert frame.channel_labels == labels
    assert len(frame.channels) == len(labels)
    assert all(c.shape == (N,) for c in frame.channels)


def test_heavy_and_drc_words_arrive():
    frames, _ = coded_stream(acmod=A.kDualMono, dialnorm2=20, heavy=k.HeavyConfig(),
                             heavy2=k.HeavyConfig(), drc=k.Profile(), drc2=k.Profile())
    frame = k.FrameDecoder().decode_frame(frames[2])
    assert type(frame.compr) is int and type(frame.compr2) is int
    assert 0 <= frame.compr <= 255 and 0 <= frame.compr2 <= 255
    assert frame.dialnorm2 == 20
    assert len(frame.dynrng) == 6 and len(frame.dynrng2) == 6


def test_round_trip_reproduces_the_signal():
    frames, signal = coded_stream(acmod=A.k3_2, lfe=False, frames=6, bitrate=448)
    pcm = np.concatenate([np.stack(f.channels) for f in decode_all(frames)], axis=1)
    delay = k.TRANSFORM_DELAY_SAMPLES
    reference, decoded = signal[:, N:-delay], pcm[:, N + delay:]
    snr = 10 * np.log10(np.sum(reference ** 2) / np.sum((decoded - reference) ** 2))
    assert snr > 20  # a misaligned or misordered channel gives below 0


def test_channels_are_read_only_views_that_keep_the_record():
    frames, _ = coded_stream()
    frame = k.FrameDecoder().decode_frame(frames[0])
    first, second = frame.channels, frame.channels
    assert first is not second
    for a, b in zip(first, second):
        assert a.dtype == np.float32 and a.flags.c_contiguous and not a.flags.writeable
        assert a.base is frame
        assert a.__array_interface__["data"][0] == b.__array_interface__["data"][0]
        with pytest.raises(ValueError, match="read-only"):
            a[0] = 1.0
    copy = first[1].copy()
    view = first[1]
    del frame, first, second, a, b
    gc.collect()
    np.ones(10 * N, np.float32)  # would reuse the samples' memory were the record gone
    np.testing.assert_array_equal(view, copy)


def test_decode_frame_into_writes_the_coded_channels_only():
    frames, _ = coded_stream(acmod=A.k2_1)
    reference = decode_all(frames)
    decoder = k.FrameDecoder()
    out = np.full((7, N + 10), 5.0, np.float32)
    for f, frame in enumerate(frames):
        result = decoder.decode_frame_into(frame, out)
        assert result.channels == []
        assert result.channel_labels == ["L", "R", "S"]
        assert result.acmod == A.k2_1
        np.testing.assert_array_equal(out[:3, :N], np.stack(reference[f].channels))
    assert (out[3:] == 5.0).all() and (out[:, N:] == 5.0).all()


def test_decode_frame_into_a_sequence_of_buffers():
    frames, _ = coded_stream(acmod=A.k3_2, lfe=True, bitrate=448)
    expected = decode_all(frames[:1])[0].channels
    out = [np.zeros(N, np.float32) for _ in range(6)]
    k.FrameDecoder().decode_frame_into(frames[0], out=out)
    for got, want in zip(out, expected):
        np.testing.assert_array_equal(got, want)


def readonly(a):
    a.setflags(write=False)
    return a


OUT_REFUSALS = [
    (lambda: np.zeros((5, N), np.float32), ValueError,
     "out must provide at least 6 channel buffers, got 5"),
    (lambda: np.zeros((6, N)), TypeError, "out must be float32"),
    (lambda: np.zeros((N, 6), np.float32).T, ValueError, "out must be C-contiguous"),
    (lambda: readonly(np.zeros((6, N), np.float32)), ValueError, "out must be writeable"),
    (lambda: np.zeros((6, N - 1), np.float32), ValueError,
     "out's channel buffers must each hold at least 1536 samples, got 1535"),
    (lambda: [np.zeros(N, np.float32)] * 5, ValueError,
     "out must provide at least 6 channel buffers, got 5"),
    (lambda: [np.zeros(N, np.float32)] * 5 + [[0.0] * N], TypeError,
     "each element of out must be a numpy array"),
    (lambda: None, TypeError, None),
]


@pytest.mark.parametrize("make, error, message", OUT_REFUSALS)
def test_out_refusals_leave_the_decoder_untouched(make, error, message):
    frames, _ = coded_stream()
    reference = decode_all(frames)
    decoder = k.FrameDecoder()
    decoder.decode_frame(frames[0])
    with pytest.raises(error) as caught:
        decoder.decode_frame_into(frames[1], make())
    if message is not None:
        assert str(caught.value) == message
    for f in range(1, len(frames)):
        np.testing.assert_array_equal(np.stack(decoder.decode_frame(frames[f]).channels),
                                      np.stack(reference[f].channels))


def damaged(frame, at):
    data = bytearray(frame)
    data[at] ^= 0x40
    return bytes(data)


DECODE_ERRORS = [
    ("payload bit", lambda f: damaged(f, 100), k.DecodeError.kBadCrc),
    ("sync word", lambda f: b"\x0b\x78" + f[2:], k.DecodeError.kBadSyncWord),
    ("half a frame", lambda f: f[: len(f) // 2], k.DecodeError.kTruncated),
    ("header only", lambda f: f[:5], k.DecodeError.kTruncated),
    ("bsid 16", lambda f: f[:5] + bytes([16 << 3 | (f[5] & 7)]) + f[6:], k.DecodeError.kUnsupported),
]


@pytest.mark.parametrize("kind, damage, error", DECODE_ERRORS, ids=[e[0] for e in DECODE_ERRORS])
def test_damaged_frames_raise_decode_errors(kind, damage, error):
    frames, _ = coded_stream()
    decoder = k.FrameDecoder()
    with pytest.raises(k.Ac3DecodeError) as caught:
        decoder.decode_frame(damage(frames[0]))
    assert caught.value.error == error
    assert str(caught.value) == "kestrune decode failed: " + k.describe(error)
    with pytest.raises(k.Ac3DecodeError):
        decoder.decode_frame_into(damage(frames[0]), np.zeros((6, N), np.float32))
    assert len(decoder.decode_frame(frames[1]).channels) == 2  # still usable


@pytest.mark.parametrize(
    "convert",
    [bytearray, memoryview, lambda b: np.frombuffer(b, np.uint8),
     lambda b: np.frombuffer(b, np.uint8).copy().view(np.uint16)],
    ids=["bytearray", "memoryview", "uint8 array", "uint16 array"],
)
def test_bytes_likes_decode_as_bytes(convert):
    frames, _ = coded_stream()
    expected = np.stack(decode_all(frames[:1])[0].channels)
    got = np.stack(k.FrameDecoder().decode_frame(frame=convert(frames[0])).channels)
    np.testing.assert_array_equal(got, expected)


def test_argument_refusals():
    frames, _ = coded_stream()
    decoder = k.FrameDecoder()
    with pytest.raises(ValueError, match="^expected a 1-D bytes-like object$"):
        decoder.decode_frame(np.frombuffer(frames[0], np.uint8).reshape(2, -1))
    with pytest.raises(TypeError):
        decoder.decode_frame("0b77")
    for bad in (None, "x", k.EncoderConfig()):
        with pytest.raises(TypeError):
            k.FrameDecoder(bad)
    with pytest.raises(TypeError, match=": No constructor defined!$"):
        k.DecodedFrame()
    assert not hasattr(decoder, "flush")


def test_decoder_config_defaults_decode_as_the_default_decoder():
    config = k.DecoderConfig(trace=None, eac3_trace=None)
    assert (config.drc_scale, config.heavy_compression) == (0.0, False)
    frames, _ = coded_stream(drc=k.Profile(), heavy=k.HeavyConfig())
    plain, configured = decode_all(frames), decode_all(frames, config)
    for a, b in zip(plain, configured):
        np.testing.assert_array_equal(np.stack(a.channels), np.stack(b.channels))


def test_drc_settings_reach_the_decoder():
    frames, _ = coded_stream(drc=k.Profile(), heavy=k.HeavyConfig())
    pcm = {}
    for name, config in [("off", k.DecoderConfig()), ("drc", k.DecoderConfig(drc_scale=1)),
                         ("heavy", k.DecoderConfig(heavy_compression=True))]:
        pcm[name] = np.concatenate([np.stack(f.channels) for f in decode_all(frames, config)], 1)
    assert decode_all(frames)[1].dynrng != [0] * 6 and decode_all(frames)[1].compr != 0
    assert not np.array_equal(pcm["off"], pcm["drc"])
    assert not np.array_equal(pcm["off"], pcm["heavy"])
    assert not np.array_equal(pcm["drc"], pcm["heavy"])


def test_decoder_config_properties():
    config = k.DecoderConfig(drc_scale=1, heavy_compression=1)
    assert config.drc_scale == 1.0 and type(config.drc_scale) is float
    assert config.heavy_compression is True
    config.drc_scale = 0.5
    config.heavy_compression = None
    assert (config.drc_scale, config.heavy_compression) == (0.5, False)
    with pytest.raises(TypeError):
        config.drc_scale = "full"
    with pytest.raises(AttributeError):
        config.trace = k.verify.FrameTrace()


# A drc_scale that is not finite would turn the decoded samples to NaN, and
# one past 30 either way could carry them to infinities or silence: refused
# by the constructor and by assignment, which then leaves the setting as it
# was.
@pytest.mark.parametrize("value, text", [(float("nan"), "nan"), (float("inf"), "inf"), (-float("inf"), "-inf"),
                                         (1e6, "1e+06"), (-30.5, "-30.5"), (30.0000001, "30.0000001"),
                                         (-30.000000000000004, "-30.000000000000004")],
                         ids=["nan", "inf", "-inf", "1e6", "-30.5", "just past 30", "just past -30"])
def test_drc_scale_that_is_not_finite_or_too_large_is_refused(value, text):
    message = "drc_scale must be a finite number from -30 to 30, not " + text
    with pytest.raises(ValueError) as caught:
        k.DecoderConfig(drc_scale=value, heavy_compression=True)
    assert type(caught.value) is ValueError and str(caught.value) == message
    config = k.DecoderConfig(drc_scale=0.5)
    with pytest.raises(ValueError) as caught:
        config.drc_scale = value
    assert str(caught.value) == message and config.drc_scale == 0.5
    assert k.FrameDecoder(config) and k.Eac3Decoder(config)


@pytest.mark.parametrize(
    "kwargs, error, start",
    [(dict(trace=None, w=1), TypeError, "unexpected keyword argument 'w'"),
     (dict(trace=k.verify.FrameTrace(), w=1), TypeError, "unexpected keyword argument 'w'"),
     (dict(trace=k.verify.Eac3AccessUnitTrace()), RuntimeError,
      "Unable to cast Python instance of type <class '_kestrune.verify.Eac3AccessUnitTrace'>"),
     (dict(eac3_trace=k.verify.FrameTrace()), RuntimeError, "Unable to cast"),
     (dict(trace="t"), RuntimeError, "Unable to cast Python instance of type <class 'str'>"),
     (dict(drc_scale="x", w=1), RuntimeError, "Unable to cast"),
     (dict(trace=1, w=1), TypeError, "unexpected keyword argument 'w'")],
    ids=["None and unknown", "trace and unknown", "E-AC-3 trace as trace", "AC-3 trace as eac3",
         "str trace", "bad value and unknown", "bad trace and unknown"],
)
def test_decoder_config_refusals(kwargs, error, start):
    with pytest.raises(error) as caught:
        k.DecoderConfig(**kwargs)
    assert type(caught.value) is error
    assert str(caught.value).startswith(start)


def test_latency_samples():
    assert k.FrameDecoder().latency_samples == 0
    assert k.FrameDecoder.latency_samples.__doc__ == \
        "The delay this decoder adds on top of the encoder's budget: always 0 for AC-3."


def test_docstrings():
    assert k.FrameDecoder.decode_frame.__doc__.endswith("Decode exactly one AC-3 syncframe\n")
    assert k.FrameDecoder.decode_frame_into.__doc__.endswith(
        "As decode_frame, but PCM lands in `out` (a (n, SAMPLES_PER_FRAME) array, or a sequence of "
        "at least ac3.MAX_AC3_CHANNELS 1-D float32 C-contiguous writeable arrays of that length) "
        "instead of being freshly allocated - the returned DecodedFrame's own .channels stays "
        "empty. Don't touch `out` from another thread until this call returns.\n")
    assert k.FrameDecoder.__doc__ is None and k.DecodedFrame.__doc__ is None
