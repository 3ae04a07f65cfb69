# Shared by demo.sh and its steps (sourced). Needs BIN (the build's bin
# folder), OUT (the artifact folder) and VALTO_ROOT (the machine root).
PRINTER="VALTO TN-500"
RUN=${VALTO_EMULATOR:+$VALTO_EMULATOR }
export VALTO_COMPUTERNAME=${VALTO_COMPUTERNAME:-DEMOPC}
PORTS_FILE="$VALTO_ROOT/run/printers/VALTO_TN-500.json"
PRINTER_DIR="$VALTO_ROOT/run/printers/VALTO_TN-500"
DRIVERS="$VALTO_ROOT/drives/c/Windows/System32/spool/DRIVERS/W32X86/3"

vlprinter() { $RUN "$BIN/vlprinter" "$@"; }
vlwatch() { $RUN "$BIN/vlwatch" "$@"; }
vlreg() { $RUN "$BIN/vlreg" "$@"; }
vlprinters() { $RUN "$BIN/vlprinters" "$@"; }

say() { printf '%s\n' "$*"; }
indent() { sed 's/^/    /'; }

# A field of the simulator's ports file.
ports_field() { sed -n "s/.*\"$1\": *\"\{0,1\}\([0-9]*\).*/\1/p" "$PORTS_FILE"; }
# A text field of the ports file (the control socket's path).
ports_text() { sed -n "s/.*\"$1\": *\"\([^\"]*\)\".*/\1/p" "$PORTS_FILE"; }

# Ends a process this demo started: SIGTERM, a bounded wait, then SIGKILL.
end_process() { # pid
  local pid=$1
  [ -n "$pid" ] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

# How the status window will be shown: live on the X display when DISPLAY
# names one that can be opened, headless (snapshots only) otherwise.
window_backend() {
  if [ -n "${DISPLAY:-}" ] && [ "${VALTO_DISPLAY_BACKEND:-}" != headless ]; then
    echo x11
  else
    echo headless
  fi
}

# Starts `vlwatch window` in the background: WINDOW_PID, its output in
# WINDOW_LOG, snapshots (one per change of what it shows) in WINDOW_SNAPS.
start_window() { # snapshot folder, log file
  WINDOW_SNAPS=$1
  WINDOW_LOG=$2
  mkdir -p "$WINDOW_SNAPS"
  VALTO_DISPLAY_BACKEND=$(window_backend) \
    $RUN "$BIN/vlwatch" window "$PRINTER" --interval 500 --snapshot "$WINDOW_SNAPS" >"$WINDOW_LOG" 2>&1 &
  WINDOW_PID=$!
}

# The newest "snapshot PATH: TEXT" line of the window, as "PATH|TEXT".
latest_snapshot() {
  sed -n 's/^snapshot \(.*\.png\): \(.*\)$/\1|\2/p' "$WINDOW_LOG" | tail -1
}
