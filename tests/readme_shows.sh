#!/usr/bin/env bash
# Runs a command and checks that the README shows its whole output as it
# stands, so that measured tables in the README cannot go stale.
# Usage: readme_shows.sh README COMMAND [ARG...]
set -u
readme=$1
shift
out=$("$@") || { echo "the command failed: $*"; printf '%s\n' "$out"; exit 1; }
if [[ $(cat "$readme") != *"$out"* ]]; then
  echo "$readme does not show the output of: $*"
  echo "regenerate it; the output is now:"
  printf '%s\n' "$out"
  exit 1
fi
echo "the README shows the output of: $*"
