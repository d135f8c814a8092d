# Sourced by the terminal tests. wait_for TEST WHAT: waits up to 10 seconds for the shell test
# TEST to hold; otherwise says that WHAT did not happen in case $case_name, shows the pane of
# tmux server $socket, and exits 1.
wait_for() {
  tries=0
  until eval "$1"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
      echo "$case_name: $2 did not happen within 10 seconds"
      tmux -L "$socket" capture-pane -p || true
      exit 1
    fi
    sleep 0.1
  done
}
