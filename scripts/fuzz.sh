#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer),
# replays the committed corpus of each, then fuzzes each for FUZZ_SECONDS (default 60).
# New inputs go to a scratch copy of the corpus; a crash, leak, time-out or sanitizer
# report fails the stage and leaves the input in build-fuzz/artifacts/ (commit it to
# fuzz/corpus/<target>/ with the fix, as a regression case).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
dir=$root/build-fuzz
CC=clang CXX=clang++ "$root/scripts/build.sh" "$dir" -DCELLRACK_FUZZ=ON -DCELLRACK_WERROR=ON \
  -DCELLRACK_SANITIZE="address;undefined" -DCELLRACK_TESTS=OFF -DCELLRACK_BENCH=OFF

artifacts=$dir/artifacts
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts"
export TMPDIR=$scratch  # the targets' ./ini/ working directories
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The largest input worth trying is a cached record (15,759 bytes) with some slack.
options=(-close_fd_mask=1 -timeout=10 -rss_limit_mb=2048 -max_len=16384
  -artifact_prefix="$artifacts/")
for target in "$root"/fuzz/corpus/*/; do
  name=$(basename "$target")
  echo "== fuzz $name: replay $(ls "$target" | wc -l) seeds, then ${seconds}s"
  "$dir/fuzz/$name" "${options[@]}" "$target"* >"$scratch/$name.replay.log" 2>&1 ||
    { tail -50 "$scratch/$name.replay.log"; exit 1; }
  mkdir -p "$scratch/$name"
  "$dir/fuzz/$name" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    "$scratch/$name" "$target" >"$scratch/$name.log" 2>&1 ||
    { tail -60 "$scratch/$name.log"; exit 1; }
  grep -E '^stat::number_of_executed_runs|^#[0-9]+.*DONE' "$scratch/$name.log" | tr '\n' ' '
  echo
done
