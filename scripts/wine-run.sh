#!/usr/bin/env bash
# Runs a Windows program under Wine with a prefix of its own inside the build
# tree (BVL_WINEPREFIX, or ./wineprefix below the current directory), creating
# the prefix on first use. Quiet: Wine's debug channels are off.
set -euo pipefail
prefix=${BVL_WINEPREFIX:-$PWD/wineprefix}
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# Mono and Gecko cannot be downloaded here; without this the first start asks.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.bvl_ready" ]; then
    rm -rf "$prefix"
    DISPLAY= wine wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    [ -f "$prefix/system.reg" ] || { echo "wine-run.sh: could not create $prefix" >&2; exit 1; }
    touch "$prefix/.bvl_ready"
  fi
) 9>"$prefix.lock"
# A server that outlives the short gaps between test programs: one that
# starts just as the previous one's server is leaving fails with "recvmsg:
# Connection reset by peer" (seen once under ctest -j2). It ends by itself
# ten seconds after the last program; a server already running stays as is.
wineserver -p10 >/dev/null 2>&1 || true
# The first program a server runs starts Wine's own services, which inherit
# that program's output and live as long as the server. Under ctest they kept
# a test's output pipe open, so the test counted as running until the server
# ended: ten seconds more for most, minutes for one started first under -j 2.
# A trivial program with its output elsewhere starts them first.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
exec wine "$@"
