#!/bin/sh
# Configures the source tree as on a machine without GoogleTest, builds it in Release, installs
# it stripped into a scratch prefix and checks what was installed: the program runs and has no
# symbol table nor .comment section, the documentation, the systemd units and the logrotate
# file are in place, and the units pass systemd-analyze verify where it is installed.
# Usage: install_without_gtest.sh CMAKE SOURCE SCRATCH CC CXX
set -eu
cmake=$1 source=$2 scratch=$3 cc=$4 cxx=$5

# Runs a step with its output in a log, shown only when the step fails.
step() {
  log=$1
  shift
  "$@" >"$scratch/$log" 2>&1 || {
    cat "$scratch/$log"
    echo "failed: $*"
    exit 1
  }
}

rm -rf "$scratch"
mkdir -p "$scratch"
step configure.log "$cmake" -S "$source" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
grep -q "GoogleTest not found" "$scratch/configure.log" || {
  cat "$scratch/configure.log"
  echo "configure did not say that the tests are not built"
  exit 1
}
step build.log "$cmake" --build "$scratch/build" -j 4
# The test run of such a build fails and names the package, rather than pass on no test.
ctest=$(dirname "$cmake")/ctest
if "$ctest" --test-dir "$scratch/build" --output-on-failure >"$scratch/ctest.log" 2>&1 ||
  ! grep -q "install Debian libgtest-dev" "$scratch/ctest.log"; then
  cat "$scratch/ctest.log"
  echo "the test run without GoogleTest did not fail naming libgtest-dev"
  exit 1
fi
root=$scratch/root
step install.log "$cmake" --install "$scratch/build" --prefix "$root" --strip

status=0
for file in bin/veldrano share/man/man1/veldrano.1.gz share/doc/veldrano/copyright \
  share/doc/veldrano/changelog.gz lib/systemd/system/veldrano@.path \
  lib/systemd/system/veldrano@.service lib/systemd/system/veldrano@.timer \
  etc/logrotate.d/veldrano; do
  [ -f "$root/$file" ] || { echo "not installed: $file"; status=1; }
done
for tests in platform_tests services_tests conversion_tests; do
  [ -f "$scratch/build/$tests" ] && { echo "unit tests were built without GoogleTest"; status=1; }
done
"$root/bin/veldrano" --version || { echo "the installed program does not run"; status=1; }
if readelf -S "$root/bin/veldrano" | grep -q -E ' \.(symtab|comment|note) '; then
  echo "the installed program is not stripped"
  status=1
fi

if command -v systemd-analyze >/dev/null; then
  # The service names the program as found on the search path; here it is the installed one.
  units=$scratch/units
  mkdir -p "$units"
  for unit in "$root"/lib/systemd/system/veldrano@.*; do
    sed "s|^ExecStart=veldrano |ExecStart=$root/bin/veldrano |" "$unit" >"$units/${unit##*/}"
  done
  # verify only warns about a setting it cannot parse, so any word from it is a failure.
  if ! report=$(systemd-analyze verify --man=no "$units"/veldrano@.* 2>&1) || [ -n "$report" ]; then
    printf '%s\n' "$report"
    echo "systemd-analyze verify: the units are not clean"
    status=1
  fi
else
  echo "systemd-analyze not installed: the units were not verified"
fi
exit $status
