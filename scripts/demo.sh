#!/usr/bin/env bash
# Installs what is missing, builds, and runs a short demonstration.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build/release
./build/release/examples/split_demo
