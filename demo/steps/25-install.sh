#!/usr/bin/env bash
# The install folder: the model's profile file, language libraries, troubleshooting pages and sounds.
# The registry's InstallPath and Profile values point there.
set -euo pipefail
. demo/lib.sh
dest=$(sh outside/install/install.sh "$BIN" "$VALTO_ROOT")
say "C:\\Program Files\\VALTO\\TN500 ($dest):"
ls "$dest" | indent
