#!/usr/bin/env bash
# Installs what is missing, builds both flavours and runs every test inside a private network
# namespace (loopback only). Arguments are passed to ctest (for example -L native, -R smoke).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
export CVR_PRIVATE_MOUNTS=1
if [[ $(id -u) -eq 0 ]]; then
    exec unshare --net --mount bash "$root/scripts/test-inner.sh" "$@"
fi
exec unshare --net --mount --map-root-user bash "$root/scripts/test-inner.sh" "$@"
