#!/bin/sh
# Checks the floors of the source tree: each floor of src/ includes only
# itself and the floors below it (the table below, which src/CMakeLists.txt
# links the same way), and only src/audio includes <sndfile.h>. With the
# project's folder it also checks the users of the libraries: the programs
# include library headers and their own folder's, the Python module, the
# tests, the benchmarks, the tools and the examples include library headers only (no
# program's code; programs/shared is the programs' own), and only tonalign itself includes its front end, app.
# The public headers (include/tonalign) include only each other, by
# <tonalign/...>: never a floor's header, which is not installed.
# Prints every include that breaks a rule.
src=${1:?usage: check_layering.sh SRC_DIR [PROJECT_DIR]}
project=${2:-}
floors="pcm compare run output app common batch audio tone analysis writers watch soak jack api"

# includes FILE: "LINE:FIRST_FOLDER" for each quoted include, "LINE:" for one
# without a folder.
includes() {
  grep -n '^#include "' "$1" | sed 's/^\([0-9]*\):#include "\([^"]*\)".*/\1:\2/' |
    while IFS=: read -r no name; do
      case $name in
        */*) echo "$no:${name%%/*}:$name" ;;
        *) echo "$no::$name" ;;
      esac
    done
}

# check FLOOR ALLOWED_FLOOR...
check() {
  floor=$1
  shift
  allowed="$floor $*"
  [ -d "$src/$floor" ] || { echo "$src/$floor: no such floor"; return; }
  for file in "$src/$floor"/*.h "$src/$floor"/*.cpp; do
    [ -f "$file" ] || continue
    includes "$file" | while IFS=: read -r no target name; do
      case " $allowed " in
        *" $target "*) ;;
        *) echo "$file:$no: $floor may not include \"$name\"" ;;
      esac
    done
  done
}

# users FILE...: library headers, or a header beside the file when LOCAL=1.
users() {
  for file in "$@"; do
    [ -f "$file" ] || continue
    includes "$file" | while IFS=: read -r no target name; do
      if [ -z "$target" ]; then
        [ "${LOCAL:-0}" = 1 ] && [ -f "$(dirname "$file")/$name" ] && continue
        echo "$file:$no: may include library headers only, not \"$name\""
        continue
      fi
      # What the programs do alike (their signal handling) is theirs alone.
      if [ "$target" = shared ]; then
        case $file in
          "$project"/programs/*) continue ;;
        esac
      fi
      case " $floors " in
        *" $target "*) ;;
        *) echo "$file:$no: may include library headers only, not \"$name\"" ;;
      esac
      if [ "$target" = app ]; then
        case $file in
          "$project"/programs/tonalign/* | "$project"/tests/*_test.cpp) ;;
          *) echo "$file:$no: only tonalign itself may include its front end" ;;
        esac
      fi
    done
  done
}

report=$(
  check pcm
  check compare pcm
  check run pcm compare
  check output
  check app pcm compare run output
  check common
  check batch
  check audio pcm
  check tone pcm audio
  check analysis pcm compare run audio tone
  check writers pcm compare run audio tone analysis common
  check watch pcm audio tone
  check soak pcm compare run audio tone analysis writers common watch
  check jack pcm audio tone watch common soak
  # The public interface's implementation, over what a harness needs.
  check api pcm compare run audio tone analysis writers common watch
  for floor in "$src"/*/; do
    floor=$(basename "$floor")
    case " $floors " in
      *" $floor "*) ;;
      *) echo "$src/$floor: a floor this check does not know" ;;
    esac
  done
  grep -rn --include='*.h' --include='*.cpp' '^#include <sndfile.h>' "$src" |
    grep -v "^$src/audio/" | sed 's/$/: only src\/audio includes libsndfile/'
  if [ -n "$project" ]; then
    for file in "$project"/include/tonalign/*.h; do
      grep -n '^#include "' "$file" | sed "s|^|$file:|; s|\$|: a public header includes only <tonalign/...> and the standard library|"
    done
    LOCAL=1 users $(find "$project/programs" -name '*.cpp' -o -name '*.h')
    LOCAL=1 users $(find "$project/tests" "$project/bench" "$project/tools" "$project/examples" -name '*.cpp' -o -name '*.h')
    users "$project/python/module.cpp"
    grep -rn --include='*.h' --include='*.cpp' '^#include <sndfile.h>' "$project/programs" \
      "$project/python" "$project/tests" "$project/bench" "$project/tools" "$project/examples" |
      sed 's/$/: only src\/audio includes libsndfile/'
  fi
)
if [ -n "$report" ]; then
  echo "$report"
  exit 1
fi
echo "every include keeps to its floor"
