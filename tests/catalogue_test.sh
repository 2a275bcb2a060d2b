#!/usr/bin/env bash
# The settings listed in the README (with their variables) and in the manual
# page are the binary's own: the same names in the same order, and a run with
# every listed variable set logs each setting once, in that order.
# Usage: catalogue_test.sh VARSMITH SOURCE_DIR
set -euo pipefail
binary=$1 source=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# README rows: | `setting` | `VARIABLE` |
sed -nE 's/^\| `([a-z._]+)` \| `([A-Z_]+)` \|$/\1 \2/p' "$source/README.md" >"$work/readme"
# Manual page: the .nf block that follows "The settings are these".
awk '/^The settings are these/ { found = 1 }
     found && /^\.fi$/ { exit }
     listing { print }
     found && /^\.nf$/ { listing = 1 }' "$source/man/varsmith.1" >"$work/man"

cut -d' ' -f1 "$work/readme" >"$work/readme-names"
if [[ ! -s $work/readme-names ]] || ! cmp -s "$work/readme-names" "$work/man"; then
  echo "README and manual page list different settings:"
  diff "$work/readme-names" "$work/man" || true
  exit 1
fi
if [[ $(wc -l <"$work/readme-names") -ne 57 || -n $(sort "$work/readme-names" | uniq -d) ]]; then
  echo "want the 57 settings, each listed once"
  exit 1
fi

variables=()
while read -r setting variable; do
  variables+=("$variable=1")
done <"$work/readme"
: >"$work/settings.yml"
status=0
env -i "${variables[@]}" "$binary" "$work/settings.yml" 2>"$work/stderr" || status=$?
if [[ $status -ne 0 ]]; then
  echo "run with every variable: status $status"
  cat "$work/stderr"
  exit 1
fi
sed -nE "s/^.{19} Setting '(.*)' from environment\.$/\1/p" "$work/stderr" >"$work/logged"
if ! cmp -s "$work/readme-names" "$work/logged"; then
  echo "listed settings (<) and those the binary logged (>) differ:"
  diff "$work/readme-names" "$work/logged" || true
  exit 1
fi
echo "$(wc -l <"$work/logged") settings listed and matched"
