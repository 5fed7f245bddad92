#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and uses the installed copy
# as a harness in C++ would: docs/cpp.md's lines build and run examples/cpp
# through find_package(Tonalign), and compile examples/cpp/summary.cpp
# through pkg-config's tonalign. Nothing is fetched.
# Usage: check_installed.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "${1:?usage: check_installed.sh BUILD_DIR SOURCE_DIR}" && pwd)
source=$(cd "${2:?usage: check_installed.sh BUILD_DIR SOURCE_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
for file in include/tonalign/tonalign.h include/tonalign/criteria.h; do
  test -f "$prefix/$file" || { echo "not installed: $file"; exit 1; }
done
# Only the public headers are installed, and one library with its SONAME.
stray=$(find "$prefix/include" -name '*.h' ! -path "$prefix/include/tonalign/*")
[ -z "$stray" ] && [ -z "$(find "$prefix/include/tonalign" -mindepth 1 -type d ! -name detail)" ] ||
  { echo "headers beyond include/tonalign/*.h installed:"; find "$prefix/include"; exit 1; }
lib=$(find "$prefix" -name 'libtonalign.so.*.*.*')
[ -n "$lib" ] || { echo "no libtonalign.so installed"; exit 1; }
objdump -p "$lib" | grep -q 'SONAME *libtonalign\.so\.0\.1$' || { echo "no SONAME libtonalign.so.0.1"; exit 1; }
[ -z "$(find "$prefix" -name '*.a')" ] || { echo "archives installed"; exit 1; }
config=$(find "$prefix" -name TonalignConfig.cmake)
pc=$(find "$prefix" -name tonalign.pc)
[ -n "$config" ] && [ -n "$pc" ] || { echo "no TonalignConfig.cmake or tonalign.pc in $prefix"; exit 1; }

# docs/cpp.md's lines, run from the checkout with the prefix and the build
# folders moved into the temporary one; the README shows its pkg-config line.
commands=$(sed -n 's/^    \(cmake -S examples\/cpp .*\)/\1/p; s/^    \(cmake --build build-example.*\)/\1/p
  s/^    \(g++ .*pkg-config .*\)/\1/p' "$source/docs/cpp.md")
[ "$(printf '%s\n' "$commands" | wc -l)" = 3 ] || {
  echo "docs/cpp.md does not show the three lines that build the C++ example:"
  printf '%s\n' "$commands"
  exit 1
}
grep -qxF "    $(printf '%s\n' "$commands" | grep '^g++ ')" "$source/README.md" || {
  echo "the README does not show docs/cpp.md's pkg-config line"
  exit 1
}
commands=$(printf '%s\n' "$commands" |
  sed "s#/usr/local#$prefix#g; s#build-example#$work/build-example#g; s#-o summary#-o $work/summary#")
printf '%s\n' "$commands"
export PKG_CONFIG_PATH=$(dirname "$pc")
cd "$source"
bash -e -c "$commands" > "$work/commands.log" 2>&1 || { tail -n 40 "$work/commands.log"; exit 1; }
grep -E 'tests passed|Test +#' "$work/commands.log"
grep -q '100% tests passed, 0 tests failed out of 5' "$work/commands.log" ||
  { echo "the example's five tests did not all run and pass"; exit 1; }
# A harness's own link reads no link-time intermediate code: it prints nothing.
if grep -q 'note:' "$work/commands.log"; then
  echo "the example's build printed notes:"; grep 'note:' "$work/commands.log"; exit 1
fi

# The library exports the public interface alone: no floor's function.
if nm -DC --defined-only "$lib" | grep -q 'tonalign::report::'; then
  echo "libtonalign exports the floors' functions:"; nm -DC --defined-only "$lib" | grep 'tonalign::report::' | head
  exit 1
fi

# The program linked through pkg-config gives the report's verdicts.
export LD_LIBRARY_PATH=$(dirname "$lib")
"$work/summary" examples/reference.pcm examples/recording.pcm > "$work/pass.txt"
status=0
"$work/summary" examples/reference.pcm examples/glitch.pcm > "$work/fail.txt" || status=$?
[ "$status" = 1 ] || { echo "summary on the glitch gave status $status, not 1"; exit 1; }
status=0
"$work/summary" examples/reference.pcm examples/missing.pcm 2> "$work/error.txt" || status=$?
[ "$status" = 2 ] || { echo "summary on a missing file gave status $status, not 2"; exit 1; }
grep -q 2001 "$work/fail.txt" || { echo "the glitch's summary names no sample 2001:"; cat "$work/fail.txt"; exit 1; }
head -n 3 "$work/fail.txt"
echo "the installed libraries build and run the C++ example"
