#!/bin/sh
# Builds the Debian package from a configured and built tree into a scratch folder, checks that
# it holds the program, its documentation, the systemd units and the logrotate file (a
# conffile), that it depends on the terminfo library, and, where lintian is installed, that
# `lintian --pedantic -I` reports nothing but the tags named after DPKG_DEB (those of the
# placeholder maintainer address).
# Usage: check_deb.sh CPACK CPACK_CONFIG SCRATCH DPKG_DEB [ALLOWED_TAG...]
set -eu
cpack=$1 config=$2 scratch=$3 dpkg_deb=$4
shift 4
allowed=" $* "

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
  usr/lib/systemd/system/veldrano@.service usr/lib/systemd/system/veldrano@.path \
  usr/lib/systemd/system/veldrano@.timer etc/logrotate.d/veldrano; do
  grep -Eq " \./$file\$" "$scratch/contents" || { echo "missing: $file"; status=1; }
done
conffiles=$("$dpkg_deb" -I "$deb" conffiles 2>&1 || true)
[ "$conffiles" = /etc/logrotate.d/veldrano ] ||
  { echo "conffiles: expected /etc/logrotate.d/veldrano, found: $conffiles"; status=1; }
"$dpkg_deb" -f "$deb" Package Section Maintainer Depends Description
# The terminal's control sequences are looked up through the shared terminfo library.
"$dpkg_deb" -f "$deb" Depends | grep -Eq '(^|, )libtinfo6( |,|$)' ||
  { echo "Depends does not name libtinfo6"; status=1; }

if command -v lintian >/dev/null; then
  lintian --pedantic -I --fail-on none "$deb" >"$scratch/lintian" 2>"$scratch/lintian.err" ||
    { cat "$scratch/lintian.err"; echo "lintian did not run"; status=1; }
  cat "$scratch/lintian"
  # Each line is "X: package: tag ..."; a line of any other form is not understood, so it fails.
  while IFS= read -r line; do
    tag=$(printf '%s\n' "$line" | sed -n -E 's/^[A-Z]: [^ ]+: ([^ ]+).*/\1/p')
    case $allowed in
      *" ${tag:-?} "*) ;;
      *) echo "lintian: not allowed: $line"; status=1 ;;
    esac
  done <"$scratch/lintian"
else
  echo "lintian not installed: the package was not checked by it"
fi
exit $status
