#!/bin/bash
# The control panel on a virtual display: starts Xvfb, opens tarvoschedscp with a data folder of its
# own, saves a screenshot of its main window and closes it again.
#   bash examples/panel_demo.sh [BUILD_DIR]      (default build/release; the screenshot goes there)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
panel=$build/scpsource/gui/tarvoschedscp
[ -x "$panel" ] || { echo "build the control panel first: cmake --build $build --target tarvoschedscp" >&2; exit 1; }
data=$(mktemp -d)
shot=$build/screenshots/demo_main_window.png
mkdir -p "$build/screenshots"
export TARVO_DATA_DIR=$data GDK_BACKEND=x11 NO_AT_BRIDGE=1
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$1" & pid=$!
  timeout 30 xdotool search --sync --name "^Tarvo Mervask control panel$" >/dev/null
  sleep 1
  import -window root "$2"
  kill $pid; wait $pid 2>/dev/null || true
' demo "$panel" "$shot"
rm -rf "$data"
echo "screenshot: $shot"
