#!/usr/bin/env bash
# Builds a Release tree (build/release) and runs every benchmark in bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
# The test harness is configured too (the FTP benchmarks start their servers with it), but only
# the benchmarks are built.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_BENCH=ON -DTARVO_TESTS=ON >/dev/null
cmake --build build/release -j "$(nproc)" --target bench_all
shopt -s nullglob
for bench in build/release/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench"
done
