#!/usr/bin/env bash
# The README's examples of the front ends, run for real in a fresh folder
# beside a link to examples/, with the built programs first on the PATH.
# Prints one example's block as the README shows it, indented by four
# spaces, for readme_shows.sh to find.
# Usage: front_ends.sh BIN_DIR SOURCE_DIR tonalign|script|report|python
set -euo pipefail
export PATH=$(cd "$1" && pwd):$PATH
source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ln -s "$source/examples" examples
show() { printf '%s\n' "$@" | sed 's/^/    /; s/^    $//'; }
# A transcript: each command after "$ ", then what it prints.
transcript() {
  local c out
  for c in "$@"; do
    show "\$ $c"
    out=$(eval "$c") || true
    show "$out"
  done
}
case $3 in
  tonalign)
    transcript "tonalign examples/reference.pcm examples/recording.pcm 1 -6 -40 480" ;;
  script)
    # Commands, "prints:", then their output.
    commands=(
      "tonegen --samples 9400 --frequency 1000 --amplitude -3 --gain -6 --lead 480 --dropout 3000:48 -o dropout.pcm"
      "tonalign examples/reference.pcm dropout.pcm 1 -6 -40 480 > log.txt || tail -n 2 log.txt")
    show "${commands[@]}"
    printf '\nprints:\n\n'
    show "$(eval "${commands[0]}" && eval "${commands[1]}")" ;;
  report)
    transcript "tonalign-report examples/reference.pcm examples/glitch.pcm 1 -6 -40 480 | head -n 12" ;;
  python)
    # The heart of the example test suite, as the README quotes it.
    show "$(sed -n 's/^        \(result = tonalign\.compare(.*\|assert not result\.passed.*\)/\1/p' \
      "$source/examples/python/test_tone.py")" ;;
  *)
    echo "unknown example: $3" >&2
    exit 2 ;;
esac
