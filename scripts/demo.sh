#!/usr/bin/env bash
# Installs what is missing, builds and installs the Python module into the
# project's virtual environment, and runs a short demonstration: a few seconds
# of generated audio as 3/2 + LFE through AC-3, 7.1 through E-AC-3 access
# units and three objects through the object encoder, each encoded and decoded
# back, with the round-trip SNR, the coding speed and a scan of each coded
# stream. KESTRUNE_JOBS limits the cores the build uses.
set -euo pipefail

usage() {
  cat <<'TEXT'
usage: bash scripts/demo.sh [-h | --help] [--seconds S] [--bitrate KBPS]

Installs what is missing (Debian packages; Python packages into .venv), builds
and installs the Python module _kestrune into .venv, and runs
examples/demo.py: a few seconds of generated audio as 3/2 + LFE through the
AC-3 encoder and decoder, 7.1 through the E-AC-3 access-unit encoder and
decoder, and three objects through the object encoder, with the round-trip
SNR, the coding speed and what a scan of each coded stream finds.

  -h, --help       print this text and exit
  --seconds S      seconds of audio, 0.1 to 60 (default 4)
  --bitrate KBPS   the AC-3 rate, one of A/52 Table 5.18 (default 448)

KESTRUNE_JOBS=N limits the cores the build uses (default: all). Once
installed, .venv/bin/python examples/demo.py runs the demonstration alone.
TEXT
}

# Nothing is installed or built for --help.
case " $* " in *" -h "* | *" --help "*) usage; exit 0 ;; esac

# The 19 nominal rates of A/52 Table 5.18, the only ones AC-3 codes.
ac3_rates="32 40 48 56 64 80 96 112 128 160 192 224 256 320 384 448 512 576 640"

# refuse MESSAGE: prints it with the usage and stops the script.
refuse() {
  echo "$1" >&2
  usage >&2
  exit 2
}

# The seconds the demonstration takes: from 0.1 (three frames; fewer would
# be rounded up unseen) to 60, which holds its signals, about 16 MB a second
# of audio, in some 1 GB.
check_seconds() {
  # A decimal number (4, 2.5, .5, 1e1), compared as awk reads it.
  [[ $1 =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$ ]] &&
    LC_ALL=C awk -v s="$1" 'BEGIN { exit !(s + 0 >= 0.1 && s + 0 <= 60) }' ||
    refuse "scripts/demo.sh: --seconds takes a number of seconds from 0.1 to 60, not '$1'"
}

check_bitrate() {
  [[ $1 =~ ^0*[0-9]{1,4}$ && " $ac3_rates " == *" $((10#$1)) "* ]] ||
    refuse "scripts/demo.sh: --bitrate takes one of the AC-3 rates of A/52 Table 5.18 (${ac3_rates// /, } kbit/s), not '$1'"
}

# Every argument is checked before anything is installed or built.
check_arguments() {
  while [ "$#" -gt 0 ]; do
    case $1 in
      --seconds | --bitrate)
        [ "$#" -ge 2 ] || refuse "scripts/demo.sh: $1 needs a value"
        if [ "$1" = --seconds ]; then check_seconds "$2"; else check_bitrate "$2"; fi
        shift 2
        ;;
      --seconds=*) check_seconds "${1#*=}"; shift ;;
      --bitrate=*) check_bitrate "${1#*=}"; shift ;;
      *) refuse "scripts/demo.sh takes -h or --help, --seconds S and --bitrate KBPS, not '$1'" ;;
    esac
  done
}
check_arguments "$@"

source "$(dirname "$0")/common.sh"
cd "$root"
bash scripts/setup.sh
# The module's own build tree, kept between runs: a plain `pip install .`
# (docs/development.md) builds in build/python with another Python and a
# temporary pybind11, and a tree shared with it would be built anew each time.
step python-module "$py" -m pip install -v --no-build-isolation \
  -Cbuild-dir="$root/build/python-demo/{wheel_tag}" "$root"
"$py" examples/demo.py "$@"
