#!/bin/sh
# Builds the program alone in a scratch tree with VELDRANO_DEAD_CODE_CHECK, where the linker
# drops and lists every section that nothing the program runs refers to, and fails on each
# function of src/ among them (demangled). Functions of the C++ library and of other libraries
# are left out, and so are inline functions and template instances (their sections are shared
# among objects and named in brackets): an unused one of those is never emitted at all.
# Usage: dead_code.sh CMAKE SOURCE SCRATCH CC CXX
set -eu
cmake=$1 source=$2 scratch=$3 cc=$4 cxx=$5

rm -rf "$scratch"
mkdir -p "$scratch"
# A fresh tree, so that the program is linked and the linker speaks.
if ! "$cmake" -S "$source" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF \
  -DVELDRANO_DEAD_CODE_CHECK=ON -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  >"$scratch/configure.log" 2>&1; then
  cat "$scratch/configure.log"
  echo "failed: configure"
  exit 1
fi
if ! "$cmake" --build "$scratch/build" --target veldrano -j 4 >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log"
  echo "failed: build"
  exit 1
fi
grep -q "removing unused section" "$scratch/build.log" || {
  cat "$scratch/build.log"
  echo "the linker listed no section: the check did not run"
  exit 1
}

# ld: removing unused section '.text.NAME' in file 'libveldrano_LAYER.a(UNIT.cpp.o)', or
# 'CMakeFiles/veldrano.dir/src/...' for the entry point; .text.unlikely. and the like hold the
# cold part of a function listed as well. A function of the C++ library made for a type of the
# program's own (std::function around one of its lambdas) goes with what uses it: left out.
unused=$(sed -n -E "s/.*removing unused section '\.text\.((unlikely|hot|startup|exit)\.)?([^'[]+)' in file '(libveldrano_[a-z]+\.a\(([^)]+)\)|CMakeFiles\/veldrano\.dir\/(src\/[^']+))'$/\5\6 \3/p" \
  "$scratch/build.log" | awk '$2 !~ /^_ZZ?N?[VKRO]*(S[tabsiod]|9__gnu_cxx)/' | c++filt | sort -u)
if [ -n "$unused" ]; then
  echo "functions of src/ that the program never calls (unit, function):"
  printf '%s\n' "$unused"
  exit 1
fi
