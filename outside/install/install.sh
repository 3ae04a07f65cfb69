#!/bin/sh
# Lays out the TN-500 install folder on a machine root:
#   install.sh BIN ROOT
# BIN is the build's bin folder (it holds the language libraries), ROOT the
# machine root. The folder is C:\Program Files\VALTO\TN500, that is
# ROOT/drives/c/Program Files/VALTO/TN500. Exits with 1 when a file is missing
# or cannot be copied; files already there are replaced. What it makes in the
# root is the user's own whatever the umask, as everything in the root is:
# folders 0700, files 0600 (those of an earlier install too).
set -eu
umask 077

if [ "$#" -ne 2 ]; then
    echo "usage: $0 BIN ROOT" >&2
    exit 2
fi
bin=$1
root=$2
here=$(cd "$(dirname "$0")" && pwd)
dest="$root/drives/c/Program Files/VALTO/TN500"

for library in VLWCHENG.DLL VLWCHJPN.DLL; do
    if [ ! -f "$bin/$library" ]; then
        echo "install.sh: $bin/$library is missing (build the language libraries first)" >&2
        exit 1
    fi
done

mkdir -p "$dest"
for file in "$here/TN500.INI" "$here"/html/*.htm "$here"/sounds/*.wav "$bin/VLWCHENG.DLL" "$bin/VLWCHJPN.DLL"; do
    cp "$file" "$dest/"
    # A file replaced in place keeps its old mode.
    chmod 600 "$dest/$(basename "$file")"
done
# The folders down to the install folder, whoever made them before.
folder=$dest
while :; do
    chmod 700 "$folder"
    [ "$folder" = "$root/drives" ] && break
    folder=$(dirname "$folder")
done
echo "$dest"
