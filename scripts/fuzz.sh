#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer),
# then runs them side by side, one process each: every target replays its committed
# corpus, then fuzzes for FUZZ_SECONDS (default 60). One summary line per target, in
# the corpus folders' order, once all have ended.
# New inputs go to a scratch copy of the corpus; a crash, leak, time-out or sanitizer
# report fails the stage with the end of that target's log and leaves the input in
# build-fuzz/artifacts/<target>-* (commit it to fuzz/corpus/<target>/ with the fix,
# as a regression case).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
dir=$root/build-fuzz
CC=clang CXX=clang++ "$root/scripts/build.sh" "$dir" -DCELLRACK_FUZZ=ON -DCELLRACK_WERROR=ON \
  -DCELLRACK_SANITIZE="address;undefined" -DCELLRACK_TESTS=OFF -DCELLRACK_BENCH=OFF

artifacts=$dir/artifacts
scratch=$(mktemp -d)
pids=()
# Fuzzers not yet waited for when the script stops (a signal, a failed step) are
# ended by their pid before their scratch directory goes.
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
mkdir -p "$artifacts"
export TMPDIR=$scratch  # the targets' ./ini/ working directories (mkdtemp, one each)
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The largest input worth trying is a cached record (15,759 bytes) with some slack.
options=(-close_fd_mask=1 -timeout=10 -rss_limit_mb=2048 -max_len=16384)

# fuzz_one NAME CORPUS: replay, then fuzz, with the log in $scratch/NAME.log. Exit
# status 2: the replay failed; 1: the fuzzing did. The fuzzer runs as its child, so a
# TERM to this job ends the fuzzer too.
fuzz_one() {
  local name=$1 corpus=$2 child
  local run=("$dir/fuzz/$name" "${options[@]}" -artifact_prefix="$artifacts/$name-")
  trap 'kill "$child" 2>/dev/null; exit 143' TERM
  "${run[@]}" "$corpus"* >"$scratch/$name.log" 2>&1 &
  child=$!
  wait "$child" || return 2
  mkdir -p "$scratch/$name"
  "${run[@]}" -max_total_time="$seconds" -print_final_stats=1 "$scratch/$name" "$corpus" \
    >"$scratch/$name.log" 2>&1 &
  child=$!
  wait "$child" || return 1
}

names=()
for corpus in "$root"/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  fuzz_one "$name" "$corpus" &
  pids+=($!)
  names+=("$name")
done
echo "fuzzing ${#names[@]} targets side by side: replay, then ${seconds}s each"

failed=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  seeds=$(find "$root/fuzz/corpus/$name" -type f | wc -l)
  status=0
  wait "${pids[$i]}" || status=$?
  unset "pids[$i]"
  case $status in
    0)
      echo "fuzz $name: $seeds seeds replayed;" \
        "$(grep -E '^stat::number_of_executed_runs|^#[0-9]+.*DONE' "$scratch/$name.log" |
          tr '\n' ' ')"
      ;;
    2)
      echo "fuzz $name: FAILED replaying its $seeds seeds"
      tail -50 "$scratch/$name.log"
      failed=1
      ;;
    *)
      echo "fuzz $name: FAILED while fuzzing"
      tail -60 "$scratch/$name.log"
      failed=1
      ;;
  esac
done
exit "$failed"
