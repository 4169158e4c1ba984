#!/usr/bin/env bash
# Builds the station and starts it on the simulated production line, in station-data/ (where
# "Master.txt" and "find.png" are kept). Extra arguments go to camera-check-sim: a video file
# given there is played as the camera instead of the simulated line.
set -euo pipefail
# A video named relative to the caller's folder must still be found after the cd's below.
args=()
for arg in "$@"; do
  if [ -e "$arg" ]; then
    args+=("$(realpath -- "$arg")")
  else
    args+=("$arg")
  fi
done
set -- ${args[@]+"${args[@]}"}
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target camera-check camera-check-sim
source scripts/runtime-dir.sh
if [ -z "${PULSE_SERVER:-}" ] && [ ! -S "$XDG_RUNTIME_DIR/pulse/native" ]; then
  echo "No sound server: the prompts are silent, and GStreamer says \"Failed to connect\"." >&2
fi
mkdir -p station-data
cd station-data
# Not exec'd: the runtime folder is removed when the station ends.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: running the station under a virtual X server (xvfb-run)." >&2
  xvfb-run -a -s "-screen 0 1366x768x24" ../build/camera-check-sim "$@" </dev/null
else
  ../build/camera-check-sim "$@" </dev/null
fi
