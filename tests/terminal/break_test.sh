#!/bin/sh
# Break requests on a real terminal, in an 80x25 tmux pane: "*Break*" stands at the start of
# the line after the last announcement and the closing prompt on the line after it, by the
# display's own rules (with the text area full, on lines 24 and 25); no ^C and no key typed
# during the run reaches the terminal; after the key the shell's prompt follows on the next line and the
# terminal's mode is the one the run found. Exit 77 (skipped) without tmux.
# Usage: break_test.sh path/to/veldrano
set -eu

veldrano=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
socket_name=veldrano-break-test
. "$(dirname "$0")/pane.sh"

# The pane with every announcement line replaced by "announcement".
expect_screen_of_announcements() {
  pane_screen | sed -e 's/^>-----> Processing PS[0-9]\{4\}\.TIC <----->  as PCPS[0-9]\{4\}\.TIC <------<$/announcement/' \
    > "$work/screen"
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

# break_after_scroll NAME HOW: a run of 10000 tickets (enough that a fast disk does not end it
# first) is asked to break once its text area has scrolled: by typing keys and Ctrl+C, or by the
# signal HOW.
rm -rf "$work/inbound"
mkdir "$work/inbound"
awk 'BEGIN { for (i = 0; i < 10000; i++) printf "Desc %d\r\nArea PC-DISTR\r\n", i }' \
  > "$work/tickets"
(cd "$work/inbound" && split -l 2 -a 4 -d --additional-suffix=.TIC "$work/tickets" PS)
cp -r "$work/inbound" "$work/inbound.fresh"
break_after_scroll() {
  rm -rf "$work/inbound"
  cp -r "$work/inbound.fresh" "$work/inbound"
  rm -f "$work/output"
  run_in_pane "$1" 80 25 : "$(veldrano_run "" "")"
  tmux -L "$socket" pipe-pane -o "cat >> '$work/output'"
  wait_for 'pane_screen | sed -n 1p | grep -v PS0000 | grep -q Processing' "a scroll"
  if [ "$2" = keys ]; then
    tmux -L "$socket" send-keys abc C-c
  else
    kill -s "$2" "$(cat "$work/pid")"
  fi
  wait_for 'pane_screen | grep -q "^Hit any key" || [ -e "$work/status" ]' "the closing prompt"
  [ ! -e "$work/status" ] || { echo "$case_name: the run ended before the break"; exit 1; }
  { for _ in $(seq 23); do echo announcement; done
    echo "*Break*"
    echo "Hit any key to return to system"; } > "$work/expected"
  expect_screen_of_announcements
  press_key_at_prompt
  expect_end 0
  { for _ in $(seq 22); do echo announcement; done
    echo "*Break*"
    echo "Hit any key to return to system"
    echo "status=0"; } > "$work/expected"
  expect_screen_of_announcements
  # The keys went in before the Ctrl+C that stopped the run: an echo would be in the output by
  # the time the shell's prompt is.
  wait_for 'grep -q "status=0" "$work/output"' "the output of the pane"
  if grep -q -e abc -e '\^C' "$work/output"; then
    echo "$case_name: typed keys were shown"
    exit 1
  fi
  echo "$case_name: passed"
}

break_after_scroll keys_and_ctrl_c keys
break_after_scroll sigterm TERM
break_after_scroll sighup HUP

echo "break_test: all cases passed"
