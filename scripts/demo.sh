#!/usr/bin/env bash
# Installs what is missing, builds and installs the Python module, and runs a
# short demonstration: a few seconds of 3/2 + LFE audio encoded to AC-3 and
# decoded back, with the round-trip SNR and the coding speed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
python3 -m pip install -q --no-build-isolation "$root"
python3 examples/demo.py "$@"
