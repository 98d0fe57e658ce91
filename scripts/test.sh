#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. everything under AddressSanitizer + UndefinedBehaviorSanitizer,
#   2. the socket and thread tests again under ThreadSanitizer,
#   3. everything again in an optimised (Release) build, which runs faster than the sanitizer builds and so meets
#      other timings,
#   4. the fuzz targets, sharing one time budget (clang's libFuzzer).
# The ThreadSanitizer, fuzz and Release builds run alongside the test stage before them, at the lowest priority.
# At the end it prints how long each stage took.
#   TARVO_FUZZ_BUDGET  seconds of wall time for the whole fuzz stage (default 240)
#   TARVO_FUZZ_SEED    libFuzzer seed (default 1, so a finding reproduces; 0 lets libFuzzer choose)
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=$(nproc)
# Tests against real servers mostly wait on sockets: run more of them than there are cores.
TEST_JOBS=$(( JOBS * 2 ))
FUZZ_BUDGET=${TARVO_FUZZ_BUDGET:-240}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

stages=()
stage_start=0
stage_name=""
begin_stage() { end_stage; stage_name=$1; stage_start=$SECONDS; echo "== $1"; }
end_stage() {
  [ -n "$stage_name" ] && stages+=("$(printf '%6ds  %s' $((SECONDS - stage_start)) "$stage_name")")
  stage_name=""
}
# A build that runs alongside a test stage, at the lowest priority: the tests mostly wait on sockets, servers and
# windows, and the build takes the time they leave the cores idle. Its output goes to a file, shown if it fails.
side_pid=""
side_log=""
start_side_build() {  # start_side_build COMMAND...
  side_log=$(mktemp)
  ( renice -n 19 "$BASHPID" >/dev/null; "$@" ) >"$side_log" 2>&1 &
  side_pid=$!
}
finish_side_build() {
  local status=0
  wait "$side_pid" || status=$?
  side_pid=""
  if [ $status -ne 0 ]; then cat "$side_log"; rm -f "$side_log"; return $status; fi
  tail -n 1 "$side_log"; rm -f "$side_log"
}
kill_tree() { local p; for p in $(pgrep -P "$1"); do kill_tree "$p"; done; kill "$1" 2>/dev/null || true; }
# The long steps run as a child the script waits for: a signal to the script is then handled at once, not
# after the step, and the step is stopped with the script. The child takes Ctrl+C as a foreground command
# would (a shell starts background commands with it ignored, and the tests' programs would inherit that).
step_pid=""
run() {  # run COMMAND...
  ( trap - INT QUIT; "$@" ) &
  step_pid=$!
  local status=0
  wait "$step_pid" || status=$?
  step_pid=""
  return $status
}
stopped_by=""
stop() { stopped_by=$1; exit $((128 + $2)); }
trap 'stop SIGTERM 15' TERM
trap 'stop SIGINT 2' INT
trap 'stop SIGHUP 1' HUP
report() {
  local status=$? stage=$stage_name
  trap '' TERM INT HUP
  [ -n "$step_pid" ] && kill_tree "$step_pid"
  [ -n "$side_pid" ] && kill_tree "$side_pid"
  end_stage
  echo "== time per stage (${JOBS} cores)"
  printf '%s\n' "${stages[@]}"
  printf '%6ds  total\n' "$SECONDS"
  # Only a run that went through to its end with every step passed says so.
  if [ -n "$stopped_by" ]; then
    echo "STOPPED by $stopped_by in: $stage (exit status $status); not every test ran"
  elif [ $status -ne 0 ]; then
    echo "FAILED in: $stage (exit status $status)"
  elif $finished; then
    echo "all tests passed"
  else
    echo "ENDED before the last stage (exit status $status); not every test ran"
    status=1
  fi
  exit $status
}
finished=false
trap report EXIT

configure() {  # configure DIR [cmake options...]; BUILD_TYPE=Release for an optimised build
  local dir=$1; shift
  local type=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -Og")
  [ "${BUILD_TYPE:-}" = Release ] && type=(-DCMAKE_BUILD_TYPE=Release)
  # -g1: line tables are enough for the sanitizers' reports and build faster than full debug info.
  # -Og: the libraries and programs under test compile faster than at -O1 under the sanitizers (the
  # test programs themselves are built at -O0, tests/CMakeLists.txt).
  # LLVM's linker links the few hundred test programs in a fraction of the time of GNU ld.
  local link=()
  command -v ld.lld >/dev/null && link=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
  cmake -S . -B "$dir" -G Ninja "${type[@]}" -DTARVO_BENCH=OFF "${link[@]}" "$@" >/dev/null
}
# Every test must pass on its first run: a test that passes only when tried again is a failing test.
run_ctest() { ctest --output-on-failure --timeout 900 "$@"; }

begin_stage "install missing packages"
run bash scripts/install-deps.sh all

begin_stage "build: AddressSanitizer + UndefinedBehaviorSanitizer"
run configure build/asan -DTARVO_SANITIZER=address
run cmake --build build/asan -j "$JOBS"
build_tsan() {
  configure build/tsan -DTARVO_SANITIZER=thread
  cmake --build build/tsan -j "$JOBS" --target threads_tests
}
begin_stage "test: AddressSanitizer + UndefinedBehaviorSanitizer (ThreadSanitizer build alongside)"
start_side_build build_tsan
run run_ctest --test-dir build/asan -j "$TEST_JOBS"

begin_stage "build: ThreadSanitizer (socket and thread tests), what was left"
finish_side_build
fuzzing=false
[ -f tests/fuzz/CMakeLists.txt ] && fuzzing=true
build_fuzz() {
  CC=clang CXX=clang++ configure build/fuzz -DTARVO_SANITIZER=address -DTARVO_FUZZ=ON -DTARVO_TESTS=ON
  cmake --build build/fuzz -j "$JOBS" --target fuzz_all
}
build_release() {
  BUILD_TYPE=Release configure build/release-tests
  cmake --build build/release-tests -j "$JOBS"
}
build_later() { if $fuzzing; then build_fuzz; fi; build_release; }
begin_stage "test: ThreadSanitizer (socket and thread tests) (Release$($fuzzing && echo " and fuzz") build alongside)"
start_side_build build_later
if [ -n "$(ctest --test-dir build/tsan -N -L threads | grep -E '^ *Test +#')" ]; then
  # Address-space randomisation off: ThreadSanitizer's shadow memory needs a fixed layout.
  run setarch "$(uname -m)" -R ctest --test-dir build/tsan --output-on-failure -j "$TEST_JOBS" -L threads \
    --timeout 900
fi

begin_stage "build: Release$($fuzzing && echo " and fuzz targets"), what was left"
finish_side_build
begin_stage "test: Release"
run run_ctest --test-dir build/release-tests -j "$TEST_JOBS"

if $fuzzing; then
  targets=()
  for f in build/fuzz/tests/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$f"); done
  # Each target gets an equal share of the budget; JOBS of them run at a time.
  per=$(( FUZZ_BUDGET * JOBS / (${#targets[@]} > 0 ? ${#targets[@]} : 1) ))
  [ "$per" -lt 10 ] && per=10
  begin_stage "fuzz: ${#targets[@]} targets, ${per}s each, ${JOBS} at a time"
  fuzzlogs=$(mktemp -d)
  fuzz_one() {  # fuzz_one TARGET SECONDS LOGDIR
    local f=$1 secs=$2 logs=$3 name work corpus
    name=$(basename "$f")
    corpus=tests/fuzz/corpus/${name#fuzz_}
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    if "$f" -seed="${TARVO_FUZZ_SEED:-1}" -max_total_time="$secs" -rss_limit_mb=2048 -max_len=65536 \
        "$work" >"$logs/$name.log" 2>&1; then
      echo "-- $name: $(grep -E '^(#[0-9]+|Done)' "$logs/$name.log" | tail -1)"
    else
      echo "-- $name: FAILED"; tail -n 60 "$logs/$name.log"; rm -rf "$work"; return 1
    fi
    rm -rf "$work"
  }
  export -f fuzz_one
  run_fuzz() { printf '%s\n' "${targets[@]}" | xargs -P "$JOBS" -I{} bash -c 'fuzz_one "$@"' _ {} "$per" "$fuzzlogs"; }
  run run_fuzz
  rm -rf "$fuzzlogs"
fi
finished=true
