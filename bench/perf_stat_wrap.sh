#!/usr/bin/env bash
# Runs a program under `perf stat` for bench_ftp_whole_run --wrap: one file per run in $BENCH_PERF_DIR, named
# after the program and the process id. The events: time, context switches, page faults, cycles and the system
# calls that move data.
set -eu
out="${BENCH_PERF_DIR:-/tmp}/$(basename "$1").$$.perf"
exec perf stat -o "$out" -e task-clock,context-switches,cpu-migrations,page-faults \
  -e 'syscalls:sys_enter_read,syscalls:sys_enter_write,syscalls:sys_enter_recvfrom,syscalls:sys_enter_sendto' \
  -e 'syscalls:sys_enter_poll,syscalls:sys_enter_ppoll,syscalls:sys_enter_futex,syscalls:sys_enter_pselect6' \
  -e 'syscalls:sys_enter_select,syscalls:sys_enter_epoll_wait,syscalls:sys_enter_splice' -- "$@"
