#!/usr/bin/env bash
# The tag store: a user's stamp added, the driver reinstalled over it, and the merge that brings it back.
# The store saves a copy of the tag file when it closes; the reinstall drops
# the user's entry from the tag file; the merge right after the next open
# takes it back from the saved copy.
set -euo pipefail
. demo/lib.sh
vltag() { $RUN "$BIN/vltag" "$@"; }
say "stamps installed with the driver:"
vltag list "$PRINTER" stamp | indent
printf '\0\0\x30\0\x20\0SAMPLE' > "$VALTO_ROOT/stamp.bin"
say "a user adds \"Sample stamp\":"
vltag insert "$PRINTER" "Sample stamp" "$VALTO_ROOT/stamp.bin" stamp | indent
vltag list "$PRINTER" stamp | indent
say "copy saved when the store closed: $(ls "$DRIVERS" | grep -i '\.TOD$' | tr '\n' ' ')"
say "the driver is reinstalled: its stamp file replaces the user's"
cp outside/driver/VLSTAMP.DAT "$DRIVERS/VLSTAMP.DAT"
# The merge is the first thing done after opening the store again: closing
# without it would replace the saved copy.
say "the merge after the next open:"
vltag merge "$PRINTER" stamp | indent
vltag list "$PRINTER" stamp | indent
say "deleting entry 50:"
vltag delete "$PRINTER" 50 stamp | indent
say "the manual paper sizes:"
vltag list "$PRINTER" manual | indent
say "version of the free paper file: $(vltag version "$PRINTER" paper)"
