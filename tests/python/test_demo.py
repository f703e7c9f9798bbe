"""The demonstration's arguments: scripts/demo.sh refuses one it does not take
before it installs or builds anything, and examples/demo.py before it codes
anything, each with a message that names what is accepted."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

SECONDS = "from 0.1 to 60"
RATES = "32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640"

REFUSED = [
    (["--bogus"], "'--bogus'"),
    (["--bitrate", "447"], RATES),
    (["--bitrate=447"], RATES),
    (["--bitrate", "fast"], RATES),
    (["--bitrate"], "--bitrate needs a value"),
    (["--seconds", "0"], SECONDS),
    (["--seconds", "-1"], SECONDS),
    (["--seconds", "two"], SECONDS),
    (["--seconds", "0.0001"], SECONDS),
    (["--seconds", "0.09"], SECONDS),
    (["--seconds", "60.01"], SECONDS),
    (["--seconds=100000"], SECONDS),
    (["--seconds", "1e999"], SECONDS),
    (["--seconds", "3", "--bogus"], "'--bogus'"),
]


@pytest.fixture
def demo_tree(tmp_path):
    """A copy of the demonstration script beside a setup step that only
    records that it ran and then stops the script."""
    scripts = tmp_path / "scripts"
    scripts.mkdir()
    for name in ("demo.sh", "common.sh"):
        shutil.copy(ROOT / "scripts" / name, scripts / name)
    (scripts / "setup.sh").write_text('touch "$(dirname "$0")/../setup-ran"\nexit 3\n')
    return tmp_path


def run_demo_sh(tree, args):
    return subprocess.run(["bash", str(tree / "scripts" / "demo.sh"), *args], capture_output=True, text=True,
                          timeout=60, env={k: v for k, v in os.environ.items() if k != "KESTRUNE_JOBS"})


def ids(cases):
    return [" ".join(args) for args, _ in cases]


@pytest.mark.parametrize("args, named", REFUSED, ids=ids(REFUSED))
def test_demo_sh_refuses_before_any_work(demo_tree, args, named):
    run = run_demo_sh(demo_tree, args)
    assert run.returncode == 2
    assert named in run.stderr
    assert "usage: bash scripts/demo.sh" in run.stderr
    assert run.stdout == ""
    assert not (demo_tree / "setup-ran").exists()


@pytest.mark.parametrize("args", [[], ["--seconds", "2.5", "--bitrate", "640"], ["--bitrate=32", "--seconds=.5"],
                                  ["--seconds", "1e1"], ["--seconds", "0.1"], ["--seconds", "60"], ["--seconds", "6e1"]])
def test_demo_sh_passes_what_it_takes_on_to_the_setup(demo_tree, args):
    run = run_demo_sh(demo_tree, args)
    assert run.returncode == 3, run.stderr
    assert (demo_tree / "setup-ran").exists()


REFUSED_BY_THE_SCRIPT = [(["--bitrate", "447"], RATES), (["--bitrate", "fast"], RATES), (["--seconds", "0"], SECONDS),
                         (["--seconds", "nan"], SECONDS), (["--seconds", "inf"], SECONDS),
                         (["--seconds", "0.0001"], SECONDS), (["--seconds", "100000"], SECONDS)]


@pytest.mark.parametrize("args, named", REFUSED_BY_THE_SCRIPT, ids=ids(REFUSED_BY_THE_SCRIPT))
def test_demo_py_refuses_before_coding(args, named):
    run = subprocess.run([sys.executable, str(ROOT / "examples" / "demo.py"), *args], capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 2
    assert named in run.stderr
    assert "Traceback" not in run.stderr
    assert run.stdout == ""
