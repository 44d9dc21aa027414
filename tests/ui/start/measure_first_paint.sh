#!/bin/bash
# First paint of the client against a bare Qt Widgets window (bare_window.cpp: one 960 x 640 window with
# a label, built against the same Qt), under a private X server: PAIRS (default 10) interleaved pairs of
# starts, which of the two goes first alternating from pair to pair, each timed from the launch to the
# first painted frame (the client's splash screen); then the medians of both and their ratio.
# Interleaving is what makes the ratio fair on a machine that other work loads unevenly; the load
# average is printed beside it.
#
#   xvfb-run -a -s "-screen 0 1280x800x24" tests/ui/start/measure_first_paint.sh BUILD_BIN
#
# Each pair has its own HOME, daemon root, helper daemon and fake service (measure_env.sh), so the client
# makes a first start as a new user would; both programs print their first-paint time
# (ZARVO_STARTUP_TRACE=1) and are ended once it is known. Exits non-zero when a program painted nothing.
# CTest runs it as first_paint_benchmark_smoke, one pair, without judging the times.
set -u
BIN=$(realpath "$1"); shift
source "$(dirname "$0")/measure_env.sh"
PAIRS=${PAIRS:-10}
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent QT_QPA_PLATFORM=xcb ZARVO_STARTUP_TRACE=1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }

# first_paint NAME PROGRAM: starts PROGRAM, prints NAME=<ms from its launch to its first paint>, ends it.
first_paint() {
  local NAME=$1 PROGRAM=$2 OUT=$W/$1.err START PID PAINT
  sleep 0.3  # what the previous program left (its exit, the X server's clean-up) settles first
  START=$(now_ms)
  "$PROGRAM" >/dev/null 2>"$OUT" &
  PID=$!
  for _ in $(seq 1500); do
    grep -q "^zarvo-startup " "$OUT" && break
    kill -0 "$PID" 2>/dev/null || break  # it ended without painting
    sleep 0.02
  done
  PAINT=$(awk '/^zarvo-startup /{print $3; exit}' "$OUT")
  kill "$PID" 2>/dev/null
  wait "$PID" 2>/dev/null
  if [ -z "$PAINT" ]; then
    echo "$NAME painted nothing (it ended, or 30 s passed):" >&2
    cat "$OUT" >&2
    return 1
  fi
  echo -n "$NAME=$((PAINT - START)) "
}

run_pair() {  # run_pair DIR ORDER: ORDER 0 starts the client first, 1 the bare window first
  W=$1
  (
    start_surroundings "$W"
    status=0
    if [ "$2" = 0 ]; then
      first_paint client_ms "$BIN/zarvo_desktop" && first_paint bare_ms "$BIN/zarvo_bare_window" || status=1
    else
      first_paint bare_ms "$BIN/zarvo_bare_window" && first_paint client_ms "$BIN/zarvo_desktop" || status=1
    fi
    echo
    kill $FPID $HPID
    wait $FPID $HPID 2>/dev/null
    exit $status
  )
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
# One unmeasured pair first: the programs' files are in the page cache before the first measured start.
run_pair "$WORK/warm" 0 >/dev/null || exit 1
for i in $(seq "$PAIRS"); do
  run_pair "$WORK/pair$i" $((i % 2)) || exit 1
done | tee "$WORK/all.txt"
[ "${PIPESTATUS[0]}" = 0 ] || exit 1
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
# Medians with sort and awk: the script runs where the tests run, which need no Python.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
values() { grep -o "$1=[0-9]*" "$WORK/all.txt" | cut -d= -f2; }
for name in client_ms bare_ms; do
  echo "$name: median $(values $name | median) (min $(values $name | sort -n | head -1), max $(values $name | sort -n | tail -1), $(values $name | wc -l) runs)"
done
awk -v c="$(values client_ms | median)" -v b="$(values bare_ms | median)" 'BEGIN { printf "ratio of the medians: %.2f\n", c / b }'
paste <(values client_ms) <(values bare_ms) | awk '{ print $1 / $2 }' | median |
  awk '{ printf "median of the pair ratios: %.2f\n", $1 }'
