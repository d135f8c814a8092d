#!/bin/sh
# Runs veldrano in an 80x25 tmux pane: a normal run shows its announcements at the top of a
# cleared screen and ends without a prompt; a stopped run shows the stop report, an empty line
# and the closing prompt, waits for a key and ends with 255. Exit 77 (skipped) without tmux.
# Usage: run_test.sh path/to/veldrano
set -eu

command -v tmux >/dev/null 2>&1 || { echo "tmux not found: skipped"; exit 77; }
veldrano=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

work=$(mktemp -d)
socket=""
cleanup() {
  [ -z "$socket" ] || tmux -L "$socket" kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
printf 'set -g status off\n' > "$work/tmux.conf"

. "$(dirname "$0")/wait_for.sh"

# start NAME ENVIRONMENT: runs veldrano in a fresh inbound of two tickets in a new session.
start() {
  case_name=$1
  rm -rf "$work/inbound" "$work/status"
  mkdir "$work/inbound"
  printf 'FOO,Area PC-FOO\r\n' > "$work/inbound/veldrano.dat"
  printf 'x\r\nArea PC-DISTR\r\ny\r\nz\r\nFile FOO\r\n' > "$work/inbound/PSNEWS01.TIC"
  printf 'Desc a\r\n' > "$work/inbound/PSA.TIC"
  [ -z "$socket" ] || tmux -L "$socket" kill-server >/dev/null 2>&1 || true
  socket="veldrano-run-test-$$-$case_name"
  tmux -L "$socket" -f "$work/tmux.conf" new-session -d -x 80 -y 25 -c "$work/inbound" \
    "env $2 '$veldrano'; echo \$? > '$work/status'; sleep 30"
}

expect_screen() {
  tmux -L "$socket" capture-pane -p | sed -e 's/ *$//' > "$work/screen"
  if ! diff -u "$work/expected" "$work/screen"; then
    echo "$case_name: the screen differs"
    exit 1
  fi
}

# A normal run.
start normal_run ""
wait_for '[ -s "$work/status" ]' "the end of the run"
printf '%s\n' '>-----> Processing PSA.TIC <----->  as PCPSA.TIC <------<' \
  '>-----> Processing PSNEWS01.TIC <----->  as PCNEWS01.TIC <------<' > "$work/expected"
for _ in $(seq 23); do echo; done >> "$work/expected"
expect_screen
[ "$(cat "$work/status")" = 0 ] || { echo "normal_run: exit status $(cat "$work/status")"; exit 1; }
[ -f "$work/inbound/PCNEWS01.TIC" ] || { echo "normal_run: no PCNEWS01.TIC"; exit 1; }

# A stop before the recovery point is armed: the report, an empty line, the prompt, a key.
start stopped_run "COMSPEC=$work/no-such-interpreter"
wait_for 'tmux -L "$socket" capture-pane -p | grep -q "Hit any key"' "the closing prompt"
sleep 0.3
[ ! -e "$work/status" ] || { echo "stopped_run: ended without waiting for a key"; exit 1; }
# The report is longer than the 80 columns and wraps; -J joins the wrapped line.
tmux -L "$socket" capture-pane -p -J | sed -e 's/ *$//' | head -4 > "$work/screen"
printf '%s\n' '' 'Illegal function call in line No line number in module VELDRANO at address' \
  '' 'Hit any key to return to system' > "$work/expected"
sed -i -e 's/ at address [0-9A-F]\{4\}:[0-9A-F]\{4\}$/ at address/' "$work/screen"
if ! diff -u "$work/expected" "$work/screen"; then
  echo "stopped_run: the screen differs"
  exit 1
fi
wait_for '[ -s "$work/status" ] || { tmux -L "$socket" send-keys x; false; }' "the end after a key"
[ "$(cat "$work/status")" = 255 ] || { echo "stopped_run: exit status $(cat "$work/status")"; exit 1; }
[ -f "$work/inbound/PSNEWS01.TIC" ] || { echo "stopped_run: the ticket went"; exit 1; }
echo "run_test: all cases passed"
