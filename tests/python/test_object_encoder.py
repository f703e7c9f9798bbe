"""ObjectEncoder: objects in, a 5.1 bed with object metadata out, and back through the decoder."""

import numpy as np
import pytest

import _kestrune as k
from codec_signals import N, tones
from test_threads import run_together


def placements(count):
    return [k.ObjectPlacement(position=k.Position(x=0.1 + 0.8 * i / max(count - 1, 1), y=0.2))
            for i in range(count)]


def frames_of(signal):
    return [np.ascontiguousarray(signal[:, f * N:(f + 1) * N]) for f in range(signal.shape[1] // N)]


def test_objects_come_back_out_of_the_decoded_bed():
    encoder = k.ObjectEncoder(k.ObjectConfig(), 3)
    signal = tones(3, 10, seed=3)
    decoder = k.Eac3Decoder()
    reconstructed = []
    for block in frames_of(signal):
        unit = encoder.encode_frame(block, placements(3))
        assert len(k.split_frames(unit)) == 1  # one independent 5.1 substream
        decoded = decoder.decode_substream(unit)
        reconstructed.append(np.stack(decoded.object_audio))
    assert decoded.channel_labels == ["L", "C", "R", "Ls", "Rs", "LFE"]
    metadata = decoded.object_metadata
    assert metadata.program.dynamic_objects == 3 and len(metadata.objects) == 3
    assert [round(o.position.x, 1) for o in metadata.objects] == [0.1, 0.5, 0.9]
    # The metadata is a view of the decoded record: a position written there stays.
    metadata.objects[2].position.x = 0.75
    assert decoded.object_metadata.objects[2].position.x == 0.75
    scanned = k.scan(unit)
    assert (scanned.oba_complexity_index, scanned.channels, scanned.substreams_per_unit) == (4, 6, 1)
    # Objects come back at the encoder's object-path delay.
    lag = encoder.latency.transform_samples
    a = signal[:, 2 * N:-lag]
    b = np.concatenate(reconstructed, axis=1)[:, 2 * N + lag:]
    for i in range(3):
        assert np.corrcoef(a[i], b[i])[0, 1] > 0.99


def test_properties_and_latency():
    encoder = k.ObjectEncoder(k.ObjectConfig(), objects=4)
    assert encoder.dynamic_object_count == 4
    program = encoder.program
    assert (program.dynamic_objects, program.dynamic_only, program.lfe) == (4, True, True)
    assert repr(encoder.latency) == (
        "LatencyBudget(frame=1536, transform=832, lookahead=0, holdback=0, total=2368)")
    assert encoder.latency_samples == 2368
    assert repr(encoder.bed_latency) == (
        "LatencyBudget(frame=1536, transform=256, lookahead=0, holdback=0, total=1792)")
    plain = k.ObjectEncoder(k.ObjectConfig(emit_object_metadata=False), 2)
    assert repr(plain.latency) == repr(plain.bed_latency)
    # The programme view keeps its encoder alive.
    view = k.ObjectEncoder(k.ObjectConfig(), 2).program
    assert view.dynamic_objects == 2
    with pytest.raises(AttributeError):
        view.lfe = False


REFUSED = "the frame was refused and nothing was coded: "
GOES_ON = "; the encoder goes on as if the frame had not been offered"


def out_of_float_range(channel, sample, value):
    return (REFUSED + "the objects times their gains and LFE sends, summed into bed channel " + channel +
            ", leave the float range (about 3.4e38) at sample " + sample + " (" + value + ")" + GOES_ON)


def spoiled(o, sample, value):
    block = frames_of(tones(3, 1))[0].copy()
    block[o, sample] = value
    return block


def silent(o):
    given = placements(3)
    given[o].gain = 0.0
    return given


SAMPLES = ": an object's samples must be finite, whatever its gain"


def opposite():
    """Objects 0 and 1 at 3e38 and -3e38, both in the centre channel at gain 2: their opposite infinities sum
    to a NaN."""
    block = np.zeros((3, N), np.float32)
    block[0], block[1] = 3e38, -3e38
    front = [k.ObjectPlacement(position=k.Position(x=0.5, y=0.0), gain=2.0) for _ in range(2)]
    return block, front + [k.ObjectPlacement()]


@pytest.mark.parametrize(
    "objects, placement, error, message",
    [
        (np.zeros((2, N), np.float32), 3, ValueError,
         "expected 3 objects (self.dynamic_object_count), got 2"),
        (np.zeros((3, 1024), np.float32), 3, ValueError,
         "expected 1536 samples per channel (SAMPLES_PER_FRAME), got 1024"),
        (np.zeros((3, N), np.float32), 2, ValueError,
         "expected 3 placements (self.dynamic_object_count), got 2"),
        (np.zeros((3, N), np.float32), 4, ValueError,
         "expected 3 placements (self.dynamic_object_count), got 4"),
        (np.zeros((3, N), np.int16), 3, ValueError,
         "expected floating-point PCM at full scale \u00b11.0, got an int16 array; scale integer "
         "samples first, e.g. channels.astype(numpy.float32) / 32768"),
        ("not PCM", [k.Position()], TypeError, None),
        (None, "abc", TypeError, None),
        (np.zeros((3, N), np.float32), [k.ObjectPlacement(), k.ObjectPlacement(gain=float("nan")),
                                        k.ObjectPlacement()], ValueError,
         "placement 1 has gain nan: an object's gain, lfe_send and position must be finite"),
        (np.zeros((3, N), np.float32), [k.ObjectPlacement(lfe_send=float("inf")), k.ObjectPlacement(),
                                        k.ObjectPlacement()], ValueError,
         "placement 0 has lfe_send inf: an object's gain, lfe_send and position must be finite"),
        (np.zeros((3, N), np.float32), [k.ObjectPlacement(), k.ObjectPlacement(),
                                        k.ObjectPlacement(position=k.Position(y=-float("inf")))], ValueError,
         "placement 2 has position.y -inf: an object's gain, lfe_send and position must be finite"),
        (frames_of(tones(3, 1))[0], [k.ObjectPlacement(), k.ObjectPlacement(gain=1e40), k.ObjectPlacement()],
         ValueError, out_of_float_range("C", "2", "inf")),
        (frames_of(tones(3, 1))[0], [k.ObjectPlacement(lfe_send=1e40), k.ObjectPlacement(), k.ObjectPlacement()],
         ValueError, out_of_float_range("LFE", "4", "inf")),
        (frames_of(tones(3, 1))[0], [k.ObjectPlacement(gain=-1e40), k.ObjectPlacement(), k.ObjectPlacement()],
         ValueError, out_of_float_range("C", "4", "-inf")),
        (*opposite(), ValueError, out_of_float_range("C", "0", "nan")),
        (spoiled(1, 1400, np.nan), 3, ValueError, "object 1 has sample 1400 nan" + SAMPLES),
        (spoiled(2, 0, -np.inf), silent(2), ValueError, "object 2 has sample 0 -inf" + SAMPLES),
        (spoiled(0, 1535, np.inf), silent(0), ValueError, "object 0 has sample 1535 inf" + SAMPLES),
    ],
    ids=["objects", "samples", "short placement", "long placement", "int16", "Position",
         "str placement", "nan gain", "infinite lfe_send", "infinite position", "huge gain", "huge lfe_send",
         "huge negative gain", "opposite infinities", "nan sample", "infinite sample at gain 0",
         "infinite last sample at gain 0"],
)
def test_refusals_leave_the_encoder_untouched(objects, placement, error, message):
    encoder = k.ObjectEncoder(k.ObjectConfig(), 3)
    given = placements(placement) if isinstance(placement, int) else placement
    with pytest.raises(error) as caught:
        encoder.encode_frame(objects, given)
    if message is not None:
        assert str(caught.value) == message
    block = frames_of(tones(3, 1))[0]
    assert encoder.encode_frame(block, placements(3)) == \
        k.ObjectEncoder(k.ObjectConfig(), 3).encode_frame(block, placements(3))


def after_silence(o, gain):
    block = frames_of(tones(3, 2))[1].copy()
    block[o] = 0.0
    given = placements(3)
    given[o].gain = gain
    return block, given


def at_gain(o, gain):
    given = placements(3)
    given[o].gain = gain
    return frames_of(tones(3, 2))[1], given


@pytest.mark.parametrize(
    "objects, placement, message",
    [
        # The ramp from the last unit's gain 1 would leave the range later: the frame is refused at its own gain.
        (*at_gain(2, 1e40), out_of_float_range("R", "0", "inf")),
        # Silence at a huge gain: the bed stays in range, but the filter bank's powers of the frame before do not.
        (*after_silence(1, 1e200),
         REFUSED + "object 1's band energies (its powers times its gain, 1e+200, squared) leave the double range "
         "in the upmix estimation" + GOES_ON),
        (frames_of(tones(3, 2))[1], [k.ObjectPlacement(), k.ObjectPlacement(), k.ObjectPlacement(gain=float("nan"))],
         "placement 2 has gain nan: an object's gain, lfe_send and position must be finite"),
    ],
    ids=["huge gain", "huge gain over silence", "nan gain"],
)
def test_refusals_after_a_coded_frame_name_the_cause_and_leave_the_encoder_untouched(objects, placement, message):
    first, second = frames_of(tones(3, 2))
    encoder, never_offered = k.ObjectEncoder(k.ObjectConfig(), 3), k.ObjectEncoder(k.ObjectConfig(), 3)
    assert encoder.encode_frame(first, placements(3)) == never_offered.encode_frame(first, placements(3))
    with pytest.raises(ValueError) as caught:
        encoder.encode_frame(objects, placement)
    assert str(caught.value) == message
    assert encoder.encode_frame(second, placements(3)) == never_offered.encode_frame(second, placements(3))


def test_placements_come_from_any_iterable():
    block = frames_of(tones(2, 1))[0]
    expected = k.ObjectEncoder(k.ObjectConfig(), 2).encode_frame(block, placements(2))
    assert k.ObjectEncoder(k.ObjectConfig(), 2).encode_frame(
        block, (p for p in placements(2))) == expected


@pytest.mark.parametrize(
    "call, error",
    [(lambda: k.ObjectEncoder(k.ObjectConfig(), -1), ValueError),
     (lambda: k.ObjectEncoder(k.ObjectConfig(), 0), ValueError),
     (lambda: k.ObjectEncoder(k.ObjectConfig(num_bands_idx=99), 2), ValueError),
     (lambda: k.ObjectEncoder(k.ObjectConfig(), 2**31), TypeError),
     (lambda: k.ObjectEncoder(k.EncoderConfig(), 2), TypeError)],
)
def test_construction_refusals(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize(
    "config, objects, message",
    [(k.ObjectConfig(), 16, "at most 15 objects, not 16"),
     (k.ObjectConfig(bitrate_kbps=64), 8, "a bed of 70 kbit/s or more carries it")],
    ids=["objects", "bed rate"],
)
def test_construction_names_the_limit_the_stream_sets(config, objects, message):
    with pytest.raises(ValueError, match=message):
        k.ObjectEncoder(config, objects)


@pytest.mark.parametrize(
    "config, message",
    [(k.ObjectConfig(bitrate_kbps=5000),
      "a bed of 5000 kbit/s cannot be coded (" + k.describe(k.FrameError.kInvalidBitrate) + "): a 5.1 bed at "
      "48000 Hz takes 19 to 1024 kbit/s, and carries the container of 2 objects from 38 kbit/s"),
     (k.ObjectConfig(bitrate_kbps=18, emit_object_metadata=False),
      "a bed of 18 kbit/s cannot be coded (" + k.describe(k.FrameError.kInvalidBitrate) + "): a 5.1 bed at "
      "48000 Hz takes 19 to 1024 kbit/s"),
     (k.ObjectConfig(dialnorm=0), "the bed's dialnorm is 1 to 31, not 0")],
    ids=["above", "below", "dialnorm"],
)
def test_a_bed_that_cannot_be_coded_is_refused_when_built(config, message):
    with pytest.raises(ValueError) as caught:
        k.ObjectEncoder(config, 2)
    assert str(caught.value) == message


def test_docstrings():
    assert k.ObjectEncoder.__doc__ is None
    assert k.ObjectEncoder.encode_frame.__doc__.endswith(
        "placement: one ac3.ObjectPlacement per object. A frame refused with ValueError changes nothing: the next "
        "codes as if it had not been offered. Returns one E-AC-3 access unit as bytes.\n")
    assert k.ObjectEncoder.bed_latency.__doc__ == (
        "The 5.1 bed's budget: what a legacy decoder that ignores the container hears.")


def test_separate_encoders_on_many_threads_code_as_one_thread_does():
    def code(i):
        encoder = k.ObjectEncoder(k.ObjectConfig(), 1 + i % 3)
        return [encoder.encode_frame(b, placements(1 + i % 3))
                for b in frames_of(tones(1 + i % 3, 3, seed=i))]

    alone = [code(i) for i in range(6)]
    assert run_together([lambda i=i: code(i) for i in range(6)]) == alone


def test_a_shared_encoder_serves_one_call_at_a_time():
    block = frames_of(tones(2, 1))[0]
    single = k.ObjectEncoder(k.ObjectConfig(), 2)
    expected = sorted(single.encode_frame(block, placements(2)) for _ in range(30))
    shared = k.ObjectEncoder(k.ObjectConfig(), 2)
    results = run_together([lambda: [shared.encode_frame(block, placements(2))
                                      for _ in range(15)]] * 2)
    assert sorted(results[0] + results[1]) == expected
