#!/usr/bin/env bash
# Installs what kestrune needs and is missing; safe to run again. System
# packages come from Debian; the Python packages go into the project's virtual
# environment (see common.sh), never into the system's Python.
set -euo pipefail
source "$(dirname "$0")/common.sh"

debian_packages=(build-essential cmake ninja-build libfmt-dev libgtest-dev libbenchmark-dev binutils
  python3-dev python3-venv)
# The sanitizer tree is built with Clang 19 or later.
[ -n "$(find_clang)" ] || debian_packages+=(clang-19 libclang-rt-19-dev)
missing=()
for p in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  # cmake may come from pip instead of Debian; only install it from Debian when none is on PATH.
  if command -v cmake >/dev/null 2>&1; then
    missing=("${missing[@]/cmake}")
  fi
  pkgs=$(printf '%s ' "${missing[@]}" | xargs || true)
  if [ -n "$pkgs" ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    echo "== installing Debian packages: $pkgs"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $pkgs >/dev/null
  fi
fi

if [ ! -x "$py" ]; then
  echo "== creating the Python environment ${venv#"$root"/}"
  python3 -m venv "$venv"
fi
"$py" - <<'PY' || step python-packages "$py" -m pip install "pybind11>=3" numpy pytest scikit-build-core ninja mpmath
import importlib.metadata as m, sys
need = {"pybind11": 3, "numpy": 1, "pytest": 7, "scikit-build-core": 0, "ninja": 1, "mpmath": 1}
for name, major in need.items():
    try:
        v = m.version(name)
    except m.PackageNotFoundError:
        sys.exit(1)
    if int(v.split(".")[0]) < major:
        sys.exit(1)
PY
