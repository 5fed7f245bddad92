#!/usr/bin/env bash
# The README's "Getting the criteria right" example, run for real in a
# fresh folder: each command as the README shows it, then the lines of the
# report it shows, then the advised command run as it stands. Prints the
# block as the README shows it, indented by four spaces.
# Usage: criteria_example.sh BIN_DIR
set -euo pipefail
export PATH=$(cd "$1" && pwd):$PATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
show() { printf '%s\n' "$@" | sed 's/^/    /; s/^    $//'; }
commands=(
  "tonegen --samples 96000 --frequency 997 --amplitude -6 -o ref.pcm"
  # -D: no dither, so that every run writes the same samples.
  "sox -D -n -r 48000 -b 16 -c 1 -e signed -t raw rec.pcm synth 2 sine 997 gain -6 delay 0.005")
for c in "${commands[@]}"; do
  show "\$ $c"
  eval "$c"
done
show "\$ tonalign-report ref.pcm rec.pcm 1 0 -40 0"
report=$(tonalign-report ref.pcm rec.pcm 1 0 -40 0 || true)
show "$(sed -n 1p <<< "$report")" "..." "$(sed -n '/^delay:/,$p' <<< "$report")"
advised=$(sed -n '/^advice:/{n;s/^    //;p;q}' <<< "$report")
show "\$ $advised; echo \$?"
status=0
eval "$advised" > /dev/null || status=$?
show "$status"
