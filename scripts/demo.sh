#!/usr/bin/env bash
# The main job on an embedded default: builds talmera-convd, speaks a short
# sentence with espeak-ng (resampled to 44.1 kHz with sox), makes the demo
# models (a content encoder and a synthesizer that sings a sine at the pitch
# it is given), converts the speech with one CONVERT line over the engine's
# standard input and prints the engine's replies and where the result is.
# The output is a tone that follows the speaker's pitch, moved by TRANSPOSE
# semitones (default 0).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -Wno-dev >/dev/null
cmake --build build --target talmera-convd -j "${JOBS:-$(nproc)}"

demo=$PWD/build/demo
mkdir -p "$demo"
input=$demo/speech.wav
output=$demo/converted.wav
models=$demo/models

espeak-ng -w "$demo/speech-22k.wav" "Every voice has a pitch of its own, and this one sings it back."
sox "$demo/speech-22k.wav" -r 44100 -c 1 -b 16 "$input" gain -n -3
/usr/bin/python3 tests/fixtures/make_models.py "$models"
rm -f "$output"

# CONVERT, job id, input, output, content encoder, voice model, pitch model
# ("-": none, the built-in tracker follows the speaker), index bank, transpose,
# index amount, protection, acceleration, zero noise, window seconds,
# cross-fade seconds, output rate (0: the input's), threads.
fields=(CONVERT 1 "$input" "$output" "$models/contentvec_768.onnx" "$models/sine_dyn.onnx" - -
        "${TRANSPOSE:-0}" 0 0.33 0 0 10 1 0 2)
convert_line=$(IFS=$'\t'; echo "${fields[*]}")

show() {  # direction, line: tabs shown as \t
  printf '%s %s\n' "$1" "${2//$'\t'/\\t}"
}

# The engine's free-form diagnostics go to a log beside the result.
coproc ENGINE { exec build/engine/talmera-convd 2>"$demo/engine.log"; }
engine_pid=$ENGINE_PID
to_engine=${ENGINE[1]}
from_engine=${ENGINE[0]}

IFS= read -r -t 10 line <&"$from_engine" || { echo "demo: no greeting from talmera-convd" >&2; exit 1; }
show "engine >" "$line"

# A QUIT sent before the job ends would stop it: wait for its final line.
show "engine <" "$convert_line"
printf '%s\n' "$convert_line" >&"$to_engine"
final=""
while [[ -z $final ]] && IFS= read -r -t 300 line <&"$from_engine"; do
  show "engine >" "$line"
  [[ $line == D$'\t'1$'\t'* || $line == E$'\t'1$'\t'* ]] && final=$line
done

show "engine <" "QUIT"
printf 'QUIT\n' >&"$to_engine"
eval "exec $to_engine>&-"
while IFS= read -r -t 10 line <&"$from_engine"; do show "engine >" "$line"; done

status=0
wait "$engine_pid" || status=$?
if [[ $final != D$'\t'1$'\t'* || $status -ne 0 ]]; then
  echo "demo: the conversion failed (engine status $status; see $demo/engine.log)" >&2
  exit 1
fi
echo "Done line: ${final//$'\t'/\\t}"
echo "spoken input:    $input"
echo "converted voice: $output"
