#!/usr/bin/env bash
# The status sheet: a data file written as the driver writes it, printed by VLSHEET1.EXE; the page kept as PNG and as a PDF with its text.
set -euo pipefail
. demo/lib.sh
DATA_FILE='C:\Windows\System32\spool\DRIVERS\W32X86\3\VLSPDAT1.DAT'
mkdir -p "$DRIVERS" "$VALTO_ROOT/drives/c/sheet"
cp "$BIN/VLMODRES.DLL" "$DRIVERS/"
$RUN "$BIN/vlsheetdata" 'C:\sheet\status.dat' "$PRINTER" "$DATA_FILE" --date 20001231 | indent
$RUN "$BIN/VLSHEET1.EXE" 'C:\sheet\status.dat' | indent
[ ! -e "$VALTO_ROOT/drives/c/sheet/status.dat" ] && say "the data file was removed by VLSHEET1.EXE"
SPOOL="$VALTO_ROOT/spool/$PRINTER"
page=$(ls -t "$SPOOL"/*-p1.png | head -1)
cp "$page" "$OUT/status-sheet.png"
cp "${page%.png}.pdf" "$OUT/status-sheet.pdf"
say "printed page in the spool folder: ${page#"$VALTO_ROOT"/}"
say "kept as status-sheet.png and status-sheet.pdf"
if command -v pdftotext >/dev/null && command -v pdffonts >/dev/null; then
  say "the PDF holds the sheet as text ($(stat -c %s "$OUT/status-sheet.pdf") bytes); pdftotext -layout gives:"
  pdftotext -layout "$OUT/status-sheet.pdf" - | sed '/^[[:space:]]*$/d' | indent
  say "its fonts (pdffonts):"
  pdffonts "$OUT/status-sheet.pdf" | indent
fi
