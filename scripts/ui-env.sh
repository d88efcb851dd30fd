#!/usr/bin/env bash
# Runs a command inside the environment that the real window needs: a Wine
# prefix of its own (BVL_UI_WINEPREFIX, default ./wineprefix-ui below the
# current directory) with Korean-capable dialog fonts and one shared virtual
# desktop, and an X display. Without a DISPLAY, or with BVL_UI_OWN_DISPLAY=1,
# a private Xvfb on a free display serves. Everything the command leaves
# running in the prefix, and the Xvfb, is ended afterwards, also when the
# command fails or the script is interrupted; the command's own status is
# returned. BVL_UI_TIMEOUT (seconds, default 900) bounds the command.
#
# The display the prefix gives its programs: BVL_UI_DESKTOP, the shared
# desktop's size (default 1000x720); BVL_UI_DPI, the system DPI (default
# 96); BVL_UI_TASKBAR=1, the desktop's taskbar, which Wine takes off the
# work area at the bottom. They are written into the prefix whenever they
# differ from what it holds, so that runs that need others can share it.
#
#   scripts/ui-env.sh wine some.exe args...
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: ui-env.sh command [args...]" >&2
  exit 2
fi

prefix=${BVL_UI_WINEPREFIX:-$PWD/wineprefix-ui}
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# Mono and Gecko cannot be downloaded here; menu entries are not wanted.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=}
export WINEARCH=win64
# The shared virtual desktop's size, also for tests that check what fits on
# it: a driver's own view of the screen can read 0x0 for a moment under load.
export BVL_UI_DESKTOP=${BVL_UI_DESKTOP:-1000x720}
export BVL_UI_DPI=${BVL_UI_DPI:-96}
export BVL_UI_TASKBAR=${BVL_UI_TASKBAR:-0}
if ! [[ $BVL_UI_DESKTOP =~ ^([0-9]+)x([0-9]+)$ ]]; then
  echo "ui-env.sh: BVL_UI_DESKTOP must be WIDTHxHEIGHT, not $BVL_UI_DESKTOP" >&2
  exit 2
fi
desktop_width=${BASH_REMATCH[1]}
desktop_height=${BASH_REMATCH[2]}
if ! [[ $BVL_UI_DPI =~ ^[0-9]+$ && $BVL_UI_TASKBAR =~ ^[01]$ ]]; then
  echo "ui-env.sh: BVL_UI_DPI must be a number, BVL_UI_TASKBAR 0 or 1" >&2
  exit 2
fi
mkdir -p "$(dirname "$prefix")"

# Hangul needs a font that has it; the shared desktop lets a driver program
# find the tool's windows; a crash must end a process, not open a dialog
# that waits for a user.
write_settings() {
  cat <<'EOF'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Tahoma"="NanumGothic"
"MS Shell Dlg"="NanumGothic"
"MS Shell Dlg 2"="NanumGothic"
"MS Sans Serif"="NanumGothic"

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

EOF
}

# The display as the variables above ask for it.
display=$BVL_UI_DESKTOP,$BVL_UI_DPI,$BVL_UI_TASKBAR
write_display() {
  printf 'REGEDIT4\n\n'
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\n"Default"="%s"\n\n' \
    "$BVL_UI_DESKTOP"
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops\\Default]\n"EnableShell"=dword:%08x\n\n' \
    "$BVL_UI_TASKBAR"
  printf '[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"LogPixels"=dword:%08x\n\n' \
    "$BVL_UI_DPI"
}

(
  flock 9
  if [ ! -f "$prefix/.bvl_ui_ready" ]; then
    rm -rf "$prefix"
    DISPLAY= wine wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    [ -f "$prefix/system.reg" ] || { echo "ui-env.sh: could not create $prefix" >&2; exit 1; }
    # Wine draws the title bar's buttons with Marlett, which Debian ships in
    # fonts-wine but this Wine does not look for there.
    if [ -f /usr/share/wine/fonts/marlett.ttf ]; then
      cp /usr/share/wine/fonts/marlett.ttf "$prefix/drive_c/windows/Fonts/"
    fi
    write_settings >"$prefix/drive_c/bvl-ui-settings.reg"
    DISPLAY= wine reg import 'C:\bvl-ui-settings.reg' >/dev/null 2>&1
    wineserver -w
    grep -q NanumGothic "$prefix/user.reg" || { echo "ui-env.sh: settings not imported into $prefix" >&2; exit 1; }
    rm -f "$prefix/.bvl_ui_display"
    touch "$prefix/.bvl_ui_ready"
  fi
  # About two seconds, so only when it changes.
  if [ "$(cat "$prefix/.bvl_ui_display" 2>/dev/null)" != "$display" ]; then
    write_display >"$prefix/drive_c/bvl-ui-display.reg"
    DISPLAY= wine reg import 'C:\bvl-ui-display.reg' >/dev/null 2>&1
    wineserver -w
    grep -q "^\"LogPixels\"=dword:$(printf %08x "$BVL_UI_DPI")" "$prefix/user.reg" || { echo "ui-env.sh: display settings not imported into $prefix" >&2; exit 1; }
    echo "$display" >"$prefix/.bvl_ui_display"
  fi
) 9>"$prefix.lock"

xvfb_pid=
command_pid=
workdir=$(mktemp -d)
cleanup() {
  trap - EXIT INT TERM HUP
  if [ -n "$command_pid" ]; then kill -- "$command_pid" 2>/dev/null || true; fi
  # Ends only this prefix's processes: the tool, the driver, the desktop.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if [ -z "${DISPLAY:-}" ] || [ "${BVL_UI_OWN_DISPLAY:-0}" = 1 ]; then
  # -displayfd lets Xvfb choose a free display and tell us which.
  # Big enough for the whole desktop, so that screenshots show all of it.
  screen=$((desktop_width > 1024 ? desktop_width : 1024))x$((desktop_height > 768 ? desktop_height : 768))
  Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset \
    3>"$workdir/display" >"$workdir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$workdir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$workdir/display" ]; then
    echo "ui-env.sh: Xvfb did not start" >&2
    cat "$workdir/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=:$(head -n1 "$workdir/display")
  echo "ui-env.sh: Xvfb on $DISPLAY" >&2
fi

# In the background so that a signal reaches the trap at once.
timeout --kill-after=10 "${BVL_UI_TIMEOUT:-900}" "$@" </dev/null &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=
if [ "$status" = 124 ]; then
  echo "ui-env.sh: timed out after ${BVL_UI_TIMEOUT:-900} s: $*" >&2
fi
exit "$status"
