#!/bin/bash
# Start-up timing and memory of the real program against the fake service, under a private X server:
# from the launch to the first painted frame of the splash screen and of the main frame (medians of
# RUNS runs), and the resident memory of the idle main frame 3 s later. With --shots DIR it takes one
# screenshot of the splash screen (the guest login held back 1.5 s) and of the main frame instead.
#
#   xvfb-run -a -s "-screen 0 1280x800x24" tests/ui/start/measure_startup.sh BUILD_BIN [--token] [--shots DIR]
#
# Every run has its own HOME, daemon root and helper daemon; no credential store is reachable (secrets
# go to the owner-only file), the daemon installation is skipped (its file is in place), and the program
# prints its first-paint times (ZARVO_STARTUP_TRACE=1).
set -u
BIN=$(realpath "$1"); shift
source "$(dirname "$0")/measure_env.sh"
RUNS=${RUNS:-10}
TOKEN=""; SHOTS=""
while [ $# -gt 0 ]; do
  case $1 in
    --token) TOKEN="--token token-1" ;;
    --shots) SHOTS=$2; shift ;;
  esac
  shift
done
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

run_once() {  # run_once DIR STALL_MS SHOT_PREFIX
  local W=$1 STALL=$2 SHOT=$3
  (
    start_surroundings "$W" --stall-guest-login "$STALL" $TOKEN
    local START
    START=$(date +%s%3N)
    ZARVO_STARTUP_TRACE=1 "$BIN/zarvo_desktop" >"$W/desktop.out" 2>"$W/desktop.err" & local DPID=$!
    if [ -n "$SHOT" ]; then
      sleep 0.6; import -window root "${SHOT}_splash.png"
    fi
    for _ in $(seq 500); do grep -q "zarvo-startup main" "$W/desktop.err" && break; sleep 0.02; done
    if [ -n "$SHOT" ]; then sleep 1; import -window root "${SHOT}_main.png"; fi
    sleep 3
    local SPLASH MAIN RSS
    SPLASH=$(awk '/zarvo-startup splash/{print $3}' "$W/desktop.err")
    MAIN=$(awk '/zarvo-startup main/{print $3}' "$W/desktop.err")
    RSS=$(awk '/VmRSS/{print $2}' "/proc/$DPID/status")
    echo "splash_ms=$((SPLASH - START)) main_ms=$((MAIN - START)) rss_kb=$RSS"
    kill $DPID $FPID $HPID
    wait $DPID $FPID $HPID 2>/dev/null
  )
}

if [ -n "$SHOTS" ]; then
  mkdir -p "$SHOTS"
  run_once "$WORK/shot" 1500 "$SHOTS/start$( [ -n "$TOKEN" ] && echo _token)"
  exit
fi
for i in $(seq "$RUNS"); do run_once "$WORK/run$i" 0 ""; done | tee "$WORK/all.txt"
python3 - "$WORK/all.txt" <<'PY'
import re, statistics, sys
rows = [dict(re.findall(r'(\w+)=(-?\d+)', l)) for l in open(sys.argv[1]) if 'splash_ms' in l]
for k in ('splash_ms', 'main_ms', 'rss_kb'):
    v = [int(r[k]) for r in rows]
    print(f"{k}: median {statistics.median(v)} (min {min(v)}, max {max(v)}, {len(v)} runs)")
PY
