#!/bin/sh
# Builds the Debian package from a configured and built tree into a scratch folder and checks
# that it holds the program and its man page.
# Usage: check_deb.sh CPACK CPACK_CONFIG SCRATCH DPKG_DEB
set -eu
cpack=$1 config=$2 scratch=$3 dpkg_deb=$4

rm -rf "$scratch"
mkdir -p "$scratch"
"$cpack" -G DEB --config "$config" -B "$scratch" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"
  exit 1
}
set -- "$scratch"/*.deb
if [ "$#" -ne 1 ] || [ ! -f "$1" ]; then
  echo "expected one .deb in $scratch, found: $*"
  exit 1
fi
"$dpkg_deb" -c "$1" >"$scratch/contents"
cat "$scratch/contents"
status=0
grep -Eq ' \./usr/bin/veldrano$' "$scratch/contents" || { echo "missing: usr/bin/veldrano"; status=1; }
grep -Eq ' \./usr/share/man/man1/veldrano\.1(\.gz)?$' "$scratch/contents" ||
  { echo "missing: usr/share/man/man1/veldrano.1"; status=1; }
"$dpkg_deb" -f "$1" Package Section Depends
exit $status
