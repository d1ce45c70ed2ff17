#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, the core and engine
# tests under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests
# under ThreadSanitizer, and each fuzz target for a bounded time. The full
# build is Release.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
export CTEST_OUTPUT_ON_FAILURE=1

configure() {  # folder, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
}

# Runs a build's tests into its ctest.log; prints the summary, and on a
# failure every failed test with its output.
run_ctest() {  # folder, extra ctest arguments...
  local dir=$1; shift
  if ! ctest --test-dir "$dir" -j "$JOBS" --timeout 900 "$@" >"$dir/ctest.log" 2>&1; then
    grep -v -E '^ *Start |Test +#[0-9]+: .* Passed ' "$dir/ctest.log"
    return 1
  fi
  grep -E 'tests passed|Total Test time' "$dir/ctest.log"
}

echo "== fuzz targets (${FUZZ_SECONDS}s each)"
CC=clang CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDA_FUZZ=ON \
  -DQUENDA_PLUGIN=OFF -DQUENDA_BENCH=OFF
cmake --build build-fuzz -j "$JOBS"
# Seeds from the project's own fixture scripts, made fresh for every run.
/usr/bin/python3 tests/fuzz/make_seeds.py build-fuzz/seeds >/dev/null
for src in tests/fuzz/*.cpp; do
  [[ -e $src ]] || continue
  name=$(basename "$src" .cpp)
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [[ -d tests/fuzz/seeds/$name ]] && seeds+=("tests/fuzz/seeds/$name")
  [[ -d build-fuzz/seeds/$name ]] && seeds+=("build-fuzz/seeds/$name")
  echo "-- $name"
  build-fuzz/tests/fuzz/"$name" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=0 -artifact_prefix=build-fuzz/"$name"- "$corpus" "${seeds[@]}" 2>build-fuzz/"$name".log \
    || { tail -50 build-fuzz/"$name".log; exit 1; }
  grep -E '^(#[0-9]+\s+DONE|Done [0-9]+ runs)' build-fuzz/"$name".log | tail -1 || true
done

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DQUENDA_SANITIZE=ON -DQUENDA_PLUGIN=OFF -DQUENDA_BENCH=OFF
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan

echo "== the plug-in's processor and region tests under AddressSanitizer + UndefinedBehaviorSanitizer"
# Only these test programs: the plug-in's JUCE compile under the sanitizers
# is the cost, so nothing else of the plug-in is built here.
configure build-asan-plugin -DCMAKE_BUILD_TYPE=Debug -DQUENDA_SANITIZE=ON -DQUENDA_BENCH=OFF
cmake --build build-asan-plugin -j "$JOBS" --target plugin_processor_tests plugin_regions_tests
for program in plugin_processor_tests plugin_regions_tests; do
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    build-asan-plugin/tests/plugin/$program --gtest_brief=1
done

echo "== ThreadSanitizer (suites named *Threads)"
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDA_SANITIZE=thread -DQUENDA_PLUGIN=OFF -DQUENDA_BENCH=OFF
cmake --build build-tsan -j "$JOBS"
tsan_options="halt_on_error=1"
TSAN_OPTIONS=$tsan_options run_ctest build-tsan -R 'Threads\.' --no-tests=ignore

echo "== the plug-in's thread suites under ThreadSanitizer"
# Where the audio, message, writer and conversion threads meet. Only the two
# programs that hold such suites: the plug-in's JUCE compile is the cost.
configure build-tsan-plugin -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDA_SANITIZE=thread -DQUENDA_BENCH=OFF
cmake --build build-tsan-plugin -j "$JOBS" --target plugin_processor_tests plugin_conversion_tests
for program in plugin_processor_tests plugin_conversion_tests; do
  TSAN_OPTIONS=$tsan_options build-tsan-plugin/tests/plugin/$program --gtest_filter='*Threads.*' --gtest_brief=1
done

# The full build is the one a user makes: Release.
echo "== full build (Release) and tests"
configure build-release -DCMAKE_BUILD_TYPE=Release
cmake --build build-release -j "$JOBS"
run_ctest build-release
