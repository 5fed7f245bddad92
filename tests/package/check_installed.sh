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
for file in include/tonalign/analysis/analysis.h include/tonalign/pcm/sample_stream.h; do
  test -f "$prefix/$file" || { echo "not installed: $file"; exit 1; }
done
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
grep -q '100% tests passed, 0 tests failed out of 2' "$work/commands.log" ||
  { echo "the example's two tests did not both run and pass"; exit 1; }

# The archives hold machine code, not only GCC's link-time intermediate code:
# a program compiled and linked without link-time optimisation links too.
g++ -std=c++20 -fno-lto examples/cpp/summary.cpp $(pkg-config --cflags --libs tonalign) \
  -o "$work/summary-no-lto"
"$work/summary-no-lto" examples/reference.pcm examples/recording.pcm > /dev/null

# The program linked through pkg-config gives the report's verdicts.
"$work/summary" examples/reference.pcm examples/recording.pcm > "$work/pass.txt"
status=0
"$work/summary" examples/reference.pcm examples/glitch.pcm > "$work/fail.txt" || status=$?
[ "$status" = 1 ] || { echo "summary on the glitch gave status $status, not 1"; exit 1; }
grep -q 2001 "$work/fail.txt" || { echo "the glitch's summary names no sample 2001:"; cat "$work/fail.txt"; exit 1; }
head -n 3 "$work/fail.txt"
echo "the installed libraries build and run the C++ example"
