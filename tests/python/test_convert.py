"""The argument converters: PCM channel arrays in, caller-supplied output
buffers, decoded channels as read-only views, and bytes-like copies."""

import array
import gc

import numpy as np
import pytest

import _kestrune as k

N = 1536


def address(a):
    return a.__array_interface__["data"][0]


def pcm(channels=6, samples=N, dtype=np.float32, order="C"):
    data = np.arange(channels * samples, dtype=np.float64).reshape(channels, samples) / 7.0
    return np.asarray(data, dtype=dtype, order=order)


# ---------------------------------------------------------------- input


def test_c_contiguous_float32_2d_is_read_in_place(probe):
    a = pcm()
    views = probe.input_channels(a, N)
    assert [addr for addr, _ in views] == [address(a[r]) for r in range(6)]
    for r, (_, data) in enumerate(views):
        np.testing.assert_array_equal(data, a[r])


def test_read_only_input_is_accepted_in_place(probe):
    a = pcm(2)
    a.setflags(write=False)
    views = probe.input_channels(a, N)
    assert views[0][0] == address(a)


def test_sequence_of_float32_channels_is_read_in_place(probe):
    channels = [pcm(1)[0] for _ in range(3)]
    views = probe.input_channels(tuple(channels), N)
    assert [addr for addr, _ in views] == [address(c) for c in channels]


CONVERTED = [
    ("float64", lambda: pcm(dtype=np.float64)),
    ("Fortran order", lambda: pcm(order="F")),
    ("strided view", lambda: pcm(samples=2 * N)[:, ::2]),
    ("big-endian float32", lambda: pcm(dtype=">f4")),
    ("float16", lambda: pcm(dtype=np.float16)),
    ("transposed", lambda: np.ascontiguousarray(pcm().T).T),
]


@pytest.mark.parametrize("kind, make", CONVERTED, ids=[c[0] for c in CONVERTED])
def test_other_layouts_and_types_are_cast_into_a_copy(probe, kind, make):
    a = make()
    views = probe.input_channels(a, N)
    assert len(views) == a.shape[0]
    for r, (addr, data) in enumerate(views):
        np.testing.assert_array_equal(data, a[r].astype(np.float32))
    starts = [addr for addr, _ in views]
    # One new C-contiguous float32 block: rows follow each other.
    assert starts == [starts[0] + 4 * N * r for r in range(len(starts))]


INTEGER_PCM = [
    (np.int16, "int16", "channels.astype(numpy.float32) / 32768"),
    (np.int32, "int32", "channels.astype(numpy.float32) / 2147483648"),
    (np.int8, "int8", "channels.astype(numpy.float32) / 128"),
    (np.int64, "int64", "channels.astype(numpy.float32) / 9223372036854775808"),
    (np.uint8, "uint8", "(channels.astype(numpy.float32) - 128) / 128"),
    (np.dtype(">i2"), ">i2", "channels.astype(numpy.float32) / 32768"),
]


@pytest.mark.parametrize("dtype, name, scaling", INTEGER_PCM, ids=[c[1] for c in INTEGER_PCM])
@pytest.mark.parametrize("form", ["2-D", "list"])
def test_integer_pcm_arrays_are_refused_with_the_scaling(probe, dtype, name, scaling, form):
    a = (np.arange(2 * N) % 100).astype(dtype).reshape(2, N)
    channels = a if form == "2-D" else [pcm(1)[0], a[1]]
    with pytest.raises(ValueError) as caught:
        probe.input_channels(channels, N)
    assert str(caught.value) == (
        f"expected floating-point PCM at full scale \u00b11.0, got an {name} array; "
        f"scale integer samples first, e.g. {scaling}")


# Sequences are read as numpy.asarray reads them: what it makes an integer
# array is refused as integer arrays are. A buffer of a stated integer type
# is told that type's own full scale ...
INTEGER_BUFFERS = [
    ("array.array of shorts", lambda: [array.array("h", [7] * N)], "int16",
     "channels.astype(numpy.float32) / 32768"),
    ("array.array of bytes", lambda: [array.array("B", [7] * N)], "uint8",
     "(channels.astype(numpy.float32) - 128) / 128"),
]


@pytest.mark.parametrize("kind, make, name, scaling", INTEGER_BUFFERS, ids=[c[0] for c in INTEGER_BUFFERS])
def test_integer_buffers_are_refused_with_the_scaling(probe, kind, make, name, scaling):
    with pytest.raises(ValueError) as caught:
        probe.input_channels(make(), N)
    assert str(caught.value) == (
        f"expected floating-point PCM at full scale \u00b11.0, got an {name} array; "
        f"scale integer samples first, e.g. {scaling}")


# ... while a sequence of ints, whose integer type is only NumPy's guess
# (int64 for Python ints, which would scale 16-bit samples to -295 dBFS), is
# told the usual scales in a form that works on a list. Ints past 64 bits
# make NumPy read the list as an object array, which is refused the same way
# rather than cast to float (2**64 would code as a sample of 1.8e19).
INTS_ARE_NOT_PCM = (
    "expected floating-point PCM at full scale \u00b11.0, got a sequence of ints; lists of ints are not PCM: "
    "scale integer samples first, e.g. numpy.asarray(x, numpy.float32) / 32768 for 16-bit samples, "
    "/ 8388608 for 24-bit")

INTEGER_SEQUENCES = [
    ("list of ints", lambda: [[20000] * N, [0.5] * N]),
    ("tuple of ints", lambda: [np.zeros(N, np.float32), tuple([-3] * N)]),
    ("range", lambda: [range(N)]),
    ("NumPy int16 scalars", lambda: [[np.int16(7)] * N]),
    ("ints read as uint64", lambda: [[2**63] * N]),
    ("ints of 2**64", lambda: [[2**64] * N]),
    ("ints below int64", lambda: [[-2**63 - 1] * N]),
    ("ints of 10**30", lambda: [[10**30] * N]),
    ("floats and one int of 2**64", lambda: [[0.5] * (N - 1) + [2**64]]),
    ("a 2-D list of ints of 2**64", lambda: [[2**64] * N] * 2),
]


@pytest.mark.parametrize("kind, make", INTEGER_SEQUENCES, ids=[c[0] for c in INTEGER_SEQUENCES])
def test_integer_sequences_are_refused_with_the_usual_scales(probe, kind, make):
    with pytest.raises(ValueError) as caught:
        probe.input_channels(make(), N)
    assert str(caught.value) == INTS_ARE_NOT_PCM


def _object_array(shape, fill, at=None, value=None):
    a = np.empty(shape, dtype=object)
    a.fill(fill)
    if at is not None:
        a[at] = value
    return a


# An object array is PCM only when every element is a float (NumPy's
# included); anything else would be cast through its own conversion (None to
# NaN, an int to its value).
OBJECT_ARRAYS = [
    ("2-D of ints of 2**64", lambda: _object_array((2, N), 2**64), "int"),
    ("2-D of small ints", lambda: _object_array((2, N), 3), "int"),
    ("1-D item of ints of 10**30", lambda: [_object_array(N, 10**30)], "int"),
    ("floats and a None", lambda: _object_array((2, N), 0.25, (1, N - 1), None), "NoneType"),
    ("floats and a complex", lambda: [_object_array(N, 0.25, 7, 1 + 0j)], "complex"),
    ("strided view with an int", lambda: _object_array((2, 2 * N), 0.25, (1, 2 * N - 2), 2**64)[:, ::2], "int"),
    ("floats and a NumPy int", lambda: [_object_array(N, 0.25, 0, np.int16(1))], "numpy.int16"),
    ("2-D of floats", lambda: _object_array((2, N), 0.25), None),
    ("strided view of floats", lambda: _object_array((2, 2 * N), 0.25, (1, 2 * N - 1), 2**64)[:, ::2], None),
    ("NumPy floats", lambda: [_object_array(N, np.float32(0.25)), _object_array(N, np.float64(0.25))], None),
]


@pytest.mark.parametrize("kind, make, element", OBJECT_ARRAYS, ids=[c[0] for c in OBJECT_ARRAYS])
def test_object_arrays_are_pcm_only_when_every_element_is_a_float(probe, kind, make, element):
    if element is None:
        views = probe.input_channels(make(), N)
        assert len(views) == 2
        for _, data in views:
            np.testing.assert_array_equal(data, np.full(N, 0.25, np.float32))
        return
    with pytest.raises(ValueError) as caught:
        probe.input_channels(make(), N)
    assert str(caught.value) == (
        "expected floating-point PCM at full scale \u00b11.0, got an object array with an element of type "
        f"{element}; every sample must be a float")


@pytest.mark.parametrize(
    "make",
    [
        lambda: [[float(i) for i in range(N)] for _ in range(6)],
        lambda: [np.arange(N, dtype=np.float64) for _ in range(6)],
        # One float makes NumPy read the whole list as float64.
        lambda: [list(range(N - 1)) + [N - 1.0] for _ in range(6)],
    ],
    ids=["lists", "float64 arrays", "ints and a float"],
)
def test_sequence_items_of_any_array_like_are_converted(probe, make):
    views = probe.input_channels(make(), N)
    assert len(views) == 6
    for _, data in views:
        np.testing.assert_array_equal(data, np.arange(N, dtype=np.float32))


def test_count_zero_checks_no_length(probe):
    views = probe.input_channels([np.zeros(3, np.float32), [1.0]], 0)
    assert [len(data) for _, data in views] == [3, 1]


def test_no_channels(probe):
    assert probe.input_channels(np.zeros((0, N), np.float32), N) == []
    assert probe.input_channels([], N) == []


INPUT_ERRORS = [
    ("1-D array", lambda: np.zeros(N, np.float32), N, ValueError,
     "each channel must be a 1-D array"),
    ("3-D array", lambda: np.zeros((2, 6, N), np.float32), N, ValueError,
     "each channel must be a 1-D array"),
    ("2-D array, short rows", lambda: np.zeros((6, N - 1), np.float32), N, ValueError,
     "expected 1536 samples per channel (SAMPLES_PER_FRAME), got 1535"),
    ("2-D array, 256 expected", lambda: np.zeros((2, 512), np.float64), 256, ValueError,
     "expected 256 samples per channel (256 per block x 1 block), got 512"),
    ("short channel in a list", lambda: [np.zeros(N, np.float32), np.zeros(N - 1, np.float32)], N,
     ValueError, "each channel must have exactly 1536 samples (SAMPLES_PER_FRAME)"),
    ("long channel, 768 expected", lambda: [[0.0] * 769], 768, ValueError,
     "each channel must have exactly 768 samples (256 per block x 3 blocks)"),
    ("2-D item", lambda: [np.zeros((1, N), np.float32)], N, ValueError,
     "each channel must be a 1-D array"),
    ("scalar item", lambda: [1.0, 2.0], N, ValueError, "each channel must be a 1-D array"),
    ("no length", lambda: 5, N, TypeError, None),
    ("strings", lambda: np.array([["a"] * N] * 2), N, ValueError,
     "expected floating-point PCM at full scale \u00b11.0, got a <U1 array; only arrays of a float dtype "
     "(float16, float32, float64, ...) are PCM"),
]


@pytest.mark.parametrize(
    "kind, make, count, error, message", INPUT_ERRORS, ids=[e[0] for e in INPUT_ERRORS]
)
def test_input_refusals(probe, kind, make, count, error, message):
    with pytest.raises(error) as caught:
        probe.input_channels(make(), count)
    if message is not None:
        assert str(caught.value) == message


# ---------------------------------------------------------------- output


def expected_fill(rows, columns):
    return 100.0 * np.arange(rows)[:, None] + np.arange(columns)[None, :]


def test_2d_output_gives_a_writable_view_per_row(probe):
    out = np.zeros((8, 2048), np.float32)
    assert probe.fill_output_channels(out, 6) == [2048] * 8
    np.testing.assert_array_equal(out, expected_fill(8, 2048))


def test_output_sequence_is_written_in_place(probe):
    out = [np.zeros(N + 5 * i, np.float32) for i in range(16)]
    assert probe.fill_output_channels(out, 16) == [N + 5 * i for i in range(16)]
    for i, channel in enumerate(out):
        np.testing.assert_array_equal(channel, 100.0 * i + np.arange(N + 5 * i))


def readonly(a):
    a.setflags(write=False)
    return a


OUTPUT_ERRORS = [
    ("float64", lambda: np.zeros((6, N)), 6, TypeError, "out must be float32"),
    ("big-endian", lambda: np.zeros((6, N), ">f4"), 6, TypeError, "out must be float32"),
    ("float64 and transposed", lambda: np.zeros((N, 6)).T, 6, TypeError, "out must be float32"),
    ("transposed", lambda: np.zeros((N, 6), np.float32).T, 6, ValueError,
     "out must be C-contiguous"),
    ("transposed and read-only", lambda: readonly(np.zeros((N, 6), np.float32)).T, 6, ValueError,
     "out must be C-contiguous"),
    ("read-only", lambda: readonly(np.zeros((6, N), np.float32)), 6, ValueError,
     "out must be writeable"),
    ("read-only and too few rows", lambda: readonly(np.zeros((2, N), np.float32)), 6, ValueError,
     "out must be writeable"),
    ("too few rows", lambda: np.zeros((5, N), np.float32), 6, ValueError,
     "out must provide at least 6 channel buffers, got 5"),
    ("too few rows and short", lambda: np.zeros((15, 10), np.float32), 16, ValueError,
     "out must provide at least 16 channel buffers, got 15"),
    ("short rows", lambda: np.zeros((6, N - 1), np.float32), 6, ValueError,
     "out's channel buffers must each hold at least 1536 samples, got 1535"),
    ("list of five", lambda: ["not", "arrays", "at", "all", "!"], 6, ValueError,
     "out must provide at least 6 channel buffers, got 5"),
    ("python list element", lambda: [np.zeros(N, np.float32)] * 5 + [[0.0] * N], 6, TypeError,
     "each element of out must be a numpy array"),
    ("2-D element", lambda: [np.zeros((1, N), np.float32)] * 6, 6, ValueError,
     "each element of out must be a 1-D array"),
    ("float64 element", lambda: [np.zeros(N)] * 6, 6, TypeError,
     "each element of out must be float32"),
    ("strided element", lambda: [np.zeros(2 * N, np.float32)[::2]] * 6, 6, ValueError,
     "each element of out must be C-contiguous"),
    ("read-only element", lambda: [readonly(np.zeros(N, np.float32))] * 6, 6, ValueError,
     "each element of out must be writeable"),
    ("short element", lambda: [np.zeros(N, np.float32)] * 5 + [np.zeros(1000, np.float32)], 6,
     ValueError, "each element of out must hold at least 1536 samples, got 1000"),
    ("no length", lambda: 3, 6, TypeError, None),
]


@pytest.mark.parametrize(
    "kind, make, minimum, error, message", OUTPUT_ERRORS, ids=[e[0] for e in OUTPUT_ERRORS]
)
def test_output_refusals_in_order(probe, kind, make, minimum, error, message):
    with pytest.raises(error) as caught:
        probe.fill_output_channels(make(), minimum)
    if message is not None:
        assert str(caught.value) == message


# ---------------------------------------------------------------- decoded channels


def test_decoded_channels_are_read_only_views_of_the_record(probe):
    record = probe.ChannelRecord([[1.0, 2.0, 3.0], [4.0, 5.0]])
    first = record.channels
    second = record.channels
    assert first is not second
    assert [a.tolist() for a in first] == [[1.0, 2.0, 3.0], [4.0, 5.0]]
    for a, b in zip(first, second):
        assert a.dtype == np.float32 and a.ndim == 1 and a.strides == (4,)
        assert not a.flags.writeable
        assert a.base is record
        assert address(a) == address(b)
        with pytest.raises(ValueError):
            a[0] = 9.0


def test_a_view_keeps_its_record_alive(probe):
    view = probe.ChannelRecord([[0.5] * 4096]).channels[0]
    gc.collect()
    np.zeros(4096 * 4, np.float64)  # reuse freed memory, were the record gone
    assert view.tolist() == [0.5] * 4096


def test_an_empty_channel_is_an_empty_read_only_array(probe):
    (empty,) = probe.ChannelRecord([[]]).channels
    assert empty.shape == (0,) and empty.dtype == np.float32
    assert not empty.flags.writeable
    assert empty.base is None


# ---------------------------------------------------------------- bytes-likes

RAW = bytes(range(1, 61))


@pytest.mark.parametrize(
    "make, expected",
    [
        (lambda: RAW, RAW),
        (lambda: memoryview(RAW)[::2], RAW[::2]),
        (lambda: memoryview(RAW)[::-1], RAW[::-1]),
        (lambda: memoryview(RAW)[50:10:-3], RAW[50:10:-3]),
        (lambda: np.arange(8, dtype=np.int16), np.arange(8, dtype=np.int16).tobytes()),
        (lambda: np.arange(8, dtype=np.int16)[::3], np.arange(8, dtype=np.int16)[::3].tobytes()),
        (lambda: np.arange(6, dtype=np.float32)[::-2],
         np.arange(6, dtype=np.float32)[::-2].tobytes()),
        (lambda: np.broadcast_to(np.uint16(0x0B77), (4,)), np.full(4, 0x0B77, np.uint16).tobytes()),
        (lambda: memoryview(b""), b""),
    ],
    ids=["bytes", "step 2", "reversed", "reversed step 3", "int16", "int16 step 3",
         "float32 reversed step 2", "broadcast", "empty"],
)
def test_bytes_like_copies_items_in_order(probe, make, expected):
    assert probe.copy_bytes_like(make()) == expected


# ---------------------------------------------------------------- encoders


def _placements(count):
    return [k.ObjectPlacement(position=k.Position(x=0.25 * i, y=0.5)) for i in range(count)]


ENCODER_ENTRIES = [
    ("FrameEncoder", lambda: k.FrameEncoder(k.EncoderConfig()), lambda e, x: e.encode_frame(x)),
    ("eac3.FrameEncoder", lambda: k.eac3.FrameEncoder(k.eac3.FrameConfig()), lambda e, x: e.encode_frame(x)),
    ("eac3.AccessUnitEncoder", lambda: k.eac3.AccessUnitEncoder(k.eac3.AccessUnitConfig()),
     lambda e, x: e.encode_access_unit(x).bytes),
    ("ObjectEncoder", lambda: k.ObjectEncoder(k.ObjectConfig(), 2),
     lambda e, x: e.encode_frame(x, _placements(2))),
]


# Integer samples that once reached every encoder: before, an int was coded
# as a float sample of its value (20000 times full scale, 2**64 as 1.8e19).
NOT_PCM = [
    ("16-bit ints in lists", lambda: [[20000] * N] * 2, INTS_ARE_NOT_PCM),
    ("ints of 2**64 in lists", lambda: [[2**64] * N] * 2, INTS_ARE_NOT_PCM),
    ("ints below int64 in lists", lambda: [[-2**63 - 1] * N] * 2, INTS_ARE_NOT_PCM),
    ("ints of 10**30 in lists", lambda: [[10**30] * N] * 2, INTS_ARE_NOT_PCM),
    ("2-D object array of ints of 2**64", lambda: _object_array((2, N), 2**64),
     "expected floating-point PCM at full scale \u00b11.0, got an object array with an element of type int; "
     "every sample must be a float"),
]


@pytest.mark.parametrize("kind, make, encode", ENCODER_ENTRIES, ids=[e[0] for e in ENCODER_ENTRIES])
@pytest.mark.parametrize("what, channels, message", NOT_PCM, ids=[c[0] for c in NOT_PCM])
def test_every_encoder_refuses_integer_samples_that_are_not_arrays(kind, make, encode, what, channels, message):
    encoder = make()
    with pytest.raises(ValueError) as caught:
        encode(encoder, channels())
    assert str(caught.value) == message
    # Samples scaled, as lists of floats or an object array of floats, code
    # as the arrays do; the refusal left the encoder as it was.
    reference = make()
    scaled = [[20000 / 32768] * N] * 2
    assert encode(encoder, scaled) == encode(reference, np.full((2, N), 20000 / 32768, np.float32))
    assert encode(encoder, _object_array((2, N), 0.25)) == encode(reference, np.full((2, N), 0.25, np.float32))


# Every other kind of dtype would once have been cast to float32 and coded:
# bools as 0 and 1, complex values as their real part (with a warning only),
# datetimes and timedeltas as counts of ticks (a date in nanoseconds is about
# 1.8e18 and decoded at 54 times full scale), strings as the numbers they
# spell. Each is refused, naming its dtype, as 2-D arrays, rows of arrays
# and lists NumPy reads as such arrays alike.
NON_FLOAT_PCM = [
    ("bool", lambda: np.ones((2, N), np.bool_), "a bool array"),
    ("complex64", lambda: np.full((2, N), 0.25 + 0.5j, np.complex64), "a complex64 array"),
    ("complex128 rows", lambda: list(np.full((2, N), 0.25 + 0j)), "a complex128 array"),
    ("datetime64[ns]", lambda: np.full((2, N), np.datetime64("2027-01-01", "ns")), "a datetime64[ns] array"),
    ("timedelta64[ms] rows", lambda: list(np.full((2, N), np.timedelta64(250, "ms"))), "a timedelta64[ms] array"),
    ("bytes", lambda: np.full((2, N), b"0.25"), "a |S4 array"),
    ("str", lambda: np.full((2, N), "0.25"), "a <U4 array"),
    ("void", lambda: np.zeros((2, N), "V4"), "a |V4 array"),
    ("structured", lambda: np.zeros((2, N), [("pcm", "<f4")]), "a [('pcm', '<f4')] array"),
    ("lists of bools", lambda: [[True, False] * (N // 2)] * 2, "a sequence NumPy reads as a bool array"),
    ("lists of complex", lambda: [[0.25 + 0.5j] * N] * 2, "a sequence NumPy reads as a complex128 array"),
    ("lists of strings", lambda: [["0.25"] * N] * 2, "a sequence NumPy reads as a <U4 array"),
]


@pytest.mark.parametrize("kind, make, encode", ENCODER_ENTRIES, ids=[e[0] for e in ENCODER_ENTRIES])
@pytest.mark.parametrize("what, channels, got", NON_FLOAT_PCM, ids=[c[0] for c in NON_FLOAT_PCM])
def test_every_encoder_refuses_pcm_of_every_dtype_kind_but_float(kind, make, encode, what, channels, got):
    encoder = make()
    with pytest.raises(ValueError) as caught:
        encode(encoder, channels())
    assert str(caught.value) == (
        f"expected floating-point PCM at full scale \u00b11.0, got {got}; only arrays of a float dtype "
        "(float16, float32, float64, ...) are PCM")
    # The refusal left the encoder as it was.
    pcm = np.full((2, N), 0.25, np.float32)
    assert encode(encoder, pcm) == encode(make(), pcm)


@pytest.mark.parametrize("kind, make, encode", ENCODER_ENTRIES, ids=[e[0] for e in ENCODER_ENTRIES])
@pytest.mark.parametrize("dtype", [np.float16, np.float64, np.longdouble, ">f8"],
                         ids=["float16", "float64", "longdouble", "big-endian float64"])
def test_every_encoder_codes_float_pcm_of_every_width_as_float32(kind, make, encode, dtype):
    assert encode(make(), np.full((2, N), 0.25, dtype)) == encode(make(), np.full((2, N), 0.25, np.float32))
