#!/usr/bin/env bash
# Installs what is missing, builds both flavours and runs every test inside a private network
# namespace (loopback only). Arguments are passed to ctest (for example -L native, -R smoke).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
if [[ $(id -u) -eq 0 ]]; then
    exec unshare --net bash "$root/scripts/test-inner.sh" "$@"
fi
exec unshare --net --map-root-user bash "$root/scripts/test-inner.sh" "$@"
