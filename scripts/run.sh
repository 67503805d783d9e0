#!/usr/bin/env bash
# The main job: the development host loads cellrack.so and drives it. It builds in a
# directory of its own, without the tests and benchmarks, so that the by-hand build in
# build/ keeps them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build-run" -DCELLRACK_TESTS=OFF -DCELLRACK_BENCH=OFF >/dev/null
exec "$root/build-run/devhost/devhost" "$@"
