#!/usr/bin/env bash
# The status window: states set in the simulator, each seen by PrGetStatusB and by the status window.
# With a display the window is live on it while the states change; without
# one it runs headless. Either way a snapshot of each state is kept in
# $OUT/window/.
set -euo pipefail
. demo/lib.sh

mkdir -p "$OUT/window"
start_window "$VALTO_ROOT/window-snapshots" "$VALTO_ROOT/window.log"
trap 'end_process "$WINDOW_PID"' EXIT
if [ "$(window_backend)" = x11 ]; then
  say "the status window (vlwatch window, pid $WINDOW_PID) is on display $DISPLAY"
  PAUSE=${DEMO_PAUSE:-2}
else
  say "the status window (vlwatch window, pid $WINDOW_PID) runs headless: snapshots only"
  PAUSE=${DEMO_PAUSE:-0}
fi

shown=""      # the window's status text for the state before
ready_text="" # its text for a ready printer
n=0
# Waits (bounded) until the window shows a new state, then keeps its snapshot.
closed_by_person=0
window_shows() { # file name
  local start=$SECONDS latest text path
  [ "$closed_by_person" = 1 ] && return 0
  while [ $((SECONDS - start)) -lt 40 ]; do
    if ! kill -0 "$WINDOW_PID" 2>/dev/null; then
      if [ "$(window_backend)" = x11 ] && grep -q '^window closed' "$WINDOW_LOG"; then
        say "  the status window was closed on the display; the remaining states are shown by PrGetStatusB only"
        closed_by_person=1
        return 0
      fi
      say "the status window ended early:"; indent <"$WINDOW_LOG"; exit 1
    fi
    latest=$(latest_snapshot)
    text=${latest#*|}
    if [ -n "$latest" ] && [ "$text" != "$shown" ] && { [ -z "$ready_text" ] || [ "$text" != "$ready_text" ]; }; then
      if [ -z "$shown" ]; then
        # The window's first text is its "checking" one until its first
        # poll has answered: wait (bounded) for the text after it.
        local first=$SECONDS first_text=$text
        while [ "$(latest_snapshot | sed 's/^[^|]*|//')" = "$first_text" ] && [ $((SECONDS - first)) -lt 6 ]; do
          sleep 0.2
        done
      fi
      sleep 1.5 # the rest of the window follows the status text within a tick
      latest=$(latest_snapshot)
      path=${latest%%|*}
      text=${latest#*|}
      n=$((n + 1))
      cp "$path" "$OUT/window/$n-$1.png"
      say "  status window, after $((SECONDS - start)) s: \"$text\""
      say "  snapshot: window/$n-$1.png"
      shown=$text
      sleep "$PAUSE"
      return 0
    fi
    sleep 0.2
  done
  say "  the status window did not change within 40 s:"
  indent <"$WINDOW_LOG"
  exit 1
}
# One state: what is set, what PrGetStatusB answers, what the window shows.
state() { # heading, file name, commands to set it...
  local heading=$1 file=$2
  shift 2
  echo
  say "-- $heading"
  "$@"
  say "  PrGetStatusB: $(vlwatch poll "$PRINTER" --count 1 | sed -n 's/^poll 1: //p')"
  window_shows "$file"
}
set_() { vlprinter set "$PRINTER" "$@" >/dev/null; }

state "ready" ready true
ready_text=$shown
state "paper out (cassette 1): vlprinter set paper-out 1" paper-out set_ paper-out 1
state "paper jam (location 2): vlprinter set paper-jam 2" paper-jam eval 'set_ paper-out 0; set_ paper-jam 2'
# A printer that says its toner is low has little toner left: the gauge
# under the warning shows it.
state "toner low: vlprinter set toner-level 8, toner-low 1" toner-low \
  eval 'set_ paper-jam 0; set_ toner-level 8; set_ toner-low 1'
state "service call 12: vlprinter service-call 12" service-call \
  eval 'set_ toner-low 0; set_ toner-level 80; vlprinter service-call "$PRINTER" 12 >/dev/null'
state "a job of another computer (this one is $VALTO_COMPUTERNAME): vlprinter set host '\\\\OTHERPC', busy 1" \
  other-computer eval 'vlprinter service-call "$PRINTER" 0 >/dev/null; set_ host "\\\\OTHERPC"; set_ busy 1'
set_ busy 0
set_ host none
state "off line: vlprinter set offline 1 (detail code 1, status 6000)" off-line set_ offline 1
set_ offline 0

echo
end_process "$WINDOW_PID"
trap - EXIT
say "status window closed: $(grep '^window closed' "$WINDOW_LOG" || echo 'no answer')"
