#!/usr/bin/env bash
# The container example, built and run by a real engine: podman as root,
# with runc, on a base image made here (debootstrap --variant=minbase
# bookworm, imported as debian:bookworm-slim, so that the Dockerfile's FROM
# finds it without a registry) and a stand-in for the pipeline service that
# prints the user it runs as, the environment it was started with and its
# settings file. As the README says:
# - its first command works where only cmake, ninja-build and g++ are
#   installed (the Dockerfile's build stage);
# - examples/docker/Dockerfile, built as the README says and run with
#   --env-file examples/settings.env, a dotted name and a second spelling of
#   two settings, gives the service every setting, in the environment's order;
# - a settings file bind-mounted on its own is rewritten in place; mounted
#   read-only it is refused and left intact, and copied to a writable volume
#   first it works;
# - a service that runs as another user than root needs the Dockerfile's
#   COPY --chown line;
# - under a memory limit below what the file needs, the entrypoint turns the
#   kernel's kill into varsmith's message.
# Skipped (status 77) with the reason where podman cannot run here.
# Usage: tests/container_test.sh [CACHE_DIR]
#   CACHE_DIR (default build/container) keeps the image store and the base
#   system between runs, so that a second run reuses them.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
cache=${1:-$source/build/container}

skip() { echo "skipped: $*"; exit 77; }
[[ $(id -u) -eq 0 ]] || skip "needs root (debootstrap, and podman with runc as root)"
for tool in podman runc debootstrap; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# conmon leaves a file named oom in its working directory when the kernel
# kills a container's process: here, not in the caller's.
cd "$work"

# runc, since crun refuses a hybrid cgroup layout; no default ulimits, since
# a sandbox may refuse raising RLIMIT_NOFILE; events to a file, since there
# may be no journal.
cat >"$cache/containers.conf" <<'EOF'
[containers]
default_ulimits = []

[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"
EOF
export CONTAINERS_CONF=$cache/containers.conf
pod() { podman --root "$cache/storage" --runroot "$cache/run" "$@"; }

fail() {
  echo "$*"
  for file in "$work"/out "$work"/err; do [[ ! -s $file ]] || { echo "-- ${file##*/}:"; cat "$file"; }; done
  exit 1
}

# The base image, from the archive apt uses here.
base=docker.io/library/debian:bookworm-slim
if ! pod image exists "$base"; then
  tarball=$cache/bookworm-minbase.tar
  if [[ ! -s $tarball ]]; then
    mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n1 || true)
    echo "container: debootstrap --variant=minbase bookworm ${mirror:-(its default archive)}"
    debootstrap --variant=minbase bookworm "$work/rootfs" ${mirror:+"$mirror"} >"$work/out" 2>&1 ||
      fail "debootstrap failed"
    tar -C "$work/rootfs" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
    rm -rf "$work/rootfs"
  fi
  pod import "$tarball" "$base" >"$work/out" 2>&1 || fail "podman import failed"
fi
pod run --rm "$base" true >"$work/out" 2>&1 || skip "podman cannot run a container here: $(tail -n1 "$work/out")"

# The stand-in for the service: root's, and one whose image runs it as user
# 1000, the settings file still root's.
mkdir "$work/service" "$work/service-user"
cp "$source/examples/settings.yml" "$work/service/pipeline.yml"
cat >"$work/service/pipeline" <<'EOF'
#!/bin/sh
# /proc/$$/environ: the environment this process was started with, before
# the shell drops or reorders anything.
echo "--- user $(id -u)"
tr '\0' '\n' </proc/$$/environ
echo "--- settings"
cat /usr/share/pipeline/config/pipeline.yml
EOF
chmod 755 "$work/service/pipeline"
cat >"$work/service/Containerfile" <<'EOF'
FROM debian:bookworm-slim
COPY pipeline.yml /usr/share/pipeline/config/pipeline.yml
COPY pipeline /usr/share/pipeline/bin/pipeline
EOF
printf 'FROM localhost/pipeline:latest\nUSER 1000:1000\n' >"$work/service-user/Containerfile"

build() {
  pod build --pull=never "$@" >"$work/out" 2>&1 || fail "podman build $*: failed"
}
build -t localhost/pipeline:latest "$work/service"
build -t localhost/pipeline-user:latest "$work/service-user"
echo "container: building examples/docker/Dockerfile"
build -f "$source/examples/docker/Dockerfile" --build-arg SERVICE_IMAGE=localhost/pipeline:latest \
  -t localhost/pipeline-env "$source"

# run NAME [PODMAN RUN ARGUMENTS...]: the service's sections, in files named
# NAME.user, NAME.environment and NAME.settings; sets status.
run() {
  local name=$1
  shift
  status=0
  pod run --rm "$@" >"$work/out" 2>"$work/err" || status=$?
  sed -n 's/^--- user //p' "$work/out" >"$work/$name.user"
  sed -n '/^--- user /,/^--- settings$/{//!p}' "$work/out" >"$work/$name.environment"
  sed -n '/^--- settings$/,${//!p}' "$work/out" >"$work/$name.settings"
}
fold() { tr 'A-Z' 'a-z' | tr -d '._'; }

# The README's first command, in the build stage: cmake, ninja-build and g++
# alone. It prints the Quick start's log lines (stamps aside; their order is
# the shell's, here dash's) and file.
first=$(sed -n '/^```sh$/{n;p;q}' "$source/README.md")
build -f "$source/examples/docker/Dockerfile" --build-arg SERVICE_IMAGE=localhost/pipeline:latest \
  --target varsmith -t localhost/pipeline-env-build "$source"
run first localhost/pipeline-env-build sh -c "cd /src && $first"
[[ $status -eq 0 ]] || fail "README's first command: status $status"
# quick_start OPENING_LINE: the first block so opened in the Quick start.
quick_start() {
  sed -n '/^## Quick start$/,/^## /p' "$source/README.md" |
    awk -v opening="$1" 'inside && $0 == "```" { exit } inside { print } $0 == opening { inside = 1 }'
}
quick_start '```' | cut -d' ' -f3- | sort >"$work/want-log"
quick_start '```yaml' >"$work/want-file"
grep 'Setting ' "$work/err" | cut -d' ' -f3- | sort | diff "$work/want-log" - || fail "README's first command: other log lines"
tail -n "$(wc -l <"$work/want-file")" "$work/out" | diff "$work/want-file" - || fail "README's first command: other file"
echo "container: README's first command with cmake, ninja-build and g++ alone ok"

# The example's environment file, plus a dotted name and a second spelling of
# two of its settings. podman hands a container its variables in an order of
# its own; whatever it is, varsmith must log the settings in that order, and
# the later spelling must win.
run env --env-file "$source/examples/settings.env" -e pipeline.workers=8 -e Log.Level=trace localhost/pipeline-env
[[ $status -eq 0 ]] || fail "--env-file run: status $status"
for variable in pipeline.workers=8 Log.Level=trace PIPELINE_WORKERS=4 LOG_LEVEL=debug; do
  grep -qxF "$variable" "$work/env.environment" || fail "--env-file run: the service did not get $variable"
done
sed -n "s/.* Setting '\(.*\)' from environment\.$/\1/p" "$work/err" | fold >"$work/logged"
cut -d= -f1 "$work/env.environment" | fold | grep -xFf "$work/logged" >"$work/denoted" || true
diff "$work/denoted" "$work/logged" >/dev/null || fail "--env-file run: settings logged out of the environment's order"
variables=$(grep -cv -e '^#' -e '^$' "$source/examples/settings.env")
# Every variable of the file but TZ names a setting; two more are added.
[[ $(wc -l <"$work/logged") -eq $((variables - 1 + 2)) ]] || fail "--env-file run: a setting was not logged"
later() { grep -iE "^$1=" "$work/env.environment" | tail -n1 | cut -d= -f2-; }
workers=$(later 'pipeline[._]workers') level=$(later 'log[._]level')
sed -e "s/^pipeline\.workers: .*/pipeline.workers: $workers/" -e "s/^log\.level: .*/log.level: $level/" \
  "$source/examples/expected.yml" | diff - "$work/env.settings" || fail "--env-file run: other settings"
echo "container: --env-file with a dotted name and two spellings ok (pipeline.workers $workers, log.level $level)"

target=/usr/share/pipeline/config/pipeline.yml
mkdir "$work/bind" "$work/template" "$work/volume"
cp "$source/examples/settings.yml" "$work/bind/pipeline.yml"
inode=$(stat -c %i "$work/bind/pipeline.yml")
run bind -v "$work/bind/pipeline.yml:$target" -e PIPELINE_WORKERS=8 localhost/pipeline-env
[[ $status -eq 0 ]] || fail "bind-mounted file: status $status"
! grep -qi 'busy' "$work/err" || fail "bind-mounted file: busy"
[[ $(stat -c %i "$work/bind/pipeline.yml") == "$inode" ]] || fail "bind-mounted file: replaced, not rewritten in place"
cmp -s "$work/bind/pipeline.yml" "$work/bind.settings" && grep -qx 'pipeline.workers: 8' "$work/bind/pipeline.yml" ||
  fail "bind-mounted file: the host's file is not what the service read"
echo "container: settings file bind-mounted on its own, rewritten in place ok"

cp "$source/examples/settings.yml" "$work/template/pipeline.yml"
run readonly -v "$work/template/pipeline.yml:$target:ro" -e PIPELINE_WORKERS=8 localhost/pipeline-env
[[ $status -eq 1 && ! -s $work/out ]] && grep -q " error: open $target: read-only file system$" "$work/err" ||
  fail "read-only file: status $status, want 1 with the message and no service"
cmp -s "$source/examples/settings.yml" "$work/template/pipeline.yml" || fail "read-only file: changed"
# As a Kubernetes init container would: copy it to a writable volume first.
run copy -v "$work/template:/template:ro" -v "$work/volume:/settings" --entrypoint cp localhost/pipeline-env \
  /template/pipeline.yml /settings/pipeline.yml
[[ $status -eq 0 ]] || fail "copy to a writable volume: status $status"
run volume -v "$work/volume:${target%/*}" -e PIPELINE_WORKERS=8 localhost/pipeline-env
[[ $status -eq 0 ]] && grep -qx 'pipeline.workers: 8' "$work/volume.settings" ||
  fail "copied to a writable volume: status $status"
echo "container: read-only file refused and intact, its copy on a writable volume rewritten ok"

# A service image that runs as user 1000: without the COPY --chown line
# varsmith may not write the file, with it the service starts.
build -f "$source/examples/docker/Dockerfile" --build-arg SERVICE_IMAGE=localhost/pipeline-user:latest \
  -t localhost/pipeline-env-user "$source"
run user -e PIPELINE_WORKERS=8 localhost/pipeline-env-user
[[ $status -eq 1 && ! -s $work/out ]] && grep -q " error: open $target: permission denied$" "$work/err" ||
  fail "service run as user 1000, no COPY --chown: status $status, want 1 with the message and no service"
sed 's/^# \(COPY --from=service --chown=\)/\1/' "$source/examples/docker/Dockerfile" >"$work/Dockerfile.user"
[[ $(diff "$source/examples/docker/Dockerfile" "$work/Dockerfile.user" | grep -c '^>') -eq 1 ]] ||
  fail "examples/docker/Dockerfile has no single commented COPY --from=service --chown= line"
build -f "$work/Dockerfile.user" --build-arg SERVICE_IMAGE=localhost/pipeline-user:latest \
  -t localhost/pipeline-env-user "$source"
run user -e PIPELINE_WORKERS=8 localhost/pipeline-env-user
[[ $status -eq 0 && $(cat "$work/user.user") == 1000 ]] && grep -qx 'pipeline.workers: 8' "$work/user.settings" ||
  fail "service run as user 1000, with COPY --chown: status $status"
echo "container: service run as user 1000, settings file given to it by COPY --chown ok"

# About 18 MB of settings, which take about four times that, under a limit of
# 32 MB. Through the entrypoint: varsmith's message; varsmith alone: the
# kernel kills it. The file keeps its bytes either way.
awk 'BEGIN { for (i = 0; i < 600000; i++) printf "key%d: value number %d\n", i, i }' >"$work/large.yml"
cp "$work/large.yml" "$work/bind/large.yml"
rows=(
  "through the entrypoint|1| error: read $target: cannot allocate memory$|"
  "varsmith alone|137||/usr/local/bin/varsmith"
)
for row in "${rows[@]}"; do
  IFS='|' read -r what want message alone <<<"$row"
  image=(localhost/pipeline-env)
  [[ -z $alone ]] || image=(--entrypoint "$alone" localhost/pipeline-env "$target")
  run memory --memory 32m --memory-swap 32m -v "$work/bind/large.yml:$target" -e PIPELINE_WORKERS=8 "${image[@]}"
  [[ $status -eq $want && ! -s $work/out ]] || fail "--memory 32m, $what: status $status, want $want"
  if [[ -n $message ]]; then
    grep -Eq -- "$message" "$work/err" || fail "--memory 32m, $what: no message"
  else
    [[ ! -s $work/err ]] || fail "--memory 32m, $what: a message"
  fi
  cmp -s "$work/large.yml" "$work/bind/large.yml" || fail "--memory 32m, $what: the file changed"
done
echo "container: --memory below what the file needs: the entrypoint's run says so, varsmith alone is killed ok"

pod image prune -f >/dev/null 2>&1 || true
echo "container tests ok"
