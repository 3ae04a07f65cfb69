#!/usr/bin/env bash
# The machine: a fresh machine root and its registry, set up from the installation's .reg file.
set -euo pipefail
. demo/lib.sh
vlreg import outside/setup/machine.reg
say "the registry after the installation (HKLM\\SOFTWARE\\VALTO):"
vlreg query 'HKLM\SOFTWARE\VALTO' /s | indent
# The status module's trace is a developer's switch that an installation
# leaves off; the demo turns it on to show the trace log at the end.
vlreg add 'HKLM\SOFTWARE\VALTO\WCH3' /v log /t REG_DWORD /d 1 /f >/dev/null
say "the status module's trace turned on for the demo (HKLM\\SOFTWARE\\VALTO\\WCH3, log = 1)"
