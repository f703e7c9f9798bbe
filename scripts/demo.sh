#!/usr/bin/env bash
# Installs what is missing, builds and installs the Python module into the
# project's virtual environment, and runs a short demonstration: a few seconds
# of 3/2 + LFE audio encoded to AC-3 and decoded back, with the round-trip SNR
# and the coding speed. KESTRUNE_JOBS limits the cores the build uses.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$root"
bash scripts/setup.sh
# The module's own build tree, kept between runs: a plain `pip install .`
# (README) builds in build/python with another Python and a temporary
# pybind11, and a tree shared with it would be built anew each time.
step python-module "$py" -m pip install -v --no-build-isolation \
  -Cbuild-dir="$root/build/python-demo/{wheel_tag}" "$root"
"$py" examples/demo.py "$@"
