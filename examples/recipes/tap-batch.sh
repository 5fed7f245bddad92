#!/bin/sh
# The batch as a TAP stream (Test Anything Protocol), for CI systems and
# prove(1): one test point per recording (*.pcm) in a folder, in name order,
# with tonalign's last line as the reason of a failure. A reference kept in
# the folder is skipped.
# Usage: REFERENCE FOLDER
# Criteria from the environment, with the example's values as defaults:
#   ERROR_LIMIT=1 GAIN=-6 TOLERANCE=-40 SKIP=480
# Exits 0 if all passed, 1 if any failed.
reference=$1 folder=$2
: "${ERROR_LIMIT:=1}" "${GAIN:=-6}" "${TOLERANCE:=-40}" "${SKIP:=480}"
total=0
for recording in "$folder"/*.pcm; do
  [ -f "$recording" ] && ! [ "$recording" -ef "$reference" ] && total=$((total + 1))
done
echo "1..$total"
n=0 status=0
for recording in "$folder"/*.pcm; do
  [ -f "$recording" ] || continue
  [ "$recording" -ef "$reference" ] && continue
  n=$((n + 1))
  if last=$(tonalign "$reference" "$recording" "$ERROR_LIMIT" "$GAIN" "$TOLERANCE" "$SKIP" | tail -n 1) &&
    [ "$last" = "Done." ]; then
    echo "ok $n - $recording"
  else
    echo "not ok $n - $recording # $last"
    status=1
  fi
done
exit $status
