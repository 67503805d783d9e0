#!/usr/bin/env bash
# Builds and runs every test: plain, then under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

run_suite() {
  local dir=$1
  shift
  echo "== $(basename "$dir")"
  "$root/scripts/build.sh" "$dir" "$@"
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
}

run_suite "$root/build-test"
run_suite "$root/build-asan" -DCELLRACK_SANITIZE="address;undefined" -DCELLRACK_BENCH=OFF
