#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh BUILD_DIR [extra CMake arguments]
# KESTRUNE_JOBS limits the cores the build uses.
set -euo pipefail

usage() {
  cat <<'TEXT'
usage: bash scripts/build.sh BUILD_DIR [CMAKE_ARGUMENT...]
       bash scripts/build.sh -h | --help

Configures BUILD_DIR as a Release build (Ninja and ccache when installed) the
first time, then builds it. Arguments after BUILD_DIR go to CMake's configure
step, e.g. -DKESTRUNE_PYTHON_PROBES=ON; a tree configured before keeps its
settings but for those.

  -h, --help   print this text and exit

KESTRUNE_JOBS=N limits the cores used (default: all).
TEXT
}

# Nothing is built for --help, wherever it stands. The build directory comes
# first: an option in its place is a mistake, never a directory to build in.
case " $* " in *" -h "* | *" --help "*) usage; exit 0 ;; esac
case "${1-}" in
  '')
    echo "scripts/build.sh needs a build directory" >&2
    usage >&2
    exit 2
    ;;
  -*)
    echo "scripts/build.sh takes no option '$1' before the build directory" >&2
    usage >&2
    exit 2
    ;;
esac

source "$(dirname "$0")/common.sh"
dir=$1
shift
configure=(-DCMAKE_BUILD_TYPE=Release)
command -v ninja >/dev/null 2>&1 && configure+=(-G Ninja)
command -v ccache >/dev/null 2>&1 && configure+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ -f "$dir/CMakeCache.txt" ]; then
  configure=()
fi
step "configure-$(basename "$dir")" cmake -S "$root" -B "$dir" "${configure[@]}" "$@"
step "build-$(basename "$dir")" cmake --build "$dir" --parallel "$jobs"
