#!/usr/bin/env bash
# The main job, for now: builds the engine program talmera-convd, starts it,
# shows its greeting, sends HELLO and QUIT over its standard input and prints
# its replies and its exit status.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -Wno-dev >/dev/null
cmake --build build --target talmera-convd -j "${JOBS:-$(nproc)}"

show() {  # direction, line: tabs shown as \t
  printf '%s %s\n' "$1" "${2//$'\t'/\\t}"
}

coproc ENGINE { exec build/engine/talmera-convd; }
engine_pid=$ENGINE_PID
to_engine=${ENGINE[1]}
from_engine=${ENGINE[0]}

IFS= read -r -t 10 line <&"$from_engine" || { echo "demo: no greeting from talmera-convd" >&2; exit 1; }
show "engine >" "$line"

show "engine <" "HELLO"
printf 'HELLO\n' >&"$to_engine"
IFS= read -r -t 10 line <&"$from_engine" || { echo "demo: no answer to HELLO" >&2; exit 1; }
show "engine >" "$line"

show "engine <" "QUIT"
printf 'QUIT\n' >&"$to_engine"
eval "exec $to_engine>&-"
while IFS= read -r -t 10 line <&"$from_engine"; do show "engine >" "$line"; done

status=0
wait "$engine_pid" || status=$?
echo "talmera-convd exited with status $status"
exit "$status"
