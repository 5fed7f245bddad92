#!/bin/sh
# Checks the floors of the source tree: pcm and output include nothing of
# the project, compare includes only pcm, run (the run every front end
# drives) only compare and pcm, and only app, tonalign's front end, may
# include output. The companions and the fuzz targets sit on the run, never
# on tonalign's front end. Prints every include that goes upward.
src=${1:?usage: check_layering.sh SRC_DIR [PROJECT_DIR]}
project=${2:-}
status=0
# check FOLDER ALLOWED_FOLDER...
check() {
  folder=$1
  shift
  allowed="$folder $*"
  for file in "$src/$folder"/*; do
    grep -n '^#include "' "$file" | while IFS= read -r line; do
      target=$(printf '%s\n' "$line" | sed 's/^[0-9]*:#include "\([^/"]*\)\/.*/\1/')
      case " $allowed " in
        *" $target "*) ;;
        *) echo "$file:$line: $folder may not include $target" ;;
      esac
    done
  done
}
report=$(check pcm; check output; check compare pcm; check run pcm compare
  check app pcm compare run output)
if [ -n "$project" ]; then
  report="$report$(grep -rn '^#include "app/' "$project/tools" "$project/tests/fuzz" |
    sed 's/$/: only tonalign itself may include its front end/')"
fi
if [ -n "$report" ]; then
  echo "$report"
  status=1
fi
exit $status
