#!/usr/bin/env bash
# Starts the log sender CvrSendLog as scripts/run-client.sh starts the client (private network
# namespace, the client's prefix build/wineprefix). Its arguments follow, for example
#   bash scripts/run-sendlog.sh -u 0123456789abcdef0123456789abcdef -t 2026-12-14_09-30-00
exec env CVR_RUN_NAME=run-sendlog CVR_PROGRAM=CvrSendLog bash "$(dirname "$0")/run-client.sh" "$@"
