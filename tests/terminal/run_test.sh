#!/bin/sh
# Runs veldrano in tmux panes. A normal run clears the whole terminal, whatever it showed, and
# draws the screen in its top-left corner (80x25, 80x43, 80x50 by the terminal's size; 40
# columns on a narrower terminal, as many lines as a terminal of fewer than 25 rows has). A
# stopped run shows the stop report, an empty line and the closing prompt, waits for a key, and
# leaves the cursor on the line after it, where the shell's prompt follows; with standard input
# redirected there is no prompt. The screen looks the same whichever terminal type TERM names;
# on a terminal that cannot address its cursor (TERM=dumb, unset or unknown), whose
# description's sequences cannot take the parameters the program gives, or that is too small
# for a screen (fewer than 40 columns or 2 rows) nothing is drawn: the bytes are those of a run
# with standard output redirected, the closing prompt stays. Every run gives the terminal's mode
# back as it found it. Exit 77 (skipped) without tmux.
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

# announcements WIDTH COUNT: the announcements of tickets PS01.TIC to COUNT on a screen WIDTH
# columns wide, where the fit rule puts the last part of each on a line of its own.
announcements() {
  i=1
  while [ "$i" -le "$2" ]; do
    name=PS$(printf %02d "$i").TIC
    if [ "$1" = 80 ]; then
      echo ">-----> Processing $name <----->  as PC$name <------<"
    else
      printf '%s\n' ">-----> Processing $name" " <----->  as PC$name <------<"
    fi
    i=$((i + 1))
  done
}

# normal_run COLUMNS ROWS WIDTH HEIGHT [TERM=TYPE]: 60 tickets on a terminal full of '#'; the
# screen is WIDTH x HEIGHT, so its text area holds the last lines of the announcements and the
# line where the shell's prompt follows.
normal_run() {
  make_inbound 60
  i=0
  while [ "$i" -lt "$2" ]; do
    printf "%${1}s\n" "" | tr ' ' '#'
    i=$((i + 1))
  done > "$work/junk"
  term=${5:-}
  run_in_pane "normal_run_$1x$2${term:+_${term#TERM=}}" "$1" "$2" "cat '$work/junk'" \
    "$(veldrano_run "$term" "")"
  expect_end 0
  { announcements "$3" 60; echo "status=0"; } | tail -n "$(($4 - 1))" > "$work/lines"
  padded_to "$2" "$work/lines" > "$work/expected"
  expect_screen
  echo "$case_name: passed"
}

normal_run 80 25 80 25
normal_run 80 43 80 43
normal_run 80 50 80 50
normal_run 120 40 80 25
normal_run 80 24 80 24
normal_run 80 20 80 20
normal_run 60 24 40 24
for type in xterm tmux-256color linux; do
  normal_run 80 25 80 25 "TERM=$type"
done

# An inbound of 30 tickets whose last is read-only: its conversion fails after the
# announcements have scrolled, and the walk of the listing that follows stops the run at the
# first ticket, which has gone.
make_stopping_inbound() {
  make_inbound 30
  chmod a-w "$work/inbound/PS30.TIC"
}

# stopped_after_scroll COLUMNS ROWS WIDTH REPORT...: that stop on a WIDTH-column screen as high
# as the terminal allows, with its report as the screen shows it. The closing prompt stands on
# the bottom line with the cursor after it; after the key the whole screen scrolls and the
# shell's prompt follows on the bottom line.
stopped_after_scroll() {
  columns=$1
  rows=$2
  width=$3
  shift 3
  make_stopping_inbound
  run_in_pane "stopped_after_scroll_${columns}x$rows" "$columns" "$rows" : "$(veldrano_run "" "")"
  { announcements "$width" 30; printf '%s\n' "" "$@" "" "Hit any key to return to system"; } \
    > "$work/lines"
  wait_for_key_read
  tail -n "$rows" "$work/lines" > "$work/expected"
  expect_screen
  expect_cursor "$((rows - 1)),31"
  press_key_at_prompt
  expect_end 255
  echo "status=255" >> "$work/lines"
  tail -n "$rows" "$work/lines" > "$work/expected"
  expect_screen
  expect_cursor "$((rows - 1)),10"
  echo "$case_name: passed"
}

for size in "80 25" "80 24" "80 20" "80 2"; do
  # shellcheck disable=SC2086 # the size is two words
  stopped_after_scroll $size 80 \
    "File not found in line No line number in module VELDRANO at address XXXX:XXXX"
done
for size in "40 25" "60 24"; do
  # shellcheck disable=SC2086
  stopped_after_scroll $size 40 "File not found in line No line number in" \
    " module VELDRANO at address XXXX:XXXX"
done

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

# run_in_plain_pane NAME COLUMNS ROWS ENVIRONMENT: runs veldrano in a pane of that size whose
# first line says "before", with ENVIRONMENT and the terminal's output not turned from LF into
# CR LF; $work/output collects every byte the run writes, and the shell's "status=N" after it.
run_in_plain_pane() {
  rm -f "$work/go" "$work/output"
  run_in_pane "$1" "$2" "$3" \
    "echo before; stty -onlcr; until [ -e '$work/go' ]; do sleep 0.1; done" \
    "$(veldrano_run "$4" "")"
  # On a pane of one row the line has gone into the history.
  wait_for 'tmux -L "$socket" capture-pane -p -S -1 | grep -qx before' "the line \"before\""
  tmux -L "$socket" pipe-pane -o "cat > '$work/output'"
  touch "$work/go"
}

expect_no_escape_sequence() {
  wait_for 'grep -q "status=" "$work/output"' "the output of the pane"
  if grep -q "$(printf '\033')" "$work/output"; then
    echo "$case_name: escape sequences were written"
    exit 1
  fi
}

# plain_run NAME ENVIRONMENT: three tickets; the bytes are those of the same run into a file,
# and the screen keeps what it showed before.
plain_run() {
  make_inbound 3
  cp -r "$work/inbound" "$work/redirected"
  (cd "$work/redirected" && "$veldrano" > "$work/redirected.out")
  rm -rf "$work/redirected"
  run_in_plain_pane "plain_run_$1" 80 25 "$2"
  expect_end 0
  expect_no_escape_sequence
  printf 'status=0' >> "$work/redirected.out"
  if ! cmp "$work/redirected.out" "$work/output"; then
    echo "$case_name: the bytes differ from those of a redirected run"
    exit 1
  fi
  {
    echo before
    for i in 01 02 03; do echo ">-----> Processing PS$i.TIC <----->  as PCPS$i.TIC <------<"; done
    echo "status=0"
  } > "$work/lines"
  padded_to 25 "$work/lines" > "$work/expected"
  expect_screen
  echo "$case_name: passed"
}

plain_run dumb TERM=dumb
plain_run term_unset "-u TERM"
plain_run term_unknown TERM=no-such-terminal

# Descriptions whose sequences cannot take the parameters the program gives them (a string
# where a line or column goes, a parameter for a sequence sent as it is): the bytes of a
# redirected run, never a crash.
if command -v tic >/dev/null 2>&1; then
  cat > "$work/crafted.ti" <<'EOF'
vt-base|usable crafted terminal,
	bel=^G, clear=\E[H\E[2J, cr=\r, csr=\E[%i%p1%d;%p2%dr, cud1=\n,
	cup=\E[%i%p1%d;%p2%dH, ind=\n, dl1=\E[M, il1=\E[L,
vt-cup-s|cursor move taking strings,
	cup=\E[%p1%s;%p2%sH, use=vt-base,
vt-csr-s|scroll region taking a string,
	csr=\E[%p1%s;%p2%dr, use=vt-base,
vt-dl1-s|line out taking a string,
	csr@, dl1=\E[%p1%sM, use=vt-base,
vt-clear-p1|clear taking a parameter,
	clear=\E[%p1%dJ, use=vt-base,
EOF
  tic -o "$work/terminfo" "$work/crafted.ti"
  for type in vt-cup-s vt-csr-s vt-dl1-s vt-clear-p1; do
    plain_run "crafted_$type" "TERMINFO=$work/terminfo TERM=$type"
  done
else
  echo "tic not found: the crafted descriptions are skipped"
fi

# A stop on such a terminal: the report and the closing prompt, which waits for a key.
make_inbound 2
run_in_plain_pane plain_stopped_run 80 25 "TERM=dumb COMSPEC=$work/no-such-interpreter"
press_key_at_prompt
expect_end 255
expect_no_escape_sequence
printf '%s\n' before "" \
  "Illegal function call in line No line number in module VELDRANO at address XXXX:" "XXXX" \
  "" "Hit any key to return to system" "status=255" > "$work/lines"
padded_to 25 "$work/lines" > "$work/expected"
expect_screen
echo "$case_name: passed"

# plain_stop_after_scroll COLUMNS ROWS: on a terminal too small for a screen, the stop after a
# scroll: the bytes are those of the same run into a file and the closing prompt, which stands
# on the bottom line with the cursor after it until the key, then the line end that the shell's
# prompt follows.
plain_stop_after_scroll() {
  make_stopping_inbound
  cp -r "$work/inbound" "$work/redirected"
  (cd "$work/redirected" && "$veldrano" > "$work/redirected.out") || [ $? = 255 ]
  rm -rf "$work/redirected"
  run_in_plain_pane "plain_stop_after_scroll_$1x$2" "$1" "$2" ""
  wait_for_key_read
  if [ "$(pane_screen | tail -n 1)" != "Hit any key to return to system" ]; then
    echo "$case_name: the closing prompt is not on the bottom line"
    exit 1
  fi
  expect_cursor "$(($2 - 1)),31"
  tmux -L "$socket" send-keys x
  expect_end 255
  expect_no_escape_sequence
  printf '\r\nHit any key to return to system\r\nstatus=255' >> "$work/redirected.out"
  if ! cmp "$work/redirected.out" "$work/output"; then
    echo "$case_name: the bytes differ from those of a redirected run and the prompt"
    exit 1
  fi
  echo "$case_name: passed"
}

plain_stop_after_scroll 39 25
plain_stop_after_scroll 80 1

echo "run_test: all cases passed"
