#!/usr/bin/env bash
# Installs what the build needs and builds the tool's Windows exe.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${BVL_SKIP_INSTALL:-0}" != 1 ]; then
  bash scripts/install-deps.sh
fi
bash scripts/build-windows.sh --target brisvel_installer
exe=$(find "$PWD/build/windows" -maxdepth 1 -name 'BrisvelVeldrinInstaller.exe')
echo
echo "Built: $exe"
