#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests in a
# release build and under AddressSanitizer/UndefinedBehaviorSanitizer, then the Python tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
python3 tools/gen_log_addition_table.py --check
jobs=$(nproc)

bash scripts/build.sh build/release
ctest --test-dir build/release --output-on-failure --parallel "$jobs"

bash scripts/build.sh build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_SANITIZE=ON -DKESTRUNE_BUILD_BENCH=OFF -DKESTRUNE_BUILD_EXAMPLES=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure --parallel "$jobs"

if [ -f python/CMakeLists.txt ] && compgen -G "tests/python/test_*.py" >/dev/null; then
  # The test build adds the private submodule _probe that reaches the argument converters.
  python3 -m pip install -q --no-build-isolation -Ccmake.define.KESTRUNE_PYTHON_PROBES=ON "$root"
  python3 -m pytest -q tests/python
fi
