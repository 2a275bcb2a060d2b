#!/usr/bin/env bash
# `cmake --install` into a scratch prefix gives bin/varsmith and its manual
# page, and the installed binary does a whole run on a scratch file.
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -euo pipefail
cmake=$1 build=$2 source=$3

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >"$prefix/install.log" ||
  { cat "$prefix/install.log"; exit 1; }

[[ -x $prefix/bin/varsmith ]] || { echo "not installed: bin/varsmith"; exit 1; }
cmp "$source/man/varsmith.1" "$prefix/share/man/man1/varsmith.1"

installed=$prefix/bin/varsmith
work=$prefix/work
mkdir "$work"

# The installed copy must run on its own: usage first, then a real rewrite.
status=0
env -i "$installed" 2>"$work/stderr" || status=$?
[[ $status -eq 1 ]] || { echo "no-argument run: status $status, want 1"; exit 1; }
grep -q ' usage: varsmith FILENAME$' "$work/stderr" ||
  { echo "no usage message:"; cat "$work/stderr"; exit 1; }

printf '# scratch\nlog.level: info\n' >"$work/settings.yml"
status=0
env -i PIPELINE_WORKERS=4 "$installed" "$work/settings.yml" 2>"$work/stderr" || status=$?
[[ $status -eq 0 ]] || { echo "run: status $status, want 0"; cat "$work/stderr"; exit 1; }
grep -q " Setting 'pipeline.workers' from environment\.$" "$work/stderr" ||
  { echo "no match logged:"; cat "$work/stderr"; exit 1; }
printf 'log.level: info\npipeline.workers: 4\n' | cmp - "$work/settings.yml" ||
  { echo "rewritten file:"; cat "$work/settings.yml"; exit 1; }
echo "installed tree and run ok"
