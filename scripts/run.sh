#!/usr/bin/env bash
# Installs what the tool needs, builds it, and starts it under Wine the way a
# player would use it: from a folder holding the exe beside the demo source
# package, with a demo game mods folder, and installs into its mod once. On
# a display the window stays until it is closed; without one it runs on a
# private Xvfb just long enough for the screenshots. The demo folders are
# laid out afresh on every run.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${BVL_SKIP_INSTALL:-0}" != 1 ]; then
  bash scripts/install-deps.sh
fi
bash scripts/build-windows.sh --target brisvel_installer brisvel_cli ui_tool

build=$PWD/build/windows
demo=$build/demo
own_display=0
[ -z "${DISPLAY:-}" ] && own_display=1
rm -rf "$demo"
mkdir -p "$demo"

# Runs inside ui-env.sh, which prepares the prefix and the display and ends
# the tool's Wine processes afterwards.
inside='
set -euo pipefail
build=$1 demo=$2 own_display=$3
helper=$build/tests/ui/ui_tool.exe
wine "$helper" layout "$build/BrisvelVeldrinInstaller.exe" \
  "$demo/installer" "$demo/mods"
cp "$build/BrisvelVeldrinCli.exe" "$demo/installer/"
wine "$demo/installer/BrisvelVeldrinInstaller.exe" &
tool=$!
# ExistingMod typed in, its state in the status bar; then checked and
# installed with the default colour, and shown again.
wine "$helper" demo "$demo/mods/ExistingMod" \
  "$demo/window-before-install.png" "$demo/window.png" ||
  echo "run.sh: the demo install or a screenshot failed" >&2
# The command line beside it reads the same target.
cli_status=$(wine "$demo/installer/BrisvelVeldrinCli.exe" status \
  --target "$(winepath -w "$demo/mods/ExistingMod")" 2>&1) || true

cat <<INFO

Brisvel - Veldrin 자동병합기 is running under Wine (display $DISPLAY).
  exe folder: the exe beside the demo source package; backups and failure
  logs go here too:
    $demo/installer
  demo game mods folder with ExistingMod, whose timelines another mod had
  already changed; the demo typed it into 대상 폴더, checked, and installed
  gold2 into it (the backup in the list restores it as it was):
    $(winepath -w "$demo/mods/ExistingMod")
  screenshots of the window, the status bar showing the state of ExistingMod:
    before the install: $demo/window-before-install.png
    after the install:  $demo/window.png
  the command line beside the exe says the same of ExistingMod:
    wine $demo/installer/BrisvelVeldrinCli.exe status --target <folder>
    $cli_status
INFO

if [ "$own_display" = 1 ]; then
  echo "No display: the window ran on a private Xvfb and is closed again."
  wine "$helper" close || true
else
  echo "Close the window to end."
fi
wait "$tool" || true
'

export BVL_UI_WINEPREFIX=$build/wineprefix-run
BVL_UI_TIMEOUT=0 bash scripts/ui-env.sh \
  bash -c "$inside" run.sh "$build" "$demo" "$own_display"
