#!/bin/sh
# Compares every recording (*.pcm) in a folder with one reference, in name
# order, and stops at the first one that fails. A reference kept in the same
# folder is skipped. Logs go to LOGDIR (default: a fresh temporary folder),
# never into the recordings folder.
# Usage: REFERENCE FOLDER [LOGDIR]
# Criteria from the environment, with the example's values as defaults:
#   ERROR_LIMIT=1 GAIN=-6 TOLERANCE=-40 SKIP=480
# Exits 0 if all passed, 1 at the first failure, 2 if there was nothing to check.
reference=$1 folder=$2 logs=${3:-$(mktemp -d)}
: "${ERROR_LIMIT:=1}" "${GAIN:=-6}" "${TOLERANCE:=-40}" "${SKIP:=480}"
mkdir -p "$logs" || exit 2
checked=0
for recording in "$folder"/*.pcm; do
  [ -f "$recording" ] || continue                 # no match leaves the pattern itself
  [ "$recording" -ef "$reference" ] && continue   # the reference is no recording
  log=$logs/$(basename "$recording").log
  if ! tonalign "$reference" "$recording" "$ERROR_LIMIT" "$GAIN" "$TOLERANCE" "$SKIP" > "$log"; then
    echo "FAILED: $recording: $(tail -n 1 "$log")"
    exit 1
  fi
  checked=$((checked + 1))
done
if [ "$checked" -eq 0 ]; then
  echo "no recordings (*.pcm) in $folder" >&2
  exit 2
fi
echo "all $checked recordings passed (logs in $logs)"
