#!/bin/sh
# Runs veldrano in tmux panes. A normal run clears the whole terminal, whatever it showed, and
# draws the screen in its top-left corner (80x25, 80x43, 80x50 by the terminal's size). A
# stopped run shows the stop report, an empty line and the closing prompt, waits for a key, and
# leaves the cursor on the line after it, where the shell's prompt follows; with standard input
# redirected there is no prompt. Every run gives the terminal's mode back as it found it.
# Exit 77 (skipped) without tmux.
# Usage: run_test.sh path/to/veldrano
set -eu

veldrano=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
socket_name=veldrano-run-test
. "$(dirname "$0")/pane.sh"

# An inbound of COUNT tickets PS01.TIC, PS02.TIC, ...
make_inbound() {
  rm -rf "$work/inbound"
  mkdir "$work/inbound"
  printf 'FOO,Area PC-FOO\r\n' > "$work/inbound/veldrano.dat"
  i=1
  while [ "$i" -le "$1" ]; do
    printf 'Desc a\r\n' > "$work/inbound/PS$(printf %02d "$i").TIC"
    i=$((i + 1))
  done
}

# normal_run COLUMNS ROWS HEIGHT: 60 tickets on a terminal full of '#'; the screen is HEIGHT
# lines high, so its text area holds the last HEIGHT-2 announcements and the line where the
# shell's prompt follows.
normal_run() {
  make_inbound 60
  i=0
  while [ "$i" -lt "$2" ]; do
    printf "%${1}s\n" "" | tr ' ' '#'
    i=$((i + 1))
  done > "$work/junk"
  run_in_pane "normal_run_$1x$2" "$1" "$2" "cat '$work/junk'" "$(veldrano_run "" "")"
  expect_end 0
  i=$((63 - $3))
  while [ "$i" -le 60 ]; do
    printf '>-----> Processing PS%02d.TIC <----->  as PCPS%02d.TIC <------<\n' "$i" "$i"
    i=$((i + 1))
  done > "$work/lines"
  echo "status=0" >> "$work/lines"
  padded_to "$2" "$work/lines" > "$work/expected"
  expect_screen
  echo "$case_name: passed"
}

normal_run 80 25 25
normal_run 80 43 43
normal_run 80 50 50
normal_run 120 40 25

# stopped_run COLUMNS REPORT...: a stop before the recovery point is armed (the listing
# program cannot be started), with its report as the terminal shows it.
stopped_run() {
  columns=$1
  shift
  make_inbound 2
  run_in_pane "stopped_run_${columns}x25" "$columns" 25 : \
    "$(veldrano_run "COMSPEC=$work/no-such-interpreter" "")"
  press_key_at_prompt
  expect_end 255
  printf '%s\n' "" "$@" "" "Hit any key to return to system" "status=255" > "$work/lines"
  padded_to 25 "$work/lines" > "$work/expected"
  expect_screen
  [ -f "$work/inbound/PS01.TIC" ] || { echo "$case_name: the ticket went"; exit 1; }
  echo "$case_name: passed"
}

stopped_run 80 "Illegal function call in line No line number in module VELDRANO at address XXXX:" \
  "XXXX"
stopped_run 40 "Illegal function call in line No line nu" \
  "mber in module VELDRANO at address XXXX:" "XXXX"

# The same stop with standard input redirected: no prompt, and nothing is read.
make_inbound 2
run_in_pane stopped_run_input_redirected 80 25 : \
  "$(veldrano_run "COMSPEC=$work/no-such-interpreter" "< /dev/null")"
expect_end 255
printf '%s\n' "" \
  "Illegal function call in line No line number in module VELDRANO at address XXXX:" "XXXX" \
  "status=255" > "$work/lines"
padded_to 25 "$work/lines" > "$work/expected"
expect_screen
echo "$case_name: passed"

echo "run_test: all cases passed"
