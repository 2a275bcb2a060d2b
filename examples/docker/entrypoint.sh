#!/bin/sh
# Container entrypoint of the pipeline service: fold the container's
# environment into the service's settings file, then become the service.
#
# SETTINGS_FILE names the file (it names no setting, so varsmith passes it
# over). A failure stops the container before the service starts with
# settings it was not meant to have.
set -eu

settings_file="${SETTINGS_FILE:-/usr/share/pipeline/config/pipeline.yml}"

varsmith "$settings_file"

# exec keeps the service as the container's main process, so that it gets
# the signals sent to the container.
exec "$@"
