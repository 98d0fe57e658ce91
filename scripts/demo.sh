#!/usr/bin/env bash
# Installs what is missing, builds the system and runs its main job on a real example.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then exec sudo bash scripts/demo.sh "$@"; fi
  echo "demo: run it as root: it installs packages, and its FTP server (vsftpd) logs" >&2
  echo "demo: in a system account of its own and serves a folder owned by it, which only root can set up" >&2
  exit 1
fi
echo "== installing missing packages (build and the demo's FTP server)"
bash scripts/install-deps.sh demo
echo "== building (Release, build/release): a first build takes from 2 minutes to about an hour, by the number"
echo "   of cores and how busy other work keeps them"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_TESTS=OFF -DTARVO_BENCH=OFF >/dev/null
buildlog=build/release/build.log
# The build's output goes to its log; a line here at every twentieth of its steps says how far it is.
show_progress() {
  local line done all shown=0 begun=$SECONDS
  while IFS= read -r line; do
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    done=${BASH_REMATCH[1]} all=${BASH_REMATCH[2]}
    if [ $((done * 20 / all)) -gt "$shown" ] || [ "$done" -eq "$all" ]; then
      shown=$((done * 20 / all))
      printf '   %3d%%  %d of %d steps after %d min %02d s\n' $((done * 100 / all)) "$done" "$all" \
        $(((SECONDS - begun) / 60)) $(((SECONDS - begun) % 60))
    fi
  done
}
if ! NINJA_STATUS="[%f/%t] " cmake --build build/release -j "$(nproc)" 2>&1 | tee "$buildlog" | show_progress; then
  tail -n 40 "$buildlog" >&2
  echo "demo: the build failed; the whole output is in $buildlog" >&2
  exit 1
fi
echo "== running the demo job"
bash examples/run-demo.sh build/release
