"""eac3.FrameConfig and eac3.FrameMetadata: keys, defaults, conversions and views."""

import gc

import numpy as np
import pytest

import _kestrune as k

E = k.eac3

CONFIG_DEFAULTS = {
    "sample_rate": k.SampleRate.k48000, "bitrate_kbps": 192, "numblkscod": 3, "dialnorm": 31,
    "dialnorm2": None, "chbwcod": -1, "acmod": k.Acmod.k2_0, "lfe": False,
    "strmtyp": k.StreamType.kIndependent, "substreamid": 0, "chanmap": None,
    "last_dependent": False, "drc": None, "heavy": None, "drc2": None, "heavy2": None,
    "auto_tools": False, "coupling": False, "cplbegf": -1, "enhanced": False, "spx": False,
    "spxbegf": -1, "spx_atten": True, "spxattencod": -1, "aht": False, "gaqmod": -1,
    "transient_prenoise": False, "fast_mdct": True, "dither": True, "oba_complexity_index": None,
}

# key -> a value other than the default, and what the property reads back
CONFIG_SETTINGS = {
    "sample_rate": (k.SampleRate.k16000, k.SampleRate.k16000),
    "bitrate_kbps": (4294967295, 4294967295),
    "numblkscod": (np.int8(0), 0),
    "dialnorm": (True, 1),
    "dialnorm2": (27, 27),
    "chbwcod": (-2**31, -2**31),
    "acmod": (k.Acmod.k3_2, k.Acmod.k3_2),
    "lfe": (np.bool_(True), True),
    "strmtyp": (k.StreamType.kDependent, k.StreamType.kDependent),
    "substreamid": (7, 7),
    "chanmap": (0xFFFF, 0xFFFF),
    "last_dependent": (1, True),
    "auto_tools": (2.5, True),
    "coupling": (True, True),
    "cplbegf": (15, 15),
    "enhanced": (True, True),
    "spx": (True, True),
    "spxbegf": (99, 99),
    "spx_atten": (None, False),
    "spxattencod": (31, 31),
    "aht": (True, True),
    "gaqmod": (0, 0),
    "transient_prenoise": (True, True),
    "fast_mdct": (False, False),
    "dither": (0, False),
    "oba_complexity_index": (16, 16),
}


def read_all(record, names):
    return {name: getattr(record, name) for name in names}


def test_frame_config_defaults():
    assert read_all(E.FrameConfig(), CONFIG_DEFAULTS) == CONFIG_DEFAULTS
    assert read_all(E.FrameConfig(**{}), CONFIG_DEFAULTS) == CONFIG_DEFAULTS


@pytest.mark.parametrize("key", list(CONFIG_SETTINGS))
def test_each_key_and_property_sets_only_its_field(key):
    given, read = CONFIG_SETTINGS[key]
    expected = dict(CONFIG_DEFAULTS, **{key: read})
    assert read_all(E.FrameConfig(**{key: given}), CONFIG_DEFAULTS) == expected
    config = E.FrameConfig()
    setattr(config, key, given)
    assert read_all(config, CONFIG_DEFAULTS) == expected


@pytest.mark.parametrize(
    "key, value, message",
    [
        ("bitrate_kbps", -1, "Unable to cast Python instance of type <class 'int'> to C++ type "
                             "'unsigned int' for keyword argument 'bitrate_kbps'"),
        ("chanmap", 65536, "Unable to cast Python instance of type <class 'int'> to C++ type "
                           "'std::optional<unsigned short>' for keyword argument 'chanmap'"),
        ("numblkscod", 1.0, "Unable to cast Python instance of type <class 'float'> to C++ type "
                            "'int' for keyword argument 'numblkscod'"),
        ("acmod", 7, "Unable to cast Python instance of type <class 'int'> to C++ type "
                     "'ac3::Acmod' for keyword argument 'acmod'"),
        ("strmtyp", k.Acmod.k1_0, None),
        ("dialnorm", None, None),
        ("heavy", k.Profile(), None),
        ("lfe", "yes", None),
    ],
)
def test_frame_config_conversion_failures(key, value, message):
    with pytest.raises(RuntimeError) as caught:
        E.FrameConfig(**{key: value})
    assert type(caught.value) is RuntimeError
    if message is not None:
        assert str(caught.value) == message
    config = E.FrameConfig()
    with pytest.raises(TypeError):
        setattr(config, key, value)
    assert read_all(config, CONFIG_DEFAULTS) == CONFIG_DEFAULTS


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: E.FrameConfig(foo=1), TypeError, "unexpected keyword argument 'foo'"),
        (lambda: E.FrameConfig(foo=1, bitrate_kbps="x"), RuntimeError, None),
        (lambda: E.FrameConfig(acmod=None), TypeError, None),
        (lambda: E.FrameConfig(sample_rate=k.SampleRate(6)), ValueError,
         "SampleRate(6) is not a member of SampleRate"),
        (lambda: E.FrameMetadata(compr=256), RuntimeError, None),
        (lambda: E.FrameMetadata(bar=1), TypeError, "unexpected keyword argument 'bar'"),
        (lambda: E.FrameConfig(E.FrameConfig()), TypeError, None),
    ],
)
def test_keyword_refusals(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert type(caught.value) is error
    if message is not None:
        assert str(caught.value) == message


def test_enumeration_properties_refuse_non_members():
    config = E.FrameConfig()
    with pytest.raises(ValueError, match=r"^StreamType\(3\) is not a member of StreamType$"):
        config.strmtyp = k.StreamType(3)
    with pytest.raises(TypeError):
        config.sample_rate = None
    assert config.strmtyp == k.StreamType.kIndependent


def test_drc_fields_are_views_and_assignment_copies():
    profile = k.Profile(cut_ratio=4)
    config = E.FrameConfig(drc=profile, heavy2=k.HeavyConfig(peak_ceiling_dbfs=-1))
    profile.cut_ratio = 9
    assert config.drc.cut_ratio == 4.0
    view = config.drc
    view.cut_ratio = 7
    assert config.drc.cut_ratio == 7.0
    assert config.heavy2.peak_ceiling_dbfs == -1.0
    config.heavy2 = None
    assert config.heavy2 is None and config.heavy is None
    view = E.FrameConfig(drc=k.Profile(attack_ms=3)).drc
    gc.collect()
    assert view.attack_ms == 3.0


def test_frame_metadata_defaults_and_keys():
    md = E.FrameMetadata()
    assert (md.dynrng, md.compr, md.dynrng2, md.compr2) == ([0] * 6, None, [0] * 6, None)
    md = E.FrameMetadata(dynrng=(1, 2, 3, 4, 5, 255), compr=0, dynrng2=np.arange(6), compr2=255)
    assert (md.dynrng, md.compr, md.dynrng2, md.compr2) == (
        [1, 2, 3, 4, 5, 255], 0, [0, 1, 2, 3, 4, 5], 255)


@pytest.mark.parametrize(
    "value",
    [range(6), (i for i in range(6)), [0, 1, 2, 3, 4, 5], frozenset(range(6)),
     dict.fromkeys(range(6)).keys(), map(int, "012345")],
    ids=["range", "generator", "list", "frozenset", "dict keys", "map"],
)
def test_dynrng_takes_sequences_and_iterables(value):
    assert sorted(E.FrameMetadata(dynrng=value).dynrng) == [0, 1, 2, 3, 4, 5]


@pytest.mark.parametrize(
    "value", [[1, 2, 3], b"\x01" * 6, [256] * 6, [-1] * 6, "012345", 7, None],
    ids=["three", "bytes", "256", "negative", "str", "int", "None"],
)
def test_dynrng_refusals(value):
    with pytest.raises(RuntimeError):
        E.FrameMetadata(dynrng=value)
    md = E.FrameMetadata()
    with pytest.raises(TypeError):
        md.dynrng2 = value
    assert md.dynrng2 == [0] * 6


def test_dynrng_reads_a_copy():
    md = E.FrameMetadata()
    words = md.dynrng
    words[0] = 9
    assert md.dynrng == [0] * 6
    md.dynrng = [9, 8, 7, 6, 5, 4]
    assert md.dynrng == [9, 8, 7, 6, 5, 4]


@pytest.mark.parametrize(
    "cls, doc",
    [
        (E.FrameConfig, "One substream's config (ac3::eac3::FrameConfig) - sample rate (including "
                        "the fscod2 reduced rates), bitrate, acmod/lfe, the Annex E tools, and "
                        "substream identity."),
        (E.FrameMetadata, "The \u00a77.7 words for one frame"),
    ],
)
def test_class_docstrings(cls, doc):
    assert cls.__doc__ == doc
    with pytest.raises(AttributeError):
        cls().other = 1
