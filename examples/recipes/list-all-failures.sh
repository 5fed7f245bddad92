#!/bin/sh
# Compares every recording (*.pcm) in a folder and its subfolders with one
# reference, one comparison per processor at a time, and lists every
# recording that fails. A reference kept in the folder is skipped.
# Usage: REFERENCE FOLDER
# Criteria from the environment, with the example's values as defaults:
#   ERROR_LIMIT=1 GAIN=-6 TOLERANCE=-40 SKIP=480
# Exits 0 if all passed (or there was none), 1 if any failed.
reference=$1 folder=$2
export ERROR_LIMIT="${ERROR_LIMIT:-1}" GAIN="${GAIN:--6}" TOLERANCE="${TOLERANCE:--40}" SKIP="${SKIP:-480}"
failures=$(find "$folder" -type f -name '*.pcm' -print0 |
  xargs -0 -r -P "$(nproc)" -n 1 sh -c '
    [ "$1" -ef "$0" ] && exit 0
    tonalign "$0" "$1" "$ERROR_LIMIT" "$GAIN" "$TOLERANCE" "$SKIP" > /dev/null ||
      echo "FAILED: $1"' "$reference" |
  sort)
[ -z "$failures" ] && exit 0
echo "$failures"
exit 1
