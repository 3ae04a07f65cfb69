# The model's install folder: profile file, language libraries, troubleshooting
# pages and sounds, where the registry's InstallPath and Profile values point.
set -euo pipefail
sh outside/install/install.sh "$BIN" "$VALTO_ROOT"
ls "$VALTO_ROOT/drives/c/Program Files/VALTO/TN500" | sed 's/^/  /'
