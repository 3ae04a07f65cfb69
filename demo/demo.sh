#!/usr/bin/env bash
# The demo: a fresh machine root with the driver installed, the printer
# simulator, the status monitor and its window, a print job, the tag store and
# the status sheet; every artifact in one folder.
#   demo.sh BUILD [--interactive]
# --interactive sets the machine up, then keeps the simulator and the status
# window running until Ctrl+C and says how to change the printer's state from
# another terminal.
set -euo pipefail
BUILD=${1:-build-demo}
shift || true
INTERACTIVE=0
for arg in "$@"; do
  case "$arg" in
    --interactive) INTERACTIVE=1 ;;
    *) echo "usage: demo.sh BUILD [--interactive]" >&2; exit 2 ;;
  esac
done
BIN=$(cd "$BUILD/bin" && pwd)
OUT=${DEMO_OUT:-demo-out}
# The folder is emptied first, but only when it is one the demo made.
if [ -d "$OUT" ] && [ -n "$(ls -A "$OUT")" ] && [ ! -f "$OUT/.valto-demo" ]; then
  echo "demo.sh: $OUT exists and was not made by the demo; choose another DEMO_OUT" >&2
  exit 2
fi
rm -rf "$OUT"; mkdir -p "$OUT"
touch "$OUT/.valto-demo"
OUT=$(cd "$OUT" && pwd)
export VALTO_ROOT=$OUT/root BIN OUT
mkdir -p "$VALTO_ROOT"
# shellcheck source=demo/lib.sh
. demo/lib.sh

PRINTER_PID=
WINDOW_PID=
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$WINDOW_PID" ]; then end_process "$WINDOW_PID"; fi
  if [ -n "$PRINTER_PID" ]; then end_process "$PRINTER_PID"; fi
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM

step() { # script
  local name
  name=$(basename "$1" .sh)
  echo
  printf '\033[1m== %s: %s\033[0m\n' "${name%%-*}" "$(sed -n '2s/^# //p' "$1")"
  bash "$1"
}

say "machine root: $VALTO_ROOT"
say "artifacts:    $OUT"
say "status window: $([ "$(window_backend)" = x11 ] && echo "live on display $DISPLAY" || echo "headless (no DISPLAY): snapshots only")"

for s in demo/steps/1*.sh demo/steps/2*.sh; do step "$s"; done

# The simulator runs from here to the end of the demo.
echo
printf '\033[1m== printer simulator\033[0m\n'
$RUN "$BIN/vlprinter" serve --name "$PRINTER" >"$VALTO_ROOT/vlprinter.out" 2>&1 &
PRINTER_PID=$!
for _ in $(seq 1 200); do
  [ -s "$PORTS_FILE" ] && break
  kill -0 "$PRINTER_PID" 2>/dev/null || { echo "vlprinter did not start:"; cat "$VALTO_ROOT/vlprinter.out"; exit 1; }
  sleep 0.05
done
[ -s "$PORTS_FILE" ] || { echo "vlprinter did not come up in time"; exit 1; }
say "vlprinter (pid $PRINTER_PID) listens on 127.0.0.1: status port $(ports_field status_port), raw port $(ports_field raw_port); control socket $(ports_text control) (this user only)"

# Interactive: the window stays up and follows whatever is set from another
# terminal, until Ctrl+C.
interactive() {
  local backend log seen=0 stop=0 status
  backend=$(window_backend)
  log="$OUT/interactive.log"
  start_window "$OUT/interactive" "$log"
  local q
  q=$(printf '%q' "$BIN")
  echo
  printf '\033[1m== interactive\033[0m\n'
  cat <<TEXT
The printer "$PRINTER" is simulated by vlprinter (pid $PRINTER_PID) on 127.0.0.1:
status port $(ports_field status_port), raw port $(ports_field raw_port); its control socket,
which only this user can drive, is $(ports_text control).
$(if [ "$backend" = x11 ]; then echo "The status window (pid $WINDOW_PID) is on display $DISPLAY."; else
  echo "No display: the status window (pid $WINDOW_PID) runs headless and writes a snapshot of"
  echo "each change to $OUT/interactive/."; fi)

Change the printer's state from another terminal:

  export VALTO_ROOT=$(printf '%q' "$VALTO_ROOT")
  $q/vlprinter set "$PRINTER" paper-out 1        # cassette 1 empty; 0 clears
  $q/vlprinter set "$PRINTER" paper-jam 2        # jam at location 2; 0 clears
  $q/vlprinter set "$PRINTER" toner-level 8; $q/vlprinter set "$PRINTER" toner-low 1
  $q/vlprinter set "$PRINTER" cover-open 1
  $q/vlprinter service-call "$PRINTER" 12        # 0 clears
  $q/vlprinter set "$PRINTER" host '\\\\OTHERPC'; $q/vlprinter set "$PRINTER" busy 1
                                                        # another computer's job; host none, busy 0 clear it
  $q/vlprinter status "$PRINTER"                 # what the simulator holds now
  $q/vlprintjob "$PRINTER"                       # print one job on it
  $q/vlwatch poll "$PRINTER" --count 1           # one PrGetStatusB, as the framework sees it

Ctrl+C here stops the window and the simulator.
TEXT
  trap 'stop=1' INT TERM
  while [ "$stop" = 0 ]; do
    # What the window shows, each time it changes.
    mapfile -t lines < <(sed -n 's/^snapshot .*\.png: //p' "$log")
    while [ "$seen" -lt "${#lines[@]}" ]; do
      say "window: ${lines[$seen]}"
      seen=$((seen + 1))
    done
    if [ -n "$WINDOW_PID" ] && ! kill -0 "$WINDOW_PID" 2>/dev/null; then
      status=0; wait "$WINDOW_PID" || status=$?
      WINDOW_PID=
      say "the status window was closed (exit status $status). To open it again:"
      say "  VALTO_ROOT=$(printf '%q' "$VALTO_ROOT") $q/vlwatch window \"$PRINTER\""
    fi
    if ! kill -0 "$PRINTER_PID" 2>/dev/null; then
      say "the simulator has ended"
      break
    fi
    sleep 0.5
  done
  echo
  say "stopping the status window and the simulator"
  cleanup
  say "stopped"
}

if [ "$INTERACTIVE" = 1 ]; then
  step demo/steps/30-printer.sh
  interactive
  exit 0
fi

for s in demo/steps/[3-9]*.sh; do step "$s"; done

echo
printf '\033[1m== stopping the simulator\033[0m\n'
end_process "$PRINTER_PID"
PRINTER_PID=
say "stopped"

# Logs gathered beside the other artifacts.
if [ -f "$VALTO_ROOT/drives/c/HERON.LOG" ]; then
  iconv -f CP932 -t UTF-8 "$VALTO_ROOT/drives/c/HERON.LOG" 2>/dev/null | tr -d '\r' >"$OUT/trace.log" ||
    cp "$VALTO_ROOT/drives/c/HERON.LOG" "$OUT/trace.log"
fi
[ -f "$PRINTER_DIR/printer.log" ] && cp "$PRINTER_DIR/printer.log" "$OUT/printer.log"

echo
printf '\033[1m== artifacts in %s\033[0m\n' "$OUT"
describe() {
  case "$1" in
    window/*-*.png) echo "the status window in one state (a snapshot of what it showed)" ;;
    status-sheet.pdf) echo "the printed status sheet as the spooler kept it (PDF: its text, lines and images as drawn)" ;;
    status-sheet.png) echo "the printed status sheet (PNG)" ;;
    job.prn) echo "the bytes of the print job the simulator accepted" ;;
    trace.log) echo "the status module's trace log (C:\\HERON.LOG, in UTF-8)" ;;
    printer.log) echo "the simulator's log: commands, settings, job verdicts" ;;
    notifications.log) echo "the calls vlwatch monitor made to the desktop's notification service (dbusmock's log)" ;;
    *) echo "" ;;
  esac
}
(cd "$OUT" && find . -path ./root -prune -o -type f ! -name .valto-demo -print | sed 's|^\./||' | sort) | while read -r f; do
  printf '  %-34s %8s  %s\n' "$f" "$(stat -c %s "$OUT/$f")" "$(describe "$f")"
done
say "  root/                              the machine root the demo ran on"
