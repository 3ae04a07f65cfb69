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
# Under any umask the install's folders are 0700 and its files 0600, and so
# are those an earlier install left more open.
other=$root/open
mkdir -p "$other/drives/c/Program Files/VALTO/TN500"
chmod -R 777 "$other/drives"
touch "$other/drives/c/Program Files/VALTO/TN500/TN500.INI"
chmod 666 "$other/drives/c/Program Files/VALTO/TN500/TN500.INI"
for tree in "$root" "$other"; do
    (umask 000 && "$here/install.sh" "$bin" "$tree" >/dev/null)
    loose=$(find "$tree/drives" \( -type d ! -perm 700 \) -o \( -type f ! -perm 600 \))
    if [ -n "$loose" ]; then
        echo "not private after an install under umask 000:"
        echo "$loose"
        missing=1
    fi
done
# A missing library stops the install with an error.
if "$here/install.sh" "$root/nothing" "$root/other" 2>/dev/null; then
    echo "install.sh accepted a bin folder without the libraries"
    missing=1
fi
exit $missing
