#!/usr/bin/env bash
# The printer on the network: the simulator registered for LKAPI.DLL and as the spooler's port, seen ready by PrGetStatusB.
# The simulator itself was started by demo.sh and runs until the demo ends.
set -euo pipefail
. demo/lib.sh

key="HKLM\\software\\VALTO\\LKPrinter\\Printers\\$PRINTER"
vlreg add "$key" /v Host /t REG_SZ /d 127.0.0.1 /f >/dev/null
vlreg add "$key" /v StatusPort /t REG_DWORD /d "$(ports_field status_port)" /f >/dev/null
vlreg add "$key" /v RawPort /t REG_DWORD /d "$(ports_field raw_port)" /f >/dev/null
say "where the communication library finds the printer:"
vlreg query "$key" | indent

# Jobs printed on the printer go to the simulator's raw port.
vlprinters add "$PRINTER" --driver "VALTO TN-500" --port "RAW:127.0.0.1:$(ports_field raw_port)" >/dev/null
say "the spooler's port for \"$PRINTER\": RAW:127.0.0.1:$(ports_field raw_port)"

say "the status-monitor framework (vlwatch) polls it with PrGetStatusB:"
vlwatch poll "$PRINTER" --count 2 --interval 300 | indent
