"""eac3.FrameEncoder: block counts, channel checks, metadata and aux, library errors."""

import numpy as np
import pytest

import _kestrune as k
from codec_signals import N, tones
from test_threads import run_together

E = k.eac3
A = k.Acmod


def encoder(**settings):
    return E.FrameEncoder(E.FrameConfig(**settings))


def pcm(channels, samples, seed=1):
    return np.ascontiguousarray(tones(channels, 1, seed=seed)[:, :samples])


@pytest.mark.parametrize(
    "numblkscod, samples, prenoise, holdback",
    [(0, 256, False, 0), (1, 512, True, 512), (2, 768, False, 0), (3, 1536, False, 0),
     (3, 1536, True, 1536)],
)
def test_block_count_sets_samples_and_latency(numblkscod, samples, prenoise, holdback):
    e = encoder(numblkscod=numblkscod, transient_prenoise=prenoise)
    assert e.samples_per_frame == samples
    assert repr(e.latency) == (f"LatencyBudget(frame={samples}, transform=256, lookahead=0, "
                               f"holdback={holdback}, total={samples + 256 + holdback})")
    assert e.latency_samples == samples + 256 + holdback


@pytest.mark.parametrize(
    "settings, samples, words",
    [(dict(numblkscod=0, bitrate_kbps=640, acmod=A.k3_2, lfe=True), 256, 213),
     (dict(numblkscod=1, bitrate_kbps=192), 512, 128),
     (dict(numblkscod=2, bitrate_kbps=384, acmod=A.k1_0), 768, 384),
     (dict(numblkscod=3, bitrate_kbps=448, acmod=A.k3_2, lfe=True), 1536, 896),
     (dict(sample_rate=k.SampleRate.k16000, bitrate_kbps=96), 1536, 576)],
    ids=["1 block 5.1", "2 blocks", "3 blocks mono", "6 blocks 5.1", "16 kHz"],
)
def test_frames_carry_the_configured_shape(settings, samples, words):
    e = encoder(**settings)
    frames = [e.encode_frame(pcm(e.channel_count, samples, seed=f)) for f in range(3)]
    assert all(type(f) is bytes and len(f) == 2 * words for f in frames)
    header = k.read_frame_header(frames[0])
    assert (header.kind, header.acmod, header.lfe) == (
        k.StreamKind.kEac3, settings.get("acmod", A.k2_0), settings.get("lfe", False))
    stream = k.scan(b"".join(frames))
    assert stream.access_unit_samples == [samples] * 3
    assert stream.sample_rate == settings.get("sample_rate", k.SampleRate.k48000)


@pytest.mark.parametrize(
    "settings, channels, message",
    [(dict(numblkscod=0), np.zeros((2, N), np.float32),
      "expected 256 samples per channel (256 per block x 1 block), got 1536"),
     (dict(numblkscod=2), [np.zeros(768), np.zeros(767)],
      "each channel must have exactly 768 samples (256 per block x 3 blocks)"),
     (dict(acmod=A.k3_2, lfe=True), np.zeros((5, N), np.float32),
      "expected 6 channels (self.channel_count), got 5"),
     (dict(), np.zeros((2, N), np.int16),
      "expected floating-point PCM at full scale \u00b11.0, got an int16 array; scale integer "
      "samples first, e.g. channels.astype(numpy.float32) / 32768")],
    ids=["1 block", "short channel", "channel count", "int16"],
)
def test_channel_refusals_leave_the_encoder_untouched(settings, channels, message):
    e = encoder(**settings)
    with pytest.raises(ValueError) as caught:
        e.encode_frame(channels)
    assert str(caught.value) == message
    x = pcm(e.channel_count, e.samples_per_frame)
    assert e.encode_frame(x) == encoder(**settings).encode_frame(x)


@pytest.mark.parametrize("numblkscod, origin", [(0, "256 per block x 1 block"), (1, "256 per block x 2 blocks"),
                                                (2, "256 per block x 3 blocks"), (3, "SAMPLES_PER_FRAME")])
def test_a_wrong_length_is_refused_with_the_count_this_encoder_takes(numblkscod, origin):
    # Fewer blocks offered a whole AC-3 frame, six blocks one sample short:
    # the text names the count taken, and the module's constant only where
    # the count is that constant.
    e = encoder(numblkscod=numblkscod)
    taken = e.samples_per_frame
    wrong = N if taken < N else N - 1
    for channels, message in [
            (np.zeros((2, wrong), np.float32), f"expected {taken} samples per channel ({origin}), got {wrong}"),
            ([np.zeros(wrong, np.float32)] * 2, f"each channel must have exactly {taken} samples ({origin})")]:
        with pytest.raises(ValueError) as caught:
            e.encode_frame(channels)
        assert str(caught.value) == message
    assert ("SAMPLES_PER_FRAME" in origin) == (taken == k.SAMPLES_PER_FRAME)


def test_metadata_none_measures_an_explicit_record_is_written():
    x = pcm(2, N)
    measured = encoder().encode_frame(x)
    assert encoder().encode_frame(x, None) == measured
    # Without a DRC profile the encoder measures no words: zeros, no compr.
    assert encoder().encode_frame(x, E.FrameMetadata()) == measured
    explicit = encoder().encode_frame(x, metadata=E.FrameMetadata(compr=0x55, dynrng=[9] * 6))
    assert explicit != measured and len(explicit) == len(measured)
    assert k.read_frame_header(explicit).compr == 0x55
    assert k.read_frame_header(measured).compr is None
    # The record's words are copied: changing it later changes nothing.
    md = E.FrameMetadata(compr=0x55, dynrng=[9] * 6)
    e = encoder()
    first = e.encode_frame(x, md)
    md.compr = 1
    assert first == explicit


@pytest.mark.parametrize(
    "aux",
    [b"\x01\x02\x03", bytearray(b"\x01\x02\x03"), memoryview(b"\x00\x01\x02\x03")[1:],
     np.array([1, 2, 3], np.uint8), memoryview(b"\x01\xff\x02\xff\x03")[::2]],
    ids=["bytes", "bytearray", "memoryview", "numpy", "strided"],
)
def test_aux_takes_any_one_dimensional_bytes_like(aux):
    x = pcm(2, N)
    plain = encoder().encode_frame(x)
    assert encoder().encode_frame(x, aux=aux) == encoder().encode_frame(x, None, b"\x01\x02\x03")
    assert encoder().encode_frame(x, aux=aux) != plain
    assert encoder().encode_frame(x, aux=b"") == plain


def test_aux_refusals():
    x = pcm(2, N)
    with pytest.raises(ValueError, match="^expected a 1-D bytes-like object$"):
        encoder().encode_frame(x, aux=np.zeros((2, 2), np.uint8))
    encoder().encode_frame(x, aux=bytes(511))
    with pytest.raises(k.Ac3EncodeError) as caught:
        encoder().encode_frame(x, aux=bytes(512))
    assert caught.value.error == k.FrameError.kInvalidObjectAudio


@pytest.mark.parametrize(
    "settings, error",
    [(dict(dialnorm=0), k.FrameError.kInvalidDialnorm),
     (dict(bitrate_kbps=5000), k.FrameError.kInvalidBitrate),
     (dict(acmod=A.kDualMono), k.FrameError.kInvalidDialnorm),
     (dict(chanmap=0xA000), k.FrameError.kInvalidSubstream),
     (dict(oba_complexity_index=17), k.FrameError.kInvalidObjectAudio),
     (dict(substreamid=8), k.FrameError.kInvalidSubstream)],
    ids=str,
)
def test_library_errors_raise_encode_errors(settings, error):
    e = encoder(**settings)  # built: only block counts are refused when built (below)
    with pytest.raises(k.Ac3EncodeError) as caught:
        e.encode_frame(np.zeros((e.channel_count, e.samples_per_frame), np.float32))
    assert caught.value.error == error
    assert str(caught.value) == "kestrune encode failed: " + k.describe(error)


# A block count no frame could be coded with is refused when the encoder is
# built, naming the rule; the first rule broken wins.
@pytest.mark.parametrize(
    "settings, message",
    [(dict(numblkscod=4), "numblkscod must be 0..3, not 4"),
     (dict(numblkscod=-1), "numblkscod must be 0..3, not -1"),
     (dict(numblkscod=255, aht=True, sample_rate=k.SampleRate.k24000), "numblkscod must be 0..3, not 255"),
     (dict(numblkscod=2, aht=True), "aht needs six blocks a frame (numblkscod 3), not numblkscod 2"),
     (dict(numblkscod=0, aht=True, auto_tools=True), "aht needs six blocks a frame (numblkscod 3), not numblkscod 0"),
     (dict(sample_rate=k.SampleRate.k24000, numblkscod=0),
      "24 kHz needs six blocks a frame (numblkscod 3), not numblkscod 0"),
     (dict(sample_rate=k.SampleRate.k22050, numblkscod=1, aht=True),
      "22.05 kHz needs six blocks a frame (numblkscod 3), not numblkscod 1"),
     (dict(sample_rate=k.SampleRate.k16000, numblkscod=2, dialnorm=0),
      "16 kHz needs six blocks a frame (numblkscod 3), not numblkscod 2")],
    ids=str,
)
def test_block_counts_that_cannot_be_coded_are_refused_when_built(settings, message):
    with pytest.raises(ValueError) as caught:
        encoder(**settings)
    assert type(caught.value) is ValueError and str(caught.value) == message


@pytest.mark.parametrize(
    "settings",
    [dict(aht=True), dict(sample_rate=k.SampleRate.k16000, aht=True), dict(numblkscod=0, auto_tools=True)],
    ids=str,
)
def test_block_counts_that_go_together_encode(settings):
    e = encoder(**settings)
    assert e.encode_frame(np.zeros((e.channel_count, e.samples_per_frame), np.float32))


def test_config_is_a_snapshot():
    config = E.FrameConfig(acmod=A.k3_2, lfe=True, drc=k.Profile(cut_ratio=3))
    e = E.FrameEncoder(config)
    config.acmod = A.k1_0
    held = e.config
    assert (held.acmod, held.lfe, held.drc.cut_ratio) == (A.k3_2, True, 3.0)
    held.acmod = A.k1_0
    assert e.config.acmod == A.k3_2 and e.channel_count == 6


@pytest.mark.parametrize(
    "call",
    [lambda: E.FrameEncoder(k.EncoderConfig()),
     lambda: E.FrameEncoder(),
     lambda: encoder().encode_frame(pcm(2, N), metadata=3),
     lambda: encoder().encode_frame(pcm(2, N), aux="text"),
     lambda: encoder().encode_frame()],
)
def test_wrong_argument_types(call):
    with pytest.raises(TypeError):
        call()


def test_classes_and_docstrings():
    assert E.FrameEncoder is not k.FrameEncoder
    assert E.FrameEncoder.__doc__ == (
        "One substream. AccessUnitEncoder below builds several of these to widen past 5.1.")
    assert "metadata: explicit \u00a77.7 words (FrameMetadata)" in E.FrameEncoder.encode_frame.__doc__
    with pytest.raises(AttributeError):
        encoder().samples_per_frame = 3


def test_separate_encoders_on_many_threads_code_as_one_thread_does():
    settings = [dict(acmod=A.k3_2, lfe=True, bitrate_kbps=448), dict(numblkscod=1),
                dict(acmod=A.k1_0, bitrate_kbps=96), dict(drc=k.Profile(), heavy=k.HeavyConfig())]

    def code(i):
        e = encoder(**settings[i % len(settings)])
        return [e.encode_frame(pcm(e.channel_count, e.samples_per_frame, seed=10 * i + f))
                for f in range(4)]

    alone = [code(i) for i in range(8)]
    assert run_together([lambda i=i: code(i) for i in range(8)]) == alone


def test_a_shared_encoder_serves_one_call_at_a_time():
    x = pcm(2, N)
    single = encoder()
    expected = sorted(single.encode_frame(x) for _ in range(60))
    shared = encoder()
    results = run_together([lambda: [shared.encode_frame(x) for _ in range(30)]] * 2)
    assert sorted(results[0] + results[1]) == expected
