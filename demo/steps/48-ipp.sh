#!/usr/bin/env bash
# A real IPP printer: CUPS's reference printer ippeveprinter on loopback, added with vlprinters --uri, its states in the status window beside the simulator's, and a job to it.
set -euo pipefail
. demo/lib.sh

if ! command -v ippeveprinter >/dev/null 2>&1; then
  say "ippeveprinter (cups-ipp-utils) is not installed: step skipped"
  exit 0
fi
IPP_NAME="VALTO TN-500 (IPP)"
IPP_DIR="$VALTO_ROOT/ippeveprinter"
FORMAT=application/vnd.valto-koru
mkdir -p "$IPP_DIR/spool" "$OUT/ipp"
# Its print command hands the document to its standard error, where it reads
# "STATE: +reason" lines: a job's content sets the printer's state.
printf '#!/bin/sh\ncat "$1" >&2\n' >"$IPP_DIR/state.sh"
chmod +x "$IPP_DIR/state.sh"

port=
for p in $(seq 18600 18699); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port=$p; break; fi
done
[ -n "$port" ] || { say "no free loopback port in 18600-18699"; exit 1; }
URI="ipp://localhost:$port/ipp/print"
ippeveprinter -n localhost -p "$port" -M VALTO -m TN-500 -d "$IPP_DIR/spool" -k -c "$IPP_DIR/state.sh" \
  -f "$FORMAT" "TN500-IPP" >"$IPP_DIR/ippeveprinter.log" 2>&1 &
IPP_PID=$!
WINDOW_PIDS=()
stop_all() {
  local pid
  for pid in "${WINDOW_PIDS[@]}"; do end_process "$pid"; done
  end_process "$IPP_PID"
}
trap stop_all EXIT
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$IPP_PID" 2>/dev/null || { say "ippeveprinter did not start:"; indent <"$IPP_DIR/ippeveprinter.log"; exit 1; }
  sleep 0.1
done
say "ippeveprinter (pid $IPP_PID) answers at $URI"

vlprinters add "$IPP_NAME" --driver "VALTO TN-500" --uri "$URI" --document-format "$FORMAT" | indent
say "where the communication library finds it:"
vlreg query "HKLM\\software\\VALTO\\LKPrinter\\Printers\\$IPP_NAME" | indent

# A page of ippeveprinter's web interface, as its own forms ask for it.
web_get() { # path
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET %s HTTP/1.0\r\nHost: localhost\r\n\r\n' "$1" >&3
  cat <&3 >/dev/null
  exec 3<&-
}
# A job whose content sets its state.
state_job() { # STATE: lines
  printf '%s\n' "$@" >"$IPP_DIR/state.job"
  ipptool -q -f "$IPP_DIR/state.job" -d "filetype=$FORMAT" "$URI" print-job.test || true
  sleep 1.5
}

# One window per printer, each keeping a snapshot of every change.
window_on() { # printer, folder, log
  mkdir -p "$2"
  VALTO_DISPLAY_BACKEND=$(window_backend) \
    $RUN "$BIN/vlwatch" window "$1" --interval 400 --snapshot "$2" >"$3" 2>&1 &
  WINDOW_PIDS+=($!)
}
window_on "$PRINTER" "$VALTO_ROOT/ipp-sim-snaps" "$VALTO_ROOT/ipp-sim-window.log"
window_on "$IPP_NAME" "$VALTO_ROOT/ipp-snaps" "$VALTO_ROOT/ipp-window.log"
latest() { sed -n 's/^snapshot \(.*\.png\): \(.*\)$/\1|\2/p' "$1" | tail -1; }

side_by_side() { # heading, file name
  sleep 3 # both windows poll, then draw
  local sim ipp
  sim=$(latest "$VALTO_ROOT/ipp-sim-window.log")
  ipp=$(latest "$VALTO_ROOT/ipp-window.log")
  echo
  say "-- $1"
  say "  PrGetStatusB, simulator:      $(vlwatch poll "$PRINTER" --count 1 | sed -n 's/^poll 1: //p')"
  say "  PrGetStatusB, ippeveprinter:  $(vlwatch poll "$IPP_NAME" --count 1 | sed -n 's/^poll 1: //p')"
  say "  status window, simulator:     \"${sim#*|}\""
  say "  status window, ippeveprinter: \"${ipp#*|}\""
  [ -n "$sim" ] && cp "${sim%%|*}" "$OUT/ipp/$2-simulator.png"
  [ -n "$ipp" ] && cp "${ipp%%|*}" "$OUT/ipp/$2-ipp.png"
  say "  snapshots: ipp/$2-simulator.png, ipp/$2-ipp.png"
}

side_by_side "ready" 1-ready
vlprinter set "$PRINTER" toner-low 1 >/dev/null
web_get "/supplies?supply0=25&supply1=5"
side_by_side "toner low (ippeveprinter: its supplies page sets black toner to 5 %)" 2-toner-low
vlprinter set "$PRINTER" toner-low 0 >/dev/null
vlprinter set "$PRINTER" paper-jam 1 >/dev/null
web_get "/supplies?supply0=25&supply1=75"
state_job "STATE: +media-jam-warning"
side_by_side "paper jam (ippeveprinter: a job whose print command reports media-jam)" 3-paper-jam
vlprinter set "$PRINTER" paper-jam 0 >/dev/null
state_job "STATE: -media-jam"

echo
say "a job to it through the output channel and the job-control module:"
before=$(ls "$IPP_DIR/spool" | wc -l)
$RUN "$BIN/vlprintjob" "$IPP_NAME" | indent
sleep 1
kept=$(ls -t "$IPP_DIR/spool" | grep -v '\.prn$' | head -1)
sent=$(ls -t "$VALTO_ROOT/spool/$IPP_NAME"/*.prn | head -1)
if cmp -s "$IPP_DIR/spool/$kept" "$sent"; then
  say "  ippeveprinter kept $kept: $(stat -c %s "$IPP_DIR/spool/$kept") bytes, the same as the spooler's job file"
else
  say "  ippeveprinter's kept file differs from the spooler's job file"; exit 1
fi

stop_all
trap - EXIT
vlprinters remove "$IPP_NAME" | indent
