#!/bin/bash
# How long the window is kept from its event loop during a whole connect in the real program: from the
# click on the connect button to "已连接", with a large area list (about 1 MB, 5,000 nodes) and NODES
# loopback nodes to choose from, against the fake service and the real helper daemon under a private X
# server. The program reports the figure itself (ZARVO_STALL_TRACE=1: the longest gap of a 1 ms heartbeat
# beyond its period); this script clicks the button with xdotool and prints the median of RUNS runs.
#
#   xvfb-run -a -s "-screen 0 1280x800x24" tests/ui/start/measure_connect.sh BUILD_BIN
#
# Every run has its own HOME, daemon root and helper daemon, as in measure_startup.sh. KEEP=1 keeps the
# runs' logs (the program's standard error holds the five longest gaps of each run and when they came).
set -u
BIN=$(realpath "$1"); shift
source "$(dirname "$0")/measure_env.sh"
RUNS=${RUNS:-10}
NODES=${NODES:-200}
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
WORK=$(mktemp -d)
[ -n "${KEEP:-}" ] && echo "logs in $WORK" >&2 || trap 'rm -rf "$WORK"' EXIT

run_once() {  # run_once DIR
  local W=$1
  (
    start_surroundings "$W" --connect-nodes "$NODES"
    ZARVO_STALL_TRACE=1 "$BIN/zarvo_desktop" >"$W/desktop.out" 2>"$W/desktop.err" & local DPID=$!
    for _ in $(seq 500); do grep -q "zarvo-stall-target connect" "$W/desktop.err" && break; sleep 0.02; done
    sleep 1.5  # the main frame settles (start-up requests answered)
    local X Y
    read -r X Y < <(awk '/zarvo-stall-target connect/{x = $3; y = $4} END {if (x != "") print x, y}' "$W/desktop.err")
    if [ -z "${X:-}" ]; then
      echo "no connect button reported" >&2
    else
      xdotool mousemove "$X" "$Y" click 1
      for _ in $(seq 1500); do grep -q "^zarvo-stall connect" "$W/desktop.err" && break; sleep 0.02; done
      local LINE
      LINE=$(grep "^zarvo-stall connect" "$W/desktop.err")
      if [ -n "$LINE" ]; then echo "$LINE"; else echo "no connection within 30 s" >&2; fi
    fi
    kill $DPID $FPID $HPID
    wait $DPID $FPID $HPID 2>/dev/null
  )
}

for i in $(seq "$RUNS"); do run_once "$WORK/run$i"; done | tee "$WORK/all.txt"
python3 - "$WORK/all.txt" <<'PY'
import re, statistics, sys
rows = [dict(re.findall(r'(\w+)=([-\d.]+)', l)) for l in open(sys.argv[1]) if l.startswith('zarvo-stall connect')]
if not rows:
    sys.exit("no run reached 已连接")
for k in ('longest_ms', 'duration_ms'):
    v = [float(r[k]) for r in rows]
    print(f"{k}: median {statistics.median(v)} (min {min(v)}, max {max(v)}, {len(v)} runs)")
PY
