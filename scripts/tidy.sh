#!/usr/bin/env bash
# clang-tidy (.clang-tidy: bugprone, performance, concurrency) on the project's own
# sources, the tests and fuzz targets included; any finding fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build-tidy
# Configured only: the compile commands are all clang-tidy needs.
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCELLRACK_FUZZ=ON -DCELLRACK_WERROR=ON >/dev/null
run-clang-tidy-14 -quiet -p "$dir" -j "$(nproc)" \
  "^$root/(host|framework|driver|points|plugin|devhost|tests|fuzz|bench)/" >"$dir/tidy.log" 2>&1 ||
  { grep -E 'warning:|error:' -A3 "$dir/tidy.log" || tail -40 "$dir/tidy.log"; exit 1; }
echo "clang-tidy: $(grep -c '"file"' "$dir/compile_commands.json") sources clean"
