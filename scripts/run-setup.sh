#!/usr/bin/env bash
# Starts the first-run wizard cvrsetup as scripts/run-client.sh starts the client: private
# network namespace, the client's prefix build/wineprefix, a private Xvfb without a local DISPLAY.
exec env CVR_RUN_NAME=run-setup CVR_PROGRAM=cvrsetup bash "$(dirname "$0")/run-client.sh" "$@"
