#!/usr/bin/env bash
# The main job: the development host loads cellrack.so and drives it. It builds in a
# directory of its own, without the tests and benchmarks, so that the by-hand build in
# build/ keeps them. The build's progress goes to standard error, so that standard
# output holds devhost's lines alone; a build with nothing to do shows nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build-run

# The build's output, merged: the steps that do work ("[ 45%] Building CXX object
# ...", "Linking ...") each on a line of its own, or on a terminal in one line
# rewritten in place; the compiler's and make's own lines (warnings, errors) as they
# come; the lines that say a target is up to date not at all.
show_progress() {
  local line shown=0 open=0 width=80
  [ ! -t 2 ] || width=$(tput cols 2>/dev/null || echo 80)
  while IFS= read -r line; do
    case $line in
      *'] Built target '* | 'Consolidate compiler generated dependencies '* | \
        'Scanning dependencies of target '*)
        continue
        ;;
      '['*'] Building '* | '['*'] Linking '*) ;;
      *)
        ((!open)) || echo >&2
        open=0
        echo "$line" >&2
        continue
        ;;
    esac
    ((shown)) || echo "run.sh: building $dir" >&2
    shown=1
    if [ -t 2 ]; then
      # Cut to the terminal's width: a line that wraps is no longer rewritten in place.
      line="run.sh: $line"
      printf '\r\033[K%s' "${line:0:width-1}" >&2
      open=1
    else
      echo "run.sh: $line" >&2
    fi
  done
  ((!open)) || echo >&2
}

"$root/scripts/setup.sh"
[ -f "$dir/CMakeCache.txt" ] || echo "run.sh: configuring $dir" >&2
"$root/scripts/build.sh" "$dir" -DCELLRACK_TESTS=OFF -DCELLRACK_BENCH=OFF 2>&1 | show_progress
exec "$dir/devhost/devhost" "$@"
