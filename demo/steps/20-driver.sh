#!/usr/bin/env bash
# The driver: data file, tag files and modules in the spooler's driver folder, and the printer registered with the spooler.
# Laid out as a driver installation lays it out; the printer is "VALTO TN-500".
set -euo pipefail
. demo/lib.sh
mkdir -p "$DRIVERS"
cp outside/driver/VLSTAMP.DAT outside/driver/VLMANUAL.DAT outside/driver/VLPAPER.DAT "$DRIVERS/"
for module in VLMODRES.DLL VLOUTUSR.DLL VLJOBCMD.DLL VLTAGDAT.DLL VLSTAT01.DLL; do
  if [ -f "$BIN/$module" ]; then cp "$BIN/$module" "$DRIVERS/"; fi
done
vlprinters add "$PRINTER" --driver "VALTO TN-500" --port NUL: --data-file outside/driver/VLSPDAT1.DAT >/dev/null
say "printers known to the spooler:"
vlprinters list | indent
say "the driver folder (C:\\Windows\\System32\\spool\\DRIVERS\\W32X86\\3):"
ls "$DRIVERS" | indent
