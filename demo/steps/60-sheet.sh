# The status sheet: a data file written as the driver would, printed by
# VLSHEET1.EXE on the demo printer; the page lands in the spool folder as PNG
# and PDF.
set -euo pipefail
PRN="VALTO TN-500"
DATA_FILE='C:\Windows\System32\spool\DRIVERS\W32X86\3\VLSPDAT1.DAT'
DRIVERS="$VALTO_ROOT/drives/c/Windows/System32/spool/DRIVERS/W32X86/3"
if ! "$BIN/vlprinters" list | grep -qxF "$PRN"; then
  # Normally set up by an earlier step; a driver data file naming the model
  # resource module is all the sheet needs.
  tmp=$(mktemp -d)
  printf '[User Mode Printer Driver Information]\r\nSplResourceModule=VLMODRES.DLL\r\n' > "$tmp/VLSPDAT1.DAT"
  "$BIN/vlprinters" add "$PRN" --driver "$PRN" --port NUL: --data-file "$tmp/VLSPDAT1.DAT"
  rm -rf "$tmp"
fi
mkdir -p "$DRIVERS" "$VALTO_ROOT/drives/c/sheet"
cp "$BIN/VLMODRES.DLL" "$DRIVERS/"
"$BIN/vlsheetdata" 'C:\sheet\status.dat' "$PRN" "$DATA_FILE" --date 20001231
${VALTO_EMULATOR:-} "$BIN/VLSHEET1.EXE" 'C:\sheet\status.dat'
[ ! -e "$VALTO_ROOT/drives/c/sheet/status.dat" ] && echo "data file removed by VLSHEET1"
SPOOL="$VALTO_ROOT/spool/$PRN"
page=$(ls -t "$SPOOL"/*-p1.png | head -1)
echo "printed: $page and ${page%.png}.pdf"
cp "$page" "$OUT/status-sheet.png"
cp "${page%.png}.pdf" "$OUT/status-sheet.pdf"
