#!/usr/bin/env bash
# Takes the README's pictures of the Teaching page and of a verdict from the real window of
# camera-check-sim under a virtual X server, driven with the mouse as an operator would:
# open the camera, drag the master-image region on an OK part at rest, Capture Save, untick
# Show_Teach, Start Check, and wait for the verdict. Writes docs/teaching.png and
# docs/verdict.png. The station works in a temporary folder with its own counter store.
#   scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --screenshots
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target camera-check-sim >/dev/null

work="$(mktemp -d)"
trap stop_window_driver_and_remove_work EXIT
. scripts/window-driver.sh
(cd "$work" && exec "$OLDPWD/build/camera-check-sim" </dev/null >/dev/null 2>&1) &
station=$!
wait_for_window
shot() { import -window "$window" "$1"; echo "wrote $1"; }

click 150 35                        # Open/Close Camera: the line starts with an OK part
sleep 2                             # the part is at rest from 0.5 s to 5 s
drag_master_region
sleep 0.5                           # a tick of update() shows the dragged rectangle
shot docs/teaching.png
xdotool mouseup 1
click 697 158                       # Capture Save: find.png
click 369 221                       # untick Show_Teach before checking
click 55 80                         # the Start page
click 567 148                       # Start Check
# Wait for the green "OK" of the verdict box (KQ) on the next OK part.
for _ in $(seq 150); do
  import -window "$window" "$work/now.png"
  green="$(convert "$work/now.png" -crop 80x70+680+20 +repage -fill black +opaque 'rgb(25,155,25)' \
    -format '%[fx:mean>0]' info:)"
  [ "$green" = 1 ] && break
  sleep 0.2
done
[ "$green" = 1 ] || { echo "no OK verdict within 30 s" >&2; exit 1; }
sleep 0.5
shot docs/verdict.png
