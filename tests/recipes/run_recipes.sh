#!/usr/bin/env bash
# Runs the harness recipes (examples/recipes/) on recordings made with
# tonegen, and checks that docs/recipes.md shows each recipe as it stands.
# Usage: run_recipes.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1 source=$2
recipes=$source/examples/recipes
export PATH=$bin:$PATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*"; exit 1; }

tone=(--frequency 1000 --rate 48000 --amplitude -3)
make_recordings() {  # FOLDER NAME... (names containing "bad" get glitches)
  local folder=$1
  shift
  mkdir -p "$folder"
  for name in "$@"; do
    local glitch=()
    case $name in *bad*) glitch=(--glitch 3000) ;; esac
    tonegen --samples 9400 "${tone[@]}" --gain -6 --lead 480 "${glitch[@]}" -o "$folder/$name.pcm"
  done
}
tonegen --samples 9600 "${tone[@]}" -o reference.pcm

# The folder a batch recipe is run on must come out unchanged: no logs in it.
snapshot() { find "$1" -exec stat -c '%n %s %Y' {} + | sort; }

# row RECIPE FOLDER REFERENCE EXPECTED_STATUS EXPECTED_OUTPUT [ENV=VALUE...]
row() {
  local recipe=$1 folder=$2 reference=$3 status=$4 expected=$5
  shift 5
  local before out got
  before=$(snapshot "$folder")
  out=$(env "$@" "$recipes/$recipe" "$reference" "$folder" 2> /dev/null) && got=0 || got=$?
  [ "$got" = "$status" ] || fail "$recipe on $folder $*: status $got, expected $status; said: $out"
  [[ $out == $expected ]] || fail "$recipe on $folder $*: said: $out"
  [ "$(snapshot "$folder")" = "$before" ] || fail "$recipe wrote into $folder"
}

odd=$(printf 'odd \xff name')
make_recordings good a-ok b-ok
make_recordings mixed a-ok b-bad c-ok d-bad
make_recordings "with spaces" "a ok" "b bad" "$odd-ok"
make_recordings with-reference a-ok b-ok
cp reference.pcm with-reference/reference.pcm
mkdir empty

echo "== stop-at-first-failure.sh"
r=stop-at-first-failure.sh
row $r good reference.pcm 0 "all 2 recordings passed (logs in *)"
row $r mixed reference.pcm 1 "FAILED: mixed/b-bad.pcm: Error limit (1) reached. Exiting"
row $r empty reference.pcm 2 ""
row $r "with spaces" reference.pcm 1 "FAILED: with spaces/b bad.pcm: Error limit (1) reached. Exiting"
row $r with-reference with-reference/reference.pcm 0 "all 2 recordings passed*"
row $r mixed reference.pcm 0 "all 4 recordings passed*" ERROR_LIMIT=2
row $r mixed reference.pcm 0 "all 4 recordings passed*" TOLERANCE=10
out=$("$recipes/$r" reference.pcm mixed "$work/logs") || true
[ -f "$work/logs/a-ok.pcm.log" ] && [ ! -e "$work/logs/c-ok.pcm.log" ] ||
  fail "$r: logs not in the given folder, or it went on after the first failure"

echo "== list-all-failures.sh"
r=list-all-failures.sh
row $r good reference.pcm 0 ""
row $r mixed reference.pcm 1 "$(printf 'FAILED: mixed/b-bad.pcm\nFAILED: mixed/d-bad.pcm')"
row $r empty reference.pcm 0 ""
row $r "with spaces" reference.pcm 1 "FAILED: with spaces/b bad.pcm"
row $r with-reference with-reference/reference.pcm 0 ""
row $r mixed reference.pcm 0 "" ERROR_LIMIT=2

echo "== tap-batch.sh"
r=tap-batch.sh
row $r mixed reference.pcm 1 "$(printf '1..4\nok 1 - mixed/a-ok.pcm\nnot ok 2 - mixed/b-bad.pcm # Error limit (1) reached. Exiting\nok 3 - mixed/c-ok.pcm\nnot ok 4 - mixed/d-bad.pcm # Error limit (1) reached. Exiting')"
row $r empty reference.pcm 0 "1..0"
row $r "with spaces" reference.pcm 1 "1..3*not ok 2 - with spaces/b bad.pcm*ok 3 - with spaces/$odd-ok.pcm"
row $r with-reference with-reference/reference.pcm 0 "$(printf '1..2\nok 1 - with-reference/a-ok.pcm\nok 2 - with-reference/b-ok.pcm')"
row $r mixed reference.pcm 0 "1..4*" ERROR_LIMIT=2

echo "== parallel-over-ssh.sh (on this machine alone, login :)"
r=parallel-over-ssh.sh
if command -v parallel > /dev/null; then
  row $r mixed reference.pcm 1 "$(printf 'FAILED: mixed/b-bad.pcm\nFAILED: mixed/d-bad.pcm')"
  row $r empty reference.pcm 0 ""
  row $r "with spaces" reference.pcm 1 "FAILED: with spaces/b bad.pcm"
  row $r with-reference with-reference/reference.pcm 0 ""
  row $r mixed reference.pcm 0 "" ERROR_LIMIT=2
else
  echo "GNU parallel not found; $r not run"
fi

echo "== verdict.py"
if command -v python3 > /dev/null; then
  out=$(python3 "$recipes/verdict.py" reference.pcm good/a-ok.pcm) || fail "verdict.py on a good one: $out"
  [[ $out == *"'passed': True, 'samples': 9880, 'errors': []"* ]] || fail "verdict.py said: $out"
  if out=$(python3 "$recipes/verdict.py" reference.pcm mixed/b-bad.pcm); then fail "verdict.py passed a bad one"; fi
  [[ $out == *"'passed': False, 'samples': None, 'errors': [3001]"* ]] || fail "verdict.py said: $out"
else
  echo "python3 not found; verdict.py not run"
fi

echo "== ctest/CMakeLists.txt"
cmake -S "$recipes/ctest" -B ctest-build -DRECORDINGS="$source/examples" > /dev/null
ctest --test-dir ctest-build --output-on-failure || fail "the CTest recipe"

echo "== docs/recipes.md shows each recipe as it stands"
readme=$(cat "$source/docs/recipes.md")
for recipe in stop-at-first-failure.sh list-all-failures.sh tap-batch.sh parallel-over-ssh.sh \
  verdict.py ctest/CMakeLists.txt; do
  body=$(cat "$recipes/$recipe")
  [[ $readme == *"$body"* ]] || fail "docs/recipes.md does not show examples/recipes/$recipe as it stands"
done
echo "all recipes work"
