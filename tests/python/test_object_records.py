"""Object-audio records: Position built by keyword, decoded object metadata as views."""

import gc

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
