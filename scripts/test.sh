#!/usr/bin/env bash
# Builds and runs every test, warnings as errors: plain (Release, benchmarks built
# too); under AddressSanitizer and UndefinedBehaviorSanitizer; under ThreadSanitizer;
# cross-built for the 32-bit ARM target and run through qemu-arm; the report filter's
# tests built with FMA on x86-64 (under qemu-x86_64 where the CPU has none); then the
# fuzz targets (side by side, FUZZ_SECONDS each, default 60) and clang-tidy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# GoogleTest takes its flags from the environment too: a GTEST_FILTER or a shard
# (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) left in the caller's environment would shrink
# every suite as ctest lists it, and the stages would pass having run less;
# TESTBRIDGE_TEST_ONLY filters as GTEST_FILTER does. The files it names go too.
while IFS= read -r name; do
  unset "$name"
done < <(compgen -e | grep -E '^(GTEST_|TESTBRIDGE_)|^(XML_OUTPUT_FILE|TEST_PREMATURE_EXIT_FILE)$')
"$root/scripts/setup.sh" jq clang libclang-rt-14-dev libfuzzer-14-dev clang-tidy qemu-user \
  g++-arm-linux-gnueabihf libjsoncpp-dev:armhf libyaml-cpp0.7:armhf libgtest-dev:armhf \
  libgmock-dev:armhf libmodbus-dev:armhf

timings=()
stage() {
  local name=$1
  shift
  echo "== $name"
  local start=$SECONDS
  "$@"
  timings+=("$(printf '%-10s %4ds' "$name" $((SECONDS - start)))")
}
run_suite() {
  local dir=$1
  shift
  "$root/scripts/build.sh" "$dir" -DCELLRACK_WERROR=ON "$@"
  # ctest keeps the tests it listed from a binary until the binary changes, so a list
  # made under a filter in an earlier run outlives it: the lists are made anew.
  find "$dir" -name '*\]_tests*.cmake' -delete
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$(nproc)"
}
# The report filter's float steps with a fused multiply-add at the compiler's disposal
# (-mfma): its tests fail if the plug-in's code lets GCC contract them. Only the test
# executable that holds them is built. A CPU without FMA runs it under qemu-x86_64,
# whose "max" CPU has FMA and rounds a fused multiply-add once, as the hardware does.
fma_suite() {
  if [ "$(uname -m)" != x86_64 ]; then
    echo "fma: needs an x86-64 machine to build and run an -mfma build; this is $(uname -m)" >&2
    return 1
  fi
  local dir=$root/build-fma run=()
  grep -qw fma /proc/cpuinfo || run=(qemu-x86_64 -cpu max)
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-mfma \
    -DCELLRACK_WERROR=ON -DCELLRACK_BENCH=OFF >/dev/null
  cmake --build "$dir" --target round_tests -j"$(nproc)"
  rm -f "$dir/round_tests.json"
  "${run[@]}" "$dir/tests/round_tests" --gtest_brief=1 --gtest_output="json:$dir/round_tests.json"
  # A test binary that holds no test passes too: it must have run some. Its "tests"
  # count the disabled ones as well, and a skipped test checks nothing: only the tests
  # that ran to their end count.
  local ran
  ran=$(jq '[.testsuites[].testsuite[] | select(.status == "RUN" and .result == "COMPLETED")]
    | length' "$dir/round_tests.json")
  if ((ran == 0)); then
    echo "fma: round_tests ran no test to its end" >&2
    return 1
  fi
  echo "fma: $ran tests passed${run[*]:+ under ${run[*]}}"
}

stage plain run_suite "$root/build-test" -DCMAKE_BUILD_TYPE=Release
stage asan run_suite "$root/build-asan" -DCELLRACK_SANITIZE="address;undefined" \
  -DCELLRACK_BENCH=OFF
# The whole suite: the concurrency tests, and every other test as a check for races.
stage tsan run_suite "$root/build-tsan" -DCELLRACK_SANITIZE=thread -DCELLRACK_BENCH=OFF
stage armhf run_suite "$root/build-armhf" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake" -DCELLRACK_BENCH=OFF
stage fma fma_suite
stage fuzz "$root/scripts/fuzz.sh"
stage tidy "$root/scripts/tidy.sh"

echo "== stage times"
printf '%s\n' "${timings[@]}"
