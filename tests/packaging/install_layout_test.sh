#!/bin/sh
# Installs the build into a staging folder (DESTDIR) under the default prefix and checks the layout: the
# program, its libraries and the helper daemon in one folder and found from there, the link in bin, the
# desktop entry and the icon.
# Usage: install_layout_test.sh CMAKE BUILD_DIR
set -u
cmake=$1 build=$2
stage=$(mktemp -d "${TMPDIR:-/tmp}/stage.XXXXXX") || exit 1
trap 'rm -rf "$stage"' EXIT
prefix=/usr/local
root=$stage$prefix
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Component "Unspecified" holds every install rule; installing it by name keeps the build folder's own
# install_manifest.txt (the one the README's uninstall reads) untouched.
DESTDIR=$stage "$cmake" --install "$build" --prefix "$prefix" --component Unspecified >/dev/null || {
  echo "FAIL: cmake --install"; exit 1; }

for f in lib/zarvo/zarvo_desktop lib/zarvo/zarvo_helperd; do
  [ -f "$root/$f" ] && [ -x "$root/$f" ] || fail "$f is missing or not executable"
done
for f in lib/zarvo/libApp.so lib/zarvo/libzarvo_engine.so share/applications/zarvo_desktop.desktop \
         share/icons/hicolor/scalable/apps/zarvo_desktop.svg; do
  [ -f "$root/$f" ] || fail "$f is missing"
done
[ "$(readlink "$root/bin/zarvo_desktop")" = ../lib/zarvo/zarvo_desktop ] ||
  fail "bin/zarvo_desktop is not a link to ../lib/zarvo/zarvo_desktop"
[ -x "$root/bin/zarvo_desktop" ] || fail "bin/zarvo_desktop does not lead to the program"

# Every installed binary finds its libraries from where it lies, nothing from the build tree.
for f in zarvo_desktop zarvo_helperd libApp.so libzarvo_engine.so; do
  out=$(env -u LD_LIBRARY_PATH ldd "$root/lib/zarvo/$f" 2>&1) || fail "ldd $f: $out"
  echo "$out" | grep -q "not found" && fail "$f: $(echo "$out" | grep 'not found')"
  echo "$out" | grep -q "$build" && fail "$f loads from the build tree: $(echo "$out" | grep "$build")"
done
ldd "$root/lib/zarvo/libApp.so" | grep -q "=> $root/lib/zarvo/libzarvo_engine.so" ||
  fail "libApp.so does not take the engine library from its own folder"

entry=$root/share/applications/zarvo_desktop.desktop
for line in "Name=Zarvo加速器" "Exec=$prefix/bin/zarvo_desktop" "Icon=zarvo_desktop" "StartupWMClass=zarvo_desktop" \
            "Type=Application"; do
  grep -qxF "$line" "$entry" || fail "desktop entry lacks '$line'"
done
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
fi

[ "$failures" -eq 0 ] && echo "install layout: ok"
exit "$failures"
