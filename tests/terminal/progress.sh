#!/usr/bin/env bash
# On a terminal, tonalign writes each line as it is completed: run under a
# pseudo-terminal (script) on an input that never ends (/dev/zero has no
# rising zero crossing), the progress lines must arrive before it is stopped.
# Usage: progress.sh TONALIGN TONEGEN
set -u
tonalign=$1 tonegen=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tonegen" --values -1,1,2,1,0,-1 -o "$work/ref.pcm" || exit 1
command -v script > /dev/null || { echo "script(1) not found"; exit 1; }
# script copies what the program writes to the terminal into the typescript,
# flushed as it comes (-f). The lines are awaited for up to 30 s, so a
# loaded machine is no failure; then the endless run is stopped.
timeout -s TERM 40 script -q -f -e -c "'$tonalign' '$work/ref.pcm' /dev/zero 1 0 -40 0" \
  "$work/typescript" < /dev/null > /dev/null 2>&1 &
runner=$!
lines=("Tonalign: Compares two sinewave audio files (same frequency)" "Finding peak in Input file...")
for _ in $(seq 300); do
  seen=$(tr -d '\r' 2> /dev/null < "$work/typescript")
  [[ $seen == *"${lines[0]}"* && $seen == *"${lines[1]}"* ]] && break
  sleep 0.1
done
kill "$runner" 2> /dev/null
pkill -TERM -f "$work/ref.pcm" 2> /dev/null
wait "$runner" 2> /dev/null
for line in "${lines[@]}"; do
  if [[ $seen != *"$line"* ]]; then
    echo "the terminal did not show: $line"
    echo "it showed:"
    printf '%s\n' "$seen"
    exit 1
  fi
done
echo "progress lines reached the terminal"
