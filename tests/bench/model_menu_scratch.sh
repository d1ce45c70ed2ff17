#!/bin/sh
# The model-menu benchmark copies half a gigabyte of checkpoints into a scratch
# folder: a run that fails after copying must leave nothing behind.
#   model_menu_scratch.sh <model_menu program> <work folder>
set -eu
program=$1 work=$2
rm -rf "$work"
mkdir -p "$work/tmp" "$work/checkpoints"
printf 'not a checkpoint' >"$work/checkpoints/broken.pth"
if TMPDIR="$work/tmp" "$program" --checkpoints "$work/checkpoints" --count 3 --runs 1 2>"$work/stderr"; then
  echo "model_menu accepted a broken checkpoint"
  exit 1
fi
# It failed on one of its copies, so there were copies to remove.
grep -q "unreadable checkpoint $work/tmp/" "$work/stderr" || { cat "$work/stderr"; exit 1; }
left=$(ls -A "$work/tmp")
[ -z "$left" ] || { echo "left behind in the temporary folder: $left"; exit 1; }
echo "nothing left behind"
