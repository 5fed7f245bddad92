#!/usr/bin/env bash
# A FIFO, a pipe, /dev/stdin and a process substitution can be opened once
# and read once: every program must read them as it reads a plain file.
# Each case is first run by tonalign on plain files; then each program gets
# the reference, then the input, delivered each way, and must give the same
# status, tonalign the same output (but for the two lines naming the files),
# tonalign-report the same error positions and a JUnit <failure> exactly when
# it fails. tonegen must write to a pipe and into a FIFO what it writes to a
# file. The runs go in parallel, so a program that hangs costs one timeout in
# all rather than one per run.
# Usage: run_pipes.sh BIN_DIR (holding tonalign, tonegen and tonalign-report)
set -u
bin=$(cd "$1" && pwd) || exit 1
export PATH=$bin:$PATH
work=$(mktemp -d)
started=()
stop_runs() {  # on interruption: each run, its program and its writer
  local pid
  for pid in "${started[@]}"; do
    pkill -P "$pid"
    kill "$pid"
  done 2> /dev/null
  exit 2
}
trap 'rm -rf "$work"' EXIT
trap stop_runs INT TERM HUP
cd "$work" || exit 1

# The tonegen options of each file; the reference outlasts every recording.
tone="--frequency 1000 --rate 48000 --amplitude -6"
recording="--samples 9000 $tone --gain -6 --lead 480"
declare -A gen=(
  [reference]="--samples 9600 $tone"
  [silence]="--samples 9600 $tone --dropout 0:9600"
  [recording]="$recording"
  [glitch]="$recording --glitch 3010"
  [glitches]="$recording --glitch 3010 --glitch 4010 --glitch 5010"
  [dropout]="$recording --dropout 3000:48"
)
for name in "${!gen[@]}"; do
  # shellcheck disable=SC2086  # the options are words
  tonegen ${gen[$name]} -o "$name.pcm" || exit 1
done

# Each case's status under tonalign on plain files, checked too, so that a
# case cannot drift away from what it is here for.
cases=(
  # name              status reference input     ErrorLimit Gain Tolerance SkipSamples
  "pass               0      reference recording 1 -6 -40 480"
  "error_limit        1      reference glitch    1 -6 -40 480"
  "several_errors     0      reference glitches  5 -6 -40 480"
  "fails_at_limit_5   1      reference dropout   5 -6 -40 480"
  "skip_past_the_end  1      reference recording 1 -6 -40 20000"
  "identical          1      reference reference 1 0 -40 0"
  "no_rising_crossing 1      silence   recording 1 -6 -40 480"
)

# feed KEY HOW SOURCE COMMAND...: runs COMMAND with its argument @ replaced
# by SOURCE delivered HOW: file, fifo (fed by cat), stdin (a pipe from cat),
# procsub, or tonegen writing it afresh to a pipe (gen-stdin) or with -o into
# a FIFO (gen-fifo).
feed() {
  local key=$1 how=$2 source=$3 i=0
  shift 3
  local cmd=("$@")
  while [ "${cmd[i]}" != @ ]; do i=$((i + 1)); done
  local head=("${cmd[@]:0:i}") tail=("${cmd[@]:i+1}")
  # shellcheck disable=SC2086  # the options are words
  case $how in
    file) timeout 20 "${head[@]}" "$source.pcm" "${tail[@]}" ;;
    procsub) timeout 20 "${head[@]}" <(cat "$source.pcm") "${tail[@]}" ;;
    stdin)
      # shellcheck disable=SC2002  # a pipe: "< file" would give a plain file
      cat "$source.pcm" | timeout 20 "${head[@]}" /dev/stdin "${tail[@]}"
      return "${PIPESTATUS[1]}"
      ;;
    gen-stdin)
      timeout 20 tonegen ${gen[$source]} | timeout 20 "${head[@]}" /dev/stdin "${tail[@]}"
      return "${PIPESTATUS[1]}"
      ;;
    fifo | gen-fifo)
      mkfifo "$key.fifo" || return 99
      if [ "$how" = fifo ]; then
        cat "$source.pcm" > "$key.fifo" &
      else
        timeout 20 tonegen ${gen[$source]} -o "$key.fifo" &
      fi
      local writer=$! status
      timeout 20 "${head[@]}" "$key.fifo" "${tail[@]}"
      status=$?
      # A writer whose reader never opened the FIFO blocks for ever.
      kill "$writer" 2> /dev/null
      wait "$writer" 2> /dev/null
      return "$status"
      ;;
  esac
}

# start KEY HOW SIDE COMMAND...: in the background, COMMAND on the current
# case ($ref, $in, $args) with the reference (SIDE ref) or the input (in)
# delivered HOW; its output, standard error and status go to KEY.*.
keys=()
start() {
  local key=$1 how=$2 side=$3 source
  shift 3
  keys+=("$key")
  if [ "$side" = in ]; then
    source=$in
    set -- "$@" "$ref.pcm" @ "${args[@]}"
  else
    source=$ref
    set -- "$@" @ "$in.pcm" "${args[@]}"
  fi
  {
    feed "$key" "$how" "$source" "$@" > "$key.out" 2> "$key.err"
    echo $? > "$key.status"
  } &
  started+=($!)
}

for row in "${cases[@]}"; do
  read -r name status ref in args <<< "$row"
  read -ra args <<< "$args"
  echo "$status" > "$name.expected"
  start "$name.base" file - tonalign
  start "$name.tonalign-report.file" file - tonalign-report --junit "$name.tonalign-report.file.xml"
  for side in ref in; do
    for how in fifo stdin procsub gen-stdin gen-fifo; do
      start "$name.tonalign.$how.$side" "$how" "$side" tonalign
    done
    for how in fifo stdin procsub; do
      key=$name.tonalign-report.$how.$side
      start "$key" "$how" "$side" tonalign-report --junit "$key.xml"
    done
  done
done
wait

named_lines() { grep -v -e '^Reference file : ' -e '^Input file     : ' "$1"; }
tonalign_positions() { sed -n 's/^Error: SampleNo #\([0-9]*\)\..*/\1/p' "$1" | xargs; }
report_positions() { sed -n "s/^tonalign's error lines at://p" "$1" | xargs; }

passed=0 failed=0
for key in "${keys[@]}"; do
  IFS=. read -r name program how side <<< "$key"
  base=$name.base
  # The runs on plain files are held to the table, every other to them.
  want=$(cat "$base.status") got=$(cat "$key.status")
  [ "$key" = "$base" ] && program=tonalign want=$(cat "$name.expected")
  problems=()
  if [ "$got" != "$want" ]; then
    said=$(grep -m1 -e '^PASS' -e '^FAIL' -e '^Error:' -e '^Error limit (' -e '^Reached EOF' \
      "$key.out")
    [ "$got" = 124 ] && said="timed out after 20 s"
    problems+=("status $got, expected $want (${said:-said nothing})")
  fi
  if [ "$program" = tonalign ]; then
    first=$(diff <(named_lines "$base.out") <(named_lines "$key.out") | grep -m1 '^[<>]')
    [ -z "$first" ] || problems+=("output differs from that on files: $first")
  else
    expected=$(tonalign_positions "$base.out") reported=$(report_positions "$key.out")
    [ "$reported" = "$expected" ] ||
      problems+=("error lines at '$reported', tonalign's at '$expected'")
    failure=0
    grep -q '<failure' "$key.xml" 2> /dev/null && failure=1
    [ "$failure" = "$want" ] || problems+=("JUnit <failure> $failure, expected $want")
  fi
  if [ ${#problems[@]} = 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    case $side in
      ref) what="the reference by $how" ;;
      in) what="the input by $how" ;;
      *) what="plain files" ;;
    esac
    line="FAIL $name: $program, $what: ${problems[0]}"
    for problem in "${problems[@]:1}"; do line+="; $problem"; done
    echo "$line"
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
