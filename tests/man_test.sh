#!/usr/bin/env bash
# The manual page renders without a single warning, as `man -l` shows it
# (tables included, at the terminal's 80 columns).
# Usage: man_test.sh SOURCE_DIR
set -euo pipefail
page=$1/man/varsmith.1

if command -v groff >/dev/null; then
  warnings=$(groff -t -ww -z -man -Tutf8 "$page" 2>&1)
elif command -v mandoc >/dev/null; then
  warnings=$(mandoc -T lint -W warning "$page" 2>&1) || true
else
  echo "skipped: neither groff nor mandoc is installed"
  exit 77
fi
if [[ -n $warnings ]]; then
  echo "$warnings"
  exit 1
fi
echo "manual page renders cleanly"
