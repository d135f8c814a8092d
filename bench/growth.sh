#!/usr/bin/env bash
# Growth of the time per ticket from 2,000 to 20,000 tickets, for upper- and lower-case ticket
# names. Options go on to run.sh (--no-sync, --runs R, --seed S, --veldrano PROGRAM).
set -euo pipefail
run=$(dirname "$(realpath "$0")")/run.sh

per_ticket() {  # run.sh arguments: veldrano's and the floor's median time per ticket in us
  local result
  result=$("$run" "$@" | tee /dev/stderr | tail -1)
  [[ $result =~ veldrano_us=([0-9.]+) ]] && local veldrano=${BASH_REMATCH[1]}
  [[ $result =~ floor_us=([0-9.]+) ]] && echo "$veldrano ${BASH_REMATCH[1]}"
}

summary=()
for names in upper lower; do
  flag=()
  [[ $names == lower ]] && flag=(--lower)
  read -r small small_floor < <(per_ticket --tickets 2000 "${flag[@]}" "$@")
  read -r large large_floor < <(per_ticket --tickets 20000 "${flag[@]}" "$@")
  summary+=("$(awk -v n="$names" -v a="$small" -v b="$large" -v fa="$small_floor" -v fb="$large_floor" 'BEGIN {
    printf "  %s-case names: veldrano %.1f us per ticket at 2k, %.1f at 20k, ratio 20k/2k %.3f" \
           " (floor %.1f, %.1f, ratio %.3f)", n, a, b, b / a, fa, fb, fb / fa }')")
done
echo "growth of the time per ticket:"
printf '%s\n' "${summary[@]}"
