#!/bin/sh
# Builds the Debian package from a configured and built tree into a scratch folder, checks that
# it holds the program, its documentation and the example units, and, where lintian is
# installed, that lintian finds no error or warning but the placeholder maintainer address.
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
deb=$1
"$dpkg_deb" -c "$deb" >"$scratch/contents"
cat "$scratch/contents"
status=0
for file in usr/bin/veldrano usr/share/man/man1/veldrano.1.gz \
  usr/share/doc/veldrano/copyright usr/share/doc/veldrano/changelog.gz \
  usr/share/doc/veldrano/examples/veldrano.path usr/share/doc/veldrano/examples/veldrano.service \
  usr/share/doc/veldrano/examples/veldrano.timer; do
  grep -Eq " \./$file\$" "$scratch/contents" || { echo "missing: $file"; status=1; }
done
"$dpkg_deb" -f "$deb" Package Section Maintainer Depends Description

if command -v lintian >/dev/null; then
  # The default maintainer address is a placeholder on localhost; a real one is set with
  # -DVELDRANO_MAINTAINER at configure time.
  lintian --fail-on error,warning --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog \
    "$deb" || { echo "lintian: the package has errors or warnings"; status=1; }
else
  echo "lintian not installed: the package was not checked by it"
fi
exit $status
