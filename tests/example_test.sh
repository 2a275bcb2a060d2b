#!/usr/bin/env bash
# The shipped examples do what the README says: examples/settings.yml with
# exactly the variables of examples/settings.env becomes examples/expected.yml,
# byte for byte; the container entrypoint hands varsmith and then the service
# the environment exactly as it got it (dotted names, the order that decides
# which of two spellings wins), and stops before the service when varsmith
# fails or is stopped.
# Usage: example_test.sh VARSMITH ENTRYPOINT SOURCE_DIR
set -euo pipefail
binary=$1 entrypoint=$2 examples=$3/examples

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
# a `cat` of its own environment. Each row: the variables, in order, and the
# values that then win (the later spelling of each setting).
path="$(dirname "$binary"):/usr/bin:/bin"
rows=(
  "pipeline.workers=8 LOG_LEVEL=debug PIPELINE_WORKERS=4 Log.Level=trace|4|trace"
  "Log.Level=trace PIPELINE_WORKERS=4 LOG_LEVEL=debug pipeline.workers=8|8|debug"
)
for row in "${rows[@]}"; do
  IFS='|' read -r names workers level <<<"$row"
  read -ra variables <<<"$names"
  environment=(PATH="$path" SETTINGS_FILE="$work/pipeline.yml" "${variables[@]}")
  cp "$examples/settings.yml" "$work/pipeline.yml"
  status=0
  env -i "${environment[@]}" "$entrypoint" cat /proc/self/environ >"$work/service.out" 2>"$work/stderr" ||
    status=$?
  fail() { echo "entrypoint with $names: $*"; cat "$work/stderr"; exit 1; }
  [[ $status -eq 0 ]] || fail "status $status"
  printf '%s\0' "${environment[@]}" | cmp -s - "$work/service.out" ||
    fail "the service's environment is not the one given: $(tr '\0' ' ' <"$work/service.out")"
  logged=$(sed -n "s/.* Setting '\(.*\)' from environment\.$/\1/p" "$work/stderr" | tr '\n' ' ')
  want=$(for name in "${variables[@]}"; do
    case ${name%%=*} in pipeline.workers | PIPELINE_WORKERS) echo -n "pipeline.workers " ;; *) echo -n "log.level " ;; esac
  done)
  [[ $logged == "$want" ]] || fail "logged $logged, want $want"
  grep -qx "pipeline.workers: $workers" "$work/pipeline.yml" && grep -qx "log.level: $level" "$work/pipeline.yml" ||
    fail "want pipeline.workers $workers and log.level $level in: $(cat "$work/pipeline.yml")"
done

# When varsmith fails, is stopped or cannot be found, the service never
# starts and the entrypoint exits with a status that says why. The stand-in
# for varsmith in $work/stopped has the entrypoint sent the signal that
# `docker stop` sends; the entrypoint passes it on, and the stand-in ends by
# it (were it not passed on, the stand-in would end by itself, in status 0).
mkdir "$work/stopped"
printf '#!/bin/sh\nkill -TERM $PPID\nexec sleep 30\n' >"$work/stopped/varsmith"
chmod +x "$work/stopped/varsmith"
rows=(
  "a missing settings file|$path|$work/missing.yml|echo started|1|error: open $work/missing.yml: no such file or directory"
  "varsmith stopped|$work/stopped:/usr/bin:/bin|$work/pipeline.yml|echo started|143|pipeline-entrypoint: varsmith ended by signal 15 (Terminated); echo not started"
  "no varsmith on PATH|$work|$work/pipeline.yml|echo started|127|pipeline-entrypoint: cannot run varsmith: No such file or directory"
  "no service command|$path|$work/pipeline.yml||2|usage: pipeline-entrypoint COMMAND [ARGUMENT...]"
)
for row in "${rows[@]}"; do
  IFS='|' read -r what search settings command want message <<<"$row"
  read -ra command <<<"$command"
  cp "$examples/settings.yml" "$work/pipeline.yml"
  status=0
  env -i PATH="$search" SETTINGS_FILE="$settings" LOG_LEVEL=debug "$entrypoint" ${command[@]+"${command[@]}"} \
    >"$work/service.out" 2>"$work/stderr" || status=$?
  if [[ $status -ne $want || -s $work/service.out ]] || ! grep -qF -- "$message" "$work/stderr"; then
    echo "entrypoint, $what: status $status (want $want), want the message $message; the service printed:"
    cat "$work/service.out" "$work/stderr"
    exit 1
  fi
done
echo "examples ok"
