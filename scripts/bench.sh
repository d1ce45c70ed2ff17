#!/usr/bin/env bash
# The benchmark, by hand: makes the model kit and the test takes when they are
# missing (once; over a gigabyte, kept outside the tree), builds the benchmark
# programs in Release and prints one table of figures, each the median of
# several runs.
#
#   scripts/bench.sh            all figures
#   RUNS=7 THREADS=2 WINDOW=10 scripts/bench.sh
#
# QUENDA_BENCH_DIR names the kit folder (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/quenda-bench); BUILD_DIR the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

KIT=${QUENDA_BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quenda-bench}
BUILD=${BUILD_DIR:-build-bench}
RUNS=${RUNS:-5}
THREADS=${THREADS:-2}   # intra-op threads per model, as the pipeline's default
WINDOW=${WINDOW:-10}    # seconds of audio per model run: one conversion window
JOBS=${JOBS:-4}
PYTHON=/usr/bin/python3

echo "== kit in $KIT" >&2
"$PYTHON" tools/make_bench_models.py "$KIT" >&2
"$PYTHON" tools/make_bench_takes.py "$KIT" >&2

echo "== build in $BUILD" >&2
cmake -S . -B "$BUILD" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DQUENDA_PLUGIN=OFF -DQUENDA_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" >&2

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT

# Parameters and multiply-adds per second of audio, as counted when the kit
# was made.
kit_rows() {
  "$PYTHON" - "$KIT/kit.json" <<'EOF'
import json, sys
for name, entry in json.load(open(sys.argv[1]))["models"].items():
    print(f"kit {name}\t-\t-\t-\t{entry['parameters'] / 1e6:.1f} M parameters, "
          f"{entry['macs_per_second'] / 1e9:.2f} G multiply-adds per second of audio")
EOF
}

# The three models through ONNX Runtime alone, one window each.
bare_model_rows() {
  local bare=$BUILD/bench/bare_models common=(--seconds "$WINDOW" --runs "$RUNS" --threads "$THREADS")
  "$bare" --content "$KIT/contentvec_768l12.onnx" --pitch "$KIT/rmvpe.onnx" \
    --synth "$KIT/voice40k_dyn.onnx" "${common[@]}"
  "$bare" --synth "$KIT/voice48k_dyn.onnx" "${common[@]}"
  "$bare" --synth "$KIT/voice40k_b1200.onnx" "${common[@]}"
}

# Conversions through the engine program need talmera-convd.
conversion_rows() {
  if [[ ! -x $BUILD/engine/talmera-convd ]]; then
    printf 'conversion\t-\t-\t-\ttalmera-convd is not built yet: no conversion figures\n'
  fi
}

echo "== measuring ($RUNS runs each)" >&2
kit_rows >>"$rows"
bare_model_rows >>"$rows"
conversion_rows >>"$rows"

cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
echo "machine: $cpu, $(nproc) hardware threads, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "settings: each model run on $WINDOW s of audio with $THREADS intra-op threads, median of $RUNS runs"
{
  printf 'figure\twall ms\tCPU ms\twall s per s of audio\tnote\n'
  cat "$rows"
} | column -t -s $'\t'
