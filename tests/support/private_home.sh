#!/bin/sh
# Runs one test program in a home of its own, made for this run and removed after it: HOME and the XDG
# folders lie in a fresh folder under /tmp. The keyring's control socket and the single-instance socket
# are bound in its runtime folder, and a Unix socket's path may not be longer than 107 bytes: the build
# tree can lie at any depth, /tmp/zt.XXXXXX/run is short. (The session bus listens in /tmp; tests that run
# a helper daemon give it a root of its own under TMPDIR, which is left as it is: some of those folders
# must be reachable by another user, and their socket paths leave no room for a longer prefix.) A fresh
# home per run also keeps what one run stored (keyrings, settings, stale sockets) out of the next.
# Usage: private_home.sh PROGRAM [ARGUMENT...]
set -u
root=$(mktemp -d /tmp/zt.XXXXXX) || exit 1
trap 'rm -rf "$root"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
export HOME="$root/home" XDG_RUNTIME_DIR="$root/run"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export ZARVO_TEST_HOME="$HOME"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" || exit 1
chmod 700 "$XDG_RUNTIME_DIR"
"$@"
