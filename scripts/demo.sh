#!/usr/bin/env bash
# Installs what is missing, builds and installs the Python module into the
# project's virtual environment, and runs a short demonstration: a few seconds
# of 3/2 + LFE audio encoded to AC-3 and decoded back, with the round-trip SNR
# and the coding speed. KESTRUNE_JOBS limits the cores the build uses.
set -euo pipefail

usage() {
  cat <<'TEXT'
usage: bash scripts/demo.sh [-h | --help] [--seconds S] [--bitrate KBPS]

Installs what is missing (Debian packages; Python packages into .venv), builds
and installs the Python module _kestrune into .venv, and runs
examples/demo.py: a few seconds of generated audio as 3/2 + LFE through the
AC-3 encoder and decoder, 7.1 through the E-AC-3 access-unit encoder and
decoder, and three objects through the object encoder, with the round-trip
SNR and the coding speed.

  -h, --help       print this text and exit
  --seconds S      seconds of audio (default 4)
  --bitrate KBPS   the AC-3 rate, one of A/52 Table 5.18 (default 448)

KESTRUNE_JOBS=N limits the cores the build uses (default: all). Once
installed, .venv/bin/python examples/demo.py runs the demonstration alone.
TEXT
}

# Nothing is installed or built for --help.
case " $* " in *" -h "* | *" --help "*) usage; exit 0 ;; esac

source "$(dirname "$0")/common.sh"
cd "$root"
bash scripts/setup.sh
# The module's own build tree, kept between runs: a plain `pip install .`
# (README) builds in build/python with another Python and a temporary
# pybind11, and a tree shared with it would be built anew each time.
step python-module "$py" -m pip install -v --no-build-isolation \
  -Cbuild-dir="$root/build/python-demo/{wheel_tag}" "$root"
"$py" examples/demo.py "$@"
