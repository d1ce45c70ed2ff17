#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, the core and engine
# tests under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests
# under ThreadSanitizer, and each fuzz target for a bounded time. The full
# build is Release.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

# JUCE's compile is cached by ccache under paths relative to the checkout, so
# that a clone in another folder finds it; the debug builds' objects then
# name the folder of the clone that filled the cache.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1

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

# Each stage prints how long it took.
stage_started=$SECONDS
stage() {  # the next stage's name; empty after the last
  [[ -n ${stage_name:-} ]] && echo "-- ${stage_name}: $((SECONDS - stage_started)) s"
  stage_name=$1
  stage_started=$SECONDS
  [[ -n $1 ]] && echo "== $1"
  return 0
}

# One fuzz target for FUZZ_SECONDS; its last lines on a failure.
fuzz_one() {  # name
  local name=$1 corpus=build-fuzz/corpus/$1 seeds=()
  mkdir -p "$corpus"
  [[ -d tests/fuzz/seeds/$name ]] && seeds+=("tests/fuzz/seeds/$name")
  [[ -d build-fuzz/seeds/$name ]] && seeds+=("build-fuzz/seeds/$name")
  if ! build-fuzz/tests/fuzz/"$name" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=0 -artifact_prefix=build-fuzz/"$name"- "$corpus" "${seeds[@]}" 2>build-fuzz/"$name".log; then
    echo "-- $name FAILED"
    tail -50 build-fuzz/"$name".log
    return 1
  fi
  echo "-- $name $(grep -E '^(#[0-9]+\s+DONE|Done [0-9]+ runs)' build-fuzz/"$name".log | tail -1 || true)"
}

stage "fuzz targets (${FUZZ_SECONDS}s each, ${JOBS} at a time)"
CC=clang CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDA_FUZZ=ON \
  -DQUENDA_PLUGIN=OFF -DQUENDA_BENCH=OFF
cmake --build build-fuzz -j "$JOBS"
# Seeds from the project's own fixture scripts, made fresh for every run.
/usr/bin/python3 tests/fuzz/make_seeds.py build-fuzz/seeds >/dev/null
# Each target is one process on one core: as many at once as there are jobs.
fuzz_failed=0
running=0
for src in tests/fuzz/*.cpp; do
  [[ -e $src ]] || continue
  if ((running >= JOBS)); then
    wait -n || fuzz_failed=1
    running=$((running - 1))
  fi
  fuzz_one "$(basename "$src" .cpp)" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || fuzz_failed=1
  running=$((running - 1))
done
if ((fuzz_failed)); then exit 1; fi

# The sanitizer builds hold the plug-in too, so the core is compiled once per
# sanitizer; they build only the programs their stage runs. Of the plug-in,
# only the processor and region programs run under AddressSanitizer, and
# only the thread suites under ThreadSanitizer: its JUCE compile is the cost.
stage "AddressSanitizer + UndefinedBehaviorSanitizer: core, engine, the plug-in's processor and regions"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DQUENDA_SANITIZE=ON -DQUENDA_BENCH=OFF
cmake --build build-asan -j "$JOBS" --target quenda_engine_side_tests plugin_processor_tests plugin_regions_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest build-asan -L '^(engine_side|plugin_processor_tests|plugin_regions_tests)$'

stage "ThreadSanitizer (suites named *Threads)"
# Where the audio, message, writer and conversion threads meet.
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDA_SANITIZE=thread -DQUENDA_BENCH=OFF
cmake --build build-tsan -j "$JOBS" --target quenda_thread_suites
TSAN_OPTIONS=halt_on_error=1 run_ctest build-tsan -R 'Threads\.'

# The full build is the one a user makes: Release.
stage "full build (Release) and tests"
configure build-release -DCMAKE_BUILD_TYPE=Release
cmake --build build-release -j "$JOBS"
run_ctest build-release
stage ""
