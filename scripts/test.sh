#!/usr/bin/env bash
# Builds and runs every test, warnings as errors: plain (Release, benchmarks built
# too); under AddressSanitizer and UndefinedBehaviorSanitizer; under ThreadSanitizer;
# cross-built for the 32-bit ARM target and run through qemu-arm; the report filter's
# tests built with FMA on x86-64; then the fuzz targets (side by side, FUZZ_SECONDS
# each, default 60) and clang-tidy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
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
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$(nproc)"
}
# The report filter's float steps with a fused multiply-add at the compiler's disposal
# (-mfma): its tests fail if the plug-in's code lets GCC contract them. Only the test
# executable that holds them is built.
fma_suite() {
  if [ "$(uname -m)" != x86_64 ] || ! grep -qw fma /proc/cpuinfo; then
    echo "skipped: no x86-64 CPU with FMA here, so an -mfma build could not run"
    return
  fi
  local dir=$root/build-fma
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-mfma \
    -DCELLRACK_WERROR=ON -DCELLRACK_BENCH=OFF >/dev/null
  cmake --build "$dir" --target round_tests -j"$(nproc)"
  "$dir/tests/round_tests" --gtest_brief=1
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
