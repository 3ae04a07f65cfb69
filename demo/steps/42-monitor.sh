#!/usr/bin/env bash
# The monitor in the background: vlwatch monitor watches the printer and tells the desktop of a jam and its clearing.
# The desktop here is a private session bus of the demo's own with
# python-dbusmock's notification service, whose log records each call the
# monitor makes (the desktop's own bus, if any, is not touched).
set -euo pipefail
. demo/lib.sh

bus="$VALTO_ROOT/session-bus"
log="$OUT/notifications.log"
: >"$log"
bus_pid=$(dbus-daemon --session --address="unix:path=$bus" --fork --print-pid --nopidfile)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$bus"
/usr/bin/python3 -m dbusmock --template notification_daemon -l "$log" >"$VALTO_ROOT/dbusmock.out" 2>&1 &
service_pid=$!
monitor_pid=
stop_all() {
  [ -n "$monitor_pid" ] && end_process "$monitor_pid"
  end_process "$service_pid"
  kill "$bus_pid" 2>/dev/null || true
}
trap stop_all EXIT
for _ in $(seq 1 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.Notifications 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.1
done

$RUN "$BIN/vlwatch" monitor --interval 500 >"$VALTO_ROOT/monitor.out" 2>&1 &
monitor_pid=$!
say "vlwatch monitor (pid $monitor_pid) watches every printer of the driver; what it sees (vlwatch status):"
for _ in $(seq 1 100); do
  vlwatch status 2>/dev/null | grep -q "^$PRINTER: Ready" && break
  sleep 0.1
done
vlwatch status | indent

# Waits (bounded) until the service's log has a line matching the pattern.
logged() { # pattern
  for _ in $(seq 1 100); do
    grep -q "$1" "$log" && return 0
    sleep 0.1
  done
  say "the notification service saw no $1:"; indent <"$log"; indent <"$VALTO_ROOT/monitor.out"; exit 1
}
say "a paper jam: the monitor shows one notification with the window's text"
vlprinter set "$PRINTER" paper-jam 1 >/dev/null
logged ' Notify '
sleep 1.5
say "the jam cleared: the monitor closes it"
vlprinter set "$PRINTER" paper-jam 0 >/dev/null
logged ' CloseNotification '
say "what the notification service's log recorded ($log):"
grep -E ' (Notify|CloseNotification) ' "$log" | sed 's/^[0-9.]* //' | indent

end_process "$monitor_pid"
monitor_pid=
say "SIGTERM: $(tail -1 "$VALTO_ROOT/monitor.out")"
