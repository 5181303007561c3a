#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of its own that is removed afterwards, with no
# display, so that no window can appear and nothing touches a developer's own Wine set-up.
set -euo pipefail

prefix=$(mktemp -d "${TMPDIR:-/tmp}/vantrell-wine-XXXXXX")
cleanup() {
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT

export WINEPREFIX="$prefix" WINEDEBUG=-all
# Wine's .NET and HTML engines are not needed and would only slow the prefix's first start.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

wine "$@"
