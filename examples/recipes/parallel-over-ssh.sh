#!/bin/sh
# The batch over several machines with GNU parallel: each comparison runs on
# one of the ssh logins, with tonalign installed there and the folder at the
# same path on every machine (a shared file system). Lists every recording
# that fails. Try it on this machine alone with the login ":".
# Usage: REFERENCE FOLDER [SSHLOGINS]   (SSHLOGINS: "host1,host2", default ":")
# Criteria from the environment, with the example's values as defaults:
#   ERROR_LIMIT=1 GAIN=-6 TOLERANCE=-40 SKIP=480
# Exits 0 if all passed (or there was none), 1 if any failed.
reference=$1 folder=$2 logins=${3:-:}
: "${ERROR_LIMIT:=1}" "${GAIN:=-6}" "${TOLERANCE:=-40}" "${SKIP:=480}"
# Nothing to do for a folder without recordings.
[ -n "$(find "$folder" -type f -name '*.pcm' ! -samefile "$reference" -print -quit)" ] || exit 0
# parallel quotes each {n} for the remote shell, odd names included.
failures=$(find "$folder" -type f -name '*.pcm' ! -samefile "$reference" -print0 |
  parallel --will-cite -0 --sshlogin "$logins" \
    'tonalign {2} {1} {3} {4} {5} {6} > /dev/null || echo FAILED: {1}' \
    :::: - ::: "$reference" ::: "$ERROR_LIMIT" ::: "$GAIN" ::: "$TOLERANCE" ::: "$SKIP" |
  sort)
[ -z "$failures" ] && exit 0
echo "$failures"
exit 1
