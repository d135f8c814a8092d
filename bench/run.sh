#!/usr/bin/env bash
# Whole-run benchmark: times veldrano and the floors of bench/floor.c (the file work of a run
# and nothing else: the plain floor without any flush, the durable floor flushing each copy and
# the directory, the safe floor doing veldrano's safe steps without its logic, and the limit,
# the durable floor as fast as the machine allows) on copies of one generated inbound, in turn,
# and prints the medians, the ratios to each floor, the time per ticket, veldrano's peak
# resident memory and the mount options of the file system the runs are on. With --busy,
# another process holds gigabytes of unwritten data meanwhile, and veldrano is timed beside
# itself with its flushes made free (under eatmydata) and the durable floors. With
# --loop-image, the runs are on a fresh ext4 file system with a journal and without discard.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: bench/run.sh [--no-sync | --busy [--busy-seconds S]] [--tickets N] [--extra-files N]
                    [--lower] [--worst [--long-keywords]] [--runs R] [--seed S]
                    [--stdout-file | --tty] [--veldrano PROGRAM] [--env NAME=VALUE]
                    [--loop-image SIZE] [--tmpfile]
  --no-sync          run everything under eatmydata, so that fsync costs nothing; times
                     veldrano, the plain and the safe floor (without its flushes)
  --busy             while the runs are timed, a writer keeps at least 2 GiB of its data
                     unwritten on this file system; times veldrano, veldrano under eatmydata
                     (its flushes free), the durable and the safe floor and the limit
  --busy-seconds S   the writer stops after S seconds at the latest (default 1800)
  --tickets N        tickets in the inbound (default 10000, with --worst 50, with
                     --long-keywords 5, with --busy 60)
  --extra-files N    N other files of a few bytes beside the tickets (F0000001.ZIP ...)
  --lower            name the tickets ps000001.tic instead of PS000001.TIC
  --worst            400-line tickets and 400 mapping keywords that never occur in them
  --long-keywords    with --worst: lines of 32,766 bytes and keywords of 32,004 bytes that
                     share a head of 32,000, which every start column of the lines begins
  --runs R           timed runs of each program (default 5, with --busy 3)
  --seed S           seed of the workload (default 1)
  --stdout-file      veldrano's output goes to a file instead of /dev/null
  --tty              veldrano's output goes to a terminal (a pseudo-terminal under script)
  --veldrano PROGRAM time PROGRAM instead of building build-bench/veldrano
  --env NAME=VALUE   run veldrano with this environment entry (may be given again)
  --loop-image SIZE  run on an ext4 file system with a journal and without discard, made in
                     an image file of SIZE bytes (suffix K, M, G or T) and mounted on a loop
                     device for this call; needs root and a loop device, else exits with 77
  --tmpfile          also time the safe floor (and with fsync the limit) with drafts that
                     have no name (O_TMPFILE), linked under their PC names at the commit
The last line printed is a "result name=value ..." line for other scripts.
EOF
}

self=$(realpath "$0")
root=$(dirname "$(dirname "$self")")

# Inner step, run in the scratch directory with the output already in place: times one run of
# PROGRAM [ARGUMENTS] and writes "seconds peak-kib user-seconds system-seconds exit-status" to
# RESULT.
if [[ ${1:-} == --measure ]]; then
  result=$2 status=0
  shift 2
  start=$EPOCHREALTIME
  /usr/bin/time -f "%M %U %S" -o "$result.rss" "$@" || status=$?
  end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }') $(tail -1 "$result.rss") $status" >"$result"
  exit 0
fi

original_args=("$@")
no_sync=false tickets= lower=false worst=false long_keywords=false runs= seed=1 output=null
veldrano= veldrano_env=()
busy=false busy_seconds=1800 extra_files=0 loop_image= tmpfile=false
while [[ $# -gt 0 ]]; do
  case $1 in
    --no-sync) no_sync=true ;;
    --busy) busy=true ;;
    --busy-seconds) busy_seconds=$2; shift ;;
    --tickets) tickets=$2; shift ;;
    --extra-files) extra_files=$2; shift ;;
    --lower) lower=true ;;
    --worst) worst=true ;;
    --long-keywords) long_keywords=true ;;
    --runs) runs=$2; shift ;;
    --seed) seed=$2; shift ;;
    --stdout-file) output=file ;;
    --tty) output=tty ;;
    --veldrano) veldrano=$(realpath "$2"); shift ;;
    --env) veldrano_env+=("$2"); shift ;;
    --loop-image) loop_image=$2; shift ;;
    --tmpfile) tmpfile=true ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
# A busy call writes gigabytes to the disk per veldrano run (its syncfs writes out the writer's
# data, which the writer makes good): its defaults are small.
if $busy; then
  tickets=${tickets:-60} runs=${runs:-3}
fi
if $long_keywords && ! $worst; then
  echo "run.sh: --long-keywords goes with --worst" >&2
  exit 2
fi
# A long worst-case ticket is 13 MB.
[[ -n $tickets ]] || { $long_keywords && tickets=5; }
[[ -n $tickets ]] || { $worst && tickets=50 || tickets=10000; }
runs=${runs:-5}
for number in "$tickets" "$extra_files" "$runs" "$busy_seconds"; do
  [[ $number =~ ^[0-9]+$ ]] || { usage >&2; exit 2; }
done
[[ -z $loop_image || $loop_image =~ ^[0-9]+[KMGT]?$ ]] || { usage >&2; exit 2; }
if $busy && $no_sync; then
  echo "run.sh: --busy times veldrano with and without eatmydata itself; drop --no-sync" >&2
  exit 2
fi

need() {  # command, Debian package
  command -v "$1" >/dev/null || { echo "run.sh: needs $1 (Debian: apt-get install $2)" >&2; exit 2; }
}
need python3 python3
need /usr/bin/time time
[[ $output != tty ]] || need script bsdutils
! $busy || need eatmydata eatmydata
if $no_sync && [[ ${LD_PRELOAD:-} != *libeatmydata* ]]; then
  need eatmydata eatmydata
  exec eatmydata bash "$self" "${original_args[@]}"
fi

scratch=$root/build/bench
mkdir -p "$scratch"
exec 9>"$scratch/lock"
flock -n 9 || { echo "run.sh: another run.sh is using $scratch" >&2; exit 1; }
cd "$root"

targets=(floor)
[[ -n $veldrano ]] || targets+=(veldrano)
if ! { cmake --preset bench && cmake --build --preset bench --target "${targets[@]}"; } \
  >"$scratch/build.log" 2>&1; then
  tail -30 "$scratch/build.log" >&2
  echo "run.sh: the build failed; the whole log is $scratch/build.log" >&2
  exit 1
fi
floor=$root/build-bench/floor
[[ -n $veldrano ]] || veldrano=$root/build-bench/veldrano

# The runs, their template and the busy writer's file are in WORK: the scratch directory, or
# with --loop-image the loop file system's mount point.
work=$scratch
# The busy writer (busy_writer.py): one file beside the runs' directory, so on the same file
# system, bounded in size, in bytes written and in time, and stopped by its process id when
# this script ends, however it ends (it also stops by itself once this script is gone).
busy_file=$work/busy.dat busy_log=$scratch/busy.log writer=
stop_writer() {
  if [[ -n $writer ]]; then
    kill "$writer" 2>/dev/null || true
    wait "$writer" 2>/dev/null || true
    writer=
  fi
  rm -f "$busy_file"
}

# The loop file system of --loop-image: an image file in the scratch directory on a loop device
# of its own, whose I/O to the image is direct (so that none of it waits in this file system's
# page cache for a later run to write out), mounted without discard. Unmounted, detached and
# removed when this script ends, each step only once the one before it succeeded.
loop_file=$scratch/loop.img loop_mount=$scratch/loop loop_log=$scratch/loop.log
loop_device= loop_mounted=false
skip_loop() {
  echo "run.sh: --loop-image skipped: $1" >&2
  exit 77
}
make_loop() {
  ((EUID == 0)) || skip_loop "mounting a loop device needs root"
  [[ -e /dev/loop-control ]] || skip_loop "this machine has no loop devices (no /dev/loop-control)"
  command -v mkfs.ext4 >/dev/null || skip_loop "needs mkfs.ext4 (Debian: apt-get install e2fsprogs)"
  command -v losetup >/dev/null || skip_loop "needs losetup (Debian: apt-get install mount)"
  if mountpoint -q "$loop_mount"; then
    echo "run.sh: $loop_mount is still mounted (by a call that was killed?): unmount it first" >&2
    exit 1
  fi
  rm -f "$loop_file"
  truncate -s "$loop_image" "$loop_file"
  if ! mkfs.ext4 -F -q -O has_journal -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 \
    "$loop_file" >"$loop_log" 2>&1; then
    echo "run.sh: mkfs.ext4 failed: $(tail -1 "$loop_log")" >&2
    exit 1
  fi
  loop_device=$(losetup --find --show --direct-io=on "$loop_file" 2>"$loop_log") ||
    { loop_device=; skip_loop "no loop device to be had: $(tail -1 "$loop_log")"; }
  mkdir -p "$loop_mount"
  mount -t ext4 -o nodiscard "$loop_device" "$loop_mount" 2>"$loop_log" ||
    skip_loop "cannot mount $loop_device: $(tail -1 "$loop_log")"
  loop_mounted=true
}
remove_loop() {
  if $loop_mounted; then
    umount "$loop_mount" || { echo "run.sh: $loop_mount stays mounted" >&2; return; }
    loop_mounted=false
  fi
  if [[ -n $loop_device ]]; then
    losetup -d "$loop_device" || { echo "run.sh: $loop_device stays attached" >&2; return; }
    loop_device=
  fi
  [[ ! -d $loop_mount ]] || rmdir "$loop_mount"
  rm -f "$loop_file"
}

trap 'stop_writer; remove_loop' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
if [[ -n $loop_image ]]; then
  make_loop
  work=$loop_mount busy_file=$loop_mount/busy.dat
fi

# Prints the file system that DIRECTORY is on (the entry of /proc/self/mountinfo with the
# longest mount point that holds it, the last such): type, device, mount point, the mount's own
# options and the file system's. Sets discard to 1 when it is mounted with discard (each delete
# then waits for the device to discard the file's blocks), else 0.
describe_mount() {
  local line
  line=$(awk -v path="$(realpath "$1")" '
    {
      point = $5; gsub(/\\040/, " ", point)
      if (!(path == point || point == "/" || index(path, point "/") == 1) || length(point) < best)
        next
      best = length(point)
      for (i = 7; $i != "-"; i++) {}
      discard = ("," $6 "," $(i + 3) ",") ~ /,discard,/
      found = discard " " $(i + 1) " " $(i + 2) " mounted on " point ", options " $6 " and " $(i + 3)
    }
    END { print found }' /proc/self/mountinfo)
  discard=${line%% *}
  echo "  file system of the runs: ${line#* }; discard $( ((discard)) && echo on || echo off)"
}

# Writes DIRECTORY out to disk before a timed run, so that its writeback does not land in the
# run. Without --busy the whole machine is synced: a quiet machine, as a syncfs in veldrano
# would otherwise also write out whatever other processes left unwritten (3 tickets here: 13 ms
# after a sync, once 983 ms with 257 MiB of others' data dirty). With --busy that data is the
# point, so only DIRECTORY's files and the directory are written out (flush_copy.py). Both run
# without eatmydata, which --no-sync puts on everything else.
flush() {
  if $busy; then
    env -u LD_PRELOAD python3 "$root/bench/flush_copy.py" "$1"
  else
    env -u LD_PRELOAD sync
  fi
}

# Counts the files of DIRECTORY in one pass: the PC*.TIC and PS*.TIC tickets in any letter
# case, and the generator's other files with their bytes in all. Sets got_pc, got_ps, got_other
# and got_other_bytes.
count() {
  read -r got_pc got_ps got_other got_other_bytes < <(
    find "$1" -maxdepth 1 -type f -printf '%s %f\n' | awk '
      { name = toupper(substr($0, index($0, " ") + 1)) }
      name ~ /^PC.*\.TIC$/ { pc++ }
      name ~ /^PS.*\.TIC$/ { ps++ }
      name ~ /^F[0-9][0-9][0-9][0-9][0-9][0-9][0-9]\.(ZIP|ARJ|LZH|Z12)$/ { other++; bytes += $1 }
      END { printf "%d %d %d %d\n", pc, ps, other, bytes }')
}

template=$work/template
rm -rf "$template"
generator=(python3 "$root/bench/make_inbound.py" "$template" --tickets "$tickets" --seed "$seed")
$lower && generator+=(--lower)
$worst && generator+=(--worst)
$long_keywords && generator+=(--long-keywords)
((extra_files == 0)) || generator+=(--extra-files "$extra_files")
expect=$("${generator[@]}" | tail -1)
[[ $expect =~ ^expect\ pc=([0-9]+)\ ps=([0-9]+)$ ]] || { echo "run.sh: generator said: $expect" >&2; exit 1; }
want_pc=${BASH_REMATCH[1]} want_ps=${BASH_REMATCH[2]}
count "$template"
if [[ $got_other != "$extra_files" ]]; then
  echo "run.sh: the generator wrote $got_other other files" >&2
  exit 1
fi
other_bytes=$got_other_bytes
flush "$template"

busy_need_kib=$((2 * 1024 * 1024))

dirty_kib() {  # sets dirty to the machine's Dirty figure of /proc/meminfo, in KiB
  local key value rest
  while read -r key value rest; do
    if [[ $key == Dirty: ]]; then dirty=$value; return; fi
  done </proc/meminfo
}

writer_alive() {
  kill -0 "$writer" 2>/dev/null && return
  echo "run.sh: the busy writer stopped: $(tail -1 "$busy_log")" >&2
  exit 1
}

# Waits until Dirty is at least 2 GiB, for 120 s at most (a syncfs in the run before may have
# written out all of the writer's data). Sets dirty.
wait_dirty() {
  local deadline=$((SECONDS + 120))
  for (( ; ; )); do
    dirty_kib
    ((dirty >= busy_need_kib)) && return
    writer_alive
    if ((SECONDS >= deadline)); then
      echo "run.sh: Dirty stayed below 2 GiB for 120 s (now $((dirty / 1024)) MiB):" \
        "$(head -1 "$busy_log")" >&2
      exit 1
    fi
    sleep 0.05
  done
}

if $busy; then
  rm -f "$busy_file"
  python3 "$root/bench/busy_writer.py" "$busy_file" --parent $$ --seconds "$busy_seconds" \
    --at-least "$busy_need_kib" </dev/null >"$busy_log" 2>&1 9>&- &
  writer=$!
  wait_dirty
fi

# One timed run of NAME (veldrano, eatmydata: veldrano under eatmydata, or a floor: plain,
# durable, safe or limit) on a fresh copy of the template, checked afterwards. With --busy, the machine's Dirty figure is
# taken when the run starts (at least 2 GiB) and when it ends.
run_once() {
  local name=$1 pc=$2 ps=$3
  local dir=$work/run result=$scratch/result
  if ((extra_files == 0)) || ! $run_dir_laid; then
    rm -rf "$dir"
    cp -a "$template" "$dir"
    run_dir_laid=true
  else
    # The other files stay from the run before (checked after every run, in number and bytes),
    # and only the rest is laid anew: deleting and copying 100,000 files took 27 s a run here.
    find "$dir" -mindepth 1 -maxdepth 1 -regextype posix-extended ! -iregex "$other_regex" \
      -exec rm -rf {} +
    find "$template" -mindepth 1 -maxdepth 1 -regextype posix-extended ! -iregex "$other_regex" \
      -exec cp -a -t "$dir" {} +
  fi
  flush "$dir"  # the copy's writeback must not land in the timed run
  local measure=(bash "$self" --measure "$result") settings=() dirty_before=
  case $name in
    # The settings go into the environment of the measuring shell: an env command in between
    # would add a program start to veldrano's time alone. eatmydata's library is preloaded the
    # way its own script does, for /usr/bin/time and veldrano only.
    veldrano) measure+=("$veldrano") settings=("${veldrano_env[@]}") ;;
    eatmydata) measure+=("$veldrano") settings=("${veldrano_env[@]}" LD_PRELOAD=libeatmydata.so) ;;
    plain) measure+=("$floor") ;;
    durable) measure+=("$floor" --durable) ;;
    # veldrano's safe steps, with its flushes unless they are free (--no-sync) anyway.
    safe) measure+=("$floor" --safe) && { $no_sync || measure+=(--durable); } ;;
    limit) measure+=("$floor" --limit) ;;
    safe_tmpfile) measure+=("$floor" --safe) && { $no_sync || measure+=(--durable); } &&
      measure+=(--tmpfile) ;;
    limit_tmpfile) measure+=("$floor" --limit --tmpfile) ;;
  esac
  if $busy; then
    wait_dirty
    dirty_before=$dirty
  fi
  (
    cd "$dir" || exit
    for setting in "${settings[@]}"; do export "$setting"; done
    if [[ $name != veldrano && $name != eatmydata || $output == null ]]; then
      "${measure[@]}" >/dev/null </dev/null 9>&-
    elif [[ $output == file ]]; then
      "${measure[@]}" >"$scratch/stdout.txt" </dev/null 9>&-
    else
      script -qfec "stty rows 25 cols 80; exec $(printf '%q ' "${measure[@]}")" \
        /dev/null >/dev/null </dev/null 9>&-
    fi
  )
  local dirty_after=
  if $busy; then
    dirty_kib
    dirty_after=$dirty
    writer_alive  # the whole run was under load
  fi
  local seconds kib user system status
  read -r seconds kib user system status <"$result"
  count "$dir"
  if [[ $status != 0 || $got_pc != "$pc" || $got_ps != "$ps" || $got_other != "$extra_files" ||
    $got_other_bytes != "$other_bytes" ]]; then
    echo "run.sh: $name exited with $status and left $got_pc PC and $got_ps PS tickets and" \
      "$got_other other files of $got_other_bytes bytes (expected 0, $pc and $ps, and" \
      "$extra_files of $other_bytes bytes); its directory is $dir" >&2
    exit 1
  fi
  local line
  line="$name $seconds $kib $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')"
  ! $busy || line+=" $dirty_before $dirty_after"
  echo "$line" >>"$scratch/times"
}

: >"$scratch/times"
# The generator's other files, as find matches their paths (count matches their names alike).
other_regex='.*/F[0-9]{7}\.(ZIP|ARJ|LZH|Z12)'
run_dir_laid=false
# The floors that flush only where flushing costs something.
if $busy; then
  order=(veldrano eatmydata durable safe limit)
elif $no_sync; then
  order=(veldrano plain safe)
else
  order=(veldrano plain durable safe limit)
fi
if $tmpfile; then
  order+=(safe_tmpfile)
  $no_sync || order+=(limit_tmpfile)
fi
for ((run = 1; run <= runs; run++)); do
  # Rotate which program goes first, so that a drift of the machine hits all alike.
  for ((i = 0; i < ${#order[@]}; i++)); do
    name=${order[(run + i) % ${#order[@]}]}
    if [[ $name == veldrano || $name == eatmydata ]]; then
      run_once "$name" "$want_pc" "$want_ps"
    else
      run_once "$name" "$tickets" 0
    fi
  done
done
rm -rf "$work/run"
writer_line=
if $busy; then
  writer_line=$(head -1 "$busy_log")
  stop_writer
  writer_line+="; $(tail -1 "$busy_log" | sed 's/^busy_writer: //')"
fi

kind=typical names=PS000001.TIC sync=on
$worst && kind=worst-case
$long_keywords && kind="long-keyword worst-case"
$lower && names=ps000001.tic
$no_sync && sync=off
declare -A shown=([null]=/dev/null [file]="a file" [tty]="a terminal")
with=${veldrano_env[*]:+ (veldrano with ${veldrano_env[*]})}
others=
((extra_files == 0)) || others=" and $extra_files other files"
if $busy; then
  echo "veldrano against itself under eatmydata, the durable and the safe floor and the limit" \
    "while another process holds at least 2 GiB unwritten: $tickets $kind tickets$others named" \
    "like $names, veldrano's output to ${shown[$output]}, $runs runs$with"
  echo "  ${writer_line#busy_writer: }"
else
  echo "veldrano against the floors (${order[*]:1}): $tickets $kind tickets$others named like" \
    "$names, fsync $sync, veldrano's output to ${shown[$output]}, $runs runs$with"
fi
describe_mount "$work"
awk -v tickets="$tickets" -v busy="$($busy && echo 1 || echo 0)" -v extra="$extra_files" \
  -v order="${order[*]}" -v discard="$discard" '
  function median(list, n,   sorted, i, j, t) {
    for (i = 1; i <= n; i++) sorted[i] = list[i]
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && sorted[j - 1] > sorted[j]; j--) {
        t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
      }
    return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
  }
  # Sets low and high to the smallest and the largest of list[1..n].
  function spread(list, n,   i) {
    low = high = list[1]
    for (i = 2; i <= n; i++) {
      if (list[i] < low) low = list[i]
      if (list[i] > high) high = list[i]
    }
  }
  # The medians of the per-run ratios veldrano/floor of wall time and of CPU time; with --busy
  # also their spread, and "floor" may be veldrano under eatmydata.
  function ratios(floor,   i, list, runs) {
    runs = ""
    for (i = 1; i <= n["veldrano"]; i++) {
      list[i] = s["veldrano", i] / s[floor, i]; runs = runs sprintf(" %.3f", list[i])
    }
    r[floor] = median(list, n["veldrano"])
    spread(list, n["veldrano"]); rlow[floor] = low; rhigh[floor] = high
    if (busy) {
      printf "  ratio veldrano/%s: median %.3f  min %.3f  max %.3f  per run:%s\n", label[floor],
        r[floor], low, high, runs
    } else {
      printf "  ratio veldrano/%s: median %.3f  per run:%s\n", label[floor], r[floor], runs
    }
    cr[floor] = -1
    for (i = 1; i <= n["veldrano"]; i++) if (cpu[floor, i] == 0) return
    for (i = 1; i <= n["veldrano"]; i++) list[i] = cpu["veldrano", i] / cpu[floor, i]
    cr[floor] = median(list, n["veldrano"])
    printf "    CPU time (user + system) ratio: median %.3f\n", cr[floor]
  }
  BEGIN {
    label["eatmydata"] = "veldrano under eatmydata"
    label["plain"] = "plain floor"
    label["durable"] = "durable floor"
    label["safe"] = "safe floor (the cost of the logic)"
    label["limit"] = "limit (the cost of making it durable)"
    label["safe_tmpfile"] = "safe floor with drafts without a name"
    label["limit_tmpfile"] = "limit with drafts without a name"
  }
  {
    n[$1]++; s[$1, n[$1]] = $2; cpu[$1, n[$1]] = $4; if ($3 > rss[$1]) rss[$1] = $3
    before[$1, n[$1]] = $5; after[$1, n[$1]] = $6
    if (busy && (dirty_min == "" || $5 < dirty_min)) dirty_min = $5
  }
  END {
    programs = split(order, names, " ")
    for (p = 1; p <= programs; p++) {
      name = names[p]
      runs = ""
      for (i = 1; i <= n[name]; i++) { list[i] = s[name, i]; runs = runs sprintf(" %.3f", list[i]) }
      m[name] = median(list, n[name])
      spread(list, n[name])
      for (i = 1; i <= n[name]; i++) list[i] = cpu[name, i]
      c[name] = median(list, n[name])
      printf "  %-9s median %8.3f s  %8.1f us per ticket  CPU %7.2f s  peak RSS %6.2f MiB\n",
        name, m[name], m[name] / tickets * 1e6, c[name], rss[name] / 1024
      if (!busy) { printf "            runs:%s\n", runs; continue }
      printf "            min %.3f s  max %.3f s  runs:%s\n", low, high, runs
      runs = ""
      for (i = 1; i <= n[name]; i++)
        runs = runs sprintf(" %d/%d", before[name, i] / 1024, after[name, i] / 1024)
      printf "            Dirty MiB at start/end of each run:%s\n", runs
    }
    for (p = 2; p <= programs; p++) ratios(names[p])
    if (busy) {
      line = sprintf("result mode=busy tickets=%d extra_files=%d veldrano_s=%.6f veldrano_us=%.2f" \
        " veldrano_rss_kib=%d veldrano_cpu_s=%.2f eatmydata_cpu_s=%.2f dirty_min_kib=%d", tickets,
        extra, m["veldrano"], m["veldrano"] / tickets * 1e6, rss["veldrano"], c["veldrano"],
        c["eatmydata"], dirty_min)
      first = 2
    } else {
      # The plain floor under the names that growth.sh and console.sh read ("ratio" first).
      line = sprintf("result tickets=%d veldrano_s=%.6f floor_s=%.6f ratio=%.4f veldrano_us=%.2f" \
        " floor_us=%.2f veldrano_rss_kib=%d veldrano_cpu_s=%.2f floor_cpu_s=%.2f cpu_ratio=%.4f",
        tickets, m["veldrano"], m["plain"], r["plain"], m["veldrano"] / tickets * 1e6,
        m["plain"] / tickets * 1e6, rss["veldrano"], c["veldrano"], c["plain"], cr["plain"])
      if (extra) line = line sprintf(" extra_files=%d", extra)
      first = 3
    }
    for (p = first; p <= programs; p++) {
      name = names[p]
      line = line sprintf(" %s_s=%.6f %s_us=%.2f %s_ratio=%.4f %s_ratio_min=%.4f" \
        " %s_ratio_max=%.4f", name, m[name], name, m[name] / tickets * 1e6, name, r[name], name,
        rlow[name], name, rhigh[name])
    }
    print line " discard=" discard
  }' "$scratch/times"
