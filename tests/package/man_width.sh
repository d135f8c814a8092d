#!/bin/sh
# Renders the man page for a terminal of 80 columns and fails on every line that is longer
# (tables and example blocks are not wrapped by man). Exit 77 (skipped) without man.
# Usage: man_width.sh PAGE
set -eu
page=$1
command -v man >/dev/null || { echo "man not installed: the page was not rendered"; exit 77; }

# ASCII output, so that awk counts one byte per column.
rendered=$(MANWIDTH=80 man -E ascii -l "$page" 2>&1)
long=$(printf '%s\n' "$rendered" | awk 'length($0) > 80 { print NR ": " $0 }')
if [ -n "$long" ]; then
  echo "lines longer than 80 columns in $page rendered at MANWIDTH=80:"
  printf '%s\n' "$long"
  exit 1
fi
