#!/bin/sh
# Runs a libFuzzer target briefly and the same way every time: a fixed seed, a bounded time (20 s, or
# ZARVO_FUZZ_SECONDS for a longer run by hand) and a working corpus made afresh from the seed folders, which
# are only read. Findings (crash-*, leak-*, timeout-*) are left in OUT; `FUZZER OUT/crash-...` replays one.
# Usage: run_fuzzer.sh FUZZER OUT [-dict=FILE] SEED_FOLDER...
set -eu
fuzzer=$1 out=$2
shift 2
rm -rf "$out"
mkdir -p "$out/corpus"
exec "$fuzzer" -seed=1 -max_total_time="${ZARVO_FUZZ_SECONDS:-20}" -timeout=60 -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/corpus" "$@"
