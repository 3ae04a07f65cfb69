# The printer driver installed as a driver installation lays it out: its data
# file, tag files and model resource module in the spooler's driver folder,
# and the printer "VALTO TN-500" registered with the spooler.
set -euo pipefail
DRIVERS="$VALTO_ROOT/drives/c/Windows/System32/spool/DRIVERS/W32X86/3"
mkdir -p "$DRIVERS"
cp outside/driver/VLSTAMP.DAT outside/driver/VLMANUAL.DAT outside/driver/VLPAPER.DAT "$DRIVERS/"
for module in VLMODRES.DLL VLOUTUSR.DLL VLJOBCMD.DLL VLTAGDAT.DLL VLSTAT01.DLL; do
  if [ -f "$BIN/$module" ]; then cp "$BIN/$module" "$DRIVERS/"; fi
done
"$BIN/vlprinters" add "VALTO TN-500" --driver "VALTO TN-500" --port NUL: --data-file outside/driver/VLSPDAT1.DAT
"$BIN/vlprinters" list
echo "driver folder:"
ls "$DRIVERS" | sed 's/^/  /'
