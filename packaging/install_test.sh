#!/usr/bin/env bash
# The installation as a person meets it: installed into a temporary prefix,
# the source and build trees out of reach (empty folders mounted over them in
# a private mount namespace), a fresh machine root, and a printer on the desk
# (ippeveprinter on loopback, advertised through avahi): found, added, watched
# by the monitor, polled and printed to by the installed programs alone. Then
# the Debian package, installed into a root folder of its own with dpkg --root
# and purged, leaving nothing behind.
#   install_test.sh SOURCE BUILD
# Everything it makes is in one temporary folder; it stops what it started.
set -euo pipefail
SOURCE=$(cd "$1" && pwd)
BUILD=$(cd "$2" && pwd)
WORK=$(mktemp -d /tmp/valto-install-test.XXXXXX)
IPP_PID=
cleanup() {
  if [ -n "$IPP_PID" ]; then
    kill "$IPP_PID" 2>/dev/null || true
    wait "$IPP_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "install test: $*" >&2; exit 1; }

PREFIX=$WORK/prefix
cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; fail "cmake --install failed"; }

# What is installed, and what is not.
for program in "$PREFIX"/bin/*; do
  name=$(basename "$program")
  [ -s "$PREFIX/share/man/man1/$name.1" ] || fail "no man page for $name"
done
for helper in wintable_peer vlproc_child vlpost resmangle vlbmpgen vlsheet_template_gen vlmodres_devmodes vlrc; do
  if find "$PREFIX" -name "$helper" | grep -q .; then fail "$helper is installed"; fi
done
[ -x "$PREFIX/libexec/valto/lkapiset.exe" ] && [ -x "$PREFIX/libexec/valto/VLLISTN3.EXE" ] ||
  fail "the helpers are not in libexec/valto"
[ -f "$PREFIX/share/systemd/user/valto-monitor.service" ] && [ -f "$PREFIX/etc/xdg/autostart/valto-monitor.desktop" ] ||
  fail "no user unit or autostart entry for the monitor"
grep -qx "ExecStart=$PREFIX/bin/vlwatch monitor" "$PREFIX/share/systemd/user/valto-monitor.service" ||
  fail "the user unit does not start the installed vlwatch monitor"

# The printer on the desk, with a name no other run uses.
SERVICE="valto-install-test-$$-$RANDOM"
mkdir -p "$WORK/ipp/spool"
port=
for _ in $(seq 1 20); do
  candidate=$((20000 + RANDOM % 20000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
done
[ -n "$port" ] || fail "no free loopback port"
ippeveprinter -n localhost -p "$port" -M VALTO -m TN-500 -f application/vnd.valto-koru -d "$WORK/ipp/spool" -k \
  "$SERVICE" >"$WORK/ipp/log" 2>&1 &
IPP_PID=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$IPP_PID" 2>/dev/null || { cat "$WORK/ipp/log"; fail "ippeveprinter did not start"; }
  sleep 0.1
done

# The installed programs alone, on a fresh machine root.
cat >"$WORK/as-a-person.sh" <<'SCRIPT'
set -euo pipefail
fail() { echo "install test: $*" >&2; exit 1; }
cd /
[ ! -e "$SOURCE/CMakeLists.txt" ] && [ ! -e "$BUILD/CMakeCache.txt" ] || fail "the trees are still in reach"
export PATH="$PREFIX/bin:/usr/bin:/bin" VALTO_ROOT="$WORK/root" VALTO_DNSSD_INTERFACE=lo
export VALTO_DISPLAY_BACKEND=headless ASAN_OPTIONS=detect_leaks=0
for program in "$PREFIX"/bin/*; do
  for help in --help -h; do
    out=$("$program" "$help") || fail "$(basename "$program") $help exits non-zero"
    case "$out" in usage*) ;; *) fail "$(basename "$program") $help prints no usage";; esac
  done
done
[ ! -e "$VALTO_ROOT" ] || fail "--help touched the machine root"

# A printer that has just started is announced a moment later: asked again
# a few times, as a person would.
for _ in 1 2 3 4 5 6 7 8 9 10; do
  found=$(vlprinters discover --timeout 10)
  echo "$found" | grep -q "^$SERVICE	" && break
  sleep 0.3
done
echo "$found" | grep -q "^$SERVICE	ipp://127.0.0.1:$PORT/ipp/print	VALTO TN-500$" ||
  fail "discover did not list the printer: $found"

vlprinters add Desk --driver "VALTO TN-500" --discovered "$SERVICE" --document-format application/vnd.valto-koru
[ -f "$VALTO_ROOT/registry.db" ] || fail "the first run did not set the machine root up"
[ -f "$VALTO_ROOT/drives/c/Program Files/VALTO/TN500/TN500.INI" ] || fail "no install folder on the root"
# The monitor watches what vlprinters added, with no other step: asked before
# vlwatch poll, which would make the printer's key itself.
watched=$(vlwatch monitor --once --json)
echo "$watched" | grep -q '^{"printers":\[{"name":"Desk","result":1,"status_code":1000,' ||
  fail "vlwatch monitor --once does not report Desk as ready: $watched"
polled=$(vlwatch poll Desk --count 1 --json)
echo "$polled" | grep -q '"status_code":1000' || fail "vlwatch poll does not see a ready printer: $polled"
vlprintjob Desk
SCRIPT
export SOURCE BUILD PREFIX WORK SERVICE PORT=$port
unshare --mount --propagation private bash -c \
  'mount -t tmpfs -o size=1m none "$BUILD" && mount -t tmpfs -o size=1m none "$SOURCE" && exec bash "$WORK/as-a-person.sh"' ||
  fail "the installed programs failed (above)"
for _ in $(seq 1 50); do
  [ -n "$(ls -A "$WORK/ipp/spool" | grep -v '\.prn$' || true)" ] && break
  sleep 0.1
done
[ -n "$(ls -A "$WORK/ipp/spool")" ] || fail "the printer did not get the job"

# The Debian package: made, installed into a root of its own, purged.
command -v dpkg-deb >/dev/null || { echo "install test: no dpkg: the package is not tried"; exit 0; }
(cd "$WORK" && cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/deb" >"$WORK/cpack.log" 2>&1) ||
  { cat "$WORK/cpack.log"; fail "cpack -G DEB failed"; }
deb=$(ls "$WORK"/deb/*.deb)
# Installed for real, with the machine's own dpkg database and its
# dependencies, but into overlays of /usr, /etc and /var in a private mount
# namespace: the machine itself never changes, and runs at once do not meet.
cat >"$WORK/as-dpkg.sh" <<'SCRIPT'
set -euo pipefail
fail() { echo "install test: $*" >&2; exit 1; }
for d in usr etc var; do
  mkdir -p "$WORK/overlay/$d/upper" "$WORK/overlay/$d/work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$WORK/overlay/$d/upper,workdir=$WORK/overlay/$d/work" "/$d"
done
dpkg -i "$DEB" >"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log"; fail "dpkg -i failed"; }
[ -f /etc/xdg/autostart/valto-monitor.desktop ] && [ -x /usr/bin/vlprinters ] || fail "the package did not install its files"
grep -qx "Exec=/usr/bin/vlwatch monitor" /etc/xdg/autostart/valto-monitor.desktop ||
  fail "the autostart entry does not name /usr/bin/vlwatch"
VALTO_ROOT="$WORK/deb-machine" ASAN_OPTIONS=detect_leaks=0 /usr/bin/vlprinters list >/dev/null ||
  fail "the packaged vlprinters does not run"
[ -f "$WORK/deb-machine/drives/c/Windows/System32/spool/DRIVERS/W32X86/3/VLSPDAT1.DAT" ] ||
  fail "the packaged vlprinters did not set its machine root up"
dpkg --purge valto-tn500 >>"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log"; fail "dpkg --purge failed"; }
SCRIPT
export DEB=$deb
unshare --mount --propagation private bash "$WORK/as-dpkg.sh" || fail "the package did not install and purge (above)"
# What the package run left in the overlays: dpkg's own records and caches
# only (directories that existed before are copied up, not left).
left=$(cd "$WORK/overlay" && find usr etc var -path '*/work' -prune -o \( -type f -o -type l \) -print |
  grep -vE '^var/upper/(lib/dpkg|log|cache|lib/man-db)/|^etc/upper/ld\.so\.cache$' || true)
[ -z "$left" ] || fail "the purged package left: $left"
echo "install test: installed, run from the installation alone, packaged, installed and purged"
