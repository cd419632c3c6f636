#!/usr/bin/env bash
# Puts the CELT 0.7 codec library into a folder of the build:
#   fetch-celt.sh DIR    ->  DIR/libcelt0.so.0.7.0 and DIR/libcelt0.so.0 (its soname)
# Debian ships the codec's own library only inside the `mumble` package
# (usr/lib/mumble/libcelt0.so.0.7.0, which needs nothing but libc and libm). Installing that
# package would bring a whole voice-chat program and its Qt libraries for one 80 KB file, so the
# package is downloaded (apt checks it against the signed archive) and only the library is taken
# out of it. A machine that has the package installed gives its copy instead.
set -euo pipefail
dir=${1:?usage: fetch-celt.sh DIR}
name=libcelt0.so.0.7.0
inside=usr/lib/mumble/$name
mkdir -p "$dir"
[[ -f "$dir/$name" ]] && { ln -sfn "$name" "$dir/libcelt0.so.0"; exit 0; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ -f "/$inside" ]]; then
    cp "/$inside" "$work/$name"
else
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    # apt-get download writes into the current folder; the _apt user may not reach a private one.
    chmod 755 "$work"
    if ! (cd "$work" && apt-get download -q mumble); then
        # A fresh machine may have no package lists yet.
        $sudo apt-get -o DPkg::Lock::Timeout=900 update -q
        (cd "$work" && apt-get download -q mumble)
    fi
    dpkg-deb -x "$work"/mumble_*.deb "$work/tree"
    [[ -f "$work/tree/$inside" ]] || { echo "fetch-celt: the mumble package has no $inside" >&2; exit 1; }
    cp "$work/tree/$inside" "$work/$name"
fi
# The calls the client and the test streamer make must be there.
for symbol in celt_mode_create celt_mode_info celt_decoder_create celt_decode celt_decode_float \
    celt_encoder_create celt_encode celt_strerror; do
    nm -D --defined-only "$work/$name" | grep -qw "$symbol" ||
        { echo "fetch-celt: $name lacks $symbol" >&2; exit 1; }
done
mv "$work/$name" "$dir/$name"
ln -sfn "$name" "$dir/libcelt0.so.0"
