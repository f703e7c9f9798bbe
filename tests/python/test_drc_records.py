"""Profile, HeavyConfig and profile_for: the dynamic-range records built by keyword."""

import numpy as np
import pytest

import _kestrune as k

PROFILE_FIELDS = ["null_low_db", "null_high_db", "boost_ratio", "max_boost_db", "early_cut_ratio",
                  "early_cut_end_db", "cut_ratio", "attack_ms", "release_ms"]
HEAVY_FIELDS = ["dialogue_target_dbfs", "peak_ceiling_dbfs", "release_db_per_second"]

PRESETS = {
    k.ProfileId.kFilmStandard: [-31, -26, 2, 6, 2, -16, 20, 10, 1000],
    k.ProfileId.kFilmLight: [-41, -21, 2, 6, 2, -11, 20, 10, 1000],
    k.ProfileId.kMusicStandard: [-31, -26, 2, 12, 2, -16, 20, 10, 1000],
    k.ProfileId.kMusicLight: [-41, -21, 2, 12, 2, -11, 20, 10, 1000],
    k.ProfileId.kSpeech: [-31, -26, 5, 15, 2, -16, 20, 10, 1000],
}


def values(record, fields):
    return [getattr(record, f) for f in fields]


def test_defaults():
    assert values(k.Profile(), PROFILE_FIELDS) == PRESETS[k.ProfileId.kFilmStandard]
    assert values(k.Profile(**{}), PROFILE_FIELDS) == PRESETS[k.ProfileId.kFilmStandard]
    assert values(k.HeavyConfig(), HEAVY_FIELDS) == [-20.0, -0.5, 20.0]
    for v in values(k.Profile(), PROFILE_FIELDS) + values(k.HeavyConfig(), HEAVY_FIELDS):
        assert type(v) is float


@pytest.mark.parametrize("pid, expected", list(PRESETS.items()), ids=str)
def test_profile_for(pid, expected):
    p = k.profile_for(pid)
    assert type(p) is k.Profile
    assert values(p, PROFILE_FIELDS) == expected
    assert values(k.profile_for(id=pid), PROFILE_FIELDS) == expected


def test_profile_for_returns_a_new_record_every_call():
    first = k.profile_for(k.ProfileId.kSpeech)
    first.max_boost_db = 1.0
    second = k.profile_for(k.ProfileId.kSpeech)
    assert second is not first and second.max_boost_db == 15.0
    assert k.profile_for.__doc__.endswith(
        "The ac3.Profile for one of the conventional ac3.ProfileId presets\n")


def test_profile_for_refuses_non_members():
    with pytest.raises(TypeError):
        k.profile_for(0)
    with pytest.raises(ValueError, match=r"^ProfileId\(5\) is not a member of ProfileId$"):
        k.profile_for(k.ProfileId(5))


@pytest.mark.parametrize(
    "cls, fields",
    [(k.Profile, PROFILE_FIELDS), (k.HeavyConfig, HEAVY_FIELDS)],
    ids=["Profile", "HeavyConfig"],
)
def test_every_key_sets_its_own_field(cls, fields):
    for i, name in enumerate(fields):
        record = cls(**{name: 100 + i})
        default = cls()
        for other in fields:
            expected = 100.0 + i if other == name else getattr(default, other)
            assert getattr(record, other) == expected


@pytest.mark.parametrize("value", [3, True, np.float32(3.0), np.int64(3)], ids=repr)
def test_float_keys_take_numbers(value):
    assert k.Profile(cut_ratio=value).cut_ratio == float(value)


KEYWORD_ERRORS = [
    # call, error type, exact message or None (pybind11's own report)
    (lambda: k.Profile(cut_ratio=1, w=2), TypeError, "unexpected keyword argument 'w'"),
    (lambda: k.Profile(w=1, v=2), TypeError, "unexpected keyword argument 'w'"),
    (lambda: k.Profile(Cut_ratio=1), TypeError, "unexpected keyword argument 'Cut_ratio'"),
    (lambda: k.HeavyConfig(peak_ceiling=1), TypeError, "unexpected keyword argument 'peak_ceiling'"),
    (lambda: k.Profile(-31.0), TypeError, None),
]


@pytest.mark.parametrize("call, error, message", KEYWORD_ERRORS)
def test_keyword_refusals(call, error, message):
    with pytest.raises(error) as caught:
        call()
    if message is not None:
        assert str(caught.value) == message


@pytest.mark.parametrize(
    "value, type_text",
    [("a", "<class 'str'>"), (None, "<class 'NoneType'>"), (1j, "<class 'complex'>"),
     ([1.0], "<class 'list'>")],
    ids=["str", "None", "complex", "list"],
)
def test_unconvertible_values_raise_the_cast_failure(value, type_text):
    with pytest.raises(RuntimeError) as caught:
        k.Profile(cut_ratio=value)
    assert str(caught.value).startswith("Unable to cast Python instance of type " + type_text)


def test_a_bad_value_is_reported_before_an_unknown_key():
    with pytest.raises(RuntimeError, match="^Unable to cast"):
        k.Profile(w=2, attack_ms="a")
    # Keys convert in field order: the earlier field's failure wins.
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type <class 'str'>"):
        k.Profile(release_ms=None, null_low_db="x")


def test_init_again_changes_nothing():
    p = k.Profile(cut_ratio=5)
    p.__init__(cut_ratio=9)
    assert p.cut_ratio == 5.0


def test_properties_read_write_and_refuse_other_types():
    h = k.HeavyConfig()
    h.peak_ceiling_dbfs = -3
    assert h.peak_ceiling_dbfs == -3.0
    with pytest.raises(TypeError):
        h.peak_ceiling_dbfs = "loud"
    assert h.peak_ceiling_dbfs == -3.0
    with pytest.raises(AttributeError):
        h.other = 1


def test_docstrings():
    assert k.Profile.__doc__ == "A/52 \u00a77.7 DRC compression characteristic"
    assert k.HeavyConfig.__doc__ == "A/52 \u00a77.7.2 heavy compression (RF mode)"
    assert "**kwargs" in k.Profile.__init__.__doc__
