#!/bin/sh
# Every program and library, in the build tree and installed, looks for libraries only where it lies:
# each RUNPATH or RPATH entry of its dynamic section is $ORIGIN or below it. An empty entry is the working
# folder, as is "."; a relative one is taken from the working folder too; so a program run there (as root,
# say) would load a library planted in that folder.
# Usage: runpath_test.sh CMAKE BUILD_DIR
set -u
cmake=$1 build=$2
stage=$(mktemp -d "${TMPDIR:-/tmp}/stage.XXXXXX") || exit 1
trap 'rm -rf "$stage"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
elf_magic=$(printf '\177ELF')

# The search path entries of one ELF file that are not under $ORIGIN, a line each.
bad_entries() {
  readelf -d "$1" | sed -n 's/.*Library r[a-z]*path: \[\(.*\)\]$/\1/p' | while IFS= read -r list; do
    # Each entry on a line of its own; a trailing ":" leaves an empty last line.
    printf '%s\n' "$list" | tr ':' '\n' | while IFS= read -r entry; do
      case $entry in
        '$ORIGIN' | '${ORIGIN}' | '$ORIGIN/'* | '${ORIGIN}/'*) ;;
        '') echo "an empty entry (the working folder) in [$list]" ;;
        *) echo "'$entry' in [$list]" ;;
      esac
    done
  done
}

# Checks every ELF file in the folder given; fails when there is none.
check_folder() {
  found=0
  for f in "$1"/*; do
    [ -f "$f" ] && [ ! -L "$f" ] && [ "$(head -c 4 "$f")" = "$elf_magic" ] || continue
    found=$((found + 1))
    readelf -d "$f" >/dev/null 2>&1 || fail "readelf -d $f failed"
    bad=$(bad_entries "$f")
    [ -z "$bad" ] || fail "$f searches outside its own folder: $bad"
  done
  [ "$found" -gt 0 ] || fail "no program or library in $1"
}

check_folder "$build/bin"
DESTDIR=$stage "$cmake" --install "$build" --prefix /usr/local --component Unspecified >/dev/null || {
  echo "FAIL: cmake --install"; exit 1; }
check_folder "$stage/usr/local/lib/zarvo"

[ "$failures" -eq 0 ] && echo "runpath: ok"
exit "$failures"
