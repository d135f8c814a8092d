#!/bin/sh
# systemd's review of the service's sandbox, done offline (no running systemd needed): its
# overall exposure must be at most 2.0 (of 10). Exit 77 (skipped) without systemd-analyze.
# Usage: unit_security.sh SERVICE_FILE
set -eu
command -v systemd-analyze >/dev/null ||
  { echo "systemd-analyze not found (apt-get install systemd): skipped"; exit 77; }
report=$(systemd-analyze security --offline=true --no-pager "$1" 2>&1) || {
  printf '%s\n' "$report"
  echo "systemd-analyze security failed"
  exit 1
}
printf '%s\n' "$report" | grep -v '^✓'
exposure=$(printf '%s\n' "$report" | sed -n -E 's/^.*Overall exposure level for [^:]*: ([0-9]+\.[0-9]+).*$/\1/p')
[ -n "$exposure" ] || { echo "no exposure level in the report"; exit 1; }
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || { echo "exposure $exposure is above 2.0"; exit 1; }
