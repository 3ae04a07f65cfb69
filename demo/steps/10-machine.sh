#!/usr/bin/env bash
# The machine: a fresh machine root and its registry, set up from the installation's .reg file.
set -euo pipefail
. demo/lib.sh
vlreg import outside/setup/machine.reg
say "the registry after the installation (HKLM\\SOFTWARE\\VALTO):"
vlreg query 'HKLM\SOFTWARE\VALTO' /s | indent
