#!/bin/sh
# Checks the floors of the source tree: pcm and output include nothing of
# the project, compare includes only pcm, and only app (the front end) may
# include compare and output. Prints every include that goes upward.
src=${1:?usage: check_layering.sh SRC_DIR}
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
report=$(check pcm; check output; check compare pcm; check app pcm compare output)
if [ -n "$report" ]; then
  echo "$report"
  status=1
fi
exit $status
