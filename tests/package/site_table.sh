#!/bin/sh
# The stop report's addresses come from the tables of sites alone: each named site is the
# argument of exactly one place of the run, no address is written anywhere else, and every
# address the README and the man page show is one the program can print.
# Usage: site_table.sh SOURCE_DIR
set -eu
cd "$1"
tables="src/conversion/sites.hpp src/services/sites.hpp"
status=0

# Each site at one place of the run, outside the tables and the tests. The dry run's steps raise
# at the run's own places, so a site of the run is not counted there; one of the dry run's own is.
for name in $(sed -n 's/^inline constexpr Site \(k[A-Za-z0-9]*\){.*/\1/p' $tables); do
  uses=$(grep -rhow "sites::$name" src --include='*.cpp' --include='*.hpp' \
    --exclude=dry_steps.cpp | wc -l)
  [ "$uses" -eq 0 ] && uses=$(grep -how "sites::$name" src/conversion/dry_steps.cpp | wc -l)
  if [ "$uses" -ne 1 ]; then
    echo "site $name is used $uses times in src/ (one place each)"
    status=1
  fi
done

# No address made up outside the tables (the unit tests use their own).
made_up=$(grep -rn 'Site{' src --include='*.cpp' --include='*.hpp' | grep -v '_test\.cpp:' |
  grep -v '^src/[a-z]*/sites\.hpp:' || true)
if [ -n "$made_up" ]; then
  echo "addresses written outside the tables of sites:"
  echo "$made_up"
  status=1
fi

# The addresses the tables give, as the stop report prints them.
addresses=$(awk '
  /^inline constexpr std::uint16_t k[A-Za-z]* = 0x/ { sub(/;/, "", $6); unit[$4] = toupper(substr($6, 3)) }
  /^inline constexpr Site k/ {
    split($0, part, /[{},]/); gsub(/ /, "", part[3]);
    print unit[part[2]] ":" toupper(substr(part[3], 3))
  }' $tables)
for shown in $(grep -oh 'at address [0-9A-F]\{4\}:[0-9A-F]\{4\}' README.md doc/veldrano.1 |
  sed 's/at address //' | sort -u); do
  if ! printf '%s\n' "$addresses" | grep -qx "$shown"; then
    echo "the docs show the address $shown, which no place of the program has"
    status=1
  fi
done
exit $status
