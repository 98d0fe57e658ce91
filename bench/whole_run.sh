#!/usr/bin/env bash
# The whole-run table: tarvoftp beside curl and lftp, built in Release, every program of a row (and the server)
# pinned to the same cores.
#   bash bench/whole_run.sh [--runs N] [--delayed-files N] [--cpus LIST] [--perf DIR] [--baseline REV]
# Rows: a script of 20,000 `setvar` lines; 1 GiB and 512 MiB down and up, plain FTP and FTPS with protected data;
# 2,000 files of 4 KiB both ways beside `lftp mirror`; the same rows through the relay with 25 ms each way
# (64 MiB, and --delayed-files files, 2,000 by default: 0.2 to 0.5 s a file for each program and run, so hours;
# --delayed-files 300 --runs 3 takes about 25 minutes). Each row prints per
# program the median wall time with its spread, the ratio to the faster peer, CPU seconds, peak memory and
# voluntary context switches (per file for the trees). With --perf DIR every program runs under `perf stat`,
# one file per run in DIR (system calls, context switches, page faults). With --baseline REV (a commit, say main)
# tarvoftp built from REV in build/base runs in every row too, as "tarvoftp base": a change judged in one run.
# Needs root (the server logs in a test account) and the peers of scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=5
delayed_files=2000
cpus=6,7
perf_dir=
baseline=
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --delayed-files) delayed_files=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --perf) perf_dir=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
# The FTP server comes from the test harness: .peers/ of this tree, or the system's.
export TARVO_SOURCE_DIR=$PWD
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_BENCH=ON -DTARVO_TESTS=ON >/dev/null
cmake --build build/release -j 3 --target tarvoftp bench_ftp_whole_run
bench=(taskset -c "$cpus" build/release/bench/bench_ftp_whole_run --runs "$runs")
if [ -n "$perf_dir" ]; then
  mkdir -p "$perf_dir"
  export BENCH_PERF_DIR
  BENCH_PERF_DIR=$(cd "$perf_dir" && pwd)
  bench+=(--wrap "$PWD/bench/perf_stat_wrap.sh")
fi
if [ -n "$baseline" ]; then
  # Laid out as this tree is (its build in build/release below it), so that ccache finds what it compiled here.
  rm -rf build/base && mkdir -p build/base
  git archive "$baseline" | tar -x -C build/base
  cmake -S build/base -B build/base/build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_BENCH=OFF \
    -DTARVO_TESTS=OFF >/dev/null
  cmake --build build/base/build/release -j 3 --target tarvoftp
  bench+=(--baseline "$PWD/build/base/build/release/consolesource/tarvoftp")
fi
# 1 GiB, the trees and the setvar script; then through the relay.
"${bench[@]}" --delayed-size 64 --delayed-files "$delayed_files"
# 512 MiB down and up on loopback alone.
"${bench[@]}" --size 512 --files 0 --setvars 0 --delayed-size 0 --delayed-files 0
