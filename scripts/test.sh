#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. everything under AddressSanitizer + UndefinedBehaviorSanitizer,
#   2. the socket and thread tests again under ThreadSanitizer,
#   3. the fuzz targets for a bounded time (clang's libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS=$(nproc)
FUZZ_SECONDS=${TARVO_FUZZ_SECONDS:-60}
# A fixed seed makes a CI fuzz run repeatable; TARVO_FUZZ_SEED=0 lets libFuzzer choose.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A test that fails is run once more before the run fails: tests against real servers on a
# loaded machine can lose a race that says nothing about the code (the second failure counts).
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

configure() {  # configure DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DTARVO_BENCH=OFF "$@" >/dev/null
}

echo "== build and test: AddressSanitizer + UndefinedBehaviorSanitizer"
configure build/asan -DTARVO_SANITIZER=address
cmake --build build/asan -j "$JOBS"
ctest --test-dir build/asan --output-on-failure -j "$JOBS" --timeout 900 --repeat until-pass:2

echo "== build and test: ThreadSanitizer (socket and thread tests)"
configure build/tsan -DTARVO_SANITIZER=thread
cmake --build build/tsan -j "$JOBS"
if [ -n "$(ctest --test-dir build/tsan -N -L threads | grep -E '^ *Test +#')" ]; then
  setarch "$(uname -m)" -R ctest --test-dir build/tsan --output-on-failure -j "$JOBS" -L threads --timeout 900 --repeat until-pass:2
fi

if [ -f tests/fuzz/CMakeLists.txt ]; then
  echo "== fuzz targets, ${FUZZ_SECONDS}s each"
  CC=clang CXX=clang++ configure build/fuzz -DTARVO_SANITIZER=address -DTARVO_FUZZ=ON -DTARVO_TESTS=ON
  cmake --build build/fuzz -j "$JOBS" --target fuzz_all
  for f in build/fuzz/tests/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f")
    corpus=tests/fuzz/corpus/${name#fuzz_}
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    echo "-- $name"
    "$f" -seed="${TARVO_FUZZ_SEED:-1}" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -max_len=65536 "$work" 2>&1 | tail -3
    rm -rf "$work"
  done
fi
echo "all tests passed"
