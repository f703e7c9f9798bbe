"""Eac3Decoder and DecodedSubstream: round trips, labels, errors, traces and threads."""

import gc

import numpy as np
import pytest

import _kestrune as k
from codec_signals import coded_stream, tones
from test_threads import run_together

E = k.eac3
A = k.Acmod
DELAY = k.TRANSFORM_DELAY_SAMPLES


def coded(frames=6, seed=1, **settings):
    """(syncframes, the PCM they code) of one substream encoder."""
    settings.setdefault("dialnorm2", 31)
    encoder = E.FrameEncoder(E.FrameConfig(**settings))
    n = encoder.samples_per_frame
    signal = tones(encoder.channel_count, frames, seed=seed)[:, :frames * n]
    return [encoder.encode_frame(np.ascontiguousarray(signal[:, f * n:(f + 1) * n]))
            for f in range(frames)], signal


def snr_db(reference, decoded):
    a, b = reference[:, :-DELAY], decoded[:, DELAY:]
    return 10 * np.log10((a ** 2).sum(axis=1) / ((a - b) ** 2).sum(axis=1))


ROUND_TRIPS = [
    (dict(acmod=A.k3_2, lfe=True, bitrate_kbps=448), ["L", "C", "R", "Ls", "Rs", "LFE"]),
    (dict(numblkscod=0, bitrate_kbps=384), ["L", "R"]),
    (dict(numblkscod=2, acmod=A.k1_0, bitrate_kbps=192), ["C"]),
    (dict(acmod=A.kDualMono), ["L", "R"]),
    (dict(acmod=A.k2_1, bitrate_kbps=256), ["L", "R", "Cs"]),
    (dict(acmod=A.k3_1, bitrate_kbps=320), ["L", "C", "R", "Cs"]),
]


@pytest.mark.parametrize("settings, labels", ROUND_TRIPS, ids=[str(r[1]) for r in ROUND_TRIPS])
def test_round_trip_gives_every_channel_back_at_its_label(settings, labels):
    frames, signal = coded(**settings)
    decoder = k.Eac3Decoder()
    decoded = [decoder.decode_substream(f) for f in frames]
    last = decoded[-1]
    assert last.channel_labels == labels
    assert len(last.channels) == len(labels)
    assert last.numblkscod == settings.get("numblkscod", 3)
    assert (last.acmod, last.lfe) == (settings.get("acmod", A.k2_0), settings.get("lfe", False))
    assert (last.strmtyp, last.substreamid, last.chanmap) == (k.StreamType.kIndependent, 0, None)
    pcm = np.concatenate([np.stack(d.channels) for d in decoded], axis=1)
    full_bandwidth = [i for i, label in enumerate(labels) if label != "LFE"]
    assert min(snr_db(signal, pcm)[full_bandwidth]) > 20
    assert decoder.flush() == [] and decoder.latency_samples == 0


@pytest.mark.parametrize(
    "chanmap, acmod, labels",
    [(0x0600, A.k2_2, ["Lc", "Rc", "Lrs", "Rrs"]),
     (0x1A00, A.k2_2, ["Ls", "Rs", "Lrs", "Rrs"]),
     (0x0014, A.k2_2, ["Vhl", "Vhr", "Lts", "Rts"]),
     (0x0080, A.k1_0, ["Ts"])],
)
def test_dependent_substreams_are_labelled_by_their_chanmap(chanmap, acmod, labels):
    decoder = k.Eac3Decoder()
    [independent], _ = coded(frames=1, acmod=A.k3_2, lfe=True, bitrate_kbps=448)
    [dependent], _ = coded(frames=1, acmod=acmod, chanmap=chanmap,
                           strmtyp=k.StreamType.kDependent)
    decoder.decode_substream(independent)
    d = decoder.decode_substream(dependent)
    assert (d.strmtyp, d.chanmap, d.channel_labels) == (k.StreamType.kDependent, chanmap, labels)
    assert len(d.channels) == len(labels)


def test_ac3_syncframes_decode_as_substreams():
    frames, _ = coded_stream(A.k2_1, False, 2, 192)
    d = k.Eac3Decoder().decode_substream(frames[0])
    assert (d.strmtyp, d.acmod, d.chanmap) == (k.StreamType.kIndependent, A.k2_1, None)
    assert d.channel_labels == ["L", "R", "Cs"]
    assert [len(c) for c in d.channels] == [1536] * 3


def test_record_properties():
    frames, _ = coded(frames=2, numblkscod=0, bitrate_kbps=384)
    d = k.Eac3Decoder().decode_substream(frames[0])
    assert (d.compr, d.dialnorm2, d.compr2, d.chanmap, d.object_metadata) == (None,) * 5
    assert d.dynrng == [0] * 6 and d.dynrng2 == [0] * 6
    assert d.blksw == [[False] * 6] * 2
    assert (d.dialnorm, d.sample_rate, d.last_dependent) == (31, k.SampleRate.k48000, False)
    assert d.object_audio == []
    first, second = d.channels, d.channels
    assert first is not second and first[0].base is d
    assert not first[0].flags.writeable and len(first[0]) == 256
    with pytest.raises(ValueError):
        first[0][0] = 1.0
    kept = first[1].copy()
    view = first[1]
    del d, first, second
    gc.collect()
    np.testing.assert_array_equal(view, kept)


def test_dual_mono_words():
    frames, _ = coded(frames=1, acmod=A.kDualMono, dialnorm=27, dialnorm2=12)
    d = k.Eac3Decoder().decode_substream(frames[0])
    assert (d.dialnorm, d.dialnorm2) == (27, 12)


@pytest.mark.parametrize(
    "convert",
    [bytearray, memoryview, lambda f: np.frombuffer(f, np.uint8)],
    ids=["bytearray", "memoryview", "numpy"],
)
def test_any_bytes_like_decodes_as_bytes(convert):
    frames, _ = coded(frames=2)
    a, b = k.Eac3Decoder(), k.Eac3Decoder()
    for f in frames:
        assert np.array_equal(np.stack(a.decode_substream(f).channels),
                              np.stack(b.decode_substream(convert(f)).channels))


@pytest.mark.parametrize(
    "data, error",
    [(b"", k.DecodeError.kTruncated), (b"\x0b\x77" + bytes(100), k.DecodeError.kTruncated),
     (b"\x0b\x78" + bytes(100), k.DecodeError.kBadSyncWord)],
)
def test_library_errors_leave_the_decoder_usable(data, error):
    frames, _ = coded(frames=1)
    decoder = k.Eac3Decoder()
    with pytest.raises(k.Ac3DecodeError) as caught:
        decoder.decode_substream(data)
    assert caught.value.error == error
    assert str(caught.value) == "kestrune decode failed: " + k.describe(error)
    assert decoder.decode_substream(frames[0]) is not None


@pytest.mark.parametrize(
    "call, error",
    [(lambda: k.Eac3Decoder(None), TypeError), (lambda: k.Eac3Decoder("x"), TypeError),
     (lambda: k.Eac3Decoder().decode_substream("text"), TypeError),
     (lambda: k.Eac3Decoder().decode_substream(np.zeros((2, 8), np.uint8)), ValueError),
     (lambda: k.DecodedSubstream(), TypeError)],
)
def test_argument_refusals(call, error):
    with pytest.raises(error):
        call()


def test_class_facts():
    assert k.Eac3Decoder.__doc__ is None and k.DecodedSubstream.__doc__ is None
    assert k.Eac3Decoder.decode_substream.__doc__.endswith(
        "Decode one E-AC-3 syncframe. None means the frame's PCM is held back pending transient "
        "pre-noise processing (\u00a73.7) - see flush().\n")
    assert k.Eac3Decoder(k.DecoderConfig(drc_scale=0.5)).flush() == []
    frames, _ = coded(frames=1)
    d = k.Eac3Decoder().decode_substream(frames[0])
    for name in ["strmtyp", "channels", "channel_labels", "object_metadata", "dynrng"]:
        with pytest.raises(AttributeError):
            setattr(d, name, None)


def test_a_dropped_trace_stays_alive_and_is_filled():
    frames, _ = coded(frames=2)
    trace = k.verify.Eac3AccessUnitTrace()
    decoder = k.Eac3Decoder(k.DecoderConfig(eac3_trace=trace))
    decoder.decode_substream(frames[0])
    rows = k.verify.trace_to_csv(trace, 0)
    assert rows
    del trace
    gc.collect()
    decoder.decode_substream(frames[1])  # writes the trace only the decoder still holds


def test_separate_decoders_on_many_threads_decode_as_one_thread_does():
    streams = [coded(frames=4, seed=i, **ROUND_TRIPS[i % len(ROUND_TRIPS)][0])[0] for i in range(8)]

    def decode(frames):
        decoder = k.Eac3Decoder()
        return [np.stack(decoder.decode_substream(f).channels).tobytes() for f in frames]

    alone = [decode(s) for s in streams]
    assert run_together([lambda s=s: decode(s) for s in streams]) == alone


def test_a_shared_decoder_serves_one_call_at_a_time():
    [frame], _ = coded(frames=1)
    calls = 40
    single = k.Eac3Decoder()
    expected = sorted(np.stack(single.decode_substream(frame).channels).tobytes()
                      for _ in range(2 * calls))
    shared = k.Eac3Decoder()

    def decode():
        return [np.stack(shared.decode_substream(frame).channels).tobytes() for _ in range(calls)]

    results = run_together([decode, decode])
    assert sorted(results[0] + results[1]) == expected


def click_frames(count=4):
    """Frames of a quiet tone with a click in frame 1: the first coded without transient
    pre-noise processing, the rest with it (whose encoder signals it from its first frame),
    so that a decoder turns from direct to delayed at frame 1."""
    encoders = [E.FrameEncoder(E.FrameConfig()), E.FrameEncoder(E.FrameConfig(transient_prenoise=True))]
    signal = tones(2, count) * 0.01
    signal[:, 1536 + 700:1536 + 760] += 0.9
    return [encoders[min(f, 1)].encode_frame(np.ascontiguousarray(signal[:, f * 1536:(f + 1) * 1536]))
            for f in range(count)]


def test_held_back_pcm_comes_out_of_flush():
    decoder = k.Eac3Decoder()
    results = [decoder.decode_substream(f) for f in click_frames()]
    assert results[0] is not None and results[1] is None
    assert decoder.latency_samples == 1536
    released = decoder.flush()
    assert len(released) == 1 and type(released[0]) is k.DecodedSubstream
    assert [len(c) for c in released[0].channels] == [1536, 1536]
    assert decoder.latency_samples == 0 and decoder.flush() == []


def format_switching_frames(pattern):
    """One 3/2 + LFE stream without gaps, each frame from the E-AC-3 encoder with transient
    pre-noise processing (E) or the AC-3 encoder (A), as `pattern` says. Frame f is a tone at
    0.05 x (f + 1) of full scale, so its level tells which frame a decoded one is."""
    encoders = {"E": E.FrameEncoder(E.FrameConfig(acmod=A.k3_2, lfe=True, bitrate_kbps=448,
                                                  transient_prenoise=True)),
                "A": k.FrameEncoder(k.EncoderConfig(acmod=A.k3_2, lfe=True, bitrate_kbps=448))}
    t = np.arange(1536) / 48000
    frames = []
    for f, kind in enumerate(pattern):
        pcm = np.tile(0.05 * (f + 1) * np.sin(2 * np.pi * 1000 * t), (6, 1)).astype(np.float32)
        coded = {name: encoder.encode_frame(pcm) for name, encoder in encoders.items()}
        frames.append(coded[kind])
    return frames


def frame_index(channel):
    """Which frame of format_switching_frames a decoded channel is: its level past the
    transform delay and the overlap with the frame before."""
    rms = np.sqrt(np.mean(np.asarray(channel[512:], np.float64) ** 2))
    return int(round(rms * np.sqrt(2) / 0.05)) - 1


@pytest.mark.parametrize("pattern", ["EEEEAAAA", "EEAAEEAA", "AEAEAEAE", "EAAAAE"])
@pytest.mark.parametrize("call", ["decode_substream", "decode_access_unit"])
def test_a_stream_that_changes_format_comes_back_in_order(pattern, call):
    frames = format_switching_frames(pattern)
    decoder = k.Eac3Decoder()
    order = []
    for taken, frame in enumerate(frames, 1):
        out = getattr(decoder, call)(frame)
        if out is not None:
            order.append(frame_index(out.channels[0]))
        # What the decoder took in and has not returned.
        assert decoder.latency_samples == 1536 * (taken - len(order))
    order += [frame_index(s.channels[0]) for s in decoder.flush()]
    assert order == list(range(len(frames)))
    assert decoder.latency_samples == 0


def test_a_held_back_unit_leaves_out_untouched():
    decoder = k.Eac3Decoder()
    out = np.full((16, 1536), 3.0, np.float32)
    frames = click_frames()
    assert decoder.decode_access_unit_into(frames[0], out) is not None
    out[:] = 3.0
    assert decoder.decode_access_unit_into(frames[1], out) is None
    assert (out == 3.0).all()
