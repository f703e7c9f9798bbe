"""Eac3Decoder.decode_access_unit / decode_access_unit_into and DecodedAccessUnit: every
channel of an encoded programme back at its label."""

import numpy as np
import pytest

import _kestrune as k
from codec_signals import N, tones
from test_threads import run_together

E = k.eac3
L = E.LayoutId
DELAY = k.TRANSFORM_DELAY_SAMPLES

PROGRAMME_LABELS = {
    L.kMono: ["C"],
    L.kStereo: ["L", "R"],
    L.kDualMono: ["Ch1", "Ch2"],
    L.k51: ["L", "C", "R", "Ls", "Rs", "LFE"],
    L.k71: ["L", "C", "R", "Ls", "Rs", "Lrs", "Rrs", "LFE"],
    L.k512: ["L", "C", "R", "Ls", "Rs", "Vhl", "Vhr", "LFE"],
    L.k514: ["L", "C", "R", "Ls", "Rs", "Vhl", "Vhr", "Lts", "Rts", "LFE"],
    L.k714: ["L", "C", "R", "Ls", "Rs", "Lrs", "Rrs", "Vhl", "Vhr", "Lts", "Rts", "LFE"],
}
# The labels of the encoder's input channels, in transmission order.
INPUT_LABELS = {
    L.k51: ["L", "C", "R", "Ls", "Rs", "LFE"],
    L.k71: ["L", "C", "R", "Ls", "Rs", "LFE", "Ls", "Rs", "Lrs", "Rrs"],
    L.k714: ["L", "C", "R", "Ls", "Rs", "LFE", "Ls", "Rs", "Lrs", "Rrs", "Vhl", "Vhr", "Lts", "Rts"],
}


def encoded_units(layout, units=6, seed=1):
    encoder = E.AccessUnitEncoder(E.access_unit_config_for_layout(layout, 640))
    signal = tones(encoder.channel_count, units, seed=seed)
    return [encoder.encode_access_unit(np.ascontiguousarray(signal[:, u * N:(u + 1) * N])).bytes
            for u in range(units)], signal


@pytest.mark.parametrize("layout", list(INPUT_LABELS), ids=str)
def test_every_channel_comes_back_at_its_label(layout):
    units, signal = encoded_units(layout)
    decoder = k.Eac3Decoder()
    decoded = [decoder.decode_access_unit(u) for u in units]
    last = decoded[-1]
    assert last.channel_labels == PROGRAMME_LABELS[layout]
    assert last.substream_count == 1 + len(E.access_unit_config_for_layout(layout, 640).dependents)
    assert (last.acmod, last.numblkscod, last.sample_rate) == (k.Acmod.k3_2, 3, k.SampleRate.k48000)
    pcm = np.concatenate([np.stack(d.channels) for d in decoded], axis=1)
    # A location carried twice (the core's surrounds under a dependent's)
    # plays the dependent's channel, the later one in transmission order.
    source = {label: row for row, label in enumerate(INPUT_LABELS[layout])}
    for row, label in enumerate(last.channel_labels):
        if label == "LFE":
            continue
        a, b = signal[source[label], :-DELAY], pcm[row, DELAY:]
        assert 10 * np.log10((a ** 2).sum() / ((a - b) ** 2).sum()) > 20, label


@pytest.mark.parametrize("layout", list(PROGRAMME_LABELS), ids=str)
def test_into_writes_what_decode_returns(layout):
    units, _ = encoded_units(layout, units=2)
    plain, into = k.Eac3Decoder(), k.Eac3Decoder()
    out = np.full((17, 2048), 7.0, np.float32)
    for unit in units:
        expected = plain.decode_access_unit(unit)
        got = into.decode_access_unit_into(unit, out)
        count = len(expected.channels)
        assert got.channels == [] and got.channel_labels == expected.channel_labels
        np.testing.assert_array_equal(out[:count, :N], np.stack(expected.channels))
        assert (out[count:] == 7.0).all() and (out[:, N:] == 7.0).all()


@pytest.mark.parametrize(
    "out, error, message",
    [(np.zeros((15, N), np.float32), ValueError, "out must provide at least 16 channel buffers, got 15"),
     ([np.zeros(N, np.float32)] * 6, ValueError, "out must provide at least 16 channel buffers, got 6"),
     (np.zeros((16, N), np.float64), TypeError, "out must be float32"),
     (np.zeros((16, N - 1), np.float32), ValueError,
      "out's channel buffers must each hold at least 1536 samples, got 1535")],
)
def test_into_refuses_unusable_buffers_before_decoding(out, error, message):
    units, _ = encoded_units(L.kStereo, units=2)
    decoder = k.Eac3Decoder()
    with pytest.raises(error) as caught:
        decoder.decode_access_unit_into(units[0], out)
    assert str(caught.value) == message
    reference = k.Eac3Decoder()
    assert np.array_equal(np.stack(decoder.decode_access_unit(units[0]).channels),
                          np.stack(reference.decode_access_unit(units[0]).channels))


def test_dual_mono_with_lfe_labels_every_channel():
    config = E.AccessUnitConfig(independent=E.FrameConfig(acmod=k.Acmod.kDualMono, lfe=True,
                                                          dialnorm2=31))
    unit = E.AccessUnitEncoder(config).encode_access_unit(tones(3, 1)).bytes
    decoded = k.Eac3Decoder().decode_access_unit(unit)
    assert decoded.channel_labels == ["Ch1", "Ch2", "LFE"] and len(decoded.channels) == 3
    out = np.zeros((16, N), np.float32)
    assert k.Eac3Decoder().decode_access_unit_into(unit, out).channel_labels == ["Ch1", "Ch2", "LFE"]


def test_object_programme_keeps_its_objects():
    encoder = k.ObjectEncoder(k.ObjectConfig(), 2)
    placement = [k.ObjectPlacement(), k.ObjectPlacement(position=k.Position(x=0.1))]
    signal = tones(2, 2)
    units = [encoder.encode_frame(np.ascontiguousarray(signal[:, f * N:(f + 1) * N]), placement)
             for f in range(2)]
    plain, into = k.Eac3Decoder(), k.Eac3Decoder()
    out = np.zeros((16, N), np.float32)
    for unit in units:
        a = plain.decode_access_unit(unit)
        b = into.decode_access_unit_into(unit, out)
    assert a.object_metadata.program.dynamic_objects == 2
    assert len(a.object_audio) == 2 and len(b.object_audio) == 2 and b.channels == []
    np.testing.assert_array_equal(np.stack(a.object_audio), np.stack(b.object_audio))
    assert not a.object_audio[0].flags.writeable and a.object_audio[0].base is a


def test_record_facts():
    units, _ = encoded_units(L.k51, units=1)
    d = k.Eac3Decoder().decode_access_unit(memoryview(units[0]))
    assert (d.compr, d.object_metadata, d.object_audio) == (None, None, [])
    assert d.dynrng == [0] * 6 and d.dialnorm == 31
    with pytest.raises(TypeError, match="No constructor defined!"):
        k.DecodedAccessUnit()
    with pytest.raises(AttributeError):
        d.channels = []
    assert k.DecodedAccessUnit.__doc__ is None
    with pytest.raises(k.Ac3DecodeError) as caught:
        k.Eac3Decoder().decode_access_unit(units[0][:100])
    assert caught.value.error == k.DecodeError.kTruncated


def programme_units(substreamid, frames, click):
    """Stereo units of independent substream `substreamid`, undithered; with `click`, a quiet
    tone with a click in frame 1, coded with transient pre-noise processing."""
    encoder = E.FrameEncoder(E.FrameConfig(substreamid=substreamid, transient_prenoise=click,
                                           dither=False))
    signal = tones(2, frames, seed=substreamid + 1)
    if click:
        signal *= 0.01
        signal[:, N + 700:N + 760] += 0.9
    return [encoder.encode_frame(np.ascontiguousarray(signal[:, f * N:(f + 1) * N]))
            for f in range(frames)]


def test_interleaved_programmes_each_come_back_as_decoded_alone():
    frames = 5
    units = {p: programme_units(p, frames, click=p == 2) for p in (0, 2)}
    alone = {}
    for p, stream in units.items():
        decoder = k.Eac3Decoder()
        alone[p] = [decoder.decode_access_unit(u) for u in stream]
    # The pre-noise programme is held back from its first unit on.
    assert alone[2][0] is None and None not in alone[2][1:] and None not in alone[0]
    mixed = k.Eac3Decoder()
    for f in range(frames):
        for p in (2, 0):
            got, want = mixed.decode_access_unit(units[p][f]), alone[p][f]
            assert (got is None) == (want is None), (f, p)
            if got is not None:
                assert got.substreamid == p, (f, p)
                np.testing.assert_array_equal(np.stack(got.channels), np.stack(want.channels))
    with pytest.raises(AttributeError):
        got.substreamid = 1
    assert [s.substreamid for s in mixed.flush()] == [2]


def test_separate_decoders_on_many_threads_decode_as_one_thread_does():
    streams = [encoded_units(layout, units=3, seed=i)[0]
               for i, layout in enumerate([L.k51, L.k71, L.k714, L.kStereo] * 2)]

    def decode(units):
        decoder = k.Eac3Decoder()
        return [np.stack(decoder.decode_access_unit(u).channels).tobytes() for u in units]

    alone = [decode(s) for s in streams]
    assert run_together([lambda s=s: decode(s) for s in streams]) == alone
