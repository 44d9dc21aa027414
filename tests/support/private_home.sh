#!/bin/sh
# Runs one test program in a home of its own, made for this run and removed after it: HOME, the XDG
# folders and TMPDIR all lie in a fresh folder under /tmp. The keyring's control socket, the session bus,
# the helper daemon's socket and the single-instance socket are bound there, and a Unix socket's path may
# not be longer than 107 bytes: the build tree can lie at any depth, /tmp/zt.XXXXXX is short. A fresh home
# per run also keeps what one run stored (keyrings, settings, stale sockets) out of the next.
# Usage: private_home.sh PROGRAM [ARGUMENT...]
set -u
root=$(mktemp -d /tmp/zt.XXXXXX) || exit 1
trap 'rm -rf "$root"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
export HOME="$root/home" XDG_RUNTIME_DIR="$root/run" TMPDIR="$root/tmp"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export ZARVO_TEST_HOME="$HOME"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" || exit 1
chmod 700 "$XDG_RUNTIME_DIR"
"$@"
