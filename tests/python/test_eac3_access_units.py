"""eac3.AccessUnitConfig, access_unit_config_for_layout, AccessUnit and AccessUnitEncoder."""

import gc

import numpy as np
import pytest

import _kestrune as k
from codec_signals import tones
from test_eac3_config import CONFIG_DEFAULTS, read_all
from test_threads import run_together

E = k.eac3
A = k.Acmod
L = E.LayoutId
DELAY = k.TRANSFORM_DELAY_SAMPLES


def test_access_unit_config_defaults():
    c = E.AccessUnitConfig()
    assert read_all(c.independent, CONFIG_DEFAULTS) == CONFIG_DEFAULTS
    assert c.dependents == []
    assert E.AccessUnitConfig.__doc__ == (
        "The independent substream's config plus its dependents', in transmission order.")


def test_keys_copy_and_properties_view():
    independent = E.FrameConfig(bitrate_kbps=448)
    first, second = E.FrameConfig(chanmap=0x1A00), E.FrameConfig(chanmap=0x0014)
    c = E.AccessUnitConfig(independent=independent, dependents=(first, second))
    independent.bitrate_kbps = 1
    first.chanmap = 1
    assert c.independent.bitrate_kbps == 448
    assert [d.chanmap for d in c.dependents] == [0x1A00, 0x0014]
    # Views write through; the list read is the caller's own.
    c.independent.bitrate_kbps = 640
    views = c.dependents
    views[1].chanmap = 0x0010
    views.append(E.FrameConfig())
    assert c.independent.bitrate_kbps == 640
    assert [d.chanmap for d in c.dependents] == [0x1A00, 0x0010]
    c.independent = E.FrameConfig(acmod=A.k1_0)
    assert c.independent.acmod == A.k1_0 and c.independent.bitrate_kbps == 192


@pytest.mark.parametrize(
    "value",
    [(E.FrameConfig() for _ in range(3)), {1: E.FrameConfig()}.values(), map(E.FrameConfig, [])],
    ids=["generator", "dict values", "map"],
)
def test_dependents_take_iterables(value):
    c = E.AccessUnitConfig(dependents=value)
    assert all(type(d) is E.FrameConfig for d in c.dependents)


def test_views_never_dangle_after_reassignment():
    c = E.AccessUnitConfig(dependents=[E.FrameConfig(chanmap=0x1A00), E.FrameConfig(chanmap=0x0014)])
    old = c.dependents
    c.dependents = [E.FrameConfig(chanmap=0x0010)]
    c.dependents = []
    gc.collect()
    # The old views still show the records they were taken from ...
    assert [d.chanmap for d in old] == [0x1A00, 0x0014]
    old[0].bitrate_kbps = 1  # ... and writing them reaches no freed memory
    assert c.dependents == []
    c.dependents = [E.FrameConfig(chanmap=0x0600)]
    view = c.dependents[0]
    del c
    gc.collect()
    assert view.chanmap == 0x0600
    view.chanmap = 0x0200
    assert view.chanmap == 0x0200


@pytest.mark.parametrize(
    "kwargs, error, text",
    [
        (dict(dependents=[E.FrameConfig(), 1]), RuntimeError,
         "Unable to cast Python instance of type <class 'list'>"),
        (dict(dependents="abc"), RuntimeError, "Unable to cast Python instance of type <class 'str'>"),
        (dict(dependents=[None]), TypeError, None),
        (dict(independent=None), TypeError, None),
        (dict(independent=k.EncoderConfig()), RuntimeError, None),
        (dict(dependent=[]), TypeError, "unexpected keyword argument 'dependent'"),
    ],
)
def test_access_unit_config_refusals(kwargs, error, text):
    with pytest.raises(error) as caught:
        E.AccessUnitConfig(**kwargs)
    assert type(caught.value) is error
    if text is not None:
        assert str(caught.value).startswith(text)
    c = E.AccessUnitConfig(dependents=[E.FrameConfig()])
    (key, value), = kwargs.items()
    if key in ("independent", "dependents"):
        with pytest.raises(TypeError):
            setattr(c, key, value)
        assert len(c.dependents) == 1


LAYOUTS = [
    (L.kMono, A.k1_0, False, []),
    (L.kStereo, A.k2_0, False, []),
    (L.kDualMono, A.kDualMono, False, []),
    (L.k51, A.k3_2, True, []),
    (L.k71, A.k3_2, True, [(0x1A00, A.k2_2)]),
    (L.k512, A.k3_2, True, [(0x0010, A.k2_0)]),
    (L.k514, A.k3_2, True, [(0x0014, A.k2_2)]),
    (L.k714, A.k3_2, True, [(0x1A00, A.k2_2), (0x0014, A.k2_2)]),
]


@pytest.mark.parametrize("layout, acmod, lfe, dependents", LAYOUTS, ids=str)
def test_config_for_layout(layout, acmod, lfe, dependents):
    c = E.access_unit_config_for_layout(layout, 640, sample_rate=k.SampleRate.k44100)
    i = c.independent
    assert (i.acmod, i.lfe, i.bitrate_kbps, i.chanmap) == (acmod, lfe, 640, None)
    assert [(d.chanmap, d.acmod, d.lfe, d.bitrate_kbps) for d in c.dependents] == [
        (chanmap, dep_acmod, False, 320) for chanmap, dep_acmod in dependents]
    for s in [i] + c.dependents:
        assert (s.sample_rate, s.numblkscod, s.dialnorm) == (k.SampleRate.k44100, 3, 31)
        assert (s.strmtyp, s.substreamid, s.last_dependent) == (k.StreamType.kIndependent, 0, False)
        assert (s.drc, s.heavy, s.oba_complexity_index) == (None, None, None)
    # Every layout's configuration encodes as it comes.
    encoder = E.AccessUnitEncoder(c)
    assert encoder.channel_count > 0
    unit = encoder.encode_access_unit(tones(encoder.channel_count, 1, rate=44100))
    assert unit.substream_count == 1 + len(dependents)


def test_dual_mono_layout_carries_both_dialnorms():
    c = E.access_unit_config_for_layout(L.kDualMono, 192)
    assert (c.independent.dialnorm, c.independent.dialnorm2) == (31, 31)


@pytest.mark.parametrize(
    "args, kwargs, dependent_rate",
    [((L.k71, 641), {}, 320), ((L.k714, 640), dict(dependent_bitrate_kbps=0), 0),
     ((L.k71, 2**32 - 1), dict(dependent_bitrate_kbps=None), 2**31 - 1),
     ((), dict(layout=L.k512, bitrate_kbps=384, dependent_bitrate_kbps=96), 96)],
)
def test_dependent_bit_rates(args, kwargs, dependent_rate):
    c = E.access_unit_config_for_layout(*args, **kwargs)
    assert {d.bitrate_kbps for d in c.dependents} == {dependent_rate}
    assert c.independent.sample_rate == k.SampleRate.k48000


@pytest.mark.parametrize(
    "args",
    [(4, 640), (L.k71, -1), (L.k71, 2**32), (L.k71, 640.0), (k.Acmod.k3_2, 640),
     (L.k71, 640, None, 0), (L.k71, 640, -1)],
)
def test_config_for_layout_refusals(args):
    with pytest.raises(TypeError):
        E.access_unit_config_for_layout(*args)


def test_config_for_layout_refuses_non_members():
    with pytest.raises(ValueError, match=r"^LayoutId\(8\) is not a member of LayoutId$"):
        E.access_unit_config_for_layout(L(8), 640)


def pcm_units(channels, units, samples=1536, seed=1):
    signal = tones(channels, units, seed=seed)[:, :units * samples]
    return signal, [np.ascontiguousarray(signal[:, u * samples:(u + 1) * samples])
                    for u in range(units)]


@pytest.mark.parametrize("layout, channels", [(L.k51, 6), (L.k71, 10), (L.k714, 14)], ids=str)
def test_end_to_end_every_channel_comes_back_at_its_label(layout, channels):
    config = E.access_unit_config_for_layout(layout, 640)
    encoder = E.AccessUnitEncoder(config)
    assert encoder.channel_count == channels
    signal, blocks = pcm_units(channels, 6)
    units = [encoder.encode_access_unit(b) for b in blocks]
    for u in units:
        assert sum(u.substream_bytes) == len(u.bytes)
        assert u.substream_count == len(u.substream_bytes) == 1 + len(config.dependents)
    stream = b"".join(u.bytes for u in units)
    scanned = k.scan(stream)
    assert scanned.access_units == [u.bytes for u in units]
    assert scanned.substreams_per_unit == 1 + len(config.dependents)
    assert scanned.access_unit_samples == [1536] * 6

    decoder = k.Eac3Decoder()
    labels, decoded = [], []
    for unit in units:
        substreams = [decoder.decode_substream(f) for f in k.split_frames(unit.bytes)]
        labels = [label for s in substreams for label in s.channel_labels]
        decoded.append(np.concatenate([np.stack(s.channels) for s in substreams]))
    expected = ["L", "C", "R", "Ls", "Rs", "LFE"] + {
        L.k51: [], L.k71: ["Ls", "Rs", "Lrs", "Rrs"],
        L.k714: ["Ls", "Rs", "Lrs", "Rrs", "Vhl", "Vhr", "Lts", "Rts"]}[layout]
    assert labels == expected
    pcm = np.concatenate(decoded, axis=1)
    a, b = signal[:, :-DELAY], pcm[:, DELAY:]
    snr = 10 * np.log10((a ** 2).sum(axis=1) / ((a - b) ** 2).sum(axis=1))
    assert min(s for s, label in zip(snr, labels) if label != "LFE") > 20


def test_units_of_fewer_blocks_take_256_samples_per_block():
    config = E.AccessUnitConfig(independent=E.FrameConfig(numblkscod=1, bitrate_kbps=384),
                                dependents=[E.FrameConfig(numblkscod=1, chanmap=0x0200)])
    encoder = E.AccessUnitEncoder(config)
    assert encoder.channel_count == 4
    with pytest.raises(ValueError) as caught:
        encoder.encode_access_unit(np.zeros((4, 1536), np.float32))
    assert str(caught.value) == "expected 512 samples per channel (256 per block x 2 blocks), got 1536"
    with pytest.raises(ValueError) as caught:
        encoder.encode_access_unit([np.zeros(1536, np.float32)] * 4)
    assert str(caught.value) == "each channel must have exactly 512 samples (256 per block x 2 blocks)"
    signal, blocks = pcm_units(4, 4, samples=512)
    units = [encoder.encode_access_unit(b) for b in blocks]
    assert k.scan(b"".join(u.bytes for u in units)).access_unit_samples == [512] * 4
    assert repr(encoder.latency) == (
        "LatencyBudget(frame=512, transform=256, lookahead=0, holdback=0, total=768)")


# A configuration that fails the encoder's checks builds an encoder of no
# channels; every call raises the failed check's own error, whatever channels
# come (the count the configuration would have had, none, or ones the
# channel checks refuse), not a complaint about the channel count.
@pytest.mark.parametrize(
    "make, error",
    [(lambda: E.AccessUnitConfig(dependents=[E.FrameConfig(chanmap=0x0200)] * 9), k.FrameError.kInvalidSubstream),
     (lambda: E.access_unit_config_for_layout(L.k71, 7), k.FrameError.kInvalidBitrate),
     (lambda: E.AccessUnitConfig(independent=E.FrameConfig(dialnorm=0)), k.FrameError.kInvalidDialnorm)],
    ids=["nine dependents", "7.1 at 7 kbit/s", "dialnorm 0"],
)
@pytest.mark.parametrize(
    "channels",
    [[], np.zeros((2, 1536), np.float32), np.zeros((10, 1536), np.float32), np.zeros((10, 512), np.float32),
     np.zeros((2, 1536), np.int16), None],
    ids=["none", "2", "10", "short", "int16", "not a sequence"],
)
def test_a_configuration_that_fails_its_checks(make, error, channels):
    encoder = E.AccessUnitEncoder(make())
    assert encoder.channel_count == 0
    for _ in range(2):
        with pytest.raises(k.Ac3EncodeError) as caught:
            encoder.encode_access_unit(channels, b"\x01")
        assert caught.value.error == error
        assert str(caught.value) == "kestrune encode failed: " + k.describe(error)


# A substream whose block count no unit could be coded with is refused when
# the encoder is built, naming the substream and the rule.
@pytest.mark.parametrize(
    "make, message",
    [(lambda: E.AccessUnitConfig(independent=E.FrameConfig(numblkscod=4)),
      "independent: numblkscod must be 0..3, not 4"),
     (lambda: E.AccessUnitConfig(independent=E.FrameConfig(numblkscod=1, bitrate_kbps=384),
                                 dependents=[E.FrameConfig(numblkscod=1, chanmap=0x0200),
                                             E.FrameConfig(numblkscod=1, chanmap=0x0400, aht=True)]),
      "dependents[1]: aht needs six blocks a frame (numblkscod 3), not numblkscod 1"),
     (lambda: E.AccessUnitConfig(independent=E.FrameConfig(sample_rate=k.SampleRate.k24000, numblkscod=2)),
      "independent: 24 kHz needs six blocks a frame (numblkscod 3), not numblkscod 2")],
    ids=["numblkscod 4", "aht in a dependent of two blocks", "24 kHz with three blocks"],
)
def test_block_counts_that_cannot_be_coded_are_refused_when_built(make, message):
    with pytest.raises(ValueError) as caught:
        E.AccessUnitEncoder(make())
    assert type(caught.value) is ValueError and str(caught.value) == message


def test_latency_config_and_aux():
    config = E.access_unit_config_for_layout(L.k71, 640)
    config.dependents[0].transient_prenoise = True
    encoder = E.AccessUnitEncoder(config)
    assert repr(encoder.latency) == (
        "LatencyBudget(frame=1536, transform=256, lookahead=0, holdback=1536, total=3328)")
    assert encoder.latency_samples == 3328
    held = encoder.config
    assert held.dependents[0].strmtyp == k.StreamType.kIndependent  # as received
    held.dependents = []
    assert len(encoder.config.dependents) == 1
    x = tones(10, 1)
    plain = E.AccessUnitEncoder(config).encode_access_unit(x)
    with_aux = E.AccessUnitEncoder(config).encode_access_unit(x, memoryview(b"\x01\x02"))
    assert with_aux.substream_bytes[0] == plain.substream_bytes[0]
    with pytest.raises(ValueError, match="^expected a 1-D bytes-like object$"):
        encoder.encode_access_unit(x, np.zeros((2, 2), np.uint8))
    with pytest.raises(k.Ac3EncodeError) as caught:
        encoder.encode_access_unit(x, bytes(512))
    assert caught.value.error == k.FrameError.kInvalidObjectAudio


def test_access_unit_record():
    unit = E.AccessUnitEncoder(E.AccessUnitConfig()).encode_access_unit(tones(2, 1))
    first, second = unit.bytes, unit.bytes
    assert type(first) is bytes and first == second and first is not second
    assert unit.substream_bytes == [len(first)] and unit.substream_count == 1
    assert unit.substream_bytes is not unit.substream_bytes
    assert E.AccessUnit.substream_bytes.__doc__ == (
        "Byte length of each substream (independent first); sums to len(bytes).")
    with pytest.raises(TypeError, match="No constructor defined!"):
        E.AccessUnit()
    with pytest.raises(AttributeError):
        unit.bytes = b""


@pytest.mark.parametrize(
    "call",
    [lambda: E.AccessUnitEncoder(E.FrameConfig()), lambda: E.AccessUnitEncoder(None),
     lambda: E.AccessUnitEncoder(E.AccessUnitConfig()).encode_access_unit(tones(2, 1), "x")],
)
def test_wrong_argument_types(call):
    with pytest.raises(TypeError):
        call()


def test_separate_encoders_on_many_threads_code_as_one_thread_does():
    layouts = [L.k51, L.k71, L.kStereo, L.k512]

    def code(i):
        encoder = E.AccessUnitEncoder(E.access_unit_config_for_layout(layouts[i % 4], 640))
        _, blocks = pcm_units(encoder.channel_count, 3, seed=i)
        return [encoder.encode_access_unit(b).bytes for b in blocks]

    alone = [code(i) for i in range(8)]
    assert run_together([lambda i=i: code(i) for i in range(8)]) == alone


def test_a_shared_encoder_serves_one_call_at_a_time():
    x = tones(10, 1)
    single = E.AccessUnitEncoder(E.access_unit_config_for_layout(L.k71, 640))
    expected = sorted(single.encode_access_unit(x).bytes for _ in range(40))
    shared = E.AccessUnitEncoder(E.access_unit_config_for_layout(L.k71, 640))
    results = run_together([lambda: [shared.encode_access_unit(x).bytes for _ in range(20)]] * 2)
    assert sorted(results[0] + results[1]) == expected
