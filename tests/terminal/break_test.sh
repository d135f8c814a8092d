#!/bin/sh
# Break requests on a real terminal, in tmux panes: "*Break*" stands at the start of the line
# after the last announcement and the closing prompt on the line after it, by the display's own
# rules (with the text area full, on the screen's last two lines, also where the terminal has
# fewer than 25 rows); no ^C and no key typed during the run reaches the terminal; after the key
# the shell's prompt follows on the next line and the terminal's mode is the one the run found.
# Exit 77 (skipped) without tmux.
# Usage: break_test.sh path/to/veldrano
set -eu

veldrano=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
socket_name=veldrano-break-test
. "$(dirname "$0")/pane.sh"

# The pane with every line of an announcement replaced by "announcement": a whole one, or on a
# 40-column screen either of its two parts.
expect_screen_of_announcements() {
  pane_screen | sed -e 's/^>-----> Processing PS[0-9]\{4\}\.TIC <----->  as PCPS[0-9]\{4\}\.TIC <------<$/announcement/' \
    -e 's/^>-----> Processing PS[0-9]\{4\}\.TIC$/announcement/' \
    -e 's/^ <----->  as PCPS[0-9]\{4\}\.TIC <------<$/announcement/' > "$work/screen"
  if ! diff -u "$work/expected" "$work/screen"; then
    echo "$case_name: the screen differs (- expected, + pane)"
    exit 1
  fi
}

# A break request before anything has scrolled: the listing program prints three lines, then
# the run is asked to break (as Ctrl+C would) before its first announcement.
cat > "$work/interpreter.sh" <<'SCRIPT'
#!/bin/sh
printf 'listing %s\n' 1 2 3
printf 'PS0001.TIC\r\n' > TICINFO.DAT
kill -INT "$PPID"
SCRIPT
chmod +x "$work/interpreter.sh"
printf 'Desc a\r\n' > "$work/inbound/PS0001.TIC"
run_in_pane break_before_scroll 80 25 : "$(veldrano_run "COMSPEC=$work/interpreter.sh" "")"
press_key_at_prompt
expect_end 0
printf '%s\n' "listing 1" "listing 2" "listing 3" "*Break*" "Hit any key to return to system" \
  "status=0" > "$work/lines"
padded_to 25 "$work/lines" > "$work/expected"
expect_screen_of_announcements
[ -f "$work/inbound/PS0001.TIC" ] || { echo "$case_name: the ticket went"; exit 1; }
echo "$case_name: passed"

# break_after_scroll NAME HOW COLUMNS ROWS: a run of 10000 tickets (enough that a fast disk does
# not end it first) in a pane of that size is asked to break once its text area has scrolled: by
# typing keys and Ctrl+C, or by the signal HOW.
rm -rf "$work/inbound"
mkdir "$work/inbound"
awk 'BEGIN { for (i = 0; i < 10000; i++) printf "Desc %d\r\nArea PC-DISTR\r\n", i }' \
  > "$work/tickets"
(cd "$work/inbound" && split -l 2 -a 4 -d --additional-suffix=.TIC "$work/tickets" PS)
cp -r "$work/inbound" "$work/inbound.fresh"

# Starts the run of the fresh inbound in a pane of COLUMNS x ROWS, collecting its output.
start_long_run() {
  rm -rf "$work/inbound"
  cp -r "$work/inbound.fresh" "$work/inbound"
  rm -f "$work/output"
  run_in_pane "$1" "$2" "$3" : "$(veldrano_run "" "")"
  tmux -L "$socket" pipe-pane -o "cat >> '$work/output'"
}

break_after_scroll() {
  rows=$4
  start_long_run "$1" "$3" "$rows"
  wait_for 'pane_screen | sed -n 1p | grep -v PS0000 | grep -q Processing' "a scroll"
  if [ "$2" = keys ]; then
    tmux -L "$socket" send-keys abc C-c
  else
    kill -s "$2" "$(cat "$work/pid")"
  fi
  wait_for 'pane_screen | grep -q "^Hit any key" || [ -e "$work/status" ]' "the closing prompt"
  [ ! -e "$work/status" ] || { echo "$case_name: the run ended before the break"; exit 1; }
  { for _ in $(seq $((rows - 2))); do echo announcement; done
    echo "*Break*"
    echo "Hit any key to return to system"; } > "$work/expected"
  expect_screen_of_announcements
  press_key_at_prompt
  expect_end 0
  { for _ in $(seq $((rows - 3))); do echo announcement; done
    echo "*Break*"
    echo "Hit any key to return to system"
    echo "status=0"; } > "$work/expected"
  expect_screen_of_announcements
  expect_cursor "$((rows - 1)),8"
  # The keys went in before the Ctrl+C that stopped the run: an echo would be in the output by
  # the time the shell's prompt is.
  wait_for 'grep -q "status=0" "$work/output"' "the output of the pane"
  if grep -q -e abc -e '\^C' "$work/output"; then
    echo "$case_name: typed keys were shown"
    exit 1
  fi
  echo "$case_name: passed"
}

break_after_scroll keys_and_ctrl_c keys 80 25
break_after_scroll sigterm TERM 80 25
break_after_scroll sighup HUP 80 25
break_after_scroll sigterm_80x24 TERM 80 24
break_after_scroll sigterm_80x20 TERM 80 20
break_after_scroll sigterm_60x24 TERM 60 24

# plain_break_after_scroll COLUMNS ROWS: the same break on a terminal too small for a screen,
# which gets the bytes of the redirected route: the closing prompt stands on the bottom line with
# the cursor after it, "*Break*" above it where there is room; the shell's prompt follows.
plain_break_after_scroll() {
  start_long_run "plain_break_after_scroll_$1x$2" "$1" "$2"
  wait_for 'grep -q PS0030 "$work/output"' "a scroll"
  kill -s TERM "$(cat "$work/pid")"
  wait_for_key_read
  { echo "*Break*"; echo "Hit any key to return to system"; } | tail -n "$2" > "$work/expected"
  pane_screen | tail -n "$2" | tail -n 2 > "$work/screen"
  if ! diff -u "$work/expected" "$work/screen"; then
    echo "$case_name: the pane's last lines differ (- expected, + pane)"
    exit 1
  fi
  expect_cursor "$(($2 - 1)),31"
  tmux -L "$socket" send-keys x
  expect_end 0
  [ "$(pane_screen | tail -n 1)" = "status=0" ] || {
    echo "$case_name: the shell's prompt is not on the bottom line"
    exit 1
  }
  if grep -q "$(printf '\033')" "$work/output"; then
    echo "$case_name: escape sequences were written"
    exit 1
  fi
  echo "$case_name: passed"
}

plain_break_after_scroll 39 25
plain_break_after_scroll 80 1

echo "break_test: all cases passed"
