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
# script copies what the program writes to the terminal into the typescript.
timeout -s TERM 3 script -q -e -c "'$tonalign' '$work/ref.pcm' /dev/zero 1 0 -40 0" \
  "$work/typescript" < /dev/null > /dev/null 2>&1
seen=$(tr -d '\r' < "$work/typescript")
for line in "Tonalign: Compares two sinewave audio files (same frequency)" \
  "Finding peak in Input file..."; do
  if [[ $seen != *"$line"* ]]; then
    echo "the terminal did not show: $line"
    echo "it showed:"
    printf '%s\n' "$seen"
    exit 1
  fi
done
echo "progress lines reached the terminal"
