#!/bin/sh
# Installs into a fresh machine root and checks that every file the profile
# names (ResDll, TSF, WVV) is in the install folder.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

dest=$("$here/install.sh" "$bin" "$root")
[ "$dest" = "$root/drives/c/Program Files/VALTO/TN500" ] || { echo "wrong folder: $dest"; exit 1; }
missing=0
for name in TN500.INI $(sed -n 's/^\(ResDll\|TSF[0-9]*\|WVV[0-9]*\)=\(.*\)\r\{0,1\}$/\2/p' "$here/TN500.INI" | tr -d '\r'); do
    if [ ! -s "$dest/$name" ]; then
        echo "missing in the install folder: $name"
        missing=1
    fi
done
# The sounds are PCM wave files.
for wav in "$dest"/*.wav; do
    head -c 4 "$wav" | grep -q RIFF || { echo "not a wave file: $wav"; missing=1; }
done
# A missing library stops the install with an error.
if "$here/install.sh" "$root/nothing" "$root/other" 2>/dev/null; then
    echo "install.sh accepted a bin folder without the libraries"
    missing=1
fi
exit $missing
