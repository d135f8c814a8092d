#!/usr/bin/env bash
# Two binkd mailers on 127.0.0.1: a hub delivers file+ticket pairs to a node whose after-session
# hook runs veldrano in the inbound, with the lines of the README's "Using it with binkd" (its
# recipe binkd.cfg, the paths moved into a scratch folder). First one
# session, then two at once (the hub and a second sender). Every ticket must end converted byte
# for byte under the name the rules give, none lost, none converted twice, nothing else left.
# Exit 77 (skipped) when binkd is not installed (Debian: apt-get install binkd).
# Usage: delivery_test.sh path/to/veldrano
set -euo pipefail
export LC_ALL=C

binkd=$(command -v binkd || true)
[ -n "$binkd" ] || [ ! -x /usr/sbin/binkd ] || binkd=/usr/sbin/binkd
[ -n "$binkd" ] || { echo "binkd not found (apt-get install binkd): skipped"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
mapping=$here/../../examples/inbound/veldrano.dat
readme=$here/../../README.md

work=$(mktemp -d)
# binkd takes the paths unquoted into its config and the hook's shell line.
case $work in
  *[!A-Za-z0-9/._-]*) echo "temporary directory $work: unusable characters"; exit 1 ;;
esac
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work"/log/node.log "$work"/log/node.out "$work"/log/node.err; do
    [ -f "$f" ] && { echo "--- last lines of ${f##*/}"; tail -n 25 "$f"; }
  done
  exit 1
}

# wait_until SECONDS WHAT COMMAND...: polls COMMAND every 0.1 s until it succeeds.
wait_until() {
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what did not happen within the deadline"
    sleep 0.1
  done
}

mkdir -p "$work"/{bin,log,start,hub/outb,hub/inb,hub/files,hub2/outb,hub2/inb,hub2/files}
mkdir -p "$work"/{node/inb,node/outb,sent,want}
cp "$1" "$work/bin/veldrano"
veldrano=$work/bin/veldrano
inbound=$work/node/inb
cp "$mapping" "$inbound/veldrano.dat"

# The node's lines of binkd.cfg, as the README gives them, with this test's paths. A build that
# does not know --set-aside yet runs without it.
recipe=$(awk '$0 == "<!-- recipe: binkd.cfg -->" { armed = 1; next }
  armed && /^```/ { if (inside) exit; inside = 1; next }
  inside { print }' "$readme" |
  sed -e "s#/usr/bin/veldrano#$veldrano#g" -e "s#/var/spool/ftn/veldrano-dupes.db#$work/dupes.db#g" \
    -e "s#/var/spool/ftn/inb#$inbound#g" \
    -e "s#/var/log/binkd/#$work/log/#g")
grep -q '^exec ' <<<"$recipe" || fail "the README has no binkd.cfg recipe with an exec line"
mkdir -p "$work/probe"
if ! "$veldrano" -C "$work/probe" --set-aside "$work/probe/bad" </dev/null >/dev/null 2>&1; then
  echo "SKIPPED: this build refuses --set-aside; the hook runs without it"
  recipe=$(sed 's/ --set-aside [^ "]*//' <<<"$recipe")
fi

common_config() {  # NAME ADDRESS: the lines every mailer here shares
  cat <<EOF
domain fidonet $work/$1/outb 2
address $2@fidonet
sysname "$1"
sysop "Sysop of $1"
location "Test"
nodeinfo 115200,TCP,BINKP
log $work/log/$1.log
loglevel 4
conlog 0
rescan-delay 1
call-delay 1
EOF
}

# start_daemon NAME: starts binkd on a free 127.0.0.1 port with $work/NAME.cfg plus its listen
# line; sets port. A port taken meanwhile makes binkd end at once: another is tried.
listening_or_gone() {  # NAME PID
  grep -q "listen on 127.0.0.1:$port" "$work/log/$1.log" 2>/dev/null || ! kill -0 "$2" 2>/dev/null
}
start_daemon() {
  local name=$1 pid
  for _ in $(seq 10); do
    port=$((20000 + RANDOM % 10000))
    { cat "$work/$name.cfg"; echo "listen 127.0.0.1:$port"; } >"$work/$name/binkd.cfg"
    (cd "$work/start" && exec env -u COMSPEC "$binkd" "$work/$name/binkd.cfg") \
      </dev/null >>"$work/log/$name.out" 2>>"$work/log/$name.err" &
    pid=$!
    wait_until 10 "$name listening" listening_or_gone "$name" "$pid"
    if kill -0 "$pid" 2>/dev/null; then
      pids+=("$pid")
      return
    fi
    wait "$pid" || true
  done
  fail "$name found no free port"
}

# The node: the recipe's lines. The hubs never get a call from it ("-": no address to call).
{
  common_config node 2:5000/2
  cat <<EOF
node 2:5000/1@fidonet - secret
node 2:5000/3@fidonet - secret
EOF
  printf '%s\n' "$recipe"
} >"$work/node.cfg"
start_daemon node
node_port=$port

# The senders: 8 KB/s, so that a session lasts long enough for the other to begin.
for sender in hub:2:5000/1 hub2:2:5000/3; do
  {
    common_config "${sender%%:*}" "${sender#*:}"
    echo "inbound $work/${sender%%:*}/inb"
    echo "inbound-nonsecure $work/${sender%%:*}/inb"
    echo "limit-rate all 8k *"
    echo "node 2:5000/2@fidonet 127.0.0.1:$node_port secret"
  } >"$work/${sender%%:*}.cfg"
done
cp "$work/hub2.cfg" "$work/hub2/binkd.cfg"
start_daemon hub

# ticket SENDER PHASE NAME FILE DESC RELEASE AREA: SENDER's ticket NAME for the file FILE (sent
# as well, 512 random bytes); RELEASE is a line the run drops ("" for none), AREA the area line
# the converted copy must have. Kept as sent/PHASE/NAME and sent/PHASE/NAME.converted.
ticket() {
  local sender=$1 phase=$2 name=$3 file=$4 desc=$5 release=$6 area=$7 body rest
  mkdir -p "$work/sent/$phase"
  head -c 512 /dev/urandom >"$work/$sender/files/$file"
  cp "$work/$sender/files/$file" "$work/sent/$phase/$file"
  body=$(printf '%s\r\n' "Origin 2:5000/1" "From 2:5000/1" "File ${file^^}" "Desc $desc")
  rest=$(printf '%s\r\n' "Size 512" "Crc 0BADF00D" \
    "Path 2:5000/1 1766400000 Thu Dec 17 12:00:00 2026 UTC" "Seenby 2:5000/1" \
    "Seenby 2:5000/2" "Pw SECRET")
  body=${body%$'\r'} rest=${rest%$'\r'}
  {
    printf 'Created by HubTIC 1.0\r\nArea PC-DISTR\r\n%s\r\n' "$body"
    [ -z "$release" ] || printf '%s\r\n' "$release"
    printf '%s\r\n' "$rest"
  } >"$work/$sender/files/$name"
  cp "$work/$sender/files/$name" "$work/sent/$phase/$name"
  printf 'Created by HubTIC 1.0\r\n%s\r\n%s\r\n%s\r\n' "$area" "$body" "$rest" \
    >"$work/sent/$phase/$name.converted"
  printf '^%s\n^%s\n' "$work/$sender/files/$file" "$work/$sender/files/$name" \
    >>"$work/$sender/flow"
}

# tickets SENDER PHASE FIRST LAST: one of six kinds for each number, by number: a keyword in the
# File line, in the Desc line, none (put back), two in one line (the first record wins), none
# (put back), one in lower case. Names of the odd kinds are sent in lower case.
tickets() {
  local sender=$1 phase=$2 n i
  for i in $(seq "$3" "$4"); do
    n=$(printf '%02d' "$i")
    case $((i % 6)) in
      0) ticket "$sender" "$phase" "PSNODE$n.TIC" "nodelist.z$n" "Weekly list, day $n" \
           "Release 2026-12-17" "Area PC-NODELIST" ;;
      1) ticket "$sender" "$phase" "psavir$n.tic" "scan26$n.zip" "Antivir signatures" \
           "RELEASED 1995-01-01" "Area PC-ANTIVIRUS" ;;
      2) ticket "$sender" "$phase" "PSGAME$n.TIC" "games$n.zip" "Old games, part $n" "" \
           "Area PC-DISTR" ;;
      3) ticket "$sender" "$phase" "psarch$n.tic" "news$n.arj" "Packed archive" "release" \
           "Area PC-ARCHIVERS, packers" ;;
      4) ticket "$sender" "$phase" "PSUTIL$n.TIC" "tools$n.zip" "Disk tools $n" "Release" \
           "Area PC-DISTR" ;;
      5) ticket "$sender" "$phase" "psdaly$n.tic" "daily$n.txt" "Todays news digest" "" \
           "Area PC-NEWS" ;;
    esac
  done
}

# send SENDER: hands the sender's queue to binkd in one step (a flow file binkd never sees half
# written), for the node 2:5000/2.
send() {
  mv "$work/$1/flow" "$work/$1/outb/13880002.clo"
}

node_log_since() { tail -n +$(($1 + 1)) "$work/log/node.log"; }  # LINE: the node's log after it
hooks_run() { [ "$(grep -c -E '\] rc=[0-9]+$' "$work/log/node.log")" -ge "$1" ]; }
hub_sent() { [ ! -e "$work/$1/outb/13880002.clo" ] && [ -z "$(ls -A "$work/$1/files")" ]; }

# expect PHASE: the end state of what PHASE sent, under the names binkd gave the files (its log
# says "sent -> path"; a name already in the inbound gets a new one): a put-back ticket stays
# under its name, a rewritten one as PC and the last ten characters of it, other files as sent.
expect() {
  local phase=$1 sent received output
  while read -r sent received; do
    received=${received##*/}
    [ -e "$work/sent/$phase/$sent" ] || continue
    if [ ! -e "$work/sent/$phase/$sent.converted" ]; then
      cp "$work/sent/$phase/$sent" "$work/want/$received"
    elif [ "$(sed -n '2p' "$work/sent/$phase/$sent.converted")" = $'Area PC-DISTR\r' ]; then
      cp "$work/sent/$phase/$sent.converted" "$work/want/$received"
      echo "$received" >>"$work/put_back"
    else
      output=$received
      [ ${#output} -le 10 ] || output=${output: -10}
      cp "$work/sent/$phase/$sent.converted" "$work/want/PC$output"
      echo "$received" >>"$work/kept"
    fi
    echo "$sent" >>"$work/sent/$phase/arrived"
  done < <(node_log_since "$2" | sed -n -E 's/^.*\[[0-9]+\] ([^ ]+) -> ([^ ]+)$/\1 \2/p')
  for sent in "$work/sent/$phase"/*; do
    sent=${sent##*/}
    case $sent in *.converted | arrived) continue ;; esac
    grep -q -x -F "$sent" "$work/sent/$phase/arrived" || fail "$sent was sent but never arrived"
  done
}

# check WHEN: the inbound holds exactly what was expected, byte for byte; the log tells each
# rewritten ticket once, each put-back one at least once, nothing else; the hook (--quiet) wrote
# no line to binkd's output; every hook ended with 0.
check() {
  local name count missing extra strangers
  rmdir "$inbound/bad" 2>/dev/null || true  # the set-aside folder, when it is empty
  (cd "$inbound" && ls -A | grep -v -x -e veldrano.dat -e TICINFO.DAT -e .veldrano.lock) >"$work/have"
  missing=$(cd "$work/want" && ls -A | comm -13 "$work/have" - | tr '\n' ' ')
  extra=$(cd "$work/want" && ls -A | comm -23 "$work/have" - | tr '\n' ' ')
  [ -z "$missing$extra" ] ||
    fail "$1: missing from the inbound: ${missing:-none}; not expected: ${extra:-none}"
  for name in $(cd "$work/want" && ls -A); do
    cmp -s "$inbound/$name" "$work/want/$name" || fail "$1: $name is not as expected"
  done
  cmp -s "$inbound/veldrano.dat" "$mapping" || fail "$1: veldrano.dat changed"
  for name in $(cat "$work/kept" "$work/put_back"); do
    count=$(grep -c -E " (ticket|unchanged): $name " "$work/log/veldrano.log" || true)
    if grep -q -x -F "$name" "$work/kept"; then
      [ "$count" = 1 ] || fail "$1: $name logged $count times, not once"
    else
      [ "$count" -ge 1 ] || fail "$1: $name never logged"
    fi
    grep -q -w -F "$name" "$work/log/veldrano.log" ||
      fail "$1: the log does not name $name"
  done
  ! grep -q -F ">-----> Processing" "$work/log/node.out" || fail "$1: the quiet hook wrote lines"
  strangers=$(sed -n -E 's/^.* (ticket|unchanged): ([^ ]*) .*/\2/p' "$work/log/veldrano.log" | sort -u |
    comm -23 - <(sort -u "$work/kept" "$work/put_back") | tr '\n' ' ')
  [ -z "$strangers" ] || fail "$1: converted but never delivered: $strangers"
  ! grep -E '\] rc=[0-9]+$' "$work/log/node.log" | grep -v -q -E '\] rc=0$' ||
    fail "$1: a hook did not end with 0: $(grep -E '\] rc=[1-9]' "$work/log/node.log")"
}

touch "$work/kept" "$work/put_back"

# One session: 24 tickets of the six kinds, a ticket that is not a PS one, a name of three.
tickets hub one 1 24
ticket hub one PSA.TIC short.zip "Short name, antivir inside" "" "Area PC-ANTIVIRUS"
ticket hub one psb.tic shortb.zip "Short name" "" "Area PC-DISTR"
printf 'Area OTHER\r\nFile OTHER.ZIP\r\n' >"$work/hub/files/TK123456.TIC"
cp "$work/hub/files/TK123456.TIC" "$work/sent/one/"
printf '^%s\n' "$work/hub/files/TK123456.TIC" >>"$work/hub/flow"
mark=$(wc -l <"$work/log/node.log")
send hub
wait_until 40 "the first session and its hook" hooks_run 1
wait_until 10 "the hub's queue to empty" hub_sent hub
expect one "$mark"
check "after one session"

# Two sessions at once: the hub again, and a second sender that begins while the hub's session
# is under way. Each resends a put-back name the inbound holds, with new contents.
tickets hub two 25 36
ticket hub two PSGAME02.TIC games02b.zip "Old games, second edition" "" "Area PC-DISTR"
tickets hub2 two 37 48
ticket hub2 two psutil04.tic tools04b.zip "Disk tools, fixed" "release 2" "Area PC-DISTR"
mark=$(wc -l <"$work/log/node.log")
send hub
hub_calling() { node_log_since "$mark" | grep -q 'addr: 2:5000/1@'; }
wait_until 30 "the hub's second session" hub_calling
send hub2
(cd "$work/start" && exec env -u COMSPEC "$binkd" -p -P 2:5000/2 "$work/hub2/binkd.cfg") \
  </dev/null >>"$work/log/hub2.out" 2>>"$work/log/hub2.err" &
pids+=("$!")
wait_until 40 "both sessions and their hooks" hooks_run 3
wait_until 10 "the hub's queue to empty" hub_sent hub
wait_until 10 "the second sender's queue to empty" hub_sent hub2
[ "$(node_log_since "$mark" | grep -E 'incoming session with|done \(from' | head -n 2 |
  grep -c 'incoming session')" = 2 ] || fail "the two sessions did not overlap"
expect two "$mark"
check "after two sessions at once"
stop_all
echo "delivery_test: $(wc -l <"$work/kept") tickets rewritten," \
  "$(wc -l <"$work/put_back") put back, all as expected"
