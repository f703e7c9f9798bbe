"""Object-audio records: Position, ObjectPlacement and ObjectConfig built by keyword, decoded
object metadata as views."""

import gc

import numpy as np
import pytest

import _kestrune as k


@pytest.mark.parametrize(
    "kwargs, text",
    [
        ({}, "Position(x=0.500000, y=0.500000, z=0.000000)"),
        ({"x": -0.25, "y": 1, "z": 1e-7}, "Position(x=-0.250000, y=1.000000, z=0.000000)"),
        ({"z": -1.0, "x": 5.0}, "Position(x=5.000000, y=0.500000, z=-1.000000)"),
        ({"x": True}, "Position(x=1.000000, y=0.500000, z=0.000000)"),
    ],
)
def test_position_keywords_and_repr(kwargs, text):
    assert repr(k.Position(**kwargs)) == text


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: k.Position(x=1, w=2), TypeError, "unexpected keyword argument 'w'"),
        (lambda: k.Position(w=1, v=2), TypeError, "unexpected keyword argument 'w'"),
        (lambda: k.Position(X=1), TypeError, "unexpected keyword argument 'X'"),
        (lambda: k.Position(w=2, x="a"), RuntimeError,
         "Unable to cast Python instance of type <class 'str'> to C++ type 'double' "
         "for keyword argument 'x'"),
        (lambda: k.Position(z=None), RuntimeError,
         "Unable to cast Python instance of type <class 'NoneType'> to C++ type 'double' "
         "for keyword argument 'z'"),
        (lambda: k.Position(0.5, 0.5), TypeError, None),
    ],
)
def test_position_refusals(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert type(caught.value) is error
    if message is not None:
        assert str(caught.value) == message


def test_position_is_read_write_without_a_dict():
    p = k.Position(x=0.1)
    p.__init__(x=0.9)
    assert p.x == 0.1
    p.y, p.z = 0.25, 1
    assert (p.x, p.y, p.z) == (0.1, 0.25, 1.0)
    with pytest.raises(TypeError):
        p.x = "left"
    with pytest.raises(AttributeError):
        p.w = 1


def test_decoded_program_views(probe):
    decoded = probe.decoded_program(3)
    program = decoded.program
    assert (program.dynamic_only, program.lfe, program.bed, program.dynamic_objects) == (
        True, True, 0x0123, 3)
    objects = decoded.objects
    assert [(o.position.x, o.position.y, o.position.z, o.gain_db) for o in objects] == [
        (0.0, 0.2, 0.3, 0.0), (0.1, 0.2, 0.3, -1.0), (0.2, 0.2, 0.3, -2.0)]
    # The list is new at every read; its elements view the stored objects.
    assert decoded.objects is not objects
    objects.pop()
    assert len(decoded.objects) == 3
    position = decoded.objects[1].position
    position.x = 0.75
    assert decoded.objects[1].position.x == 0.75


def test_views_keep_the_decoded_program_alive(probe):
    position = probe.decoded_program(2).objects[1].position
    program = probe.decoded_program(1).program
    gc.collect()
    assert (position.x, program.dynamic_objects) == (0.1, 1)
    assert probe.decoded_program(0).objects == []


@pytest.mark.parametrize("name", ["DynamicObject", "Program", "DecodedProgram"])
def test_decoded_records_have_no_constructor(name):
    with pytest.raises(TypeError, match="No constructor defined!"):
        getattr(k, name)()


@pytest.mark.parametrize(
    "get, attribute",
    [
        (lambda d: d.program, "lfe"), (lambda d: d.program, "dynamic_objects"),
        (lambda d: d.objects[0], "gain_db"), (lambda d: d.objects[0], "position"),
        (lambda d: d, "program"), (lambda d: d, "objects"),
    ],
)
def test_decoded_properties_are_read_only(probe, get, attribute):
    with pytest.raises(AttributeError):
        setattr(get(probe.decoded_program(1)), attribute, None)


@pytest.mark.parametrize(
    "cls, doc",
    [
        (k.Position, "Room-anchored object position (\u00a74.2.1)"),
        (k.DynamicObject, "A decoded object's position and gain"),
        (k.Program, "OAMD programme shape (\u00a75.6)"),
        (k.DecodedProgram, "Decoded OAMD: programme shape plus every object"),
    ],
)
def test_class_docstrings(cls, doc):
    assert cls.__doc__ == doc


def test_object_placement_keys_and_views():
    pl = k.ObjectPlacement()
    assert (repr(pl.position), pl.gain, pl.lfe_send) == (
        "Position(x=0.500000, y=0.500000, z=0.000000)", 1.0, 0.0)
    p = k.Position(x=0.2)
    pl = k.ObjectPlacement(position=p, gain=2, lfe_send=np.float32(0.5))
    p.x = 0.9
    assert (pl.position.x, pl.gain, pl.lfe_send) == (0.2, 2.0, 0.5)
    view = pl.position
    view.x = 0.1
    assert pl.position.x == 0.1
    pl.position = p
    p.x = 0.3
    assert pl.position.x == 0.9
    view = k.ObjectPlacement(gain=2, position=k.Position(z=0.25)).position
    gc.collect()
    assert view.z == 0.25


@pytest.mark.parametrize(
    "call, error",
    [(lambda: k.ObjectPlacement(position=None), TypeError),
     (lambda: k.ObjectPlacement(position=(0.5, 0.5, 0.0)), RuntimeError),
     (lambda: k.ObjectPlacement(gain="loud"), RuntimeError),
     (lambda: k.ObjectPlacement(size=1), TypeError)],
)
def test_object_placement_refusals(call, error):
    with pytest.raises(error) as caught:
        call()
    assert type(caught.value) is error


OBJECT_CONFIG_DEFAULTS = {
    "sample_rate": k.SampleRate.k48000, "bitrate_kbps": 448, "dialnorm": 31, "num_bands_idx": 4,
    "fine_quant": False, "emit_object_metadata": True, "fast_mdct": True,
}


def test_object_config_defaults_and_keys():
    c = k.ObjectConfig()
    assert {n: getattr(c, n) for n in OBJECT_CONFIG_DEFAULTS} == OBJECT_CONFIG_DEFAULTS
    assert k.ObjectConfig.__doc__ is None
    c = k.ObjectConfig(emit_object_metadata=False, num_bands_idx=99, dialnorm=True,
                       bitrate_kbps=4294967295, sample_rate=k.SampleRate.k44100, fine_quant=None)
    assert (c.emit_object_metadata, c.num_bands_idx, c.dialnorm, c.bitrate_kbps, c.sample_rate,
            c.fine_quant) == (False, 99, 1, 4294967295, k.SampleRate.k44100, False)
    c.fine_quant = 2
    assert c.fine_quant is True
    c.fine_quant = None
    assert c.fine_quant is False


@pytest.mark.parametrize(
    "key, value, error",
    [("dialnorm", 27.0, RuntimeError), ("bitrate_kbps", -1, RuntimeError),
     ("bitrate_kbps", 2**32, RuntimeError), ("fine_quant", "yes", RuntimeError),
     ("sample_rate", 0, RuntimeError), ("sample_rate", None, TypeError),
     ("sample_rate", k.SampleRate(7), ValueError), ("joc_domain", 0, TypeError)],
)
def test_object_config_refusals(key, value, error):
    with pytest.raises(error) as caught:
        k.ObjectConfig(**{key: value})
    assert type(caught.value) is error
    c = k.ObjectConfig()
    if hasattr(c, key):
        with pytest.raises(TypeError if error is not ValueError else ValueError):
            setattr(c, key, value)
        assert {n: getattr(c, n) for n in OBJECT_CONFIG_DEFAULTS} == OBJECT_CONFIG_DEFAULTS
