#!/usr/bin/env bash
# The benchmark, by hand: installs what it needs (scripts/bootstrap.sh), makes
# the model kit and the test takes when they are missing (once; over a
# gigabyte, kept outside the tree), builds the benchmark programs and the
# engine in Release and prints one table. Every figure is the
# median of several runs; the ratios at the end are what to compare across
# machines.
#
#   scripts/bench.sh
#   RUNS=5 CONVERT_RUNS=3 THREADS=2 WINDOW=10 scripts/bench.sh
#   TINY=1 QUENDA_BENCH_DIR=/tmp/tiny-kit scripts/bench.sh   (toy models: checks the script)
#   PARTS="setup" scripts/bench.sh                            (only some of: bare setup jobs memory)
#
# QUENDA_BENCH_DIR names the kit folder (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/quenda-bench), BUILD_DIR the build folder,
# CONVD another engine program to measure, ROWS a file to keep the raw rows in
# (scripts/bench_table.py folds them again).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh >&2

KIT=${QUENDA_BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quenda-bench}
BUILD=${BUILD_DIR:-build-bench}
RUNS=${RUNS:-5}                  # runs of each bare model
CONVERT_RUNS=${CONVERT_RUNS:-3}  # runs of each engine scenario
THREADS=${THREADS:-2}            # intra-op threads per model, the pipeline's default
WINDOW=${WINDOW:-10}             # seconds of audio per bare model run: one window
JOBS=${JOBS:-4}
PLUGIN_THREADS=${PLUGIN_THREADS:-4}  # what the plug-in sends: two window workers on 8 hardware threads
PARTS=${PARTS:-bare setup jobs memory}  # bare models, pipeline builds, conversion jobs, peaks
PYTHON=/usr/bin/python3

echo "== kit in $KIT" >&2
"$PYTHON" tools/make_bench_models.py "$KIT" ${TINY:+--tiny} >&2
"$PYTHON" tools/make_bench_takes.py "$KIT" >&2

echo "== build in $BUILD" >&2
cmake -S . -B "$BUILD" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DQUENDA_PLUGIN=OFF -DQUENDA_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" >&2
CONVD=${CONVD:-$BUILD/engine/talmera-convd}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
rows=$scratch/rows

# Parameters and multiply-adds per second of audio, as counted when the kit
# was made.
kit_rows() {
  "$PYTHON" - "$KIT/kit.json" <<'EOF'
import json, sys
for name, entry in json.load(open(sys.argv[1]))["models"].items():
    if "parameters" in entry:
        note = (f"{entry['parameters'] / 1e6:.1f} M parameters, "
                f"{entry['macs_per_second'] / 1e9:.2f} G multiply-adds per second of audio")
    else:
        note = f"{entry['vectors']} x {entry['dim']} vectors"
    print(f"kit {name}\t-\t-\t-\t{note}")
EOF
}

# The three models through ONNX Runtime alone, one window each.
bare_model_rows() {
  local bare=$BUILD/bench/bare_models common=(--seconds "$WINDOW" --runs "$RUNS" --threads "$THREADS")
  "$bare" --content "$KIT/contentvec_768l12.onnx" --pitch "$KIT/rmvpe.onnx" \
    --synth "$KIT/voice40k_dyn.onnx" "${common[@]}" || failed "bare models"
  "$bare" --synth "$KIT/voice48k_dyn.onnx" "${common[@]}" || failed "bare voice48k_dyn"
  "$bare" --synth "$KIT/voice40k_b1200.onnx" "${common[@]}" || failed "bare voice40k_b1200"
}

# One engine process: engine <name> <home> [option]... < jobs, where the
# options are those of convd_jobs (--env NAME=VALUE, --threads N).
# <home> holds the engine's optimized-model cache (the data folder lies under
# XDG_DATA_HOME where that is set, else under HOME).
engine() {
  local name=$1 home=$2
  shift 2
  "$BUILD/bench/convd_jobs" --engine "$CONVD" --name "$name" --out "$scratch" \
    --content "$KIT/contentvec_768l12.onnx" --pitch "$KIT/rmvpe.onnx" \
    --voice "$KIT/voice40k_b1200.onnx" --variants "$KIT/voice40k_dyn.onnx" \
    --threads "$THREADS" --env QUENDA_PROFILE=1 --env "HOME=$home" --env "XDG_DATA_HOME=$home/data" "$@" \
    || failed "$name"
}

# A failed program leaves a row instead of ending the whole benchmark.
failed() {
  printf '%s\t-\t-\t-\tfailed (its message is above)\n' "$1"
}

job() {  # label take transpose [bank amount]
  printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$KIT/$2" "$3" "${4:--}" "${5:-0}"
}

has_part() {
  [[ " $PARTS " == *" $1 "* ]]
}

# Pipeline builds. A job on the silent take costs the pipeline's build and
# nearly nothing else; a second one in the same engine (pipeline built)
# measures that rest.
setup_rows() {
  local run home
  for ((run = 0; run < CONVERT_RUNS; run++)); do
    home=$(mktemp -d "$scratch/home.XXXXXX")  # an empty optimized-model cache
    job build-cold take_silent.wav 0 | engine setup "$home"
    {
      job build-cached take_silent.wav 0
      job again take_silent.wav 0
    } | engine setup "$home"
    rm -rf "$home"
  done
}

# Conversions through the engine program over its protocol.
conversion_rows() {
  local run home bank=$KIT/voice.bank
  for ((run = 0; run < CONVERT_RUNS; run++)); do
    home=$(mktemp -d "$scratch/home.XXXXXX")  # an empty optimized-model cache
    {
      job cold take_voiced.wav 0                          # loads models, writes the cache
      job voiced take_voiced_quieter.wav 0                # models loaded, feature cache empty
      job repeat take_voiced_quieter.wav 3                # analysis from the feature cache
      job sparse take_sparse.wav 0
      job index-setup take_silent.wav 0 "$bank" 0.75      # the pipeline with the bank
      job index take_voiced_quieter.wav 3 "$bank" 0.75    # as repeat, plus the neighbour search
    } | engine convd "$home"
    {
      job warm-up take_silent.wav 0
      job voiced take_voiced_quieter.wav 0
    } | engine serial "$home" --env TALMERA_NO_PARALLEL=1
    {
      job analysis take_voiced_quieter.wav 0
      job index-setup take_silent.wav 0 "$bank" 0.75
      job index take_voiced_quieter.wav 3 "$bank" 0.75
    } | engine knn-scalar "$home" --env QUENDA_KNN_SCALAR=1
    rm -rf "$home"
  done
}

# Peaks at the plug-in's thread count: one conversion of the voiced take per
# new engine, as the plug-in's engine does after the musician picks a voice:
# first with an empty optimized-model cache (the models are optimized in that
# engine), then in another engine whose models come from the cache; without
# and with the bank.
memory_rows() {
  local home bank
  for bank in - "$KIT/voice.bank"; do
    local tag=${bank/#-/}
    tag=${tag:+ bank}
    home=$(mktemp -d "$scratch/home.XXXXXX")
    job "first-use$tag" take_voiced.wav 0 "$bank" 0.75 | engine memory "$home" --threads "$PLUGIN_THREADS"
    job "cached$tag" take_voiced.wav 0 "$bank" 0.75 | engine memory "$home" --threads "$PLUGIN_THREADS"
    rm -rf "$home"
  done
}

echo "== measuring" >&2
kit_rows >>"$rows"
if has_part bare; then bare_model_rows >>"$rows"; fi
if [[ -x $CONVD ]]; then
  if has_part setup; then setup_rows >>"$rows"; fi
  if has_part jobs; then conversion_rows >>"$rows"; fi
  if has_part memory; then memory_rows >>"$rows"; fi
else
  printf 'convd\t-\t-\t-\tno engine program at %s: no conversion figures\n' "$CONVD" >>"$rows"
fi

cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
echo "machine: $cpu, $(nproc) hardware threads, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "settings: $THREADS intra-op threads per model; bare runs of $WINDOW s audio, median of $RUNS;" \
  "engine scenarios median of $CONVERT_RUNS; peaks (memory ...) at $PLUGIN_THREADS threads, one run each"
"$PYTHON" scripts/bench_table.py "$rows"
if [[ -n ${ROWS:-} ]]; then cp "$rows" "$ROWS"; fi
