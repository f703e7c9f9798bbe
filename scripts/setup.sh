#!/usr/bin/env bash
# Installs what kestrune needs and is missing; safe to run again.
set -euo pipefail

debian_packages=(build-essential cmake libfmt-dev libgtest-dev libbenchmark-dev binutils)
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
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $pkgs >/dev/null
  fi
fi

python3 - <<'PY' || python3 -m pip install -q "pybind11>=3" numpy pytest scikit-build-core ninja
import importlib.metadata as m, sys
need = {"pybind11": 3, "numpy": 1, "pytest": 7, "scikit-build-core": 0, "ninja": 1}
for name, major in need.items():
    try:
        v = m.version(name)
    except m.PackageNotFoundError:
        sys.exit(1)
    if int(v.split(".")[0]) < major:
        sys.exit(1)
PY
