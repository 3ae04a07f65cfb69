#!/usr/bin/env bash
# A printer that tells its state over SNMP and takes jobs on a raw port: net-snmp's snmpd on loopback serving a printer's objects, added with vlprinters --uri snmp://, its states in the status window beside the simulator's, and a job to its raw port (the simulator's).
set -euo pipefail
. demo/lib.sh

if ! command -v snmpd >/dev/null 2>&1 && [ ! -x /usr/sbin/snmpd ]; then
  say "snmpd is not installed: step skipped"
  exit 0
fi
if [ ! -f "$PORTS_FILE" ]; then
  say "the simulator is not running: step skipped"
  exit 0
fi
SNMPD=$(command -v snmpd || echo /usr/sbin/snmpd)
SNMP_NAME="VALTO TN-500 (SNMP)"
SNMP_DIR="$VALTO_ROOT/snmpd"
STATE="$SNMP_DIR/printer-state.txt"
mkdir -p "$SNMP_DIR/data" "$OUT/snmp"

# The printer's objects, one "OID TYPE VALUE" line each, served by the
# tests' pass_persist script, which reads the file again when it changes.
printer_state() { # error-state octets
  cat >"$STATE.new" <<STATE
.1.3.6.1.2.1.25.3.2.1.3.1 string VALTO TN-500
.1.3.6.1.2.1.25.3.2.1.5.1 integer 2
.1.3.6.1.2.1.25.3.5.1.1.1 integer 3
.1.3.6.1.2.1.25.3.5.1.2.1 octet $1
.1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1 string MFG:VALTO;MDL:TN-500;CMD:KORU/PDL;
.1.3.6.1.2.1.43.11.1.1.3.1.1 integer 1
.1.3.6.1.2.1.43.11.1.1.4.1.1 integer 3
.1.3.6.1.2.1.43.11.1.1.5.1.1 integer 3
.1.3.6.1.2.1.43.11.1.1.8.1.1 integer 1000
.1.3.6.1.2.1.43.11.1.1.9.1.1 integer ${2:-800}
.1.3.6.1.2.1.43.12.1.1.4.1.1 string black
.1.3.6.1.2.1.43.8.2.1.2.1.1 integer 3
.1.3.6.1.2.1.43.8.2.1.3.1.1 integer 4
.1.3.6.1.2.1.43.8.2.1.4.1.1 integer 297000
.1.3.6.1.2.1.43.8.2.1.5.1.1 integer 210000
.1.3.6.1.2.1.43.8.2.1.9.1.1 integer 500
.1.3.6.1.2.1.43.8.2.1.10.1.1 integer 400
STATE
  mv "$STATE.new" "$STATE"
}
printer_state "00 00"

port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{
  echo "rocommunity demo-community 127.0.0.1"
  for tree in .1.3.6.1.2.1.25 .1.3.6.1.2.1.43 .1.3.6.1.4.1.2699; do
    echo "pass_persist $tree $(command -v python3) $(pwd)/tests/snmp/printer-agent.py $STATE"
  done
} >"$SNMP_DIR/snmpd.conf"
SNMP_SKIP=hr_device,hr_disk,hr_network,hr_other,hr_partition,hr_print,hr_proc,hr_system,hrh_filesys,hrh_storage
SNMP_SKIP=$SNMP_SKIP,hrSWInstalledTable,hrSWRunPerfTable,hrSWRunTable
SNMP_PERSISTENT_DIR="$SNMP_DIR/data" MIBDIRS="$SNMP_DIR/data" MIBS= "$SNMPD" -f -C -c "$SNMP_DIR/snmpd.conf" \
  -Lf "$SNMP_DIR/snmpd.log" -I "-$SNMP_SKIP" "udp:127.0.0.1:$port" </dev/null >/dev/null 2>&1 &
SNMP_PID=$!
WINDOW_PIDS=()
stop_all() {
  local pid
  for pid in "${WINDOW_PIDS[@]}"; do end_process "$pid"; done
  end_process "$SNMP_PID"
}
trap stop_all EXIT
for _ in $(seq 1 100); do
  grep -q "NET-SNMP version" "$SNMP_DIR/snmpd.log" 2>/dev/null && break
  kill -0 "$SNMP_PID" 2>/dev/null || { say "snmpd did not start:"; indent <"$SNMP_DIR/snmpd.log"; exit 1; }
  sleep 0.1
done
say "snmpd (pid $SNMP_PID) answers on udp 127.0.0.1:$port, its printer's objects in $STATE"

vlprinters add "$SNMP_NAME" --driver "VALTO TN-500" --uri "snmp://demo-community@127.0.0.1:$port" \
  --port "RAW:127.0.0.1:$(ports_field raw_port)" | indent
say "as vlprinters lists it (the community is a password):"
vlprinters list | grep SNMP | indent

window_on() { # printer, folder, log
  mkdir -p "$2"
  VALTO_DISPLAY_BACKEND=$(window_backend) \
    $RUN "$BIN/vlwatch" window "$1" --interval 400 --snapshot "$2" >"$3" 2>&1 &
  WINDOW_PIDS+=($!)
}
window_on "$PRINTER" "$VALTO_ROOT/snmp-sim-snaps" "$VALTO_ROOT/snmp-sim-window.log"
window_on "$SNMP_NAME" "$VALTO_ROOT/snmp-snaps" "$VALTO_ROOT/snmp-window.log"
latest() { sed -n 's/^snapshot \(.*\.png\): \(.*\)$/\1|\2/p' "$1" | tail -1; }

side_by_side() { # heading, file name
  sleep 3 # both windows poll, then draw
  local sim snmp
  sim=$(latest "$VALTO_ROOT/snmp-sim-window.log")
  snmp=$(latest "$VALTO_ROOT/snmp-window.log")
  echo
  say "-- $1"
  say "  PrGetStatusB, simulator:      $(vlwatch poll "$PRINTER" --count 1 | sed -n 's/^poll 1: //p')"
  say "  PrGetStatusB, SNMP printer:   $(vlwatch poll "$SNMP_NAME" --count 1 | sed -n 's/^poll 1: //p')"
  say "  status window, simulator:     \"${sim#*|}\""
  say "  status window, SNMP printer:  \"${snmp#*|}\""
  [ -n "$sim" ] && cp "${sim%%|*}" "$OUT/snmp/$2-simulator.png"
  [ -n "$snmp" ] && cp "${snmp%%|*}" "$OUT/snmp/$2-snmp.png"
  say "  snapshots: snmp/$2-simulator.png, snmp/$2-snmp.png"
}

side_by_side "ready" 1-ready
vlprinter set "$PRINTER" toner-low 1 >/dev/null
printer_state "20 00" 150
side_by_side "toner low (the SNMP printer: hrPrinterDetectedErrorState lowToner, toner at 15 %)" 2-toner-low
vlprinter set "$PRINTER" toner-low 0 >/dev/null
vlprinter set "$PRINTER" paper-jam 1 >/dev/null
printer_state "04 00"
side_by_side "paper jam (the SNMP printer: hrPrinterDetectedErrorState jammed)" 3-paper-jam
vlprinter set "$PRINTER" paper-jam 0 >/dev/null
printer_state "00 00"
stop_all
trap - EXIT

echo
say "a job to its raw port (here the simulator's) through the output channel and the job-control module:"
before=$(vlprinter status "$PRINTER" --json | sed -n 's/.*"jobs_accepted": *\([0-9]*\).*/\1/p')
$RUN "$BIN/vlprintjob" "$SNMP_NAME" | indent
for _ in $(seq 1 100); do
  now=$(vlprinter status "$PRINTER" --json | sed -n 's/.*"jobs_accepted": *\([0-9]*\).*/\1/p')
  [ "$now" != "$before" ] && break
  sleep 0.05
done
sent=$(ls -t "$VALTO_ROOT/spool/$SNMP_NAME"/*.prn | head -1)
if cmp -s "$PRINTER_DIR/last-job.prn" "$sent"; then
  say "  the raw port accepted $(stat -c %s "$sent") bytes, the same as the spooler's job file"
else
  say "  the bytes at the raw port differ from the spooler's job file"; exit 1
fi
vlprinters remove "$SNMP_NAME" | indent
