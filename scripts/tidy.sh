#!/usr/bin/env bash
# clang-tidy (.clang-tidy: bugprone, performance, concurrency) on the project's own
# sources, the tests and fuzz targets included; any finding fails, and so does a run
# that checked no file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build-tidy
# Configured only: the compile commands are all clang-tidy needs.
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCELLRACK_FUZZ=ON -DCELLRACK_WERROR=ON >/dev/null
# run-clang-tidy's file filter is a Python regular expression, so the checkout's path
# goes into it through re.escape: unescaped, /src/c++/cellrack would match
# /src/cc/cellrack and never itself.
prefix=$(python3 -c 'import re, sys; print(re.escape(sys.argv[1]))' "$root")
tidy=clang-tidy-14
# The colours clang-tidy gives its findings are left out of the log.
if ! run-clang-tidy-14 -quiet -clang-tidy-binary "$tidy" -p "$dir" -j "$(nproc)" \
  "^$prefix/(host|framework|driver|points|plugin|devhost|tests|fuzz|bench)/" 2>&1 |
  sed 's/\x1b\[[0-9;]*m//g' >"$dir/tidy.log"; then
  grep -E 'warning:|error:' -A3 "$dir/tidy.log" || tail -40 "$dir/tidy.log"
  exit 1
fi
# run-clang-tidy writes the command line of every file it checks, findings or not.
checked=$(grep -c "^$tidy " "$dir/tidy.log" || true)
if [ "$checked" -eq 0 ]; then
  echo "clang-tidy: no source was checked (the file filter matched none under $root)"
  exit 1
fi
echo "clang-tidy: $checked sources clean"
