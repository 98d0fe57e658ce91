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
echo "== building (Release, build/release)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_TESTS=OFF -DTARVO_BENCH=OFF >/dev/null
buildlog=build/release/build.log
if ! cmake --build build/release -j "$(nproc)" >"$buildlog" 2>&1; then
  tail -n 40 "$buildlog" >&2
  echo "demo: the build failed; the whole output is in $buildlog" >&2
  exit 1
fi
echo "== running the demo job"
bash examples/run-demo.sh build/release
