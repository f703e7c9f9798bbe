#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the table generators'
# and the layering checks, the C++ tests in a release build (GCC, or the
# default compiler) and under AddressSanitizer/UndefinedBehaviorSanitizer in a
# Clang build, a small project that uses the installed library, then the
# Python tests against a module built into the build tree (the module the
# demonstration installed is left alone). KESTRUNE_JOBS limits the cores used.
set -euo pipefail

usage() {
  cat <<'TEXT'
usage: bash scripts/test.sh [-h | --help]

Installs what is missing (Debian packages; Python packages into .venv), then
runs every test, which takes about half an hour: the generated tables' and the
layering checks, the C++ tests of a release build in the default and the sse2
SIMD tier, a CMake project against the installed library, the C++ tests again
under AddressSanitizer and UndefinedBehaviorSanitizer (Clang), and the Python
tests against a module built into build/python-probe.

  -h, --help   print this text and exit

KESTRUNE_JOBS=N limits the cores used (default: all). For one test, see
"Running one test" in docs/development.md.
TEXT
}

# Nothing runs for --help, and an argument this script does not take stops
# it before the long run starts.
case " $* " in *" -h "* | *" --help "*) usage; exit 0 ;; esac
if [ "$#" -gt 0 ]; then
  echo "scripts/test.sh takes no arguments, not '$1'" >&2
  usage >&2
  exit 2
fi

source "$(dirname "$0")/common.sh"
cd "$root"
bash scripts/setup.sh

echo "== generated tables and layering"
for generator in tools/gen_*.py tools/design_qmf_prototype.py; do
  "$py" "$generator" --check
done
"$py" tools/check_layers.py

bash scripts/build.sh build/release
ctest --test-dir build/release --output-on-failure --parallel "$jobs"
# Again in the baseline SIMD tier, which every x86-64 processor runs: the
# pinned outputs must hold there too.
KESTRUNE_SIMD_TIER=sse2 ctest --test-dir build/release --output-on-failure --parallel "$jobs"

# The installed library as another CMake project finds it.
rm -rf build/release-install build/consumer
step install-release cmake --install build/release --prefix "$root/build/release-install"
step configure-consumer cmake -S tests/consumer -B build/consumer -DCMAKE_PREFIX_PATH="$root/build/release-install" \
  -DCMAKE_BUILD_TYPE=Release
step build-consumer cmake --build build/consumer --parallel "$jobs"
./build/consumer/kestrune_consumer

clang=$(find_clang)
if [ -z "$clang" ]; then
  echo "no Clang 19 or later for the sanitizer tree (scripts/setup.sh installs one)" >&2
  exit 1
fi
# A tree configured with another compiler is built anew.
if [ -f build/sanitize/CMakeCache.txt ] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$clang" build/sanitize/CMakeCache.txt; then
  rm -rf build/sanitize
fi
bash scripts/build.sh build/sanitize -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRUNE_SANITIZE=ON -DKESTRUNE_BUILD_BENCH=OFF -DKESTRUNE_BUILD_EXAMPLES=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure --parallel "$jobs"

if [ -f python/CMakeLists.txt ] && compgen -G "tests/python/test_*.py" >/dev/null; then
  # The test build adds the private submodule _probe that reaches the
  # argument converters; it goes into build/python-probe, not the environment.
  probe=$root/build/python-probe
  step python-probe-module "$py" -m pip install -v --no-build-isolation --no-deps --upgrade \
    --target "$probe/site" -Cbuild-dir="$probe/build/{wheel_tag}" \
    -Ccmake.define.KESTRUNE_PYTHON_PROBES=ON "$root"
  PYTHONPATH="$probe/site${PYTHONPATH:+:$PYTHONPATH}" "$py" -m pytest -q tests/python
fi
