"""Import, docstrings, constants and submodules of _kestrune."""

import glob
import importlib
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import _kestrune

MODULE_DOC = "pybind11 bindings for kestrune - AC-3/E-AC-3 encode/decode plus object audio"
VERIFY_DOC = "ac3::verify - the encoder/decoder mirror trace and its research export (roadmap AP12)."
EAC3_DOC = (
    "ac3::eac3::FrameEncoder/AccessUnitEncoder - E-AC-3 encoding, including wide layouts past 5.1 "
    "via dependent substreams."
)


def run_python(code, executable=sys.executable, timeout=60):
    return subprocess.run(
        [executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=timeout
    )


def test_module_docstring():
    assert _kestrune.__doc__ == MODULE_DOC


@pytest.mark.parametrize(
    "scope, name, value",
    [
        (_kestrune, "SAMPLES_PER_FRAME", 1536),
        (_kestrune, "BLOCKS_PER_FRAME", 6),
        (_kestrune, "TRANSFORM_DELAY_SAMPLES", 256),
        (_kestrune, "MAX_AC3_CHANNELS", 6),
        (_kestrune.eac3, "MAX_RENDER_CHANNELS", 16),
    ],
)
def test_constants_are_plain_ints(scope, name, value):
    constant = getattr(scope, name)
    assert type(constant) is int
    assert constant == value


@pytest.mark.parametrize("short, doc", [("verify", VERIFY_DOC), ("eac3", EAC3_DOC)])
def test_submodules(short, doc):
    sub = getattr(_kestrune, short)
    full = _kestrune.__name__ + "." + short
    assert sub.__name__ == full
    assert sub.__doc__ == doc
    assert sys.modules[full] is sub
    assert sub.__file__ == _kestrune.__file__


def test_enumeration_members_live_only_in_their_class():
    assert not hasattr(_kestrune, "k3_2")
    assert not hasattr(_kestrune, "kTruncated")
    assert _kestrune.Acmod.k3_2 is not None
    assert not hasattr(_kestrune.eac3, "k71")
    assert _kestrune.eac3.LayoutId.k71 is not None


def test_second_import_returns_the_cached_module():
    module, acmod, errors = _kestrune, _kestrune.Acmod, _kestrune.Ac3DecodeError
    del sys.modules["_kestrune"]
    try:
        again = importlib.import_module("_kestrune")
    finally:
        sys.modules["_kestrune"] = module
    assert again is module
    assert again.Acmod is acmod
    assert again.Ac3DecodeError is errors


def test_import_does_not_need_numpy():
    # With numpy unimportable, the module still imports and the functions
    # that take no arrays work; importing it does not import numpy either.
    result = run_python(
        """
        import sys
        import _kestrune
        assert "numpy" not in sys.modules, "import pulled in numpy"
        sys.modules["numpy"] = None
        assert _kestrune.SAMPLES_PER_FRAME == 1536
        assert _kestrune.split_frames(b"") == []
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_sub_interpreter_is_refused():
    result = run_python(
        """
        import _xxsubinterpreters as interpreters
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import _kestrune")
        except interpreters.RunFailedError as e:
            print(e)
        else:
            print("imported")
        import _kestrune
        print(_kestrune.SAMPLES_PER_FRAME)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "<class 'ImportError'>: module _kestrune does not support loading in subinterpreters",
        "1536",
    ]


def other_interpreters():
    """Executables of other CPython 3 versions found on this machine."""
    found = {}
    names = [f"python3.{minor}" for minor in range(6, 20)]
    candidates = [shutil.which(n) for n in names]
    candidates += glob.glob(os.path.expanduser("~/.pyenv/versions/3.*/bin/python3"))
    for exe in filter(None, candidates):
        probe = subprocess.run(
            [exe, "-c", "import sys; print(sys.version.split()[0])"], capture_output=True, text=True
        )
        version = probe.stdout.strip()
        if probe.returncode == 0 and version and not version.startswith(
            "%d.%d." % sys.version_info[:2]
        ):
            found.setdefault(version, exe)
    return sorted(found.items())


def test_other_interpreter_versions_are_refused(tmp_path):
    interpreters = other_interpreters()
    if not interpreters:
        pytest.skip("no other CPython version on this machine")
    # Other versions do not look for this version's file name; give it the plain one.
    shutil.copy(_kestrune.__file__, tmp_path / "_kestrune.so")
    compiled = "%d.%d" % sys.version_info[:2]
    checked = 0
    for version, exe in interpreters:
        result = run_python(
            f"""
            import sys
            sys.path.insert(0, {str(tmp_path)!r})
            try:
                import _kestrune
            except ImportError as e:
                print(e)
            else:
                print("imported")
            print(sys.version)
            """,
            executable=exe,
        )
        assert result.returncode == 0, result.stderr
        message, interpreter_version = result.stdout.split("\n", 1)
        assert message != "imported", f"{version} imported a module built for {compiled}"
        # Versions whose C API lacks a symbol the module uses fail in the loader
        # before the entry point can check anything.
        if "undefined symbol" in message:
            continue
        assert message == (
            f"Python version mismatch: module was compiled for Python {compiled}, "
            f"but the interpreter version is incompatible: {interpreter_version.rstrip()}."
        )
        checked += 1
    if checked == 0:
        pytest.skip("no other CPython version reached the module's entry point")
