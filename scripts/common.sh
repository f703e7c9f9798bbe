# Sourced by the other scripts: the repository root, how many cores to use,
# the project's Python environment, the compiler of the sanitizer tree, and a
# runner that shows a long step's progress.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# KESTRUNE_JOBS limits the cores the builds and the test runs use (default: all).
jobs=${KESTRUNE_JOBS:-$(nproc)}
case "$jobs" in
  '' | *[!0-9]* | 0)
    echo "KESTRUNE_JOBS must be a whole number of cores above 0, not '$jobs'" >&2
    exit 2
    ;;
esac
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

# The Python packages the module's build, its tests and the table generators
# need live in a virtual environment: the one that is active, else .venv in
# the repository (ignored by git). The system's Python is never changed.
venv=${VIRTUAL_ENV:-$root/.venv}
py=$venv/bin/python

# The first Clang of version 19 or later on PATH (older ones lack parts of the
# C++23 library the code uses); empty when there is none.
find_clang() {
  local c major
  for c in clang++ clang++-22 clang++-21 clang++-20 clang++-19; do
    command -v "$c" >/dev/null 2>&1 || continue
    major=$("$c" -dumpversion 2>/dev/null | cut -d. -f1)
    if [ -n "$major" ] && [ "$major" -ge 19 ] 2>/dev/null; then
      command -v "$c"
      return 0
    fi
  done
  return 0
}

# Reads a build's output and prints each tenth of its progress as it comes:
# Ninja prints [done/total] before each command (pip indents it). Plain bash,
# since an awk reading a pipe may hold its input back until the build ends
# (mawk, Debian's awk, does).
show_progress() {
  local line finished total tenth shown=-1
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line#"${line%%[![:space:]]*}"}
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    finished=$((10#${BASH_REMATCH[1]}))
    total=$((10#${BASH_REMATCH[2]}))
    [ "$total" -gt 0 ] || continue
    tenth=$((10 * finished / total))
    [ "$tenth" -ne "$shown" ] || continue
    printf '   %3d%% (%d of %d steps)\n' $((10 * tenth)) "$finished" "$total"
    shown=$tenth
  done
}

# step NAME COMMAND...: runs COMMAND with its whole output in build/logs/NAME.log,
# showing only the build's progress; on failure, the log's last lines.
step() {
  local name=$1
  shift
  local log=$root/build/logs/$name.log
  mkdir -p "$root/build/logs"
  echo "== $name (log: ${log#"$root"/})"
  local rc
  set +e
  "$@" 2>&1 | tee "$log" | show_progress
  rc=${PIPESTATUS[0]}
  set -e
  if [ "$rc" -ne 0 ]; then
    echo "== $name failed; the last lines of ${log#"$root"/}:" >&2
    tail -n 60 "$log" >&2
    return "$rc"
  fi
}
