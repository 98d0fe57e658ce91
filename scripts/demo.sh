#!/usr/bin/env bash
# Installs what is missing, builds the system and runs its main job on a real example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_TESTS=OFF -DTARVO_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
bash examples/run-demo.sh build/release
