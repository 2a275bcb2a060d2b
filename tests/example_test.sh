#!/usr/bin/env bash
# The shipped examples do what the README says: examples/settings.yml with
# exactly the variables of examples/settings.env becomes examples/expected.yml,
# byte for byte; the container entrypoint runs varsmith, then the service,
# and stops before the service when varsmith fails.
# Usage: example_test.sh VARSMITH SOURCE_DIR
set -euo pipefail
binary=$1 examples=$2/examples

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# settings.env is in the `docker run --env-file` form: NAME=value lines taken
# literally; blank lines and lines starting with # are skipped.
variables=()
while IFS= read -r line || [[ -n $line ]]; do
  [[ -z $line || $line == \#* ]] && continue
  variables+=("$line")
done <"$examples/settings.env"

cp "$examples/settings.yml" "$work/settings.yml"
status=0
env -i "${variables[@]}" "$binary" "$work/settings.yml" 2>"$work/stderr" || status=$?
if [[ $status -ne 0 ]]; then
  echo "settings.env run: status $status"
  cat "$work/stderr"
  exit 1
fi
stamp='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
if grep -Evq "^$stamp Setting '[a-z._]+' from environment\.$" "$work/stderr"; then
  echo "unexpected messages:"
  cat "$work/stderr"
  exit 1
fi
# Every variable but TZ names a setting.
logged=$(wc -l <"$work/stderr")
if [[ $logged -ne $((${#variables[@]} - 1)) ]]; then
  echo "$logged settings logged for ${#variables[@]} variables"
  cat "$work/stderr"
  exit 1
fi
if ! cmp -s "$examples/expected.yml" "$work/settings.yml"; then
  echo "the result differs from examples/expected.yml:"
  diff -u "$examples/expected.yml" "$work/settings.yml" || true
  exit 1
fi

# The entrypoint finds varsmith on PATH and hands over to the service, here
# a `cat` of the settings file.
entrypoint=$examples/docker/entrypoint.sh
cp "$examples/settings.yml" "$work/pipeline.yml"
status=0
env -i PATH="$(dirname "$binary"):/usr/bin:/bin" SETTINGS_FILE="$work/pipeline.yml" \
  LOG_LEVEL=debug sh "$entrypoint" cat "$work/pipeline.yml" >"$work/service.out" 2>"$work/stderr" ||
  status=$?
if [[ $status -ne 0 ]] || ! grep -qx 'log.level: debug' "$work/service.out"; then
  echo "entrypoint: status $status; the service saw:"
  cat "$work/service.out" "$work/stderr"
  exit 1
fi

status=0
env -i PATH="$(dirname "$binary"):/usr/bin:/bin" SETTINGS_FILE="$work/missing.yml" \
  LOG_LEVEL=debug sh "$entrypoint" echo started >"$work/service.out" 2>"$work/stderr" ||
  status=$?
if [[ $status -eq 0 || -s $work/service.out ]]; then
  echo "entrypoint went on after a failure: status $status"
  cat "$work/service.out" "$work/stderr"
  exit 1
fi
echo "examples ok"
