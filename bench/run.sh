#!/usr/bin/env bash
# Whole-run benchmark: times veldrano and the two floors of bench/floor.c (the file work of a
# run and nothing else: the plain floor without any flush, the durable floor flushing each copy
# and the directory) on copies of one generated inbound, in turn, and prints the medians, the
# ratios to each floor, the time per ticket and veldrano's peak resident memory.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: bench/run.sh [--no-sync] [--tickets N] [--lower] [--worst] [--runs R] [--seed S]
                    [--stdout-file | --tty] [--veldrano PROGRAM] [--env NAME=VALUE]
  --no-sync          run both programs under eatmydata, so that fsync costs nothing
  --tickets N        tickets in the inbound (default 10000, with --worst 50)
  --lower            name the tickets ps000001.tic instead of PS000001.TIC
  --worst            400-line tickets and 400 mapping keywords that never occur in them
  --runs R           timed runs of each program (default 5)
  --seed S           seed of the workload (default 1)
  --stdout-file      veldrano's output goes to a file instead of /dev/null
  --tty              veldrano's output goes to a terminal (a pseudo-terminal under script)
  --veldrano PROGRAM time PROGRAM instead of building build-bench/veldrano
  --env NAME=VALUE   run veldrano with this environment entry (may be given again)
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
no_sync=false tickets= lower=false worst=false runs=5 seed=1 output=null veldrano= veldrano_env=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --no-sync) no_sync=true ;;
    --tickets) tickets=$2; shift ;;
    --lower) lower=true ;;
    --worst) worst=true ;;
    --runs) runs=$2; shift ;;
    --seed) seed=$2; shift ;;
    --stdout-file) output=file ;;
    --tty) output=tty ;;
    --veldrano) veldrano=$(realpath "$2"); shift ;;
    --env) veldrano_env+=("$2"); shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
[[ -n $tickets ]] || { $worst && tickets=50 || tickets=10000; }

need() {  # command, Debian package
  command -v "$1" >/dev/null || { echo "run.sh: needs $1 (Debian: apt-get install $2)" >&2; exit 2; }
}
need python3 python3
need /usr/bin/time time
[[ $output != tty ]] || need script bsdutils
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

template=$scratch/template
rm -rf "$template"
generator=(python3 "$root/bench/make_inbound.py" "$template" --tickets "$tickets" --seed "$seed")
$lower && generator+=(--lower)
$worst && generator+=(--worst)
expect=$("${generator[@]}" | tail -1)
[[ $expect =~ ^expect\ pc=([0-9]+)\ ps=([0-9]+)$ ]] || { echo "run.sh: generator said: $expect" >&2; exit 1; }
want_pc=${BASH_REMATCH[1]} want_ps=${BASH_REMATCH[2]}

count() {  # directory, prefix: the PREFIX*.TIC files in any letter case
  find "$1" -maxdepth 1 -type f -iname "$2*.tic" | wc -l
}

# One timed run of NAME (veldrano, plain or durable) on a fresh copy of the template, checked
# afterwards.
run_once() {
  local name=$1 pc=$2 ps=$3
  local dir=$scratch/run result=$scratch/result
  rm -rf "$dir"
  cp -a "$template" "$dir"
  env -u LD_PRELOAD sync  # the copy's writeback must not land in the timed run
  local measure=(bash "$self" --measure "$result") settings=()
  case $name in
    # The settings go into the environment of the measuring shell: an env command in between
    # would add a program start to veldrano's time alone.
    veldrano) measure+=("$veldrano") settings=("${veldrano_env[@]}") ;;
    plain) measure+=("$floor") ;;
    durable) measure+=("$floor" --durable) ;;
  esac
  (
    cd "$dir" || exit
    for setting in "${settings[@]}"; do export "$setting"; done
    if [[ $name != veldrano || $output == null ]]; then
      "${measure[@]}" >/dev/null </dev/null 9>&-
    elif [[ $output == file ]]; then
      "${measure[@]}" >"$scratch/stdout.txt" </dev/null 9>&-
    else
      script -qfec "stty rows 25 cols 80; exec $(printf '%q ' "${measure[@]}")" \
        /dev/null >/dev/null </dev/null 9>&-
    fi
  )
  local seconds kib user system status
  read -r seconds kib user system status <"$result"
  local got_pc got_ps
  got_pc=$(count "$dir" PC) got_ps=$(count "$dir" PS)
  if [[ $status != 0 || $got_pc != "$pc" || $got_ps != "$ps" ]]; then
    echo "run.sh: $name exited with $status and left $got_pc PC and $got_ps PS tickets" \
      "(expected 0, $pc and $ps); its directory is $dir" >&2
    exit 1
  fi
  echo "$name $seconds $kib $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" \
    >>"$scratch/times"
}

: >"$scratch/times"
order=(veldrano plain durable)
for ((run = 1; run <= runs; run++)); do
  # Rotate which program goes first, so that a drift of the machine hits all alike.
  for ((i = 0; i < 3; i++)); do
    name=${order[(run + i) % 3]}
    if [[ $name == veldrano ]]; then
      run_once veldrano "$want_pc" "$want_ps"
    else
      run_once "$name" "$tickets" 0
    fi
  done
done
rm -rf "$scratch/run"

kind=typical names=PS000001.TIC sync=on
$worst && kind=worst-case
$lower && names=ps000001.tic
$no_sync && sync=off
declare -A shown=([null]=/dev/null [file]="a file" [tty]="a terminal")
with=${veldrano_env[*]:+ (veldrano with ${veldrano_env[*]})}
echo "veldrano against the plain and the durable floor: $tickets $kind tickets named like" \
  "$names, fsync $sync, veldrano's output to ${shown[$output]}, $runs runs$with"
awk -v tickets="$tickets" '
  function median(list, n,   sorted, i, j, t) {
    for (i = 1; i <= n; i++) sorted[i] = list[i]
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && sorted[j - 1] > sorted[j]; j--) {
        t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
      }
    return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
  }
  # The medians of the per-run ratios veldrano/floor of wall time and of CPU time.
  function ratios(floor,   i, list, runs) {
    runs = ""
    for (i = 1; i <= n["veldrano"]; i++) {
      list[i] = s["veldrano", i] / s[floor, i]; runs = runs sprintf(" %.3f", list[i])
    }
    r[floor] = median(list, n["veldrano"])
    printf "  ratio veldrano/%s floor: median %.3f  per run:%s\n", floor, r[floor], runs
    cr[floor] = -1
    for (i = 1; i <= n["veldrano"]; i++) if (cpu[floor, i] == 0) return
    for (i = 1; i <= n["veldrano"]; i++) list[i] = cpu["veldrano", i] / cpu[floor, i]
    cr[floor] = median(list, n["veldrano"])
    printf "    CPU time (user + system) ratio: median %.3f\n", cr[floor]
  }
  { n[$1]++; s[$1, n[$1]] = $2; cpu[$1, n[$1]] = $4; if ($3 > rss[$1]) rss[$1] = $3 }
  END {
    split("veldrano plain durable", names, " ")
    for (p = 1; p <= 3; p++) {
      name = names[p]
      runs = ""
      for (i = 1; i <= n[name]; i++) { list[i] = s[name, i]; runs = runs sprintf(" %.3f", list[i]) }
      m[name] = median(list, n[name])
      for (i = 1; i <= n[name]; i++) list[i] = cpu[name, i]
      c[name] = median(list, n[name])
      printf "  %-9s median %8.3f s  %8.1f us per ticket  CPU %7.2f s  peak RSS %6.2f MiB\n",
        name, m[name], m[name] / tickets * 1e6, c[name], rss[name] / 1024
      printf "            runs:%s\n", runs
    }
    ratios("plain")
    ratios("durable")
    printf "result tickets=%d veldrano_s=%.6f floor_s=%.6f durable_s=%.6f ratio=%.4f" \
      " durable_ratio=%.4f veldrano_us=%.2f floor_us=%.2f durable_us=%.2f" \
      " veldrano_rss_kib=%d veldrano_cpu_s=%.2f floor_cpu_s=%.2f cpu_ratio=%.4f\n",
      tickets, m["veldrano"], m["plain"], m["durable"], r["plain"], r["durable"],
      m["veldrano"] / tickets * 1e6, m["plain"] / tickets * 1e6, m["durable"] / tickets * 1e6,
      rss["veldrano"], c["veldrano"], c["plain"], cr["plain"]
  }' "$scratch/times"
