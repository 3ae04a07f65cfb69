#!/usr/bin/env bash
# The printer simulator: start "VALTO TN-500" on free loopback ports, register
# it for the communication library, watch its status change through the
# framework stand-in while conditions come and go, print one job on it, and
# stop it again. Gets $BIN and $OUT; the machine root is $VALTO_ROOT.
set -euo pipefail
PRINTER="VALTO TN-500"
RUN=${VALTO_EMULATOR:+$VALTO_EMULATOR }
export VALTO_COMPUTERNAME=DEMOPC
vlprinter() { $RUN "$BIN/vlprinter" "$@"; }
vlwatch() { $RUN "$BIN/vlwatch" "$@"; }
vlreg() { $RUN "$BIN/vlreg" "$@"; }

ports_file="$VALTO_ROOT/run/printers/VALTO_TN-500.json"
$RUN "$BIN/vlprinter" serve --name "$PRINTER" >"$OUT/vlprinter.out" 2>&1 &
pid=$!
stop_printer() {
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}
trap stop_printer EXIT

for _ in $(seq 1 200); do
  [ -s "$ports_file" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "vlprinter did not start:"; cat "$OUT/vlprinter.out"; exit 1; }
  sleep 0.05
done
[ -s "$ports_file" ] || { echo "vlprinter did not come up in time"; exit 1; }
echo "simulator (pid $pid): $(cat "$ports_file")"
field() { sed -n "s/.*\"$1\": *\([0-9]*\).*/\1/p" "$ports_file"; }
status_port=$(field status_port)
raw_port=$(field raw_port)

echo
echo "-- registered for LKAPI.DLL"
key='HKLM\software\VALTO\LKPrinter\Printers\VALTO TN-500'
vlreg add "$key" /v Host /t REG_SZ /d 127.0.0.1 /f >/dev/null
vlreg add "$key" /v StatusPort /t REG_DWORD /d "$status_port" /f >/dev/null
vlreg add "$key" /v RawPort /t REG_DWORD /d "$raw_port" /f >/dev/null
vlreg query "$key"

echo
echo "-- ready"
vlwatch poll "$PRINTER" --count 3

show() { # a heading, then one poll
  echo
  echo "-- $1"
  vlwatch poll "$PRINTER" --count 1
}
set_() { vlprinter set "$PRINTER" "$@" >/dev/null; }

set_ paper-out 1;                                  show "paper out (cassette 1)"
set_ paper-out 0; set_ paper-jam 2;                show "paper jam (location 2)"
set_ paper-jam 0; set_ toner-low 1;                show "toner low"
set_ toner-low 0; vlprinter service-call "$PRINTER" 12 >/dev/null
                                                   show "service call 12"
vlprinter service-call "$PRINTER" 0 >/dev/null
set_ host '\\OTHERPC'; set_ busy 1;              show "a job of another computer (this one is $VALTO_COMPUTERNAME)"
set_ busy 0; set_ host ''

echo
echo "-- a job through the output channel and the job-control module"
vlprinters() { $RUN "$BIN/vlprinters" "$@"; }
vlprinters add "$PRINTER" --driver "VALTO TN-500" --port "RAW:127.0.0.1:$raw_port"
set_ print-time 1500                     # the printer stays busy while it "prints"
$RUN "$BIN/vlprintjob" "$PRINTER"
vlwatch poll "$PRINTER" --count 3 --interval 1000
for _ in $(seq 1 100); do
  vlprinter status "$PRINTER" --json | grep -q '"jobs_accepted": 1' && break
  sleep 0.05
done
vlprinter status "$PRINTER" --json | sed -n 's/.*\("jobs_accepted": [0-9]*, "jobs_rejected": [0-9]*, "last_job_size": [0-9]*\).*/simulator counters: \1/p'
vlwatch poll "$PRINTER" --count 1

echo
echo "-- stopping the simulator (pid $pid)"
trap - EXIT
stop_printer
echo "stopped"
