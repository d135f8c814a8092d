#!/bin/sh
# Runs screen_probe in an 80x25 tmux pane and compares the pane's screen and cursor with what
# the console model shows after the probe's output. Exit 77 (skipped) without tmux.
# Usage: screen_test.sh path/to/screen_probe
set -eu

command -v tmux >/dev/null 2>&1 || { echo "tmux not found: skipped"; exit 77; }
probe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

work=$(mktemp -d)
socket="veldrano-screen-test-$$"
cleanup() {
  tmux -L "$socket" kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The started program prints one line at the cursor and, when asked to, makes the terminal 40
# columns wide.
cat > "$work/interpreter.sh" <<SCRIPT
#!/bin/sh
printf 'child got %s %s\n' "\$1" "\$2"
if [ -n "\${NARROW:-}" ]; then tmux -L "$socket" resize-window -x 40 -y 25; fi
SCRIPT
chmod +x "$work/interpreter.sh"
printf 'set -g status off\n' > "$work/tmux.conf"

# wait_for TEST WHAT: waits up to 10 seconds for the shell test TEST to hold.
wait_for() {
  tries=0
  until eval "$1"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
      echo "$case_name: $2 did not happen within 10 seconds"
      exit 1
    fi
    sleep 0.1
  done
}

# run_case NAME NARROW EXPECTED_CURSOR: runs the probe in a fresh session and compares the
# screen with $work/expected and the cursor (0-based line,column) with EXPECTED_CURSOR; then
# presses keys until the probe's key read has taken one, and checks that the terminal's mode
# was given back.
run_case() {
  case_name=$1
  rm -f "$work/status" "$work/stty"
  # The pane's shell stays after the probe so that the screen is left as the probe left it.
  tmux -L "$socket" -f "$work/tmux.conf" new-session -d -x 80 -y 25 -c "$work" \
    "NARROW='$2' COMSPEC='$work/interpreter.sh' '$probe'; s=\$?; stty -a > '$work/stty';
     echo \$s > '$work/status'; sleep 30"
  wait_for 'tmux -L "$socket" capture-pane -p | grep -qx after' "the line \"after\""
  tmux -L "$socket" capture-pane -p > "$work/screen"
  cursor=$(tmux -L "$socket" display-message -p '#{cursor_y},#{cursor_x}')
  if [ -e "$work/status" ]; then
    echo "$1: screen_probe ended without waiting for a key"
    exit 1
  fi
  wait_for '[ -s "$work/status" ] || { tmux -L "$socket" send-keys x; false; }' "the end after a key"
  tmux -L "$socket" kill-server
  status=$(cat "$work/status")
  if [ "$status" != 0 ]; then
    echo "$1: screen_probe ended with status $status"
    exit 1
  fi
  if ! diff "$work/expected" "$work/screen"; then
    echo "$1: the screen differs from the expected one (< expected, > screen)"
    exit 1
  fi
  if [ "$cursor" != "$3" ]; then
    echo "$1: cursor at $cursor (0-based line,column), expected $3"
    exit 1
  fi
  if grep -qwE -- '-icanon|-echo|-isig' "$work/stty"; then
    echo "$1: the terminal's mode was not given back:"
    cat "$work/stty"
    exit 1
  fi
  echo "$1: screen matches"
}

blank_lines() {
  i=0
  while [ "$i" -lt "$1" ]; do
    echo ""
    i=$((i + 1))
  done
}

# Lines 1 to 16 hold Line 15 to Line 30 after the scrolls: the 100 characters wrapped at 80,
# the tab reached column 9, the 30 characters went to a line of their own, the started
# program's line was taken over, and line 24 waits with the cursor.
{
  i=15
  while [ "$i" -le 30 ]; do
    echo "Line $i"
    i=$((i + 1))
  done
  echo "01234567890123456789012345678901234567890123456789012345678901234567890123456789"
  echo "01234567890123456789"
  echo "tab     here"
  echo "------------------------------------------------------------"
  echo "=============================="
  echo "child got /C hello"
  echo "after"
  blank_lines 2
} > "$work/expected"
run_case "80 columns" "" "23,0"

# A started program that leaves the terminal 40 columns wide: the console takes a blank 40x25
# screen and goes on at its top.
{
  echo "after"
  blank_lines 24
} > "$work/expected"
run_case "switched to 40 columns" "yes" "1,0"
