#!/usr/bin/env bash
# The main job: the development host loads cellrack.so and drives it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DCELLRACK_TESTS=OFF -DCELLRACK_BENCH=OFF >/dev/null
exec "$root/build/devhost/devhost" "$@"
