#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer),
# then runs every target built, side by side, one process each: a target replays its
# committed corpus fuzz/corpus/<target>/ (a target without one starts from an empty
# corpus), then fuzzes for FUZZ_SECONDS (default 60). One summary line per target, in
# the order the build lists them, once all have ended.
# New inputs go to a scratch copy of the corpus; a crash, leak, time-out or sanitizer
# report fails the stage with the end of that target's log and leaves the input in
# build-fuzz/artifacts/<target>-* (commit it to fuzz/corpus/<target>/ with the fix,
# as a regression case). So does a target that replayed fewer inputs than its corpus
# holds or fuzzed none, and a build with no target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
# libFuzzer takes -max_total_time=0 for no limit at all.
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz.sh: FUZZ_SECONDS must be a whole number of seconds above 0, not '$seconds'" >&2
  exit 2
fi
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

# seeds_of NAME: the committed seeds of target NAME, one path a line (none without a
# corpus folder).
seeds_of() {
  local corpus=$root/fuzz/corpus/$1
  [ ! -d "$corpus" ] || find "$corpus" -type f | sort
}

# fuzz_one TARGET: replay, then fuzz, with the logs in $scratch/NAME.replay.log and
# $scratch/NAME.log. Exit status 2: the replay failed; 1: the fuzzing did. The fuzzer
# runs as its child, so a TERM to this job ends the fuzzer too.
fuzz_one() {
  local target=$1 name child seeds
  name=$(basename "$target")
  local corpus=$root/fuzz/corpus/$name
  local run=("$target" "${options[@]}" -artifact_prefix="$artifacts/$name-")
  trap 'kill "$child" 2>/dev/null; exit 143' TERM
  mapfile -t seeds < <(seeds_of "$name")
  : >"$scratch/$name.replay.log"
  if ((${#seeds[@]})); then
    "${run[@]}" "${seeds[@]}" >"$scratch/$name.replay.log" 2>&1 &
    child=$!
    wait "$child" || return 2
  fi
  mkdir -p "$scratch/$name"
  [ -d "$corpus" ] || corpus=
  "${run[@]}" -max_total_time="$seconds" -print_final_stats=1 "$scratch/$name" ${corpus:+"$corpus"} \
    >"$scratch/$name.log" 2>&1 &
  child=$!
  wait "$child" || return 1
}

# CMake lists the fuzz targets it builds, one path a line.
mapfile -t targets <"$dir/fuzz/fuzzers.txt"
if ((${#targets[@]} == 0)); then
  echo "fuzz: the build has no fuzz target"
  exit 1
fi
for target in "${targets[@]}"; do
  fuzz_one "$target" &
  pids+=($!)
done
echo "fuzzing ${#targets[@]} targets side by side: replay, then ${seconds}s each"

failed=0
for i in "${!targets[@]}"; do
  name=$(basename "${targets[$i]}")
  seeds=$(seeds_of "$name" | wc -l)
  status=0
  wait "${pids[$i]}" || status=$?
  unset "pids[$i]"
  # libFuzzer says "Executed FILE in N ms" for each input it replays, and gives the
  # number of inputs it ran while fuzzing in its final statistics.
  replayed=$(grep -c '^Executed ' "$scratch/$name.replay.log" || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$name.log" 2>/dev/null || true)
  case $status in
    0)
      if ((replayed != seeds)); then
        echo "fuzz $name: FAILED: replayed $replayed of its $seeds seeds"
        tail -50 "$scratch/$name.replay.log"
        failed=1
      elif ((${runs:-0} == 0)); then
        echo "fuzz $name: FAILED: fuzzed no input"
        tail -50 "$scratch/$name.log"
        failed=1
      else
        replay="$seeds seeds replayed"
        [ -d "$root/fuzz/corpus/$name" ] || replay="no corpus folder, started empty"
        echo "fuzz $name: $replay;" \
          "$(grep -E '^#[0-9]+.*DONE|^Done [0-9]+ runs' "$scratch/$name.log" |
            tr '\n' ' ')"
      fi
      ;;
    2)
      echo "fuzz $name: FAILED replaying its $seeds seeds"
      tail -50 "$scratch/$name.replay.log"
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
