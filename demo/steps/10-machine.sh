# A fresh machine root set up from the installation's .reg file.
set -euo pipefail
"$BIN/vlreg" import outside/setup/machine.reg
echo "registry after the installation:"
"$BIN/vlreg" query 'HKLM\SOFTWARE\VALTO' /s
