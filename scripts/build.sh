#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh BUILD_DIR [extra CMake arguments]
# KESTRUNE_JOBS limits the cores the build uses.
set -euo pipefail
source "$(dirname "$0")/common.sh"
dir=${1:?build directory}
shift
configure=(-DCMAKE_BUILD_TYPE=Release)
command -v ninja >/dev/null 2>&1 && configure+=(-G Ninja)
command -v ccache >/dev/null 2>&1 && configure+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ -f "$dir/CMakeCache.txt" ]; then
  configure=()
fi
step "configure-$(basename "$dir")" cmake -S "$root" -B "$dir" "${configure[@]}" "$@"
step "build-$(basename "$dir")" cmake --build "$dir" --parallel "$jobs"
