# The tag store: a user adds a stamp, the store saves a copy when it closes,
# the driver is reinstalled (the user's stamp is gone from the tag file), and
# the merge right after the next open brings it back from the saved copy.
set -euo pipefail
DRIVERS="$VALTO_ROOT/drives/c/Windows/System32/spool/DRIVERS/W32X86/3"
P="VALTO TN-500"
"$BIN/vltag" list "$P" stamp
printf '\0\0\x30\0\x20\0SAMPLE' > "$OUT/stamp.bin"
"$BIN/vltag" insert "$P" "Sample stamp" "$OUT/stamp.bin" stamp
"$BIN/vltag" list "$P" stamp
echo "saved copy written at close: $(ls "$DRIVERS" | grep -i '\.TOD$' | tr '\n' ' ')"
echo "reinstalling the driver's stamp file: the user's entry is gone from it"
cp outside/driver/VLSTAMP.DAT "$DRIVERS/VLSTAMP.DAT"
# The merge is the first thing done after opening the store again: closing
# without it would replace the saved copy.
"$BIN/vltag" merge "$P" stamp
"$BIN/vltag" list "$P" stamp
"$BIN/vltag" delete "$P" 50 stamp
"$BIN/vltag" list "$P" manual
echo "version of the free paper file: $("$BIN/vltag" version "$P" paper)"
