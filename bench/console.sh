#!/usr/bin/env bash
# Cost of the console output: veldrano with its output to a file and to a terminal, against
# its output to /dev/null, each measured against the floor in the same run.sh call so that a
# drift of the machine cancels out. Options go on to run.sh (--no-sync, --tickets N, --runs R,
# --veldrano PROGRAM, ...).
set -euo pipefail
run=$(dirname "$(realpath "$0")")/run.sh

ratio() {  # run.sh arguments: veldrano's median time and the median ratio veldrano/floor
  local result
  result=$("$run" "$@" | tee /dev/stderr | tail -1)
  [[ $result =~ veldrano_s=([0-9.]+) ]] && local seconds=${BASH_REMATCH[1]}
  [[ $result =~ ratio=([0-9.]+) ]] && echo "$seconds ${BASH_REMATCH[1]}"
}

read -r null null_ratio < <(ratio "$@")
summary=()
for mode in --stdout-file --tty; do
  read -r seconds mode_ratio < <(ratio "$mode" "$@")
  summary+=("$(awk -v m="$mode" -v a="$null" -v b="$seconds" -v ra="$null_ratio" -v rb="$mode_ratio" 'BEGIN {
    printf "  %-13s %+.1f%% in time (%.3f s against %.3f s), %+.1f%% in the ratio to the floor" \
           " (%.3f against %.3f)", m, (b / a - 1) * 100, b, a, (rb / ra - 1) * 100, rb, ra }')")
done
echo "console cost against output to /dev/null (median time; ratio to the floor):"
printf '%s\n' "${summary[@]}"
