"""EncoderConfig: keys, defaults, conversions and the record-valued fields."""

import numpy as np
import pytest

import _kestrune as k

FIELDS = ["sample_rate", "bitrate_kbps", "dialnorm", "dialnorm2", "chbwcod", "acmod", "lfe",
          "coupling", "cplbegf", "cplendf", "fast_mdct", "drc", "heavy", "drc2", "heavy2",
          "cmixlev", "surmixlev"]
DEFAULTS = [k.SampleRate.k48000, 192, 31, None, -1, k.Acmod.k2_0, False, False, -1, -1, True,
            None, None, None, None, k.CentreMixLevel.kMinus4_5dB, k.SurroundMixLevel.kMinus6dB]

# key -> a value other than the default, and what the property reads back
SETTINGS = {
    "sample_rate": (k.SampleRate.k44100, k.SampleRate.k44100),
    "bitrate_kbps": (4294967295, 4294967295),
    "dialnorm": (True, 1),
    "dialnorm2": (np.int16(27), 27),
    "chbwcod": (-2**31, -2**31),
    "acmod": (k.Acmod.k3_2, k.Acmod.k3_2),
    "lfe": (np.bool_(True), True),
    "coupling": (2.5, True),
    "cplbegf": (3, 3),
    "cplendf": (2**31 - 1, 2**31 - 1),
    "fast_mdct": (None, False),
    "cmixlev": (k.CentreMixLevel.kMinus6dB, k.CentreMixLevel.kMinus6dB),
    "surmixlev": (k.SurroundMixLevel.kSilent, k.SurroundMixLevel.kSilent),
}


def read_all(config):
    return [getattr(config, f) for f in FIELDS]


def test_defaults_in_property_order():
    assert read_all(k.EncoderConfig()) == DEFAULTS
    assert k.EncoderConfig.__doc__ is None


@pytest.mark.parametrize("key", list(SETTINGS))
def test_each_key_sets_only_its_field(key):
    given, read = SETTINGS[key]
    config = k.EncoderConfig(**{key: given})
    expected = [read if f == key else d for f, d in zip(FIELDS, DEFAULTS)]
    assert read_all(config) == expected


@pytest.mark.parametrize("key", list(SETTINGS))
def test_each_property_writes_only_its_field(key):
    given, read = SETTINGS[key]
    config = k.EncoderConfig()
    setattr(config, key, given)
    assert read_all(config) == [read if f == key else d for f, d in zip(FIELDS, DEFAULTS)]


CONVERSION_FAILURES = [
    # key, value, exception, message start
    ("bitrate_kbps", -1, RuntimeError, "Unable to cast Python instance of type <class 'int'>"),
    ("bitrate_kbps", 2**32, RuntimeError, "Unable to cast Python instance of type <class 'int'>"),
    ("bitrate_kbps", 192.0, RuntimeError, "Unable to cast Python instance of type <class 'float'>"),
    ("dialnorm", 27.0, RuntimeError, "Unable to cast Python instance of type <class 'float'>"),
    ("dialnorm", None, RuntimeError, "Unable to cast Python instance of type <class 'NoneType'>"),
    ("chbwcod", 2**31, RuntimeError, "Unable to cast"),
    ("dialnorm2", "27", RuntimeError, "Unable to cast Python instance of type <class 'str'>"),
    ("lfe", "yes", RuntimeError, "Unable to cast Python instance of type <class 'str'>"),
    ("acmod", 7, RuntimeError, "Unable to cast Python instance of type <class 'int'>"),
    ("acmod", k.SampleRate.k48000, RuntimeError, "Unable to cast"),
    ("acmod", None, TypeError, "__init__(): incompatible constructor arguments"),
    ("sample_rate", k.SampleRate(3), None, None),  # a member: the encoder judges it
    ("sample_rate", k.SampleRate(6), ValueError, "SampleRate(6) is not a member of SampleRate"),
    ("acmod", k.Acmod(8), ValueError, "Acmod(8) is not a member of Acmod"),
    ("cmixlev", k.CentreMixLevel(3), ValueError, "CentreMixLevel(3) is not a member of CentreMixLevel"),
    ("surmixlev", k.SurroundMixLevel(255), ValueError,
     "SurroundMixLevel(255) is not a member of SurroundMixLevel"),
    ("drc", k.HeavyConfig(), RuntimeError, "Unable to cast"),
    ("heavy", (1, 2, 3), RuntimeError, "Unable to cast Python instance of type <class 'tuple'>"),
]


@pytest.mark.parametrize("key, value, error, start", CONVERSION_FAILURES,
                         ids=[f"{c[0]}={c[1]!r}" for c in CONVERSION_FAILURES])
def test_keyword_conversion_failures(key, value, error, start):
    if error is None:
        assert getattr(k.EncoderConfig(**{key: value}), key) == value
        return
    with pytest.raises(error) as caught:
        k.EncoderConfig(**{key: value})
    assert type(caught.value) is error
    assert str(caught.value).startswith(start)


@pytest.mark.parametrize(
    "key, value, error",
    [("bitrate_kbps", -1, TypeError), ("dialnorm", 1.5, TypeError), ("acmod", 2, TypeError),
     ("acmod", None, TypeError), ("acmod", k.Acmod(9), ValueError),
     ("cmixlev", k.CentreMixLevel(7), ValueError), ("drc", k.HeavyConfig(), TypeError)],
)
def test_property_refusals_keep_the_value(key, value, error):
    config = k.EncoderConfig()
    before = getattr(config, key)
    with pytest.raises(error):
        setattr(config, key, value)
    assert getattr(config, key) == before


def test_unknown_key_is_reported_after_the_known_keys_convert():
    with pytest.raises(TypeError, match="^unexpected keyword argument 'bitrate'$"):
        k.EncoderConfig(dialnorm=27, bitrate=192)
    with pytest.raises(RuntimeError, match="^Unable to cast"):
        k.EncoderConfig(bitrate=192, dialnorm="27")
    # Keys convert in field order, whatever the call order.
    with pytest.raises(ValueError, match=r"^Acmod\(8\)"):
        k.EncoderConfig(cmixlev=k.CentreMixLevel(9), acmod=k.Acmod(8))


def test_out_of_range_values_build():
    config = k.EncoderConfig(bitrate_kbps=100, dialnorm=0, chbwcod=99)
    assert (config.bitrate_kbps, config.dialnorm, config.chbwcod) == (100, 0, 99)


def test_dialnorm2_present_and_absent():
    config = k.EncoderConfig()
    config.dialnorm2 = 27
    assert config.dialnorm2 == 27
    config.dialnorm2 = None
    assert config.dialnorm2 is None


def test_record_keys_copy_their_argument():
    profile = k.Profile(cut_ratio=25)
    config = k.EncoderConfig(drc=profile, heavy=None)
    profile.cut_ratio = 40.0
    assert config.drc.cut_ratio == 25.0
    assert config.heavy is None


def test_record_properties_are_views_that_keep_the_config_alive():
    config = k.EncoderConfig(drc=k.Profile(), heavy2=k.HeavyConfig())
    view = config.drc
    view.cut_ratio = 30.0
    assert config.drc.cut_ratio == 30.0
    heavy_view = config.heavy2
    del config
    heavy_view.peak_ceiling_dbfs = -1.0  # the configuration is still alive behind it
    assert heavy_view.peak_ceiling_dbfs == -1.0


def test_assigning_a_record_copies_it_and_none_removes_it():
    config = k.EncoderConfig()
    heavy = k.HeavyConfig(dialogue_target_dbfs=-18)
    config.heavy = heavy
    heavy.dialogue_target_dbfs = -10.0
    assert config.heavy.dialogue_target_dbfs == -18.0
    config.heavy = None
    assert config.heavy is None


def test_no_other_attributes():
    with pytest.raises(AttributeError):
        k.EncoderConfig().trace = None
    with pytest.raises(TypeError):
        k.EncoderConfig(k.SampleRate.k48000)


RECORD_KEYS = {
    "drc": (lambda: k.Profile(cut_ratio=5), "cut_ratio", 5.0),
    "heavy": (lambda: k.HeavyConfig(peak_ceiling_dbfs=-5), "peak_ceiling_dbfs", -5.0),
    "drc2": (lambda: k.Profile(attack_ms=3), "attack_ms", 3.0),
    "heavy2": (lambda: k.HeavyConfig(release_db_per_second=7), "release_db_per_second", 7.0),
}


@pytest.mark.parametrize("key", list(RECORD_KEYS))
def test_each_record_key_fills_only_its_field(key):
    make, field, value = RECORD_KEYS[key]
    by_property = k.EncoderConfig()
    setattr(by_property, key, make())
    for config in (k.EncoderConfig(**{key: make()}), by_property):
        for other, (other_make, _, _) in RECORD_KEYS.items():
            read = getattr(config, other)
            if other == key:
                assert type(read) is type(other_make()) and getattr(read, field) == value
            else:
                assert read is None


@pytest.mark.parametrize(
    "key, value, message",
    [
        ("dialnorm", 27.0, "Unable to cast Python instance of type <class 'float'> to C++ type 'int' "
                           "for keyword argument 'dialnorm'"),
        ("bitrate_kbps", -1, "Unable to cast Python instance of type <class 'int'> to C++ type "
                             "'unsigned int' for keyword argument 'bitrate_kbps'"),
        ("acmod", 7, "Unable to cast Python instance of type <class 'int'> to C++ type 'ac3::Acmod' "
                     "for keyword argument 'acmod'"),
        ("lfe", "yes", "Unable to cast Python instance of type <class 'str'> to C++ type 'bool' "
                       "for keyword argument 'lfe'"),
    ],
)
def test_cast_failures_name_the_cpp_type_and_the_key(key, value, message):
    with pytest.raises(RuntimeError) as caught:
        k.EncoderConfig(**{key: value})
    assert str(caught.value) == message
