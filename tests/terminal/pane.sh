# Sourced by the tests that run veldrano in a tmux pane. Needs $veldrano (the program) and
# $socket_name; makes $work and removes it, and the tmux server, at the exit.
#
# run_in_pane NAME COLUMNS ROWS BEFORE RUN: starts a pane of that size in $work/inbound whose
# shell runs BEFORE, saves the terminal's mode, runs RUN (veldrano, writing its process id to
# $work/pid), then writes "status=N" where the cursor is, as the shell's prompt would,
# and keeps the pane open. The pane's shell catches SIGINT, so a Ctrl+C reaches the program
# alone.

command -v tmux >/dev/null 2>&1 || { echo "tmux not found: skipped"; exit 77; }

work=$(mktemp -d)
socket=""
cleanup() {
  [ -z "$socket" ] || tmux -L "$socket" kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
printf 'set -g status off\n' > "$work/tmux.conf"
mkdir "$work/inbound"

. "$(dirname "$0")/wait_for.sh"

run_in_pane() {
  case_name=$1
  rm -f "$work/status" "$work/pid" "$work/stty.before" "$work/stty.after"
  [ -z "$socket" ] || tmux -L "$socket" kill-server >/dev/null 2>&1 || true
  socket="$socket_name-$$-$case_name"
  tmux -L "$socket" -f "$work/tmux.conf" new-session -d -x "$2" -y "$3" -c "$work/inbound" \
    "trap : INT; $4; stty -a > '$work/stty.before'
     $5; s=\$?; stty -a > '$work/stty.after'; printf 'status=%s' \$s; echo \$s > '$work/status'
     sleep 30"
}

# The command that runs veldrano in the pane, with ARGUMENTS such as an environment or a
# redirection.
veldrano_run() {
  echo "env $1 sh -c 'echo \$\$ > $work/pid; exec \"$veldrano\"' $2"
}

pane_screen() {
  tmux -L "$socket" capture-pane -p | sed -e 's/ *$//'
}

# Compares the pane with $work/expected, the stop report's address masked as XXXX:XXXX also
# where the line breaks after its first or second group.
expect_screen() {
  pane_screen | sed -e 's/[0-9A-F]\{4\}:$/XXXX:/' -e 's/^[0-9A-F]\{4\}$/XXXX/' \
    -e 's/ at address [0-9A-F]\{4\}:[0-9A-F]\{4\}$/ at address XXXX:XXXX/' \
    -e 's/ at address [0-9A-F]\{4\}$/ at address XXXX/' -e 's/^:[0-9A-F]\{4\}$/:XXXX/' \
    > "$work/screen"
  if ! diff -u "$work/expected" "$work/screen"; then
    echo "$case_name: the screen differs (- expected, + pane)"
    exit 1
  fi
}

# Compares the cursor (0-based line,column) with the expected one.
expect_cursor() {
  cursor=$(tmux -L "$socket" display-message -p '#{cursor_y},#{cursor_x}')
  [ "$cursor" = "$1" ] || {
    echo "$case_name: cursor at $cursor (0-based line,column), expected $1"
    exit 1
  }
}

# Waits for the closing prompt's key read (the prompt shown, then the terminal out of canonical
# mode).
wait_for_key_read() {
  tty=$(tmux -L "$socket" display-message -p '#{pane_tty}')
  wait_for 'pane_screen | grep -q "^Hit any key" && stty -F "$tty" -a | grep -q -- -icanon' \
    "the closing prompt's key read"
}

# Waits for the closing prompt's key read and presses one key.
press_key_at_prompt() {
  wait_for_key_read
  tmux -L "$socket" send-keys x
}

# Waits for the end; checks the exit status and that the terminal's mode is the one the program
# found, to the letter.
expect_end() {
  wait_for '[ -s "$work/status" ]' "the end of the run"
  [ "$(cat "$work/status")" = "$1" ] || {
    echo "$case_name: exit status $(cat "$work/status"), expected $1"
    exit 1
  }
  if ! diff -u "$work/stty.before" "$work/stty.after"; then
    echo "$case_name: the terminal's mode was not given back (- before, + after)"
    exit 1
  fi
}

# The lines of a file, then empty lines up to ROWS lines in all.
padded_to() {
  cat "$2"
  i=$(wc -l < "$2")
  while [ "$i" -lt "$1" ]; do
    echo
    i=$((i + 1))
  done
}
