#!/usr/bin/env bash
# The installed program: unpacks the Debian package into a throwaway root (dpkg -x, so the system
# is never changed) and checks what a clinic computer would get: the files, the package's version
# and dependencies, the desktop entry and AppStream metadata by their own validators, lintian, the
# installed binary without a display, and its window under Xvfb found by WM_CLASS with the icon
# drawn from the same picture as the menu's.
#
#   packaging/test_installed.sh [PACKAGE.deb]   (default: the one `make package` wrote)
set -uo pipefail

id=co.vantrell.uploader
here=$(cd "$(dirname "$0")" && pwd)
version=$(sed -n 's/^project(vantrell_uploader VERSION \([0-9.]*\).*/\1/p' "$here/../CMakeLists.txt")
deb=${1:-$here/../build/vantrell-uploader_${version}_$(dpkg --print-architecture).deb}

work=$(mktemp -d "${TMPDIR:-/tmp}/vantrell-installed-XXXXXX")
root="$work/root"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check NAME COMMAND...: runs the command, reports it, and counts a failure
  local name=$1
  shift
  local output
  if output=$("$@" 2>&1); then
    echo "ok     $name"
  else
    echo "FAILED $name"
    [ -n "$output" ] && sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
  fi
}
same() {  # same ACTUAL EXPECTED
  [ "$1" == "$2" ] || { printf 'is:       %s\nexpected: %s\n' "$1" "$2"; return 1; }
}

mkdir -p "$root" "$work/home"
dpkg -x "$deb" "$root" || { echo "FAILED dpkg -x $deb"; exit 1; }

# --- The package and its tree ---------------------------------------------------------------
check "the package's version is the project's ($version)" same "$(dpkg-deb -f "$deb" Version)" "$version"
# dpkg-shlibdeps computed these from the libraries the program links.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libsecret-1-0 libbrotli1; do
  check "the package depends on $library" grep -q "\b$library\b" <<<"$depends"
done
for field in Maintainer Description Section Homepage; do
  check "the package has a $field field" test -n "$(dpkg-deb -f "$deb" "$field")"
done
check "the long description has lines of its own" \
  test "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 1

installed_files=(
  "usr/bin/vantrell-uploader"
  "usr/share/applications/$id.desktop"
  "usr/share/metainfo/$id.metainfo.xml"
  "usr/share/icons/hicolor/scalable/apps/$id.svg"
  "usr/share/doc/vantrell-uploader/copyright"
  "usr/share/doc/vantrell-uploader/changelog.gz"
  "usr/share/man/man1/vantrell-uploader.1.gz"
)
for file in "${installed_files[@]}"; do check "installs /$file" test -s "$root/$file"; done
check "the program is executable" test -x "$root/usr/bin/vantrell-uploader"
for size in 16 24 32 48 64 128 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
  check "installs a ${size}x${size} PNG icon" grep -q "PNG image data, $size x $size," <<<"$(file -b "$png")"
done

# --- Desktop entry and AppStream metadata, as installed --------------------------------------
desktop="$root/usr/share/applications/$id.desktop"
metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
entry() { sed -n "s/^$1=//p" "$desktop"; }
check "desktop-file-validate accepts the desktop entry" desktop-file-validate "$desktop"
check "the desktop entry names the themed icon" same "$(entry Icon)" "$id"
check "the desktop entry's StartupWMClass is the identifier" same "$(entry StartupWMClass)" "$id"
check "the desktop entry starts the installed program" test -x "$root/usr/bin/$(entry Exec)"
check "appstreamcli validates the metadata" appstreamcli validate --no-net --pedantic "$metainfo"
check "the metadata's release is the project's version" grep -q "<release version=\"$version\"" "$metainfo"
check "the metadata launches the desktop entry" grep -q ">$id.desktop</launchable>" "$metainfo"
if command -v lintian >/dev/null; then
  check "lintian finds no errors in the package" lintian --fail-on error "$deb"
else
  echo "FAILED lintian is not installed (make deps installs it)"
  failures=$((failures + 1))
fi

# --- The installed program -------------------------------------------------------------------
# A clean environment: no display, a home of its own, and no session bus for libsecret to reach.
run_env=(env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 NO_AT_BRIDGE=1
         DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus")
"${run_env[@]}" "$root/usr/bin/vantrell-uploader" >"$work/stdout" 2>"$work/stderr"
status=$?
check "without a display the program ends with exit status 101" same "$status" 101
check "without a display the program writes one line to stderr" same "$(wc -l <"$work/stderr")" 1
check "without a display the program writes nothing to stdout" test ! -s "$work/stdout"

# Under Xvfb (which picks a free display itself) the program's window is found by its WM_CLASS.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(cat "$work/display")"
"${run_env[@]}" DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1 "$root/usr/bin/vantrell-uploader" \
  >"$work/program.log" 2>&1 &
pids+=($!)
window=
for _ in $(seq 300); do
  # xwininfo lists each window as: id "title": ("instance" "class")  size+position
  window=$(DISPLAY="$display" xwininfo -root -tree 2>/dev/null |
           awk -v class="(\"$id\" \"$id\")" 'index($0, class) && /900x700/ {print $1; exit}')
  [ -n "$window" ] && break
  sleep 0.1
done
check "the installed program opens its window under Xvfb" test -n "$window"
if [ -n "$window" ]; then
  check "the window's WM_CLASS is the desktop entry's StartupWMClass" \
    same "$(DISPLAY="$display" xprop -id "$window" WM_CLASS)" "WM_CLASS(STRING) = \"$id\", \"$id\""
  DISPLAY="$display" xprop -id "$window" -notype -f _NET_WM_ICON 32c ' $0+\n' _NET_WM_ICON \
    >"$work/window-icon"
  check "the window's icon is the installed 32x32 icon, pixel for pixel" \
    python3 "$here/icon_matches.py" "$work/window-icon" \
    "$root/usr/share/icons/hicolor/32x32/apps/$id.png"
fi

echo
if [ "$failures" -eq 0 ]; then echo "installed program: all checks passed"; else echo "installed program: $failures failed"; fi
[ "$failures" -eq 0 ]
